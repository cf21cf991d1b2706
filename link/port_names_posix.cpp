/*
 * Checks that port text is digits only, then picks a device path: an entry in the port folder wins
 * over the built-in ttyS name.
 */
#include "port_names.h"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

std::string PortFolder() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        const passwd* entry = getpwuid(getuid());
        home = entry != nullptr ? entry->pw_dir : "";
    }
    return std::string(home) + "/.trevik4/ports";
}

std::optional<std::string> PortDevicePath(std::string_view text) {
    if (text.empty() || text.size() > 3) {
        return std::nullopt;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    const std::string link = PortFolder() + "/com" + std::string(text);
    struct stat info {};
    // lstat looks at the link itself, so a dangling one is still returned instead of falling back
    // to ttyS.
    if (lstat(link.c_str(), &info) == 0) {
        return link;
    }
    if (text.front() == '0') {
        return std::nullopt; // "03" names com03 only, never COM3
    }
    // One to three digits cannot overflow stoi; "3" gives /dev/ttyS2.
    return "/dev/ttyS" + std::to_string(std::stoi(std::string(text)) - 1);
}
