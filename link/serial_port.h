#pragma once
// One small API over a bus's open port. Every call returns an explicit result; the open
// gives an object (a backend) whose calls reach the platform's serial device, or a serial
// server on the network (network_port.h). The bus keeps it while the port is open.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#ifdef _WIN32
using NativePortHandle = void*; // HANDLE
#else
using NativePortHandle = int; // file descriptor
#endif

// INVALID_HANDLE_VALUE on Windows (all bits set), -1 elsewhere.
NativePortHandle InvalidPortHandle();

enum class PortResult {
    Ok,
    CannotOpen,      // no such device, or another program holds it
    SettingsRefused, // the device opened but refused the line settings
    IoError,
};

// An open port; destroying it closes the port.
class PortBackend {
public:
    PortBackend() = default;
    virtual ~PortBackend() = default;
    PortBackend(const PortBackend&) = delete;
    PortBackend& operator=(const PortBackend&) = delete;

    virtual NativePortHandle Handle() const = 0;
    virtual PortResult Purge() = 0;
    virtual PortResult Write(const std::uint8_t* bytes, std::size_t count) = 0;
    virtual PortResult BytesWaiting(std::uint32_t* count) = 0;
    // Called only when at least `count` bytes are waiting.
    virtual PortResult Read(std::uint8_t* bytes, std::size_t count) = 0;
    // A network connection that has ended (what came before its end may still be read);
    // a local device never ends so.
    virtual bool ConnectionLost() const { return false; }
    // Makes a lost network connection again, to the same server with the same settings,
    // tried until withinMs have passed; true once it is back. A local device cannot.
    virtual bool Reconnect([[maybe_unused]] unsigned withinMs) { return false; }
};

// A backend in front of another that passes every call on: the calls it overrides are
// watched or made to fail (tests, the bench's meter).
class PortInFront : public PortBackend {
public:
    explicit PortInFront(std::unique_ptr<PortBackend> behind) : behind_(std::move(behind)) {}
    NativePortHandle Handle() const override { return behind_->Handle(); }
    PortResult Purge() override { return behind_->Purge(); }
    PortResult Write(const std::uint8_t* bytes, std::size_t count) override {
        return behind_->Write(bytes, count);
    }
    PortResult BytesWaiting(std::uint32_t* count) override { return behind_->BytesWaiting(count); }
    PortResult Read(std::uint8_t* bytes, std::size_t count) override {
        return behind_->Read(bytes, count);
    }
    bool ConnectionLost() const override { return behind_->ConnectionLost(); }
    bool Reconnect(unsigned withinMs) override { return behind_->Reconnect(withinMs); }

private:
    std::unique_ptr<PortBackend> behind_;
};

// Opens the local serial device named by the port field's text with the bus's line
// settings (19200 bit/s, 8N1, DTR raised, RTS low, no flow control): termios on POSIX,
// kernel32 on Windows. A device that refuses the settings is closed again. `port` is
// set only on success.
PortResult OpenDevicePort(std::string_view portText, std::unique_ptr<PortBackend>& port);

// The platform's sleep, as the reply poll uses it (1 ms steps).
void PlatformSleepMs(unsigned milliseconds);

// The port text with blanks and control characters removed at both ends.
std::string TrimPortText(std::string_view portText);

inline constexpr std::uint32_t kBaudRate = 19200;
