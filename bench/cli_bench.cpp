// trevik4-cli, the real program run as a child process, against a bus of 32
// simulated controllers that spend the wire time of 19200 bit/s on every byte: a
// scan, a backup of the whole bus, a write with verify of the whole bus (each
// controller read first, its memory kept in the history, then written and read back)
// and the same write again where every controller already holds the file (a read
// each, nothing kept or written), a card revoked on (or added back to) every controller (each
// read, kept, written and read back), each beside the wire time of its bytes; and the read and
// the write with verify through ser2net on 127.0.0.1, raw and RFC 2217, each also inside TLS
// (ser2net's ssl layer, the certificate pinned). The tool's time runs
// from the spawn to its exit, so it includes the start of the process, the port's opening and
// the files.

#include "bench_table.h"
#include "cli_process.h"
#include "memory_file.h"
#include "pty_simulator.h"
#include "ser2net_server.h"
#include "sim_test_support.h"
#include "test_certificates.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int kControllers = 32;
constexpr std::size_t kReadBytes = 2 * 10 + 2 * 266;   // two requests, two replies of 256
constexpr std::size_t kWriteBytes = 32 * 26 + 32 * 10; // 32 blocks of 16 and their acks
constexpr std::size_t kReaderQueryBytes = 10 + 16;     // request, status and reader code

// On an echoing line every request's bytes come back to the PC as well: counted twice.
constexpr std::size_t kReadEchoBytes = 2 * 10;
constexpr std::size_t kWriteEchoBytes = 32 * 26 + kReadEchoBytes;

enum class Server { None, Raw, Rfc2217, Tls, Rfc2217Tls };

struct Measure {
    const char* key; // for --only
    const char* name;
    double targetRatio;
    std::size_t wireBytes;        // of a fault-free run
    bool echo = false;            // on a line that echoes every request
    std::size_t echoBytes = 0;    // of wireBytes, the requests' echo
    Server server = Server::None; // through ser2net on 127.0.0.1
};

const Measure kMeasures[] = {
    {"scan", "scan of 32 controllers", 1.20, kControllers* kReaderQueryBytes},
    {"read", "bus backup, read of 32 controllers", 1.05, kControllers* kReadBytes},
    {"write", "write with verify of 32 controllers", 1.10,
     kControllers*(kReadBytes + kWriteBytes + kReadBytes)},
    {"same", "the same write again, every controller holds the file", 1.05,
     kControllers* kReadBytes},
    {"cards", "cards revoke (or add back) of a card on 32 controllers", 1.10,
     kControllers*(kReadBytes + kWriteBytes + kReadBytes)},
    {"read-echo", "echoing line: read of 32 controllers", 1.10,
     kControllers*(kReadBytes + kReadEchoBytes), true, kControllers* kReadEchoBytes},
    {"write-echo", "echoing line: write with verify of 32 controllers", 1.10,
     kControllers*(kReadBytes + kReadEchoBytes + kWriteBytes + kReadBytes + kWriteEchoBytes), true,
     kControllers*(kReadEchoBytes + kWriteEchoBytes)},
    {"read-raw", "ser2net raw (tcp://, loopback): read of 32 controllers", 1.05,
     kControllers* kReadBytes, false, 0, Server::Raw},
    {"write-raw", "ser2net raw (tcp://, loopback): write with verify of 32 controllers", 1.05,
     kControllers*(kReadBytes + kWriteBytes + kReadBytes), false, 0, Server::Raw},
    {"read-rfc2217", "ser2net RFC 2217 (rfc2217://, loopback): read of 32 controllers", 1.10,
     kControllers* kReadBytes, false, 0, Server::Rfc2217},
    {"write-rfc2217",
     "ser2net RFC 2217 (rfc2217://, loopback): write with verify of 32 controllers", 1.10,
     kControllers*(kReadBytes + kWriteBytes + kReadBytes), false, 0, Server::Rfc2217},
    // TLS may add 2 % to the rows above.
    {"read-tls", "ser2net raw inside TLS (tls://, loopback): read of 32 controllers", 1.07,
     kControllers* kReadBytes, false, 0, Server::Tls},
    {"write-tls", "ser2net raw inside TLS (tls://, loopback): write with verify of 32 controllers",
     1.07, kControllers*(kReadBytes + kWriteBytes + kReadBytes), false, 0, Server::Tls},
    {"read-rfc2217-tls",
     "ser2net RFC 2217 inside TLS (rfc2217+tls://, loopback): read of 32 controllers", 1.12,
     kControllers* kReadBytes, false, 0, Server::Rfc2217Tls},
    {"write-rfc2217-tls",
     "ser2net RFC 2217 inside TLS (rfc2217+tls://, loopback): write with verify of 32 "
     "controllers",
     1.12, kControllers*(kReadBytes + kWriteBytes + kReadBytes), false, 0, Server::Rfc2217Tls},
};

