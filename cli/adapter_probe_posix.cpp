/*
 * Turns a port text into a device path and gathers what /proc and /sys show about it. The
 * canonical path found first is the key to the rest: the match in the port list, the tty's sysfs
 * folder and the search for holders all use it. A step that finds nothing leaves its field at the
 * default, and a missing device ends the probe early. The latency file's path, once kept, also
 * becomes the command in the advice.
 */
#include "adapter_probe.h"

#include "port_names.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A file that is missing or unreadable gives an empty string, as getline then leaves the line
// empty.
std::string FirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// Every process whose open files include the device (those this user may look at).
std::vector<std::string> HoldersOf(const std::string& device) {
    std::vector<std::string> holders;
    std::error_code error;
    const std::string self = std::to_string(getpid());
    for (const auto& process : fs::directory_iterator("/proc", error)) {
        const std::string pid = process.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) {
            continue;
        }
        // Another user's fd folder may refuse to open; with the error code the loop then has
        // nothing to visit, where the plain constructor would throw.
        std::error_code fdError;
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", fdError)) {
            std::error_code linkError;
            // The links hold resolved paths, so the device must be given in canonical form. One
            // match is enough: a process with two descriptors is listed once.
            if (fs::read_symlink(fd.path(), linkError) == device && !linkError) {
                holders.push_back("pid " + pid + " (" + FirstLine(process.path() / "comm") + ")");
                break;
            }
        }
    }
    return holders;
}

} // namespace

AdapterFacts ProbeAdapter(const std::string& trimmedPortText) {
    AdapterFacts facts;
    const std::optional<std::string> device = PortDevicePath(trimmedPortText);
    if (!device) {
        return facts;
    }
    facts.device = *device;
    std::error_code error;
    const fs::path resolved = fs::canonical(*device, error);
    facts.exists = !error;
    facts.resolved = error ? *device : resolved.string();
    if (!facts.exists) {
        return facts;
    }
    const std::string ttyName = resolved.filename().string();
    for (const SerialPortEntry& port : ListSerialPorts()) {
        if (port.device == facts.resolved && port.usb) {
            facts.usb = port.usb;
        }
    }
    const fs::path sysDevice = fs::path("/sys/class/tty") / ttyName / "device";
    std::error_code driverError;
    const fs::path driver = fs::read_symlink(sysDevice / "driver", driverError);
    if (!driverError) {
        facts.driver = driver.filename().string();
    }
    const fs::path latency = sysDevice / "latency_timer";
    const std::string latencyText = FirstLine(latency);
    // Digits only and at most five of them, so stoul cannot throw: "16" gives 16, while an empty
    // text leaves the timer unset.
    if (!latencyText.empty() && latencyText.find_first_not_of("0123456789") == std::string::npos &&
        latencyText.size() < 6) {
        facts.latencyMs = static_cast<unsigned>(std::stoul(latencyText));
        facts.latencySource = latency.string();
    }
    facts.holders = HoldersOf(facts.resolved);
    return facts;
}

std::string LatencyAdvice(const AdapterFacts& facts) {
    if (!facts.latencySource.empty()) {
        return "echo 1 | sudo tee " + facts.latencySource;
    }
    return "a udev rule or setserial's low_latency for the adapter";
}
