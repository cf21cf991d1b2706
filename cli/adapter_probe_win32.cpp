#include "adapter_probe.h"

#include <windows.h>

namespace {

// The FTDI driver keeps each adapter's settings under FTDIBUS\<id>\0000\Device
// Parameters, with the COM name in PortName and the latency timer in LatencyTimer.
// Read only: a user may read them, and only Device Manager should change them.
void FindFtdiLatency(const std::string& comName, AdapterFacts& facts) {
    const char* root = "SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS";
    HKEY bus = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, root, 0, KEY_READ, &bus) != ERROR_SUCCESS) {
        return;
    }
    char name[256];
    for (DWORD index = 0;; ++index) {
        DWORD length = sizeof name;
        if (RegEnumKeyExA(bus, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        const std::string path = std::string(root) + "\\" + name + "\\0000\\Device Parameters";
        HKEY parameters = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &parameters) !=
            ERROR_SUCCESS) {
            continue;
        }
        char portName[64] = {};
        DWORD size = sizeof portName - 1;
        DWORD latency = 0;
        DWORD latencySize = sizeof latency;
        if (RegQueryValueExA(parameters, "PortName", nullptr, nullptr,
                             reinterpret_cast<BYTE*>(portName), &size) == ERROR_SUCCESS &&
            _stricmp(portName, comName.c_str()) == 0) {
            facts.driver = "FTDIBUS";
            UsbAdapter usb;
            usb.description = name; // VID_0403+PID_6001+serial
            facts.usb = usb;
            if (RegQueryValueExA(parameters, "LatencyTimer", nullptr, nullptr,
                                 reinterpret_cast<BYTE*>(&latency),
                                 &latencySize) == ERROR_SUCCESS) {
                facts.latencyMs = static_cast<unsigned>(latency);
                facts.latencySource = "HKLM\\" + path + "\\LatencyTimer";
            }
        }
        RegCloseKey(parameters);
    }
    RegCloseKey(bus);
}

} // namespace

AdapterFacts ProbeAdapter(const std::string& trimmedPortText) {
    AdapterFacts facts;
    const std::string comName = "COM" + trimmedPortText;
    facts.device = "\\\\.\\" + comName;
    // Not every port is in the DOS device list (Wine's are not): the open decides.
    facts.exists = true;
    char target[1024] = {};
    facts.resolved =
        QueryDosDeviceA(comName.c_str(), target, sizeof target) != 0 ? target : facts.device;
    FindFtdiLatency(comName, facts);
    return facts;
}

std::string LatencyAdvice(const AdapterFacts&) {
    return "Device Manager, the port's Properties, Port Settings, Advanced, Latency Timer";
}
