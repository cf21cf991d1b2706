// trevik4-cli --site, the real program run as a child process, against several buses of 32
// simulated controllers each that spend the wire time of 19200 bit/s on every byte: the
// backup of 4 buses (two on local ports, one behind ser2net raw, one behind ser2net RFC 2217,
// both on 127.0.0.1), the change of one entry on the same 4 buses (each controller read,
// kept, written and read back) and the backup of 16 buses on local ports. The buses are
// worked side by side, so each row is set beside the wire time of ONE bus's bytes: the scan
// of its 32 addresses that --site makes first, and the command's own. The tool's time runs
// from the spawn to its exit; its CPU time comes from wait4(), its peak memory from /proc.

#include "bench_table.h"
#include "cli_process.h"
#include "memory_file.h"
#include "pty_simulator.h"
#include "ser2net_server.h"
#include "sim_test_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int kControllers = 32;
constexpr int kLocalBuses = 16;
constexpr std::size_t kReadBytes = 2 * 10 + 2 * 266;   // two requests, two replies of 256
constexpr std::size_t kWriteBytes = 32 * 26 + 32 * 10; // 32 blocks of 16 and their acks
constexpr std::size_t kReaderQueryBytes = 10 + 16;     // request, status and reader code

// One bus's bytes: the scan of its address list, which --site makes before the command,
// and the command's own.
constexpr std::size_t kScanBytes = kControllers * kReaderQueryBytes;
constexpr std::size_t kBusReadBytes = kControllers * kReadBytes;
constexpr std::size_t kBusSetBytes = kControllers * (kReadBytes + kWriteBytes + kReadBytes);

struct Measure {
    const char* key; // for --only
    const char* name;
    double targetRatio;
    const char* site;          // the site folder's name in the temporary home
    int buses;                 // worked side by side
    std::size_t busBytes;      // one bus's command, without the scan
    const char* oneBusCommand; // the one-bus row of the same command
    bool set;                  // set CZASY.Output1=N instead of read
};

const Measure kMeasures[] = {
    {"site-read-4",
     "site backup of 4 buses of 32 controllers (2 local, ser2net raw, ser2net RFC 2217)", 1.10,
     "site4", 4, kBusReadBytes, "read", false},
    {"site-set-4",
     "site set CZASY.Output1 on 4 buses of 32 controllers (read, kept, written, read back)", 1.10,
     "site4", 4, kBusSetBytes, "write with verify", true},
    {"site-read-16", "site backup of 16 local buses of 32 controllers (512 controllers)", 1.25,
     "site16", 16, kBusReadBytes, "read", false},
};

double WireMs(std::size_t bytes) {
    return static_cast<double>(bytes) * 10.0 * 1000.0 / 19200.0;
}

// Bytes that crossed every simulated line, both ways.
std::atomic<std::size_t> lineBytes{0};

void CountLineBytes(const sim::BusEvent& event) {
    lineBytes += event.bytes.size() + event.reply.size();
}

struct Run {
    int status = -1; // the exit status, or -1 when it could not be run or did not exit
    double ms = 0.0;
    double cpuMs = 0.0; // user and system
    double peakMb = 0.0;
};

double Seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// The peak resident memory of the process so far (VmHWM), in MB; 0 once it has ended.
double PeakMb(pid_t process) {
    std::ifstream status("/proc/" + std::to_string(process) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::atof(line.c_str() + 6) / 1024.0; // kB
        }
    }
    return 0.0;
}

