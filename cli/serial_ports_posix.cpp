/*
 * Finds the serial devices that Linux describes in sysfs, joins them with the com<N> links in the
 * port folder, and makes or removes those links. A listing gathers the devices first, keyed by
 * resolved path, then lets each link claim the device it leads to, and last opens every entry
 * briefly to judge its state. The symlinks on disk are the only record of the numbers given by
 * hand; nothing is cached between calls.
 */
#include "serial_ports.h"

#include "port_names.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The limit of three digits means that std::stoul can neither throw nor overflow on an accepted
// text.
bool IsComNumberText(std::string_view text) {
    return !text.empty() && text.size() <= 3 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A path that cannot be resolved comes back as given: the link of an unplugged adapter stays its
// own path, which StateOf then finds Missing.
std::string Canonical(const fs::path& path) {
    std::error_code error;
    const fs::path resolved = fs::canonical(path, error);
    return error ? path.string() : resolved.string();
}

std::string FirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The USB device above a tty in sysfs: the first parent folder that has idVendor.
std::optional<UsbAdapter> UsbAdapterOf(const DeviceFolders& folders, const std::string& ttyName) {
    std::error_code error;
    // Resolved first, because the class entry is reached through symlinks and parent_path only
    // cuts text. A failed lookup skips the loop, and the climb ends at the root, which has no
    // relative path.
    fs::path folder = fs::canonical(fs::path(folders.ttyClass) / ttyName / "device", error);
    for (; !error && folder.has_relative_path(); folder = folder.parent_path()) {
        if (fs::exists(folder / "idVendor")) {
            UsbAdapter usb;
            usb.vendorId = FirstLine(folder / "idVendor");
            usb.productId = FirstLine(folder / "idProduct");
            usb.serial = FirstLine(folder / "serial");
            const std::string maker = FirstLine(folder / "manufacturer");
            const std::string product = FirstLine(folder / "product");
            usb.description = maker.empty() ? product : maker + " " + product;
            return usb;
        }
    }
    return std::nullopt;
}

// The /dev/serial/by-id name that leads to this device, if any.
std::string ByIdPath(const DeviceFolders& folders, const std::string& device) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folders.serialById, error)) {
        // `device` has to be resolved already, since the two paths are compared as text.
        if (Canonical(entry.path()) == device) {
            return entry.path().string();
        }
    }
    return {};
}

// A built-in port node exists whether or not a UART is behind it; the kernel gives
// such a node type 0 (no port).
bool IsPresentBuiltInPort(const DeviceFolders& folders, const std::string& ttyName) {
    const std::string type = FirstLine(fs::path(folders.ttyClass) / ttyName / "type");
    return !type.empty() && type != "0";
}

std::string GroupOf(const std::string& device) {
    struct stat info {};
    if (stat(device.c_str(), &info) != 0) {
        return {};
    }
    const group* entry = getgrgid(info.st_gid);
    return entry != nullptr ? entry->gr_name : std::to_string(info.st_gid);
}

// Tried the way the port open does it, and released at once.
PortState StateOf(const std::string& device) {
    // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the port
    // from becoming the controlling terminal.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        switch (errno) {
        case EACCES:
        case EPERM:
            return PortState::NoAccess;
        case EBUSY:
            return PortState::Held;
        default:
            return PortState::Missing;
        }
    }
    // The open can succeed while another program has the port, so its lock is tried too; LOCK_NB
    // fails at once instead of waiting. Closing the descriptor drops the lock.
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held ? PortState::Held : PortState::Free;
}

struct PortLink {
    unsigned number;
    std::string path;
};

// Sorted by number, since a directory has no fixed order. com12 gives 12, while LinkPort's
// short-lived com12.new is passed over because its ending is not all digits. An absent port folder
// gives an empty list.
std::vector<PortLink> PortLinks() {
    std::vector<PortLink> links;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(PortFolder(), error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("com", 0) == 0 && IsComNumberText(name.substr(3)) &&
            entry.is_symlink(error)) {
            links.push_back(
                {static_cast<unsigned>(std::stoul(name.substr(3))), entry.path().string()});
        }
    }
    std::sort(links.begin(), links.end(),
              [](const PortLink& a, const PortLink& b) { return a.number < b.number; });
    return links;
}

// USB adapters, ACM modems and present built-in ports, by the device they reach.
std::map<std::string, SerialPortEntry> DevicesOfMachine(const DeviceFolders& folders) {
    std::map<std::string, SerialPortEntry> devices;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folders.ttyClass, error)) {
        const std::string name = entry.path().filename().string();
        const bool usb = name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0;
        const bool builtIn = name.rfind("ttyS", 0) == 0 && IsPresentBuiltInPort(folders, name);
        if (!usb && !builtIn) {
            continue;
        }
        SerialPortEntry port;
        port.device = (fs::path(folders.devices) / name).string();
        // COM numbers start at 1 and ttyS at 0: ttyS0 is COM1, ttyS998 is COM999. Beyond that a
        // fourth digit would be needed, so the port goes without a number.
        if (builtIn && std::stoul(name.substr(4)) < 999) {
            port.comNumber = static_cast<unsigned>(std::stoul(name.substr(4)) + 1);
        }
        port.usb = usb ? UsbAdapterOf(folders, name) : std::nullopt;
        if (port.usb) {
            port.usb->byIdPath = ByIdPath(folders, Canonical(port.device));
        }
        // Keyed by the resolved path, the form in which ListSerialPorts looks up a link's target.
        devices.emplace(Canonical(port.device), std::move(port));
    }
    return devices;
}

