// trevik4-sim: simulated Trevik4 controllers behind a pseudo-terminal linked as a
// COM port of the programmer.

#include "memory_file.h"
#include "port_names.h"
#include "pty_simulator.h"
#include "sim_options.h"
#include "sim_text.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    (void)!::write(signalPipe[1], &byte, 1);
}

void CatchEndSignals() {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN); // a closed output must not end the bus
    // Started with & from a shell, a read of the terminal would stop the whole bus; the
    // console is read only in the foreground (TerminalIsOurs), and a read that races a
    // move to the background fails with EIO instead.
    std::signal(SIGTTIN, SIG_IGN);
}

std::mutex outputMutex;

void Say(const std::string& line) {
    std::lock_guard lock(outputMutex);
    std::fputs((line + '\n').c_str(), stdout);
    std::fflush(stdout);
}

void Complain(const std::string& line) {
    std::lock_guard lock(outputMutex);
    std::fputs(("trevik4-sim: " + line + '\n').c_str(), stderr);
    std::fflush(stderr);
}

std::string Clock() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min,
                  local.tm_sec, now.tv_nsec / 1000000);
    return text;
}

// Memory files, cards, status bytes and faults of the command line; false (with a
// message) when a memory file cannot be used.
bool PrepareBus(sim::Bus& bus, const sim::CommandLine& line) {
    for (const auto& [address, setup] : line.controllers) {
        sim::Controller& controller = *bus.Find(address);
        bool loaded = false;
        if (setup.memoryFile) {
            std::string error;
            const auto result = sim::LoadMemoryFile(*setup.memoryFile, controller.memory, error);
            if (result == sim::LoadResult::Failed) {
                Complain(error);
                return false;
            }
            loaded = result == sim::LoadResult::Loaded;
        }
        if (line.demo && !loaded) {
            controller.memory = sim::DemoMemory();
            controller.memory[1] = address;
        }
        if (line.demo) {
            controller.readerCode = sim::DemoCard();
        }
        controller.readerCode = setup.card.value_or(controller.readerCode);
        controller.status = setup.status.value_or(controller.status);
        bus.SetFaults(address, setup.faults);
    }
    return true;
}

// What the bus received, by command, for the closing line. Counted on the
// simulator's thread; read once the simulator has ended.
struct RequestCounts {
    std::map<std::uint8_t, unsigned> byCommand;
    unsigned chaosFaults = 0;
    unsigned lateReplies = 0;
};

// "trevik4-sim: requests received: 3 (1 read reader, 0 open outputs, 2 read memory, 0 write
// memory)": a test reads this (or the absence of "] write memory" lines) to see which
// commands a run sent.
std::string CountsText(const RequestCounts& counts, bool chaos, bool late) {
    static constexpr std::pair<Command, const char*> kWords[] = {
        {CMD_READ_READER, "read reader"},
        {CMD_OPEN_OUTPUTS, "open outputs"},
        {CMD_READ_MEMORY, "read memory"},
        {CMD_WRITE_MEMORY, "write memory"}};
    unsigned total = 0;
    std::string each;
    for (const auto& [command, words] : kWords) {
        const auto it = counts.byCommand.find(command);
        const unsigned count = it == counts.byCommand.end() ? 0 : it->second;
        total += count;
        each += (each.empty() ? "" : ", ") + std::to_string(count) + " " + words;
    }
    std::string text =
        "trevik4-sim: requests received: " + std::to_string(total) + " (" + each + ")";
    if (chaos) {
        text += "; --chaos disturbed " + std::to_string(counts.chaosFaults) + " replies";
    }
    if (late) {
        text += "; --late delayed " + std::to_string(counts.lateReplies) + " replies";
    }
    return text;
}

bool AnyChaos(const sim::CommandLine& line) {
    return std::any_of(line.controllers.begin(), line.controllers.end(),
                       [](const auto& entry) { return entry.second.faults.chaos.has_value(); });
}

bool AnyLate(const sim::CommandLine& line) {
    return std::any_of(line.controllers.begin(), line.controllers.end(),
                       [](const auto& entry) { return entry.second.faults.late.has_value(); });
}

sim::SimulatorOptions OptionsFor(const sim::CommandLine& line, bool& prepared,
                                 RequestCounts& counts) {
    sim::SimulatorOptions options;
    options.linkPath = line.linkPath;
    options.addresses = line.addresses;
    options.pace = line.pace;
    options.echo = line.echo;
    options.usbLatencyMs = line.usbLatencyMs;
    options.keepRecord = false; // a long session would only pile them up
    options.seed = static_cast<std::uint32_t>(std::time(nullptr));
    options.prepare = [&line, &prepared](sim::Bus& bus) {
        prepared = PrepareBus(bus, line);
        if (!prepared) {
            throw std::runtime_error("");
        }
    };
    options.onEvent = [&line, &counts](const sim::BusEvent& event) {
        if (event.kind == sim::EventKind::Request) {
            ++counts.byCommand[event.header.command];
            counts.chaosFaults += event.chaos ? 1 : 0;
            counts.lateReplies += event.late ? 1 : 0;
        }
        if (line.quiet) {
            return;
        }
        const std::string stamp = Clock() + "  ";
        for (const std::string& text : sim::DescribeEvent(event, line.hex)) {
            Say(stamp + text);
        }
    };
    options.onMemoryWritten = [&line](const sim::Controller& controller) {
        const auto& file = line.controllers.at(controller.address).memoryFile;
        std::string error;
        if (file && !sim::SaveMemoryFile(*file, controller.memory, error)) {
            Complain(error);
        }
    };
    return options;
}

