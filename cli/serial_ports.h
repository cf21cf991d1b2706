#pragma once
// The serial ports of this machine and the COM numbers that name them, and the
// port links that give a device a COM number on Linux (~/.trevik4/ports/com<N>).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct UsbAdapter {
    std::string vendorId; // four hexadecimal digits
    std::string productId;
    std::string serial;
    std::string description; // manufacturer and product, as the adapter names itself
    std::string byIdPath;    // /dev/serial/by-id/..., empty when there is none
};

enum class PortState { Free, Held, NoAccess, Missing };

struct SerialPortEntry {
    std::optional<unsigned> comNumber; // the number that names it, when one does
    std::string linkPath;              // the port link, when the number comes from one
    std::string device;                // the device it reaches
    std::optional<UsbAdapter> usb;
    PortState state = PortState::Free;
    std::string ownerGroup; // the device's group, for NoAccess
};

std::string_view PortStateText(PortState state);

// Where Linux describes its serial devices; a test points these at a tree of its own.
struct DeviceFolders {
    std::string ttyClass = "/sys/class/tty";
    std::string devices = "/dev";
    std::string serialById = "/dev/serial/by-id";
};

std::vector<SerialPortEntry> ListSerialPorts(const DeviceFolders& folders = {});

struct PortLinkResult {
    bool ok = false;
    std::string message; // what was done, or why not
};

// Makes COM `number` name `device`: the link com<number> in the port folder, to the
// device's /dev/serial/by-id name when it has one. An existing link is replaced only
// with `force`.
PortLinkResult LinkPort(std::string_view number, std::string_view device, bool force,
                        const DeviceFolders& folders = {});
PortLinkResult UnlinkPort(std::string_view number);
