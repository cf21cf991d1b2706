/*
 * Turns a failed open of a port into a reason a user can act on. OpenPort is tried first, and just
 * its failure starts the search: a URL's reason is the text left in the link, while a COM number
 * is mapped to its device path and that device is probed with system calls. The probe comes after
 * the failed open, so it tells the state of the device at that later moment.
 */
#include "port_access.h"

#include "bus_link.h"
#include "network_port.h"
#include "port_names.h"
#include "serial_port.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string GroupName(gid_t gid) {
    // A group id without an entry in the group database gives null; the bare number is then shown.
    const group* entry = getgrgid(gid);
    return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

std::string PermissionAdvice(const std::string& device, const struct stat& info) {
    const std::string group = GroupName(info.st_gid);
    return "permission denied on " + device + ": the device belongs to group '" + group +
           "'.\nAdd yourself to it with:  sudo usermod -aG " + group +
           " $USER\nthen log out and in again (the new group takes effect at a new login).";
}

// Why the device could not be opened, found by trying it the way the port open does.
std::string DiagnoseDevice(const std::string& name, const std::string& device) {
    struct stat info {};
    if (stat(device.c_str(), &info) != 0) {
        return "no such port: " + name + " names " + device +
               ", which does not exist (see 'trevik4-cli ports')";
    }
    // The COM number's path may be a symbolic link, so the message shows the device it leads to,
    // or the path itself when realpath fails.
    char resolved[PATH_MAX];
    const std::string shown =
        name + " (" + (realpath(device.c_str(), resolved) != nullptr ? resolved : device) + ")";
    // Other errors than EACCES go on to the open below, which gives their reason.
    if (access(device.c_str(), R_OK | W_OK) != 0 && errno == EACCES) {
        return PermissionAdvice(shown, info);
    }
    // O_NONBLOCK keeps the open from waiting for a modem's carrier, and O_NOCTTY keeps the device
    // from becoming the program's controlling terminal.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Copied at once, since building the messages may change errno.
        const int error = errno;
        if (error == EBUSY) {
            return name + " (" + device + ") is held by another program";
        }
        if (error == EACCES || error == EPERM) {
            return PermissionAdvice(shown, info);
        }
        return "no such port: " + device + " cannot be opened (" + std::strerror(error) + ")";
    }
    std::string reason = name + " (" + device + ") is not a serial port";
    if (isatty(fd)) {
        // LOCK_NB makes a held lock fail at once instead of waiting; a lock gained here ends with
        // the close below.
        reason = flock(fd, LOCK_EX | LOCK_NB) != 0
                     ? name + " (" + device + ") is held by another program"
                     : name + " (" + device + ") refused the line settings";
    }
    ::close(fd);
    return reason;
}

} // namespace

std::optional<std::string> OpenBusPort(std::string_view portText) {
    return OpenBusPort(MainBus(), portText);
}

std::optional<std::string> OpenBusPort(BusLink& bus, std::string_view portText,
                                       const tls::Options& tls) {
    if (OpenPort(bus, portText, tls) == PortResult::Ok) {
        return std::nullopt;
    }
    if (IsPortUrl(TrimPortText(portText))) {
        return bus.networkOpen.text;
    }
    const std::string trimmed = TrimPortText(portText);
    const std::optional<std::string> device = PortDevicePath(trimmed);
    if (!device) {
        return "no such port: '" + trimmed + "' is not a COM number (1 to 3 digits)";
    }
    return DiagnoseDevice("COM" + trimmed, *device);
}
