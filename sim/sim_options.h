#pragma once
// The command line of trevik4-sim.

#include "sim_bus.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// What one controller starts with.
struct ControllerSetup {
    std::optional<std::string> memoryFile;
    std::optional<ReaderCode> card;
    std::optional<std::uint8_t> status;
    Faults faults;
};

struct CommandLine {
    bool help = false;
    std::string linkPath; // from --link, or the port folder's com<N> for --port N
    std::vector<std::uint8_t> addresses;
    std::map<std::uint8_t, ControllerSetup> controllers; // one per address
    bool pace = false;
    bool echo = false;         // every received byte goes back, as an echoing adapter does
    unsigned usbLatencyMs = 0; // reply bytes held as a USB adapter holds them; 0: none
    bool demo = false;
    bool quiet = false;
    bool hex = false;
};

struct ParsedCommandLine {
    std::optional<CommandLine> line; // nullopt on error
    std::string error;               // one line naming the bad argument
};

// `arguments` without the program name. The link path of --port is built with
// `portFolder` (normally ~/.trevik4/ports).
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments,
                                   const std::string& portFolder);

std::string UsageText();

// "card 04A1B2C3D4", "status 2 0x05", ...: a change of a controller while the
// simulator runs. Returns what to print: a confirmation or an error.
struct ConsoleCommand {
    enum class Kind { Card, Status, Help, Quit, Invalid } kind = Kind::Invalid;
    std::optional<std::uint8_t> address; // nullopt: every controller
    ReaderCode card{};
    std::uint8_t status = 0;
    std::string error;
};
ConsoleCommand ParseConsoleLine(const std::string& line);
std::string ConsoleHelpText();

// Decimal 0 to 255 or 0x00 to 0xFF.
std::optional<std::uint8_t> ByteFromText(const std::string& text);
// Ten hexadecimal digits, either case.
std::optional<ReaderCode> CardFromText(const std::string& text);

} // namespace sim