// A symlink's relative target is read from the link's own folder, not from the current one, so the
// name is made absolute. Only the text is tidied; a symlink given as the device is not followed.
std::string AbsoluteDevice(std::string_view device) {
    std::error_code error;
    const fs::path path = fs::absolute(fs::path(device), error);
    return error ? std::string(device) : path.lexically_normal().string();
}

// A character device that is a terminal; a device this user may not open is judged
// by its kind alone.
bool IsTtyDevice(const std::string& device) {
    struct stat info {};
    if (stat(device.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) {
        return false;
    }
    const int fd = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno == EACCES || errno == EPERM || errno == EBUSY;
    }
    const bool tty = isatty(fd) != 0;
    ::close(fd);
    return tty;
}

// Built by appending: GCC 12 warns falsely (-Wrestrict) about a literal placed before
// a temporary string.
std::string NotComNumber(std::string_view number) {
    std::string text(1, '\'');
    text.append(number).append("' is not a COM number (1 to 3 digits)");
    return text;
}

} // namespace

std::vector<SerialPortEntry> ListSerialPorts(const DeviceFolders& folders) {
    std::map<std::string, SerialPortEntry> devices = DevicesOfMachine(folders);
    std::vector<SerialPortEntry> ports;
    for (const PortLink& link : PortLinks()) {
        SerialPortEntry port;
        const std::string device = Canonical(link.path);
        if (auto known = devices.find(device); known != devices.end()) {
            port = known->second;
            known->second.comNumber.reset(); // shown with its link
            // An empty device marks the entry as claimed, so the loop below skips it. Its USB
            // details stay, so a second link to the same adapter still shows them and takes its
            // device from the link's target.
            known->second.device.clear();
        }
        port.comNumber = link.number;
        port.linkPath = link.path;
        if (port.device.empty()) {
            port.device = device;
        }
        ports.push_back(std::move(port));
    }
    // A built-in port whose number a link takes is reached through the link only.
    for (auto& [path, port] : devices) {
        if (port.device.empty()) {
            continue;
        }
        // With com1 linked to /dev/ttyUSB0, the built-in ttyS0 would be COM1 as well; it is still
        // listed, but without a number.
        const bool shadowed =
            port.comNumber &&
            std::any_of(ports.begin(), ports.end(), [&port](const SerialPortEntry& p) {
                return p.comNumber == port.comNumber;
            });
        if (shadowed) {
            port.comNumber.reset();
        }
        ports.push_back(port);
    }
    for (SerialPortEntry& port : ports) {
        port.state = StateOf(port.device);
        if (port.state == PortState::NoAccess) {
            port.ownerGroup = GroupOf(port.device);
        }
    }
    return ports;
}

PortLinkResult LinkPort(std::string_view number, std::string_view device, bool force,
                        const DeviceFolders& folders) {
    if (!IsComNumberText(number)) {
        return {false, NotComNumber(number)};
    }
    const std::string given = AbsoluteDevice(device);
    if (!IsTtyDevice(given)) {
        return {false, given + " is not a serial port (not a tty)"};
    }
    // A by-id name still fits when replugging gives the adapter another ttyUSB number. A device
    // without one is linked by the path given.
    const std::string byId = ByIdPath(folders, Canonical(given));
    const std::string target = byId.empty() ? given : byId;
    const fs::path link = fs::path(PortFolder()) / ("com" + std::string(number));
    std::error_code error;
    // exists() follows the link and is false when its device is gone, so is_symlink() is asked
    // too: a dead link also needs `force`.
    if (fs::is_symlink(link, error) || fs::exists(link, error)) {
        if (!force) {
            return {false, "COM" + std::string(number) + " already names " +
                               fs::read_symlink(link, error).string() +
                               "; add --force to replace it"};
        }
    }
    // A failure here shows up later: the next calls overwrite `error`, and create_symlink fails
    // for want of the folder.
    fs::create_directories(link.parent_path(), error);
    // Made aside and renamed over the old link, so the number never names nothing.
    const fs::path fresh = link.string() + ".new";
    // A leftover from an interrupted run would make create_symlink fail.
    fs::remove(fresh, error);
    fs::create_symlink(target, fresh, error);
    if (!error) {
        fs::rename(fresh, link, error);
    }
    if (error) {
        // A code of its own, so that the cleanup does not overwrite the error that the message
        // reports.
        std::error_code ignored;
        fs::remove(fresh, ignored);
        return {false, "cannot make " + link.string() + ": " + error.message()};
    }
    return {true, "COM" + std::string(number) + " -> " + target};
}

PortLinkResult UnlinkPort(std::string_view number) {
    if (!IsComNumberText(number)) {
        return {false, NotComNumber(number)};
    }
    const fs::path link = fs::path(PortFolder()) / ("com" + std::string(number));
    std::error_code error;
    // True for a dead link too, so a number can be freed after its adapter is gone; a plain file
    // of that name is left alone.
    if (!fs::is_symlink(link, error)) {
        return {false, "COM" + std::string(number) + " has no port link (" + link.string() + ")"};
    }
    if (!fs::remove(link, error)) {
        return {false, "cannot remove " + link.string() + ": " + error.message()};
    }
    return {true, "COM" + std::string(number) + " unlinked"};
}
