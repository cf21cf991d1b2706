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

PortResult Win32Open(std::string_view portText, NativePortHandle* handle) {
    const std::string device = DeviceName(portText);
    HANDLE port = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        return PortResult::CannotOpen;
    }
    if (!ApplyLineSettings(port)) {
        CloseHandle(port);
        return PortResult::SettingsRefused;
    }
    // Queue sizes and the event mask are requests to the driver; nothing depends on them.
    (void)SetupComm(port, kQueueSize, kQueueSize);
    (void)SetCommMask(port, EV_RXCHAR);
    *handle = port;
    return PortResult::Ok;
}

void Win32Close(NativePortHandle handle) {
    (void)CloseHandle(handle);
}

PortResult Win32Purge(NativePortHandle handle) {
    return PurgeComm(handle, PURGE_TXCLEAR | PURGE_RXCLEAR) ? PortResult::Ok : PortResult::IoError;
}

// The port keeps the time-outs it had, so a write may stop short; the rest follows.
PortResult Win32Write(NativePortHandle handle, const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        DWORD written = 0;
        if (!WriteFile(handle, bytes, static_cast<DWORD>(count), &written, nullptr) ||
            written == 0) {
            return PortResult::IoError;
        }
        bytes += written;
        count -= written;
    }
    return PortResult::Ok;
}

PortResult Win32BytesWaiting(NativePortHandle handle, std::uint32_t* count) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(handle, &errors, &status)) {
        return PortResult::IoError;
    }
    *count = status.cbInQue;
    return PortResult::Ok;
}

PortResult Win32Read(NativePortHandle handle, std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        DWORD got = 0;
        if (!ReadFile(handle, bytes, static_cast<DWORD>(count), &got, nullptr) || got == 0) {
            return PortResult::IoError;
        }
        bytes += got;
        count -= got;
    }
    return PortResult::Ok;
}

void Win32SleepMs(unsigned milliseconds) {
    (void)SleepEx(milliseconds, FALSE);
}

constexpr SerialBackend kWin32Backend{Win32Open,         Win32Close, Win32Purge,  Win32Write,
                                      Win32BytesWaiting, Win32Read,  Win32SleepMs};

} // namespace

const SerialBackend& DeviceSerialBackend() {
    return kWin32Backend;
}
