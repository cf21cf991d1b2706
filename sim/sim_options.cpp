// The simulator's command line, parsed by hand from one table of options. CLI11 was
// tried: its own error texts ("The following argument was not expected: ...", "--delay:
// 1 required TEXT missing") would have to be mapped back to these messages by matching
// its wording, and its per-option value lists lose the command-line order in which the
// settings apply; both would make the parser longer, not shorter.

#include "sim_options.h"

#include "code_text.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>
#include <sstream>

namespace sim {

namespace {

// Thrown by the helpers below with the finished message for the user. ParseCommandLine catches it,
// so it does not leave this file by that route.
struct UsageError {
    std::string message;
};

enum class ValueKind {
    None,            // --pace
    Required,        // --delay 300, --delay=300, --delay 2=300
    OptionalAddress, // --silent (every controller) or --silent=2
};

// A setting of one controller (address given) or of every controller (nullopt),
// applied in command-line order once all addresses are known.
struct Setting {
    // Kept for error messages, and because ApplySettings treats --memory without an address
    // specially.
    std::string option;
    std::optional<std::uint8_t> address;
    std::function<void(ControllerSetup&)> apply;
};

// What the handlers fill in while the arguments are read. Settings wait here instead of being
// applied at once, so --delay 2=300 may stand before --address 2.
struct ParseState {
    std::string portFolder;
    std::optional<std::string> port;
    std::optional<std::string> link;
    CommandLine line;
    std::vector<Setting> settings;
};

// Reads a plain decimal number between low and high, both included. Signs, spaces, hexadecimal and
// empty text are refused with a message that names the option and the range.
std::uint64_t NumberIn(const std::string& option, const std::string& text, std::uint64_t low,
                       std::uint64_t high, const std::string& what) {
    const bool digits =
        !text.empty() && text.size() <= 9 &&
        std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
    const std::uint64_t value = digits ? std::stoull(text) : 0;
    if (!digits || value < low || value > high) {
        throw UsageError{option + ": '" + text + "' is not " + what + " from " +
                         std::to_string(low) + " to " + std::to_string(high)};
    }
    return value;
}

// The range check comes before the cast, so the value always fits the byte.
std::uint8_t AddressFrom(const std::string& option, const std::string& text) {
    return static_cast<std::uint8_t>(
        NumberIn(option, text, kLowestAddress, kHighestAddress, "a bus address"));
}

// "2=300" gives address 2 and "300"; "300" gives no address.
std::pair<std::optional<std::uint8_t>, std::string> SplitAddress(const std::string& option,
                                                                 const std::string& value) {
    const auto equals = value.find('=');
    // Only one to three digits before the first '=' count as an address. A value such as
    // "my=file.bin" is therefore returned whole, which lets a file name contain '=';
    // "1=my=file.bin" gives address 1 and "my=file.bin".
    if (equals == std::string::npos || equals == 0 || equals > 3 ||
        !std::all_of(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(equals),
                     [](unsigned char c) { return std::isdigit(c) != 0; })) {
        return {std::nullopt, value};
    }
    // A numeric prefix outside the bus range is an error and is not taken as part of the value:
    // "40=300" is refused.
    return {AddressFrom(option, value.substr(0, equals)), value.substr(equals + 1)};
}

// Splits off the address and has makeSetter check the rest. makeSetter runs at once, so a bad
// value is reported while the arguments are read; the function it returns runs later, in
// ApplySettings.
void AddSetting(
    ParseState& state, const std::string& option, const std::string& value,
    const std::function<std::function<void(ControllerSetup&)>(const std::string&)>& makeSetter) {
    auto [address, rest] = SplitAddress(option, value);
    state.settings.push_back({option, address, makeSetter(rest)});
}

using Handler = void (*)(ParseState&, const std::string& option, const std::string& value);

// One row of the option table. The same row drives the parser, through kind and handle, and the
// usage text, through argument and help, so a new option needs only a new row.
struct OptionSpec {
    const char* name;
    ValueKind kind;
    const char* argument; // shown in the usage text
    const char* help;
    Handler handle;
};

// Shared by the options that store one number in Faults. The lower limit is always 0; the caller
// gives the upper one and the words for the error message.
void FaultSetting(ParseState& state, const std::string& option, const std::string& value,
                  std::uint64_t high, const char* what, void (*set)(Faults&, std::uint64_t)) {
    AddSetting(state, option, value, [&](const std::string& text) {
        const std::uint64_t number = NumberIn(option, text, 0, high, what);
        // Must capture by value: it runs after this call has returned, when the references held by
        // the outer lambda are gone.
        return [set, number](ControllerSetup& setup) { set(setup.faults, number); };
    });
}

// For options whose value, if there is one, is only an address: --silent=2 reaches here as "2".
// That is why it calls AddressFrom directly and not AddSetting, which looks for a '=' inside the
// value.
void FlagFault(ParseState& state, const std::string& option, const std::string& value,
               void (*set)(Faults&)) {
    std::optional<std::uint8_t> address;
    // An empty value leaves the address unset, so the flag goes to every controller.
    if (!value.empty()) {
        address = AddressFrom(option, value);
    }
    state.settings.push_back({option, address, [set](ControllerSetup& s) { set(s.faults); }});
}

void Pieces(ParseState& state, const std::string& option, const std::string& value) {
    AddSetting(state, option, value, [&](const std::string& text) {
        // Without a slash, substr takes the whole text and the pause is 0. "8/20" gives pieces of
        // 8 bytes with 20 ms between them.
        const auto slash = text.find('/');
        // The lower limit is 1 because a piece size of 0 in Faults means that the reply is sent
        // whole.
        const auto size =
            NumberIn(option, text.substr(0, slash), 1, kFrameCapacity, "a piece size in bytes");
        const auto gap = slash == std::string::npos ? 0
                                                    : NumberIn(option, text.substr(slash + 1), 0,
                                                               10000, "a pause in milliseconds");
        return [size, gap](ControllerSetup& setup) {
            setup.faults.pieceSize = size;
            setup.faults.pieceGapMs = static_cast<unsigned>(gap);
        };
    });
}

// "SEED:RATE": a seed and a percentage.
void ChaosSetting(ParseState& state, const std::string& option, const std::string& value) {
    AddSetting(state, option, value, [&](const std::string& text) {
        const auto colon = text.find(':');
        if (colon == std::string::npos) {
            throw UsageError{option + ": '" + text + "' is not SEED:RATE"};
        }
        // "42:5" gives seed 42 and 5 percent. Each part goes through NumberIn, so a missing seed
        // or rate, as in "42:", is refused as well.
        const Chaos chaos{static_cast<std::uint32_t>(
                              NumberIn(option, text.substr(0, colon), 0, 999999999, "a seed")),
                          static_cast<unsigned>(NumberIn(option, text.substr(colon + 1), 0, 100,
                                                         "a rate in percent"))};
        return [chaos](ControllerSetup& setup) { setup.faults.chaos = chaos; };
    });
}

// "SEED:RATE:MIN-MAX": a seed, a percentage and a range of delays in milliseconds.
void LateSetting(ParseState& state, const std::string& option, const std::string& value) {
    AddSetting(state, option, value, [&](const std::string& text) {
        // Each search starts behind the previous separator, and a failed one passes npos on, so
        // the single test of dash below covers all three separators.
        const auto colon = text.find(':');
        const auto second = colon == std::string::npos ? colon : text.find(':', colon + 1);
        const auto dash = second == std::string::npos ? second : text.find('-', second + 1);
        if (dash == std::string::npos) {
            throw UsageError{option + ": '" + text + "' is not SEED:RATE:MIN-MAX"};
        }
        LateReplies late;
        late.seed = static_cast<std::uint32_t>(
            NumberIn(option, text.substr(0, colon), 0, 999999999, "a seed"));
        // For "7:20:100-500" the separators are at 1, 4 and 8, so the rate is the two characters
        // from 2, "20", and the minimum the three from 5, "100".
        late.percent = static_cast<unsigned>(NumberIn(
            option, text.substr(colon + 1, second - colon - 1), 0, 100, "a rate in percent"));
        late.minMs =
            static_cast<unsigned>(NumberIn(option, text.substr(second + 1, dash - second - 1), 0,
                                           60000, "a delay in milliseconds"));
        // The minimum is the lower limit here, so "7:20:500-100" is refused. Bus draws the delay
        // from a uniform distribution, which requires an ordered range.
        late.maxMs = static_cast<unsigned>(
            NumberIn(option, text.substr(dash + 1), late.minMs, 60000, "a delay in milliseconds"));
        return [late](ControllerSetup& setup) { setup.faults.late = late; };
    });
}

const OptionSpec kOptions[] = {
    {"--port", ValueKind::Required, "N",
     "COM port number: the link ~/.trevik4/ports/comN (default 1)",
     [](ParseState& s, const std::string& o, const std::string& v) {
         // The digits are kept as text and become part of the link name in ResolveLink, so "7"
         // ends in com7 and "07" in com07. Allowing digits only keeps path separators out of that
         // name.
         const bool digits =
             !v.empty() && v.size() <= 3 &&
             std::all_of(v.begin(), v.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
         if (!digits) {
             throw UsageError{o + ": '" + v + "' is not a port number of 1 to 3 decimal digits"};
         }
         s.port = v;
     }},
    {"--link", ValueKind::Required, "PATH", "link the pseudo-terminal at PATH instead",
     [](ParseState& s, const std::string& o, const std::string& v) {
         if (v.empty()) {
             throw UsageError{o + ": the path is empty"};
         }
         // Only stored here; ResolveLink refuses it together with --port once the whole line has
         // been read, so their order makes no difference.
         s.link = v;
     }},
    {"--address", ValueKind::Required, "A",
     "controller at bus address A, 1 to 32 (repeatable; default 1)",
     [](ParseState& s, const std::string& o, const std::string& v) {
         const std::uint8_t address = AddressFrom(o, v);
         // Compares the parsed number, so "1" and "01" count as the same address.
         if (s.line.controllers.count(address) != 0) {
             throw UsageError{o + ": address " + v + " is given twice"};
         }
         s.line.addresses.push_back(address);
         // The subscript creates a setup with default values. ApplySettings looks addresses up in
         // this map, so each one in the list needs its entry.
         s.line.controllers[address];
     }},
    {"--memory", ValueKind::Required, "[A=]FILE",
     "memory kept in FILE: loaded at start, saved after each write",
     [](ParseState& s, const std::string& o, const std::string& v) {
         AddSetting(s, o, v, [&](const std::string& file) {
             if (file.empty()) {
                 throw UsageError{o + ": the file name is empty"};
             }
             // Copies the name, since the setter outlives the argument text. Whether two
             // controllers name the same file is checked after all settings have been applied.
             return [file](ControllerSetup& setup) { setup.memoryFile = file; };
         });
     }},
    {"--card", ValueKind::Required, "[A=]CODE",
     "reader code, 10 hexadecimal digits (default FFFFFFFFFF)",
     [](ParseState& s, const std::string& o, const std::string& v) {
         AddSetting(s, o, v, [&](const std::string& text) {
             // The optional itself is stored in the setup, so a controller without this option can
             // be told from one given the default code.
             const auto card = CardFromText(text);
             if (!card) {
                 throw UsageError{o + ": '" + text + "' is not a code of 10 hexadecimal digits"};
             }
             return [card](ControllerSetup& setup) { setup.card = card; };
         });
     }},
    {"--status", ValueKind::Required, "[A=]BYTE", "the status byte, 0 to 255 or 0x00 to 0xFF",
     [](ParseState& s, const std::string& o, const std::string& v) {
         AddSetting(s, o, v, [&](const std::string& text) {
             // Unlike the numbers read by NumberIn, this one may be hexadecimal: "0x1F" and "31"
             // are the same status.
             const auto status = ByteFromText(text);
             if (!status) {
                 throw UsageError{o + ": '" + text + "' is not a byte (0 to 255 or 0x00 to 0xFF)"};
             }
             return [status](ControllerSetup& setup) { setup.status = status; };
         });
     }},
    {"--demo", ValueKind::None, "",
     "demo configuration where no memory file exists yet; a demo card",
     [](ParseState& s, const std::string&, const std::string&) { s.line.demo = true; }},
    {"--silent", ValueKind::OptionalAddress, "[=A]", "fault: never answer",
     [](ParseState& s, const std::string& o, const std::string& v) {
         FlagFault(s, o, v, [](Faults& f) { f.silent = true; });
     }},
    {"--delay", ValueKind::Required, "[A=]MS", "fault: answer MS milliseconds late",
     [](ParseState& s, const std::string& o, const std::string& v) {
         FaultSetting(s, o, v, 60000, "a delay in milliseconds",
                      [](Faults& f, std::uint64_t n) { f.delayMs = static_cast<unsigned>(n); });
     }},
    {"--truncate", ValueKind::Required, "[A=]N", "fault: send only the first N bytes of a reply",
     [](ParseState& s, const std::string& o, const std::string& v) {
         // Zero is a real setting, different from leaving the option out: the controller counts as
         // answering, but its reply is empty.
         FaultSetting(s, o, v, 65535, "a byte count",
                      [](Faults& f, std::uint64_t n) { f.truncate = n; });
     }},
    {"--extra", ValueKind::Required, "[A=]N", "fault: append N random bytes to a reply",
     [](ParseState& s, const std::string& o, const std::string& v) {
         FaultSetting(s, o, v, 4096, "a byte count",
                      [](Faults& f, std::uint64_t n) { f.extra = n; });
     }},
    {"--garble", ValueKind::OptionalAddress, "[=A]",
     "fault: random reply bytes of the right length",
     [](ParseState& s, const std::string& o, const std::string& v) {
         FlagFault(s, o, v, [](Faults& f) { f.garble = true; });
     }},
    {"--fail-after", ValueKind::Required, "[A=]N", "fault: stop answering after N requests",
     [](ParseState& s, const std::string& o, const std::string& v) {
         // With N at 0 the controller answers nothing, because Bus counts a request before it
         // compares.
         FaultSetting(s, o, v, 1000000000, "a number of requests",
                      [](Faults& f, std::uint64_t n) { f.failAfter = static_cast<unsigned>(n); });
     }},
    {"--pieces", ValueKind::Required, "[A=]SIZE[/MS]",
     "fault: send a reply in pieces of SIZE bytes, MS milliseconds apart", Pieces},
    {"--ignore-writes", ValueKind::OptionalAddress, "[=A]",
     "fault: acknowledge memory writes but store nothing",
     [](ParseState& s, const std::string& o, const std::string& v) {
         FlagFault(s, o, v, [](Faults& f) { f.ignoreWrites = true; });
     }},
    {"--chaos", ValueKind::Required, "[A=]SEED:RATE",
     "faults at random: RATE percent (0 to 100) of the replies get one of silent, "
     "truncate, garble, extra, a delay of 300 to 700 ms or pieces; the same SEED "
     "repeats them",
     ChaosSetting},
    {"--late", ValueKind::Required, "[A=]SEED:RATE:MIN-MAX",
     "fault at random: RATE percent of the replies come MIN to MAX milliseconds late; the "
     "same SEED repeats them",
     LateSetting},
    {"--pace", ValueKind::None, "", "every byte takes its wire time at 19200 bit/s, both ways",
     [](ParseState& s, const std::string&, const std::string&) { s.line.pace = true; }},
    {"--echo", ValueKind::None, "",
     "echo every received byte back, as an RS-485 adapter with its receiver left on",
     [](ParseState& s, const std::string&, const std::string&) { s.line.echo = true; }},
    {"--usb-latency", ValueKind::Required, "MS",
     "hold the bytes for the tool as a USB adapter does: pass them on when 62 wait, or MS "
     "milliseconds after the last one (an FTDI adapter's latency timer: 16 by default)",
     [](ParseState& s, const std::string& o, const std::string& v) {
         // Zero is refused: to have no holding time, the option is left out.
         s.line.usbLatencyMs = static_cast<unsigned>(NumberIn(o, v, 1, 255, "a time in ms"));
     }},
    {"--quiet", ValueKind::None, "", "print no line per request, only the closing counts",
     [](ParseState& s, const std::string&, const std::string&) { s.line.quiet = true; }},
    {"--hex", ValueKind::None, "", "print the raw frames too",
     [](ParseState& s, const std::string&, const std::string&) { s.line.hex = true; }},
    {"--help", ValueKind::None, "", "show this text and exit",
     [](ParseState& s, const std::string&, const std::string&) { s.line.help = true; }},
};

// Names must match exactly; abbreviations are not accepted. The pointer returned refers to the
// static table and stays valid.
const OptionSpec* FindOption(const std::string& name) {
    for (const OptionSpec& spec : kOptions) {
        if (name == spec.name) {
            return &spec;
        }
    }
    return nullptr;
}

// Walks the arguments from left to right and calls each option's handler at once, so settings are
// queued in the order in which they were typed.
void ReadArguments(ParseState& state, const std::vector<std::string>& arguments) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Only the first '=' separates name and value, so --delay=2=300 gives the name --delay and
        // the value "2=300".
        const auto equals = argument.find('=');
        const std::string name = argument == "-h" ? "--help" : argument.substr(0, equals);
        const OptionSpec* spec =
            argument.rfind("--", 0) == 0 || argument == "-h" ? FindOption(name) : nullptr;
        if (spec == nullptr) {
            // Text that begins with a dash is reported as an unknown option, anything else as a
            // stray argument.
            throw UsageError{argument.rfind("-", 0) == 0
                                 ? "unknown option '" + name + "'"
                                 : "unexpected argument '" + argument + "'"};
        }
        std::string value;
        const bool inlineValue = equals != std::string::npos && argument != "-h";
        if (inlineValue) {
            value = argument.substr(equals + 1);
            if (spec->kind == ValueKind::None) {
                throw UsageError{name + " takes no value"};
            }
        } else if (spec->kind == ValueKind::Required) {
            if (i + 1 >= arguments.size()) {
                throw UsageError{name + " needs a value: " + name + " " + spec->argument};
            }
            // Takes the next argument whatever it looks like, even if it starts with dashes, and
            // steps over it so that the loop does not read it as an option.
            value = arguments[++i];
        }
        spec->handle(state, name, value);
    }
}

// Runs after all arguments have been read. With neither option the link is com1 in the port
// folder; the folder itself is used as given.
void ResolveLink(ParseState& state) {
    if (state.port && state.link) {
        throw UsageError{"--port and --link cannot be used together"};
    }
    state.line.linkPath =
        state.link ? *state.link : state.portFolder + "/com" + state.port.value_or("1");
}

// Needs the complete list of addresses, so it runs after ReadArguments. Later settings overwrite
// earlier ones: "--delay 300 --delay 2=100" leaves controller 2 at 100 ms and the others at 300,
// while the reverse order gives all of them 300.
void ApplySettings(ParseState& state) {
    CommandLine& line = state.line;
    // The default controller is added before the settings are applied, so "--delay 1=300" works
    // without --address.
    if (line.addresses.empty()) {
        line.addresses.push_back(1);
        line.controllers[1];
    }
    for (const Setting& setting : state.settings) {
        if (!setting.address) {
            // One file cannot hold the memory of several controllers, so the short form is
            // accepted only when there is just one.
            if (setting.option == "--memory" && line.addresses.size() > 1) {
                throw UsageError{"--memory: with several controllers say whose memory, "
                                 "--memory A=FILE"};
            }
            for (auto& [address, setup] : line.controllers) {
                setting.apply(setup);
            }
            continue;
        }
        auto it = line.controllers.find(*setting.address);
        // A setting does not create a controller; a mistyped address is reported and not silently
        // simulated.
        if (it == line.controllers.end()) {
            const std::string a = std::to_string(*setting.address);
            throw UsageError{setting.option + ": no controller at address " + a +
                             " (add --address " + a + ")"};
        }
        setting.apply(it->second);
    }
}

// Catches sharing through explicit addresses, such as --memory 1=a.bin --memory 2=a.bin. Names are
// compared as text, so two spellings of one path count as different files. It must follow
// ApplySettings, which fills in memoryFile, so that only the final choice for each controller
// counts.
void CheckMemoryFiles(const CommandLine& line) {
    std::set<std::string> files;
    for (const auto& [address, setup] : line.controllers) {
        if (setup.memoryFile && !files.insert(*setup.memoryFile).second) {
            throw UsageError{"--memory: two controllers cannot share the file " +
                             *setup.memoryFile};
        }
    }
}

constexpr std::size_t kHelpColumn = 26;

// Lines of at most 80 columns, the later ones indented to the help column.
std::string WrappedHelp(const std::string& help) {
    // Leaves 54 columns for the help text beside the 26 of the option column.
    constexpr std::size_t kWidth = 80 - kHelpColumn;
    std::istringstream words(help);
    std::string text;
    std::size_t lineLength = 0;
    for (std::string word; words >> word;) {
        // The extra 1 is the space before the word. With 50 columns used, a word of 3 still fits
        // (54) and one of 4 starts a new line. A word longer than the width is not split, and the
        // test for an empty line keeps it from causing a blank one.
        if (lineLength > 0 && lineLength + 1 + word.size() > kWidth) {
            text += '\n' + std::string(kHelpColumn, ' ');
            lineLength = 0;
        } else if (lineLength > 0) {
            text += ' ';
            ++lineLength;
        }
        text += word;
        lineLength += word.size();
    }
    return text;
}

} // namespace

