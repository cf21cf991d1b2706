// Start-up of the tool (and of the site window) beside the toolkit's floor (a minimal Qt Widgets
// window, bare and with one label), measured in the same run and in turn: the time from spawning
// the process to its first window exposed and drawn, the process's peak resident
// memory and its private memory at that moment. The probe library (LD_PRELOAD)
// reports the moment and ends the process there.

#include "bench_table.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr double kTimeTargetRatio = 1.30;
constexpr double kMemoryTargetRatio = 1.20;
constexpr int kReportTimeoutMs = 20000;

struct StartupSample {
    double firstFrameMs;
    double peakRssMb;
    double privateMb; // anonymous resident memory at the first frame
};

struct Series {
    std::vector<double> firstFrameMs;
    std::vector<double> peakRssMb;
    std::vector<double> privateMb;
};

struct Report {
    long long firstFrameNs;
    long privateKb;
};

long long MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The environment of this program with the probe's variables added.
std::vector<std::string> ChildEnvironment(const std::string& probe, int reportFd) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "LD_PRELOAD=", 11) != 0) {
            entries.emplace_back(*entry);
        }
    }
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        entries.emplace_back("QT_QPA_PLATFORM=offscreen");
    }
    entries.push_back("LD_PRELOAD=" + probe);
    entries.push_back("TREVIK4_STARTUP_PROBE_FD=" + std::to_string(reportFd));
    return entries;
}

std::optional<Report> ReadReport(int fd) {
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, kReportTimeoutMs) <= 0) {
        return std::nullopt;
    }
    char line[64] = {};
    const ssize_t got = ::read(fd, line, sizeof line - 1);
    if (got <= 0) {
        return std::nullopt;
    }
    Report report{};
    if (std::sscanf(line, "%lld %ld", &report.firstFrameNs, &report.privateKb) != 2) {
        return std::nullopt;
    }
    return report;
}

// A program to start: its path and arguments.
struct Program {
    std::string path;
    std::vector<std::string> arguments;
};

// The strings as a null-terminated array for exec; valid while `strings` lives.
std::vector<char*> ExecArray(std::vector<std::string>& strings) {
    std::vector<char*> array;
    for (std::string& text : strings) {
        array.push_back(text.data());
    }
    array.push_back(nullptr);
    return array;
}

// Starts the program with the probe preloaded, reporting into reportFd; its standard
// error (the toolkit's notes on a missing runtime folder and the like) is dropped.
std::optional<pid_t> SpawnWithProbe(const Program& program, const std::string& probe, int reportFd,
                                    int otherEnd) {
    std::vector<std::string> environment = ChildEnvironment(probe, reportFd);
    std::vector<std::string> words{program.path};
    words.insert(words.end(), program.arguments.begin(), program.arguments.end());
    std::vector<char*> envp = ExecArray(environment);
    std::vector<char*> argv = ExecArray(words);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, otherEnd);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned =
        posix_spawn(&child, program.path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return std::nullopt;
    }
    return child;
}

// Waits for the child to end (killing it first when it never reported); its usage.
rusage Reap(pid_t child, bool reported) {
    if (!reported) {
        ::kill(child, SIGKILL);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    return usage;
}

std::optional<StartupSample> StartOnce(const Program& program, const std::string& probe) {
    int ends[2];
    if (::pipe(ends) != 0) {
        return std::nullopt;
    }
    const long long start = MonotonicNs();
    const std::optional<pid_t> child = SpawnWithProbe(program, probe, ends[1], ends[0]);
    ::close(ends[1]);
    const std::optional<Report> report = child ? ReadReport(ends[0]) : std::nullopt;
    ::close(ends[0]);
    if (!child) {
        return std::nullopt;
    }
    const rusage usage = Reap(*child, report.has_value());
    if (!report) {
        return std::nullopt;
    }
    return StartupSample{static_cast<double>(report->firstFrameNs - start) / 1e6,
                         static_cast<double>(usage.ru_maxrss) / 1024.0,
                         static_cast<double>(report->privateKb) / 1024.0};
}

// Which value of a series a row compares. Start-up times take the best run: on a
// shared machine the others carry other processes' work (and the loader's time alone
// varies by several ms from run to run, for every program alike).
enum class Statistic { Median, Best };

double Pick(Statistic statistic, const std::vector<double>& values) {
    return statistic == Statistic::Best ? Minimum(values) : Median(values);
}

std::string Spread(Statistic statistic, const char* unitFormat, const std::vector<double>& values) {
    if (statistic == Statistic::Best) {
        return "best " + Format(unitFormat, Minimum(values)) + " (median " +
               Format("%.1f", Median(values)) + ", max " + Format("%.1f", Maximum(values)) + ")";
    }
    return Format(unitFormat, Median(values)) + " (" + Format("%.1f", Minimum(values)) + "–" +
           Format("%.1f", Maximum(values)) + ")";
}

// The tool's value against a reference's; no target means a row that only informs.
BenchRow RatioRow(const std::string& measure, Statistic statistic, const char* unitFormat,
                  const std::vector<double>& tool, const std::string& referenceName,
                  const std::vector<double>& reference, std::optional<double> target) {
    const double ratio = Pick(statistic, tool) / Pick(statistic, reference);
    BenchRow row{measure,
                 Spread(statistic, unitFormat, tool) + ", n=" + std::to_string(tool.size()),
                 referenceName + " " + Spread(statistic, unitFormat, reference),
                 Format("%.3f", ratio),
                 "-",
                 std::nullopt};
    if (target) {
        row.target = Format("<= %.2f", *target);
        row.met = ratio <= *target;
    }
    return row;
}

std::string Option(int argc, char** argv, const char* option, const char* fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], option) == 0) {
            return argv[i + 1];
        }
    }
    return fallback;
}