// The URLs of the servers in front of the third simulator, and the pin of the TLS ones.
std::string rawUrl;
std::string rfc2217Url;
std::string tlsUrl;
std::string rfc2217TlsUrl;
std::string tlsPin;

double WireMs(std::size_t bytes) {
    return static_cast<double>(bytes) * 10.0 * 1000.0 / 19200.0;
}

// Bytes that crossed the simulated line, both ways.
std::atomic<std::size_t> lineBytes{0};

void CountLineBytes(const sim::BusEvent& event) {
    lineBytes += event.bytes.size() + event.reply.size();
}

void CountEchoingLineBytes(const sim::BusEvent& event) {
    lineBytes += 2 * event.bytes.size() + event.reply.size();
}

// Runs trevik4-cli with the arguments, its output going to `log`; the exit status, or
// -1 when it could not be run or did not exit normally. A blocking wait, so the time
// measured ends when the program does.
int RunTool(const std::vector<std::string>& arguments, const std::string& log) {
    const pid_t child = clitest::SpawnProgram(TREVIK4_CLI_PATH, arguments, log, log);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The command line of one run of a measure. The write alternates between two files
// that differ in one door time, so every run changes what the controllers hold; the
// same write again writes the file that the controllers hold already. The card of every
// controller's Klucz1 BL (the demo memory's user key) is revoked and added back in turn.
std::vector<std::string> Arguments(const Measure& measure, const simtest::TemporaryHome& home,
                                   int run) {
    const std::string port = measure.server == Server::Raw          ? rawUrl
                             : measure.server == Server::Rfc2217    ? rfc2217Url
                             : measure.server == Server::Tls        ? tlsUrl
                             : measure.server == Server::Rfc2217Tls ? rfc2217TlsUrl
                             : measure.echo                         ? "2"
                                                                    : "1";
    std::vector<std::string> arguments{"--port", port};
    if (measure.server == Server::Tls || measure.server == Server::Rfc2217Tls) {
        arguments.insert(arguments.end(), {"--tls-fingerprint", tlsPin});
    }
    const std::string key = measure.key;
    if (key == "scan") {
        arguments.insert(arguments.end(), {"scan", "--address", "1-32"});
    } else if (key.rfind("read", 0) == 0) {
        arguments.insert(arguments.end(), {"read", "--address", "1-32", "--output",
                                           home.File("backup-" + std::to_string(run))});
    } else if (key == "cards") {
        if (run % 2 == 0) {
            arguments.insert(arguments.end(),
                             {"cards", "revoke", "04A1B2C3D4", "--address", "1-32"});
        } else {
            arguments.insert(arguments.end(), {"cards", "add", "04A1B2C3D4", "--slot", "user-BL",
                                               "--address", "1-32"});
        }
    } else if (key.rfind("write", 0) == 0) {
        arguments.insert(arguments.end(), {"write", "--address", "1-32",
                                           home.File(run % 2 == 0 ? "b.tvk" : "a.tvk")});
    } else {
        arguments.insert(arguments.end(), {"write", "--address", "1-32", home.File("a.tvk")});
    }
    return arguments;
}

struct Samples {
    std::vector<double> ms;
    std::vector<std::size_t> bytes;
};

// One warm-up run, then `runs` timed ones; false when a run fails.
bool RunMeasure(const Measure& measure, const simtest::TemporaryHome& home, int runs, bool detail,
                Samples& samples) {
    for (int run = -1; run < runs; ++run) {
        const std::vector<std::string> arguments = Arguments(measure, home, run + 1);
        const std::string log = home.File("tool.log");
        lineBytes = 0;
        const auto start = Clock::now();
        const int status = RunTool(arguments, log);
        const auto end = Clock::now();
        if (status != 0) {
            std::fprintf(stderr, "%s: trevik4-cli ended with %d:\n%s", measure.name, status,
                         clitest::FileText(log).c_str());
            return false;
        }
        if (run < 0) {
            continue;
        }
        samples.ms.push_back(Ms(end - start).count());
        samples.bytes.push_back(lineBytes);
        if (detail) {
            std::fprintf(stderr, "%s: run %d %.1f ms, %zu bytes on the line\n", measure.name,
                         run + 1, samples.ms.back(), samples.bytes.back());
        }
    }
    return true;
}

BenchRow Row(const Measure& measure, const Samples& samples) {
    const double best = Minimum(samples.ms);
    const double wire = WireMs(measure.wireBytes);
    const double ratio = best / wire;
    std::string reference =
        "wire " + Format("%.1f ms", wire) + " (" + std::to_string(measure.wireBytes) + " B)";
    if (measure.echo) {
        // The echo crosses the wire with the request: beside the count with it, the bus's own.
        const double busWire = WireMs(measure.wireBytes - measure.echoBytes);
        reference += ", echo counted; without it " + Format("%.1f ms", busWire) + ", ratio " +
                     Format("%.3f", best / busWire);
    }
    for (std::size_t bytes : samples.bytes) {
        if (bytes != measure.wireBytes) {
            reference += "; a run moved " + std::to_string(bytes) + " B";
            break;
        }
    }
    return {std::string(measure.name) + " (trevik4-cli)",
            "best " + Format("%.1f ms", best) + " (median " + Format("%.1f", Median(samples.ms)) +
                ", max " + Format("%.1f", Maximum(samples.ms)) +
                "), n=" + std::to_string(samples.ms.size()),
            reference,
            Format("%.3f", ratio),
            Format("<= %.2f", measure.targetRatio),
            ratio <= measure.targetRatio};
}

const char* OptionValue(int argc, char** argv, const char* option) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], option) == 0) {
            return argv[i + 1];
        }
    }
    return nullptr;
}