// Returns either the command line with an empty message, or no command line and the message to
// show. The order of the steps is fixed: the settings need all addresses, and the file check needs
// the settings.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments,
                                   const std::string& portFolder) {
    ParseState state;
    state.portFolder = portFolder;
    try {
        ReadArguments(state, arguments);
        // Help skips the later checks, so it is shown even when --port and --link are both given.
        // An unknown option or a malformed value anywhere on the line is still an error, because
        // ReadArguments has read it all by now.
        if (state.line.help) {
            return {state.line, ""};
        }
        ResolveLink(state);
        ApplySettings(state);
        CheckMemoryFiles(state.line);
    } catch (const UsageError& error) {
        return {std::nullopt, error.message};
    }
    return {state.line, ""};
}

std::string UsageText() {
    std::ostringstream text;
    text << "Usage: trevik4-sim [OPTION]...\n"
            "Simulates Trevik4 controllers on one RS-485 bus behind a pseudo-terminal that the\n"
            "programmer opens as a COM port. Prints every request it receives and, when it\n"
            "ends, how many requests of each command it received.\n\n"
            "Options (A=... sets one controller, without it every controller):\n";
    for (const OptionSpec& spec : kOptions) {
        std::string left = std::string("  ") + spec.name;
        if (*spec.argument != '\0') {
            // An optional address must be attached with '=', so it is shown without a space, as
            // --silent[=A]; other arguments are set off by one.
            if (spec.kind != ValueKind::OptionalAddress) {
                left += ' ';
            }
            left += spec.argument;
        }
        // Pads the left part to column 26: "  --port N" has 10 characters and gets 16 spaces. A
        // left part that is already that long gets one space, and its help starts further right.
        text << left << std::string(left.size() < kHelpColumn ? kHelpColumn - left.size() : 1, ' ')
             << WrappedHelp(spec.help) << '\n';
    }
    text << "\nWhile it runs, standard input takes:\n" << ConsoleHelpText();
    text << "\nExamples:\n"
            "  trevik4-sim --port 1 --address 1 --memory 1=demo.bin --demo\n"
            "  trevik4-sim --address 1 --address 2 --delay 2=300 --card 1=04A1B2C3D4\n"
            "  trevik4-sim --address 1 --address 2 --ignore-writes=2 --chaos 1=42:5\n"
            "\nExit status: 0 when ended by Ctrl+C or a signal, 1 when the pseudo-terminal or\n"
            "a memory file cannot be used, 2 for a bad command line.\n";
    return text.str();
}