bool Record(const Program& program, const std::string& probe, Series& series) {
    const auto sample = StartOnce(program, probe);
    if (!sample) {
        std::fprintf(stderr, "%s did not report its first frame\n", program.path.c_str());
        return false;
    }
    series.firstFrameMs.push_back(sample->firstFrameMs);
    series.peakRssMb.push_back(sample->peakRssMb);
    series.privateMb.push_back(sample->privateMb);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const Program tool{Option(argc, argv, "--tool", TREVIK4_TOOL_PATH), {}};
    const Program site{Option(argc, argv, "--site", TREVIK4_SITE_PATH), {}};
    const std::string floorPath = Option(argc, argv, "--floor", TREVIK4_FLOOR_PATH);
    const Program floor{floorPath, {}};
    const Program floorWithLabel{floorPath, {"--label"}};
    const std::string probe = Option(argc, argv, "--probe", TREVIK4_PROBE_PATH);
    const int runs = std::max(1, std::atoi(Option(argc, argv, "--runs", "20").c_str()));

    // One start of each first (the page cache), then the three in turn, so that a
    // change of the machine's load touches all of them alike.
    Series warmUp;
    Series toolSeries;
    Series floorSeries;
    Series labelSeries;
    Series siteSeries;
    for (const Program* program : {&floor, &floorWithLabel, &tool, &site}) {
        if (!Record(*program, probe, warmUp)) {
            return 1;
        }
    }
    for (int i = 0; i < runs; ++i) {
        if (!Record(floor, probe, floorSeries) || !Record(floorWithLabel, probe, labelSeries) ||
            !Record(tool, probe, toolSeries) || !Record(site, probe, siteSeries)) {
            return 1;
        }
    }
    // The targets are against the floor showing one label: a window with any text starts
    // the toolkit's font system (fontconfig's configuration and font cache), and so does
    // each of these. The bare floor's rows only inform.
    PrintRow(RatioRow("start-up to first frame, against a floor showing one label", Statistic::Best,
                      "%.1f ms", toolSeries.firstFrameMs, "floor + label", labelSeries.firstFrameMs,
                      kTimeTargetRatio));
    PrintRow(RatioRow("peak resident memory, against a floor showing one label", Statistic::Median,
                      "%.1f MB", toolSeries.peakRssMb, "floor + label", labelSeries.peakRssMb,
                      kMemoryTargetRatio));
    PrintRow(RatioRow("private memory at first frame (RssAnon)", Statistic::Median, "%.1f MB",
                      toolSeries.privateMb, "floor", floorSeries.privateMb, std::nullopt));
    PrintRow(RatioRow("start-up, against the bare floor (no text)", Statistic::Best, "%.1f ms",
                      toolSeries.firstFrameMs, "floor", floorSeries.firstFrameMs, std::nullopt));
    PrintRow(RatioRow("peak resident memory, against the bare floor", Statistic::Median, "%.1f MB",
                      toolSeries.peakRssMb, "floor", floorSeries.peakRssMb, std::nullopt));
    PrintRow(RatioRow("site window (trevik4-site) start-up, against a floor showing one label",
                      Statistic::Best, "%.1f ms", siteSeries.firstFrameMs, "floor + label",
                      labelSeries.firstFrameMs, kTimeTargetRatio));
    return 0;
}