bool Wants(int argc, char** argv, const char* option) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], option) == 0) {
            return true;
        }
    }
    return false;
}

// The write's two source files: a backup of controller 1 and the same with one door
// time changed.
bool PrepareWriteSources(const simtest::TemporaryHome& home) {
    const std::string first = home.File("a.tvk");
    if (RunTool({"--port", "1", "read", "--address", "1", "--output", first},
                home.File("tool.log")) != 0) {
        std::fprintf(stderr, "cannot read controller 1:\n%s",
                     clitest::FileText(home.File("tool.log")).c_str());
        return false;
    }
    std::string text = clitest::FileText(first);
    const std::string entry = "Output1=30";
    const std::size_t at = text.find(entry);
    if (at == std::string::npos) {
        std::fprintf(stderr, "no %s in the backup of controller 1\n", entry.c_str());
        return false;
    }
    text.replace(at, entry.size(), "Output1=31");
    WriteText(home.File("b.tvk"), text);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const char* runsText = OptionValue(argc, argv, "--runs");
    const int runs = runsText != nullptr ? std::max(1, std::atoi(runsText)) : 3;
    // scan, read, write, same, cards, read-echo, write-echo, read-raw, write-raw, read-rfc2217
    // or write-rfc2217
    const char* only = OptionValue(argc, argv, "--only");
    const bool detail = Wants(argc, argv, "--detail");

    simtest::TemporaryHome home;
    sim::SimulatorOptions options;
    options.linkPath = home.PortLink("1");
    options.addresses.clear();
    for (int address = 1; address <= kControllers; ++address) {
        options.addresses.push_back(static_cast<std::uint8_t>(address));
    }
    options.pace = true;
    options.keepRecord = false;
    options.prepare = [](sim::Bus& bus) {
        for (std::uint8_t address : bus.Addresses()) {
            bus.Find(address)->memory = sim::DemoMemory();
        }
    };
    options.onEvent = CountLineBytes;
    sim::SimulatorOptions echoing = options;
    echoing.linkPath = home.PortLink("2");
    echoing.echo = true;
    echoing.onEvent = CountEchoingLineBytes;
    // A third bus behind ser2net, raw and RFC 2217 (the latter starting the line at
    // 9600 bit/s: the client sets 19200).
    sim::SimulatorOptions served = options;
    served.linkPath = home.PortLink("3");
    sim::PtySimulator simulator(std::move(options));
    sim::PtySimulator echoingSimulator(std::move(echoing));
    sim::PtySimulator servedSimulator(std::move(served));
    simtest::Ser2netServer rawServer(home.File(""), servedSimulator.SlavePath(),
                                     simtest::ServerMode::Raw);
    simtest::Ser2netServer rfc2217Server(home.File(""), servedSimulator.SlavePath(),
                                         simtest::ServerMode::Rfc2217, "9600n81");
    const simtest::TestCertificates& certs = simtest::TestCertificates::Get();
    const simtest::ServerTls serving{certs.File("server.key"), certs.File("server.crt"), "",
                                     "installer"};
    simtest::Ser2netServer tlsServer(home.File(""), servedSimulator.SlavePath(),
                                     simtest::ServerMode::Tls, "19200n81", serving);
    simtest::Ser2netServer rfc2217TlsServer(home.File(""), servedSimulator.SlavePath(),
                                            simtest::ServerMode::Rfc2217Tls, "9600n81", serving);
    rawUrl = rawServer.Url();
    rfc2217Url = rfc2217Server.Url();
    tlsUrl = tlsServer.Url();
    rfc2217TlsUrl = rfc2217TlsServer.Url();
    tlsPin = certs.Fingerprint("server");
    if (!PrepareWriteSources(home)) {
        return 1;
    }
    for (const Measure& measure : kMeasures) {
        if (only != nullptr && std::strcmp(only, measure.key) != 0) {
            continue;
        }
        Samples samples;
        if (!RunMeasure(measure, home, runs, detail, samples)) {
            return 1;
        }
        PrintRow(Row(measure, samples));
    }
    return 0;
}
