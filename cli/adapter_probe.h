#pragma once
// What the system tells about the device behind a COM number: the device, the USB
// adapter and its driver, the adapter's latency timer, and which programs hold it.
// Only read: nothing here changes a setting.

#include "serial_ports.h"

#include <optional>
#include <string>
#include <vector>

struct AdapterFacts {
    std::string device;                // the device the port text names ("" when none)
    std::string resolved;              // where it leads (a link's target), or the device
    bool exists = false;               // the device is there at all
    std::optional<UsbAdapter> usb;     // vendor, product, serial, description
    std::string driver;                // ftdi_sio, cp210x, FTDIBUS, ...
    std::optional<unsigned> latencyMs; // the adapter's latency timer, where shown
    std::string latencySource;         // the sysfs file or registry key it came from
    std::vector<std::string> holders;  // "pid 1234 (trevik4)": programs that have it open
};

// trimmedPortText: a COM number text, already trimmed.
AdapterFacts ProbeAdapter(const std::string& trimmedPortText);

// How to set the latency timer to 1 ms on this system.
std::string LatencyAdvice(const AdapterFacts& facts);