void RunConsoleLine(sim::PtySimulator& simulator, const sim::CommandLine& line,
                    const std::string& text, bool& quit) {
    const sim::ConsoleCommand command = sim::ParseConsoleLine(text);
    using Kind = sim::ConsoleCommand::Kind;
    if (command.kind == Kind::Invalid) {
        if (text.find_first_not_of(" \t\r") != std::string::npos) {
            Complain(command.error);
        }
        return;
    }
    if (command.kind == Kind::Help || command.kind == Kind::Quit) {
        quit = command.kind == Kind::Quit;
        if (!quit) {
            Say(sim::ConsoleHelpText());
        }
        return;
    }
    for (std::uint8_t address : line.addresses) {
        if (command.address && *command.address != address) {
            continue;
        }
        simulator.WithController(address, [&](sim::Controller& controller) {
            if (command.kind == Kind::Card) {
                controller.readerCode = command.card;
            } else {
                controller.status = command.status;
            }
        });
        Say("[address " + std::to_string(address) + "] " +
            (command.kind == Kind::Card ? "reader code now " + BytesAsHex(command.card)
                                        : "status now " + std::to_string(command.status)));
    }
    if (command.address && line.controllers.count(*command.address) == 0) {
        Complain("no controller at address " + std::to_string(*command.address));
    }
}

// Whether standard input is this program's to read: anything but a terminal, or a
// terminal whose foreground job this is (what is typed at the shell of a background
// simulator belongs to the shell).
bool TerminalIsOurs() {
    return ::isatty(0) == 0 || ::tcgetpgrp(0) == ::getpgrp();
}

constexpr int kForegroundCheckMs = 500; // how soon a job brought to the foreground reads

// Serves standard input until a signal, "quit", or forever when input has ended.
void RunUntilEnd(sim::PtySimulator& simulator, const sim::CommandLine& line) {
    std::string pending;
    bool inputOpen = true;
    for (bool quit = false; !quit;) {
        const bool readInput = inputOpen && TerminalIsOurs();
        pollfd fds[2] = {{signalPipe[0], POLLIN, 0}, {readInput ? 0 : -1, POLLIN, 0}};
        if (::poll(fds, 2, inputOpen && !readInput ? kForegroundCheckMs : -1) < 0) {
            continue;
        }
        if (fds[0].revents != 0) {
            return;
        }
        if (fds[1].revents == 0) {
            continue;
        }
        char buffer[256];
        const ssize_t got = ::read(0, buffer, sizeof buffer);
        if (got <= 0) {
            inputOpen = got < 0 && (errno == EINTR || errno == EIO);
            continue;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        for (auto end = pending.find('\n'); end != std::string::npos && !quit;
             end = pending.find('\n')) {
            RunConsoleLine(simulator, line, pending.substr(0, end), quit);
            pending.erase(0, end + 1);
        }
    }
}

std::string AddressList(const std::vector<std::uint8_t>& addresses) {
    std::string text;
    for (std::uint8_t address : addresses) {
        text += (text.empty() ? "" : ", ") + std::to_string(address);
    }
    return text;
}

} // namespace

int main(int argc, char** argv) {
    const sim::ParsedCommandLine parsed =
        sim::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), PortFolder());
    if (!parsed.line) {
        Complain(parsed.error);
        Complain("try 'trevik4-sim --help'");
        return 2;
    }
    const sim::CommandLine& line = *parsed.line;
    if (line.help) {
        std::fputs(sim::UsageText().c_str(), stdout);
        return 0;
    }
    CatchEndSignals();
    bool prepared = true;
    RequestCounts counts;
    try {
        sim::PtySimulator simulator(OptionsFor(line, prepared, counts));
        if (!line.quiet) {
            Say("trevik4-sim: controller(s) " + AddressList(line.addresses) + " on " +
                line.linkPath + " -> " + simulator.SlavePath() +
                (line.pace ? ", paced at 19200 bit/s" : "") + (line.echo ? ", echoing" : "") +
                (line.usbLatencyMs > 0
                     ? ", USB latency " + std::to_string(line.usbLatencyMs) + " ms"
                     : std::string()) +
                "; Ctrl+C ends");
        }
        RunUntilEnd(simulator, line);
    } catch (const std::exception& error) {
        if (prepared) {
            Complain(error.what());
        }
        return 1;
    }
    Say(CountsText(counts, AnyChaos(line), AnyLate(line)));
    if (!line.quiet) {
        Say("trevik4-sim: ended, " + line.linkPath + " removed");
    }
    return 0;
}
