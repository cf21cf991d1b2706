/*
 * Opens a port through OpenPort and, when that fails for a COM number, opens the device once more
 * by itself to learn why. The second open changes no settings, so its success leaves the line
 * settings as the reason, and its error code tells the other cases apart.
 */
#include "port_access.h"

#include "bus_link.h"
#include "network_port.h"
#include "serial_port.h"

#include <windows.h>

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
    const std::string number = TrimPortText(portText);
    const std::string name = "COM" + number;
    // The device prefix is needed from COM10 upwards, where the bare name does not open; it works
    // for the lower numbers too.
    const std::string device = "\\\\.\\COM" + number;
    // A share mode of 0 asks for the port alone, as serial ports require.
    HANDLE handle = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return name + " refused the line settings (is it a serial port?)";
    }
    const DWORD error = GetLastError();
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return "no such port: " + name + " does not exist (see 'trevik4-cli ports')";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return name + " is held by another program";
    default:
        return name + " cannot be opened (Windows error " + std::to_string(error) + ")";
    }
}
