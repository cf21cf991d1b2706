#include "serial_port.h"

#include "line_echo.h"

NativePortHandle PortHandle = InvalidPortHandle();

namespace {
const SerialBackend* activeBackend = nullptr;

bool IsBlankOrControl(char c) {
    const auto code = static_cast<unsigned char>(c);
    return code <= 0x20 || code == 0x7F;
}
} // namespace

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

PortResult OpenPort(std::string_view portText) {
    NativePortHandle handle = InvalidPortHandle();
    const PortResult result = ActiveSerialBackend().open(portText, &handle);
    PortHandle = result == PortResult::Ok ? handle : InvalidPortHandle();
    ForgetLineEcho(); // another port, or another adapter behind the same number
    return result;
}

void ClosePort() {
    if (PortHandle != InvalidPortHandle()) {
        ActiveSerialBackend().close(PortHandle);
    }
    PortHandle = InvalidPortHandle();
    ForgetLineEcho();
}
