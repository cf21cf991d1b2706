// Loading a configuration file at the size limit (4 MiB: two million empty lines and
// one entry) beside just reading its bytes, the floor of any load (the same read
// calls into the same buffer, the bytes left unlooked at): the median time of each,
// and the load's peak memory above the program's baseline, measured in a fresh child
// process so that nothing an earlier run left in the heap counts.

#include "bench_table.h"
#include "config_file.h"
#include "file_access.h"
#include "ini_file.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr double kTargetMs = 50.0;
constexpr double kTargetMemoryRatio = 3.0;
constexpr int kRuns = 15;

std::string LimitFile() {
    std::string bytes;
    const std::string entry = "[CZASY]\r\nOutput1=5\r\n";
    bytes.reserve(kMaxIniFileBytes);
    while (bytes.size() + 2 + entry.size() <= kMaxIniFileBytes) {
        bytes += "\r\n";
    }
    return bytes + entry;
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
long StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
        }
    }
    return -1;
}

// In the child: the peak resident memory of one load above what the process held
// before it, in bytes; the peak mark is reset first (writing 5 to clear_refs).
int PrintPeak(const std::string& path) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = StatusKb("VmRSS");
    const auto values = LoadConfigFile(path);
    const long peak = StatusKb("VmHWM");
    if (!values || before < 0 || peak < 0) {
        return 1;
    }
    std::printf("%ld\n", (peak - before) * 1024);
    return 0;
}

// Runs this program again to measure the peak; -1 on failure.
double PeakBytes(const char* self, const std::string& path) {
    const std::string out = path + ".peak";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string flag = "--peak";
    std::string file = path;
    char* argv[] = {const_cast<char*>(self), flag.data(), file.data(), nullptr};
    pid_t pid = -1;
    int status = 0;
    const bool ran = posix_spawn(&pid, self, &actions, nullptr, argv, environ) == 0 &&
                     waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
                     WEXITSTATUS(status) == 0;
    posix_spawn_file_actions_destroy(&actions);
    double bytes = -1;
    std::ifstream(out) >> bytes;
    std::remove(out.c_str());
    return ran ? bytes : -1;
}

template <class Work> double MedianMs(Work work) {
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = Clock::now();
        work();
        times.push_back(Ms(Clock::now() - start).count());
    }
    return Median(times);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--peak") {
        return PrintPeak(argv[2]);
    }
    char folder[] = "/tmp/trevik4-file-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return 1;
    }
    const std::string path = std::string(folder) + "/limit.tvk";
    const std::string bytes = LimitFile();
    std::ofstream(path, std::ios::binary) << bytes;

    const double peak = PeakBytes(argv[0], path);
    bool loaded = true;
    const double loadMs = MedianMs([&] { loaded = loaded && LoadConfigFile(path).has_value(); });
    // The floor: the same bytes read through the same calls into the same buffer, and
    // nothing done with them.
    std::size_t readBytes = 0;
    const double readMs = MedianMs([&] {
        loaded = loaded && ReadFileInPieces(path, kMaxIniFileBytes, [&](std::string_view piece) {
                     readBytes += piece.size();
                 });
    });
    std::remove(path.c_str());
    rmdir(folder);
    if (!loaded || peak < 0) {
        std::fprintf(stderr, "the file at the size limit did not load\n");
        return 1;
    }

    const double memoryRatio = peak / static_cast<double>(bytes.size());
    PrintRow({"load of a 4 MiB configuration file", Format("%.1f ms", loadMs),
              Format("%.2f ms to read its bytes", readMs), Format("%.1f", loadMs / readMs),
              Format("<= %.0f ms", kTargetMs), loadMs <= kTargetMs});
    PrintRow({"peak memory of that load", Format("%.1f MiB", peak / (1 << 20)),
              Format("%.1f MiB file", static_cast<double>(bytes.size()) / (1 << 20)),
              Format("%.2f", memoryRatio), Format("<= %.0f x the file", kTargetMemoryRatio),
              memoryRatio <= kTargetMemoryRatio});
    return 0;
}
