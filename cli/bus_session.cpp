/*
 * Holds one bus port open for the life of a session and reports at its end whether the connection
 * dropped meanwhile. The constructor opens the link and only then builds the checked exchanges on
 * it; after a failed open these stay empty, so Opened() must be asked before Bus() or FaultText()
 * is used. The tally and the text helpers below give commands their exit code and wording.
 */
#include "bus_session.h"

#include "bus_link.h"
#include "network_port.h"
#include "port_url.h"

#include "port_access.h"
#include "serial_port.h"

BusSession::BusSession(const GlobalOptions& options, Output& out, unsigned defaultRetries)
    : link_(options.bus != nullptr ? *options.bus : MainBus()), out_(out) {
    link_.echoMode = options.echo;
    if (const std::optional<std::string> reason = OpenBusPort(link_, options.port, options.tls)) {
        out_.Error(*reason);
        return;
    }
    opened_ = true;
    port_ = PortDisplayName(options.port);
    // The link counts reconnects beyond this session, so the destructor reports only the
    // difference.
    reconnectsAtOpen_ = link_.reconnects;
    bus_.emplace(link_, options.retries.value_or(defaultRetries));
}

BusSession::~BusSession() {
    out_.Progress("");
    // The exchanges work on the link, so they go before the port is closed.
    bus_.reset();
    // What went on meanwhile is in the lines above; that the network failed is worth a word.
    if (const unsigned lost = opened_ ? link_.reconnects - reconnectsAtOpen_ : 0; lost > 0) {
        out_.Error("the connection to " + port_ + " was lost and made again" +
                   (lost > 1 ? " (" + std::to_string(lost) + " times)" : ""));
    }
    if (opened_) {
        ClosePort(link_);
    }
}

int AddressTally::ExitCode() const {
    // One refused address outweighs any number of failed ones.
    if (refused_ > 0) {
        return kExitUsage;
    }
    return failed_ > 0 ? kExitFailed : kExitOk;
}

std::string AddressTally::Summary() const {
    const unsigned total = ok_ + failed_ + refused_;
    std::string text = std::to_string(ok_) + " of " + std::to_string(total) +
                       (total == 1 ? " controller ok" : " controllers ok");
    if (failed_ > 0) {
        text += ", " + std::to_string(failed_) + " failed";
    }
    if (refused_ > 0) {
        text += ", " + std::to_string(refused_) + " refused";
    }
    return text;
}

std::string AddressStep(std::string_view verb, std::uint8_t address, std::size_t index,
                        std::size_t count) {
    // The index counts from 0: index 1 of 8 reads "(2 of 8)".
    return std::string(verb) + " address " + std::to_string(address) + " (" +
           std::to_string(index + 1) + " of " + std::to_string(count) + ")";
}

std::string AddressName(std::uint8_t address) {
    return address == 0 ? "0 (broadcast)" : std::to_string(address);
}
