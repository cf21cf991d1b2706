#pragma once
// Where the command-line tool's results go: human lines on stdout, or with --json
// one JSON document on stdout and nothing else; errors on stderr; a progress line
// on stderr only while stderr is a terminal.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1, // a controller failed, did not verify, or differs
    kExitUsage = 2,  // a bad command line, a bad or unreadable file, a refused value
    kExitNoPort = 3, // the port cannot be opened
};

class Output {
public:
    explicit Output(bool json);

    bool Json() const { return json_; }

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

    bool json_;
    bool progressShown_ = false;
    std::size_t progressLength_ = 0;
    bool progressToTerminal_;
};
