#include "serial_port.h"

#include "bus_link.h"
#include "frame_trace.h"
#include "line_echo.h"
#include "network_port.h"
#include "port_url.h"

namespace {
const SerialBackend* activeBackend = nullptr;

bool IsBlankOrControl(char c) {
    const auto code = static_cast<unsigned char>(c);
    return code <= 0x20 || code == 0x7F;
}
const SerialBackend& BackendOf(NativePortHandle handle) {
    return IsNetworkHandle(handle) ? NetworkSerialBackend() : DeviceSerialBackend();
}

PortResult DispatchOpen(std::string_view portText, NativePortHandle* handle) {
    const SerialBackend& backend =
        IsPortUrl(TrimPortText(portText)) ? NetworkSerialBackend() : DeviceSerialBackend();
    return backend.open(portText, handle);
}
void DispatchClose(NativePortHandle handle) {
    BackendOf(handle).close(handle);
}
PortResult DispatchPurge(NativePortHandle handle) {
    return BackendOf(handle).purge(handle);
}
PortResult DispatchWrite(NativePortHandle handle, const std::uint8_t* bytes, std::size_t count) {
    return BackendOf(handle).write(handle, bytes, count);
}
PortResult DispatchBytesWaiting(NativePortHandle handle, std::uint32_t* count) {
    return BackendOf(handle).bytesWaiting(handle, count);
}
PortResult DispatchRead(NativePortHandle handle, std::uint8_t* bytes, std::size_t count) {
    return BackendOf(handle).read(handle, bytes, count);
}
void DispatchSleepMs(unsigned milliseconds) {
    DeviceSerialBackend().sleepMs(milliseconds);
}

constexpr SerialBackend kPortBackend{DispatchOpen,   DispatchClose,        DispatchPurge,
                                     DispatchWrite,  DispatchBytesWaiting, DispatchRead,
                                     DispatchSleepMs};
} // namespace

const SerialBackend& PlatformSerialBackend() {
    return kPortBackend;
}

const SerialBackend& ActiveSerialBackend() {
    return activeBackend != nullptr ? *activeBackend : PlatformSerialBackend();
}

void UseSerialBackend(const SerialBackend* backend) {
    activeBackend = backend;
}

std::string TrimPortText(std::string_view portText) {
    while (!portText.empty() && IsBlankOrControl(portText.front())) {
        portText.remove_prefix(1);
    }
    while (!portText.empty() && IsBlankOrControl(portText.back())) {
        portText.remove_suffix(1);
    }
    return std::string(portText);
}

PortResult OpenPort(BusLink& bus, std::string_view portText) {
    NativePortHandle handle = InvalidPortHandle();
    PortResult result = PortResult::CannotOpen;
    {
        const NetworkOpening opening(bus.tls);
        result = ActiveSerialBackend().open(portText, &handle);
        bus.networkOpen = LastNetworkOpen();
    }
    if (bus.trace) {
        bus.trace->Opened(portText, result);
    }
    bus.handle = result == PortResult::Ok ? handle : InvalidPortHandle();
    bus.echoFinding = EchoFinding::Unknown; // another port, or another adapter behind it
    return result;
}

void ClosePort(BusLink& bus) {
    if (bus.handle != InvalidPortHandle()) {
        ActiveSerialBackend().close(bus.handle);
        if (bus.trace) {
            bus.trace->Closed();
        }
    }
    bus.handle = InvalidPortHandle();
    bus.echoFinding = EchoFinding::Unknown;
}

PortResult OpenPort(std::string_view portText) {
    return OpenPort(MainBus(), portText);
}

void ClosePort() {
    ClosePort(MainBus());
}
