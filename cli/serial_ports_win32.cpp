/*
 * Lists the COM ports by picking their names out of all DOS device names and opening each one
 * briefly to judge its state. Windows keeps the numbers itself, so the two link functions only
 * refuse.
 */
#include "serial_ports.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace {

std::vector<std::string> DosDeviceNames() {
    std::vector<char> buffer(64 * 1024);
    const DWORD length = QueryDosDeviceA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    std::vector<std::string> names;
    // The names lie one after another, each ended by a NUL, with an empty name last: in
    // "COM1\0NUL\0\0" start goes 0, 5, 9 and stops. A failed query returns 0 and gives an empty
    // list.
    for (DWORD start = 0; start < length && buffer[start] != '\0';) {
        std::string name(buffer.data() + start);
        start += static_cast<DWORD>(name.size()) + 1;
        names.push_back(std::move(name));
    }
    return names;
}

std::optional<unsigned> ComNumberOf(const std::string& name) {
    // Four to six characters are COM plus one to three digits. The size is checked first, so
    // begin() + 3 stays within the name.
    if (name.size() < 4 || name.size() > 6 || _strnicmp(name.c_str(), "COM", 3) != 0 ||
        !std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return static_cast<unsigned>(std::stoul(name.substr(3)));
}

std::string TargetOf(const std::string& name) {
    char target[1024] = {};
    return QueryDosDeviceA(name.c_str(), target, sizeof target) != 0 ? target : "";
}

PortState StateOf(unsigned number) {
    const std::string path = "\\\\.\\COM" + std::to_string(number);
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return PortState::Free;
    }
    // A serial port opens for one program at a time, and a second open is refused with
    // ERROR_ACCESS_DENIED.
    return GetLastError() == ERROR_ACCESS_DENIED ? PortState::Held : PortState::Missing;
}

} // namespace

std::vector<SerialPortEntry> ListSerialPorts(const DeviceFolders&) {
    std::vector<SerialPortEntry> ports;
    for (const std::string& name : DosDeviceNames()) {
        if (const std::optional<unsigned> number = ComNumberOf(name)) {
            SerialPortEntry port;
            port.comNumber = number;
            port.device = TargetOf(name);
            port.state = StateOf(*number);
            ports.push_back(std::move(port));
        }
    }
    std::sort(ports.begin(), ports.end(), [](const SerialPortEntry& a, const SerialPortEntry& b) {
        return a.comNumber < b.comNumber;
    });
    return ports;
}

PortLinkResult LinkPort(std::string_view, std::string_view, bool, const DeviceFolders&) {
    return {false, "port links are for Linux; on Windows a COM number is set in the Device "
                   "Manager (the adapter's Port Settings, Advanced)"};
}

PortLinkResult UnlinkPort(std::string_view number) {
    return LinkPort(number, {}, false);
}
