#pragma once
// How the outcome of a change to one controller is printed, and the history that
// keeps what a change replaces, as the command line names it.

#include "bus_session.h"
#include "controller_change.h"

#include <functional>
#include <optional>
#include <string>

// The history of --history DIR or the default folder; nullopt, after the reason went to
// stderr, when no folder is known.
std::optional<HistoryStore> OpenHistory(const GlobalOptions& options, Output& out);

// "trevik4-cli --port 7 restore --address 3 ID" (with --history DIR when given).
std::string RestoreCommand(const GlobalOptions& options, std::uint8_t address,
                           const std::string& id, std::optional<std::uint8_t> toAddress = {});

struct ChangeReport {
    std::string refusalSource;   // names a refused value's source
    bool showChanges = false;    // the entries changed, after a write too
    bool readFaultPrefix = true; // "FAILED: read: ..." rather than "FAILED: ..."
    const char* leftName = "controller";
    const char* rightName = "new";
    // The command that mends a change cut off half way; empty when there is none.
    std::function<std::string(const ChangeResult&)> mendCommand;
};

// Prints the address's lines and fills its JSON result; true when it went well.
bool ReportChange(BusSession& session, std::uint8_t address, const ChangeResult& change,
                  const ChangeReport& report, nlohmann::ordered_json& result);

// "Reading", "writing ..., block 3 of 32", "verifying" on the progress line.
ChangeProgress ProgressOf(Output& out, std::uint8_t address, std::size_t index, std::size_t count);