// Also included in UsageText, so both lists stay the same. A change to the commands in
// ParseConsoleLine belongs here too.
std::string ConsoleHelpText() {
    return "  card [A] CODE     the reader now reports CODE (as if a card were held to it)\n"
           "  status [A] BYTE   set the status byte\n"
           "  help              this list\n"
           "  quit              end the simulator\n";
}

// Accepts one to three decimal digits, or 0x with one or two hexadecimal digits. A bare "0x" is
// too short for the hexadecimal form and then fails as decimal because of the x.
std::optional<std::uint8_t> ByteFromText(const std::string& text) {
    const bool hex =
        text.size() > 2 && text.size() <= 4 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    const auto isDigit = [hex](unsigned char c) {
        return hex ? std::isxdigit(c) != 0 : std::isdigit(c) != 0;
    };
    // The limit of three digits also keeps std::stoul from throwing on a long number.
    if (digits.empty() || digits.size() > 3 ||
        !std::all_of(digits.begin(), digits.end(), isDigit)) {
        return std::nullopt;
    }
    // The base is given explicitly, so a leading zero does not mean octal: "010" is ten.
    const unsigned long value = std::stoul(digits, nullptr, hex ? 16 : 10);
    // Three decimal digits reach 999, so the range must be tested before the cast would cut it:
    // 300 would become 44.
    if (value > 255) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

// Either case is accepted, since the text is raised to capitals before it is read.
std::optional<ReaderCode> CardFromText(const std::string& text) {
    std::string upper = text;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    ReaderCode code{};
    // The length is tested first, so CodeFromText is called only with exactly ten characters, two
    // for each byte of the code.
    if (upper.size() != 2 * kReaderCodeSize || CodeFromText(upper, code.data()) != 1) {
        return std::nullopt;
    }
    return code;
}

// Splits the line at white space, so extra blanks do not matter, and checks every word before
// setting kind. On failure error holds the message, so the caller must look at it before using
// kind.
ConsoleCommand ParseConsoleLine(const std::string& line) {
    std::istringstream words(line);
    std::vector<std::string> parts;
    for (std::string word; words >> word;) {
        parts.push_back(word);
    }
    ConsoleCommand command;
    if (parts.size() == 1 && (parts[0] == "help" || parts[0] == "quit")) {
        command.kind = parts[0] == "help" ? ConsoleCommand::Kind::Help : ConsoleCommand::Kind::Quit;
        return command;
    }
    const bool known = !parts.empty() && (parts[0] == "card" || parts[0] == "status");
    // A blank line ends here too, as does a "help" or "quit" followed by more words.
    if (!known || parts.size() < 2 || parts.size() > 3) {
        command.error = "unknown command '" + line + "'; type help";
        return command;
    }
    if (parts.size() == 3) {
        // Because ByteFromText reads it, the address may be written in hexadecimal here, which the
        // command line does not allow: "card 0x02 04A1B2C3D4" means controller 2.
        const auto address = ByteFromText(parts[1]);
        if (!address || *address < kLowestAddress || *address > kHighestAddress) {
            command.error = "'" + parts[1] + "' is not a bus address from 1 to 32";
            return command;
        }
        // With only two words the address stays unset, which leaves it to the caller to decide
        // which controllers are meant.
        command.address = address;
    }
    // The value is the last word whether or not an address stands before it.
    const std::string& value = parts.back();
    if (parts[0] == "card") {
        const auto card = CardFromText(value);
        if (!card) {
            command.error = "'" + value + "' is not a code of 10 hexadecimal digits";
            return command;
        }
        command.kind = ConsoleCommand::Kind::Card;
        command.card = *card;
        return command;
    }
    // Only "status" can reach this point: other first words were refused above and "card" has
    // returned.
    const auto status = ByteFromText(value);
    if (!status) {
        command.error = "'" + value + "' is not a byte (0 to 255 or 0x00 to 0xFF)";
        return command;
    }
    command.kind = ConsoleCommand::Kind::Status;
    command.status = *status;
    return command;
}

} // namespace sim
