// Win32 backend: a COM port opened through kernel32, unshared and synchronous,
// 19200 8N1, DTR raised, RTS low, no hardware flow control.

#include "serial_port.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

NativePortHandle InvalidPortHandle() {
    return INVALID_HANDLE_VALUE;
}

namespace {

constexpr DWORD kDcbLength = 28;
static_assert(sizeof(DCB) == kDcbLength, "the device control block has a fixed size");
constexpr DWORD kQueueSize = 266; // the largest frame

// The device namespace prefix lets COM10 and above open like COM1 to COM9.
std::string DeviceName(std::string_view portText) {
    return "\\\\.\\COM" + TrimPortText(portText);
}

// The bus's line settings. Frames carry every byte value, so whatever another program
// left on that could hold back or change a byte is turned off as well: binary mode, no
// XON/XOFF, no replacing of bad or null bytes, no stop on a line error. The characters
// and the XON/XOFF limits keep the port's values.
void SetBusLine(DCB& dcb) {
    dcb.fBinary = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.BaudRate = kBaudRate;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
}

// Reads the port's settings, changes the bus's members and writes them back.
bool ApplyLineSettings(HANDLE handle) {
    DCB dcb{};
    dcb.DCBlength = kDcbLength;
    if (!GetCommState(handle, &dcb)) {
        return false;
    }
    SetBusLine(dcb);
    return SetCommState(handle, &dcb) != FALSE;
}

// The open COM port; destroying it releases the device.
class Win32Port final : public PortBackend {
public:
    explicit Win32Port(HANDLE handle) : handle_(handle) {}
    ~Win32Port() override { (void)CloseHandle(handle_); }
    NativePortHandle Handle() const override { return handle_; }
    PortResult Purge() override {
        return PurgeComm(handle_, PURGE_TXCLEAR | PURGE_RXCLEAR) ? PortResult::Ok
                                                                 : PortResult::IoError;
    }
    PortResult Write(const std::uint8_t* bytes, std::size_t count) override;
    PortResult BytesWaiting(std::uint32_t* count) override;
    PortResult Read(std::uint8_t* bytes, std::size_t count) override;

private:
    HANDLE handle_;
};

// The port keeps the time-outs it had, so a write may stop short; the rest follows.
PortResult Win32Port::Write(const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        DWORD written = 0;
        if (!WriteFile(handle_, bytes, static_cast<DWORD>(count), &written, nullptr) ||
            written == 0) {
            return PortResult::IoError;
        }
        bytes += written;
        count -= written;
    }
    return PortResult::Ok;
}

PortResult Win32Port::BytesWaiting(std::uint32_t* count) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(handle_, &errors, &status)) {
        return PortResult::IoError;
    }
    *count = status.cbInQue;
    return PortResult::Ok;
}

PortResult Win32Port::Read(std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        DWORD got = 0;
        if (!ReadFile(handle_, bytes, static_cast<DWORD>(count), &got, nullptr) || got == 0) {
            return PortResult::IoError;
        }
        bytes += got;
        count -= got;
    }
    return PortResult::Ok;
}

} // namespace

PortResult OpenDevicePort(std::string_view portText, std::unique_ptr<PortBackend>& port) {
    const std::string device = DeviceName(portText);
    HANDLE handle = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return PortResult::CannotOpen;
    }
    if (!ApplyLineSettings(handle)) {
        CloseHandle(handle);
        return PortResult::SettingsRefused;
    }
    // Queue sizes and the event mask are requests to the driver; nothing depends on them.
    (void)SetupComm(handle, kQueueSize, kQueueSize);
    (void)SetCommMask(handle, EV_RXCHAR);
    port = std::make_unique<Win32Port>(handle);
    return PortResult::Ok;
}

void PlatformSleepMs(unsigned milliseconds) {
    (void)SleepEx(milliseconds, FALSE);
}
