#pragma once
// One small API over the platform's serial port. Every call returns an explicit
// result; each platform supplies one table of these functions (a backend).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#ifdef _WIN32
using NativePortHandle = void*; // HANDLE
#else
using NativePortHandle = int; // file descriptor
#endif

// INVALID_HANDLE_VALUE on Windows (all bits set), -1 elsewhere.
NativePortHandle InvalidPortHandle();

struct BusLink;

// The handle of the main bus's open port (bus_link.h); invalid while no port is open.
extern NativePortHandle& PortHandle;

enum class PortResult {
    Ok,
    CannotOpen,      // no such device, or another program holds it
    SettingsRefused, // the device opened but refused the line settings
    IoError,
};

struct SerialBackend {
    PortResult (*open)(std::string_view portText, NativePortHandle* handle);
    void (*close)(NativePortHandle handle);
    PortResult (*purge)(NativePortHandle handle);
    PortResult (*write)(NativePortHandle handle, const std::uint8_t* bytes, std::size_t count);
    PortResult (*bytesWaiting)(NativePortHandle handle, std::uint32_t* count);
    // Called only when at least `count` bytes are waiting.
    PortResult (*read)(NativePortHandle handle, std::uint8_t* bytes, std::size_t count);
    void (*sleepMs)(unsigned milliseconds);
};

// The port calls: a port text naming a network port (tcp://, rfc2217://, port_url.h)
// opens through the network backend, any other through the device backend; each later
// call goes to the backend that opened its handle.
const SerialBackend& PlatformSerialBackend();

// The local serial device of this platform: termios on POSIX, kernel32 on Windows.
const SerialBackend& DeviceSerialBackend();

// The backend every call goes through; tests may put a wrapper in front of the
// platform's to inject faults. nullptr restores the platform's.
const SerialBackend& ActiveSerialBackend();
void UseSerialBackend(const SerialBackend* backend);

// The port text with blanks and control characters removed at both ends.
std::string TrimPortText(std::string_view portText);

// Opens the port named by the port field's text into the bus's handle, with the bus's
// line settings (19200 bit/s, 8N1, DTR raised, RTS low, no flow control); a network
// port with the bus's TLS settings. A port that refuses the settings is closed again.
// The handle stays invalid on failure.
PortResult OpenPort(BusLink& bus, std::string_view portText);

// Releases the bus's handle and makes it invalid.
void ClosePort(BusLink& bus);

// The same for the main bus (PortHandle).
PortResult OpenPort(std::string_view portText);
void ClosePort();

inline constexpr std::uint32_t kBaudRate = 19200;
