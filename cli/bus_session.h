#pragma once
// What every command that talks to controllers shares: the open port, the checked
// exchanges, the tally of addresses and the progress line.

#include "checked_operations.h"
#include "commands.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The port of the options' bus (the main bus unless they name one), open for the
// session's life. Opened() is false after the reason went to
// stderr; the command then ends with kExitNoPort.
class BusSession {
public:
    BusSession(const GlobalOptions& options, Output& out, unsigned defaultRetries);
    ~BusSession();
    BusSession(const BusSession&) = delete;
    BusSession& operator=(const BusSession&) = delete;

    bool Opened() const { return opened_; }
    CheckedBus& Bus() { return *bus_; }
    BusLink& Link() { return link_; }
    Output& Out() { return out_; }
    // Why the last exchange failed, for messages and JSON.
    std::string FaultText() const { return std::string(ExchangeFaultText(bus_->LastFault())); }

private:
    BusLink& link_;
    Output& out_;
    bool opened_ = false;
    std::string port_;              // as messages name it
    unsigned reconnectsAtOpen_ = 0; // the bus's reconnects when it opened
    std::optional<CheckedBus> bus_;
};

// Counts the outcome of each address and gives the exit code: a refused value wins,
// then any failure.
class AddressTally {
public:
    void Ok() { ++ok_; }
    void Failed() { ++failed_; }
    void Refused() { ++refused_; }
    int ExitCode() const;
    // "3 of 4 controllers ok" (and how many failed or were refused).
    std::string Summary() const;
    ControllerCounts Counts() const { return {ok_, failed_, refused_}; }

private:
    unsigned ok_ = 0;
    unsigned failed_ = 0;
    unsigned refused_ = 0;
};

// "reading address 7 (2 of 8)"
std::string AddressStep(std::string_view verb, std::uint8_t address, std::size_t index,
                        std::size_t count);

// "2" or "2 (broadcast)" etc. for messages.
std::string AddressName(std::uint8_t address);