// Runs trevik4-cli with the arguments, its output going to `log`, and waits for it: the
// time ends when the program does, and wait4() gives that one child's CPU time. Its peak
// memory is sampled from /proc every 10 ms instead of taken from ru_maxrss, which counts
// the memory of the bench process that spawned it (the spawn shares it until exec).
Run RunTool(const std::vector<std::string>& arguments, const std::string& log) {
    Run run;
    const auto start = Clock::now();
    const pid_t child = clitest::SpawnProgram(TREVIK4_CLI_PATH, arguments, log, log);
    if (child < 0) {
        return run;
    }
    std::atomic<bool> ended{false};
    double peakMb = 0.0;
    std::thread sampler([&] {
        while (!ended) {
            peakMb = std::max(peakMb, PeakMb(child));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    int status = 0;
    rusage usage{};
    const bool waited = wait4(child, &status, 0, &usage) == child;
    const auto end = Clock::now();
    ended = true;
    sampler.join();
    if (!waited || !WIFEXITED(status)) {
        return run;
    }
    run.ms = Ms(end - start).count();
    run.status = WEXITSTATUS(status);
    run.cpuMs = (Seconds(usage.ru_utime) + Seconds(usage.ru_stime)) * 1000.0;
    run.peakMb = peakMb;
    return run;
}

std::vector<std::string> Arguments(const Measure& measure, const simtest::TemporaryHome& home,
                                   int run) {
    std::vector<std::string> arguments{"--site", home.File(measure.site)};
    if (measure.set) {
        // Every run changes what the controllers hold: 50 and 51 in turn (the memory holds 30).
        arguments.insert(arguments.end(),
                         {"set", "CZASY.Output1=" + std::to_string(run % 2 == 0 ? 50 : 51)});
    } else {
        arguments.emplace_back("read");
    }
    return arguments;
}

struct Samples {
    std::vector<double> ms;
    std::vector<double> cpuMs;
    std::vector<double> peakMb;
    std::vector<std::size_t> bytes;
};

// One warm-up run, then `runs` timed ones; false when a run fails.
bool RunMeasure(const std::string& name, const std::function<std::vector<std::string>(int)>& args,
                const std::string& log, int runs, bool detail, Samples& samples) {
    for (int run = -1; run < runs; ++run) {
        lineBytes = 0;
        const Run result = RunTool(args(run + 1), log);
        if (result.status != 0) {
            std::fprintf(stderr, "%s: trevik4-cli ended with %d:\n%s", name.c_str(), result.status,
                         clitest::FileText(log).c_str());
            return false;
        }
        if (run < 0) {
            continue;
        }
        samples.ms.push_back(result.ms);
        samples.cpuMs.push_back(result.cpuMs);
        samples.peakMb.push_back(result.peakMb);
        samples.bytes.push_back(lineBytes);
        if (detail) {
            std::fprintf(stderr, "%s: run %d %.1f ms, CPU %.1f ms, peak %.2f MB, %zu bytes\n",
                         name.c_str(), run + 1, result.ms, result.cpuMs, result.peakMb,
                         samples.bytes.back());
        }
    }
    return true;
}

// The CPU time of the best run and its share of that run's elapsed time.
std::string CpuText(const Samples& samples) {
    const std::size_t best = static_cast<std::size_t>(
        std::min_element(samples.ms.begin(), samples.ms.end()) - samples.ms.begin());
    return "CPU " + Format("%.0f ms", samples.cpuMs[best]) + " (" +
           Format("%.1f %%", 100.0 * samples.cpuMs[best] / samples.ms[best]) + " of elapsed)";
}

BenchRow Row(const Measure& measure, const Samples& samples) {
    const double best = Minimum(samples.ms);
    const std::size_t busBytes = kScanBytes + measure.busBytes;
    const double wire = WireMs(busBytes);
    const double ratio = best / wire;
    const std::size_t allBytes = static_cast<std::size_t>(measure.buses) * busBytes;
    std::string reference = "one bus's wire " + Format("%.1f ms", wire) + " (scan " +
                            std::to_string(kScanBytes) + " B + " + measure.oneBusCommand + " " +
                            std::to_string(measure.busBytes) + " B); without the scan " +
                            Format("%.1f ms", WireMs(measure.busBytes)) + ", ratio " +
                            Format("%.3f", best / WireMs(measure.busBytes));
    for (std::size_t bytes : samples.bytes) {
        if (bytes != allBytes) {
            reference += "; a run moved " + std::to_string(bytes) + " B of " +
                         std::to_string(allBytes) + " B";
            break;
        }
    }
    return {std::string(measure.name) + " (trevik4-cli --site)",
            "best " + Format("%.1f ms", best) + " (median " + Format("%.1f", Median(samples.ms)) +
                ", max " + Format("%.1f", Maximum(samples.ms)) +
                "), n=" + std::to_string(samples.ms.size()) + "; " + CpuText(samples),
            reference,
            Format("%.3f", ratio),
            Format("<= %.2f", measure.targetRatio),
            ratio <= measure.targetRatio};
}

// The site backup's peak resident memory beside one bus's backup (--port 1).
BenchRow MemoryRow(const Samples& site, const Samples& oneBus) {
    const double sitePeak = Median(site.peakMb);
    const double onePeak = Median(oneBus.peakMb);
    return {"peak resident memory, site backup of 4 buses (trevik4-cli --site)",
            Format("%.2f MB", sitePeak) + " (" + Format("%.2f", Minimum(site.peakMb)) + "–" +
                Format("%.2f", Maximum(site.peakMb)) + "), n=" + std::to_string(site.peakMb.size()),
            "one bus's backup (--port 1 read --address 1-32) " + Format("%.2f MB", onePeak) + " (" +
                Format("%.2f", Minimum(oneBus.peakMb)) + "–" +
                Format("%.2f", Maximum(oneBus.peakMb)) + "), best " +
                Format("%.1f ms", Minimum(oneBus.ms)) + " (" +
                Format("%.3f", Minimum(oneBus.ms) / WireMs(kBusReadBytes)) + " of its wire), " +
                CpuText(oneBus),
            Format("%.3f", sitePeak / onePeak),
            "-",
            std::nullopt};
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

// site.ini as the site window writes it (CRLF); the first port is [OBIEKT]'s bus.
void WriteSite(const std::string& folder, const std::vector<std::string>& ports) {
    std::filesystem::create_directories(folder);
    std::string text;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        text += i == 0 ? "[OBIEKT]\r\n" : "[MAGISTRALA B" + std::to_string(i + 1) + "]\r\n";
        text += "Port=" + ports[i] + "\r\nAdresy=1-" + std::to_string(kControllers) + "\r\n";
    }
    std::ofstream(folder + "/site.ini", std::ios::binary) << text;
}

} // namespace

int main(int argc, char** argv) {
    const char* runsText = OptionValue(argc, argv, "--runs");
    const int runs = runsText != nullptr ? std::max(1, std::atoi(runsText)) : 3;
    const char* only = OptionValue(argc, argv, "--only"); // site-read-4, site-set-4, site-read-16
    const bool detail = Wants(argc, argv, "--detail");

    simtest::TemporaryHome home;
    sim::SimulatorOptions options;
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
    // COM1 to COM16 on the bench's machine, and two more buses behind ser2net, raw and
    // RFC 2217 (the latter starting the line at 9600 bit/s: the client sets 19200).
    std::vector<std::unique_ptr<sim::PtySimulator>> simulators;
    for (int bus = 1; bus <= kLocalBuses + 2; ++bus) {
        sim::SimulatorOptions each = options;
        each.linkPath = home.PortLink(std::to_string(bus));
        simulators.push_back(std::make_unique<sim::PtySimulator>(std::move(each)));
    }
    simtest::Ser2netServer rawServer(home.File(""), simulators[kLocalBuses]->SlavePath(),
                                     simtest::ServerMode::Raw);
    simtest::Ser2netServer rfc2217Server(home.File(""), simulators[kLocalBuses + 1]->SlavePath(),
                                         simtest::ServerMode::Rfc2217, "9600n81");
    WriteSite(home.File("site4"), {"1", "2", rawServer.Url(), rfc2217Server.Url()});
    std::vector<std::string> localPorts;
    for (int bus = 1; bus <= kLocalBuses; ++bus) {
        localPorts.push_back(std::to_string(bus));
    }
    WriteSite(home.File("site16"), localPorts);

    const std::string log = home.File("tool.log");
    for (const Measure& measure : kMeasures) {
        if (only != nullptr && std::strcmp(only, measure.key) != 0) {
            continue;
        }
        Samples samples;
        const auto args = [&](int run) { return Arguments(measure, home, run); };
        if (!RunMeasure(measure.key, args, log, runs, detail, samples)) {
            return 1;
        }
        PrintRow(Row(measure, samples));
        if (std::strcmp(measure.key, "site-read-4") == 0) {
            // One bus's backup through the same program, for its peak memory.
            Samples oneBus;
            const auto oneBusArgs = [&](int run) {
                return std::vector<std::string>{"--port",
                                                "1",
                                                "read",
                                                "--address",
                                                "1-32",
                                                "--output",
                                                home.File("backup-" + std::to_string(run))};
            };
            if (!RunMeasure("one-bus read", oneBusArgs, log, runs, detail, oneBus)) {
                return 1;
            }
            PrintRow(MemoryRow(samples, oneBus));
        }
    }
    return 0;
}
