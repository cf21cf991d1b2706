#pragma once
// Where the command-line tool's results go: human lines on stdout, or with --json
// one JSON document on stdout and nothing else; errors on stderr; a progress line
// on stderr only while stderr is a terminal.

#include "run_counts.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A line that one bus of a site kept: for stdout, or a message for stderr.
struct KeptLine {
    bool message = false;
    std::string text;
};

class Output {
public:
    explicit Output(bool json);
    // The output of one bus of a site, worked beside the others: its lines, messages and
    // JSON are kept for the site to print when every bus is done, its progress goes to
    // `progress`, and its controllers are named by their place ("Brama/3"; a bus without
    // a name, the site's first, names them "address 3" as a lone bus does).
    Output(bool json, std::string busName, std::function<void(std::string_view)> progress);

    bool Json() const { return json_; }

    // "address 3" (0: "address 0 (broadcast)"), or "Brama/3" on a named bus.
    std::string Place(std::uint8_t address) const;
    bool OnNamedBus() const { return !busName_.empty(); }

    // The counts behind the command's summary, for a site's summary.
    void Count(const ControllerCounts& counts) { counts_ = counts; }
    const std::optional<ControllerCounts>& Counts() const { return counts_; }

    // What a bus of a site kept.
    const std::vector<KeptLine>& KeptLines() const { return kept_; }
    const std::optional<nlohmann::ordered_json>& KeptJson() const { return keptJson_; }

    // A human line on stdout; nothing with --json.
    void Line(std::string_view text);
    // A message on stderr, with --json too (stdout stays pure JSON).
    void Error(std::string_view text);
    // Replaces the progress line (terminal only); an empty text clears it.
    void Progress(std::string_view text);
    // Prints the JSON document (with --json only).
    void PrintJson(const nlohmann::ordered_json& document);

private:
    void ClearProgress();

    bool keeping_ = false; // a bus of a site
    std::string busName_;
    std::function<void(std::string_view)> progressSink_;
    std::vector<KeptLine> kept_;
    std::optional<nlohmann::ordered_json> keptJson_;
    std::optional<ControllerCounts> counts_;
    bool json_;
    bool progressShown_ = false;
    std::size_t progressLength_ = 0;
    bool progressToTerminal_;
};
