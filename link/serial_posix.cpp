// POSIX backend: a tty held exclusively, raw 19200 8N1, no flow control.

#include "port_names.h"
#include "serial_port.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/serial.h>
#endif

NativePortHandle InvalidPortHandle() {
    return -1;
}

namespace {

bool ApplyLineSettings(int fd) {
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) {
        return false;
    }
    cfmakeraw(&settings);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if (cfsetispeed(&settings, B19200) != 0 || cfsetospeed(&settings, B19200) != 0) {
        return false;
    }
    return tcsetattr(fd, TCSANOW, &settings) == 0;
}

// DTR raised, RTS low. A pseudo-terminal has no modem lines; that is not a failure.
void SetModemLines(int fd) {
    int dtr = TIOCM_DTR;
    int rts = TIOCM_RTS;
    (void)ioctl(fd, TIOCMBIS, &dtr);
    (void)ioctl(fd, TIOCMBIC, &rts);
}

// USB-serial chips hold received bytes back for up to 16 ms unless the driver is asked
// for low latency; a reply would wait that long on every exchange. A device that has no
// such setting (a pseudo-terminal, a built-in port) or refuses it works as it is.
void AskForLowLatency([[maybe_unused]] int fd) {
#ifdef __linux__
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) == 0 && (serial.flags & ASYNC_LOW_LATENCY) == 0) {
        serial.flags |= ASYNC_LOW_LATENCY;
        (void)ioctl(fd, TIOCSSERIAL, &serial);
    }
#endif
}

// Opening without O_NONBLOCK could wait for a carrier that an RS-485 adapter never raises.
bool MakeBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// The open tty; destroying it releases the device.
class PosixPort final : public PortBackend {
public:
    explicit PosixPort(int fd) : fd_(fd) {}
    ~PosixPort() override {
        (void)ioctl(fd_, TIOCNXCL);
        ::close(fd_);
    }
    NativePortHandle Handle() const override { return fd_; }
    PortResult Purge() override {
        return tcflush(fd_, TCIOFLUSH) == 0 ? PortResult::Ok : PortResult::IoError;
    }
    PortResult Write(const std::uint8_t* bytes, std::size_t count) override;
    PortResult BytesWaiting(std::uint32_t* count) override;
    PortResult Read(std::uint8_t* bytes, std::size_t count) override;

private:
    int fd_;
};

PortResult PosixPort::Write(const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(fd_, bytes, count);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return PortResult::IoError;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return PortResult::Ok;
}

PortResult PosixPort::BytesWaiting(std::uint32_t* count) {
    int waiting = 0;
    if (ioctl(fd_, FIONREAD, &waiting) != 0 || waiting < 0) {
        return PortResult::IoError;
    }
    *count = static_cast<std::uint32_t>(waiting);
    return PortResult::Ok;
}

PortResult PosixPort::Read(std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t got = ::read(fd_, bytes, count);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return PortResult::IoError;
        }
        bytes += got;
        count -= static_cast<std::size_t>(got);
    }
    return PortResult::Ok;
}

} // namespace

PortResult OpenDevicePort(std::string_view portText, std::unique_ptr<PortBackend>& port) {
    const auto device = PortDevicePath(TrimPortText(portText));
    if (!device) {
        return PortResult::CannotOpen;
    }
    const int fd = ::open(device->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return PortResult::CannotOpen;
    }
    // TIOCEXCL keeps other users out; root passes it, so the lock stops a second copy.
    if (!isatty(fd) || ioctl(fd, TIOCEXCL) != 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return PortResult::CannotOpen;
    }
    if (!ApplyLineSettings(fd) || !MakeBlocking(fd)) {
        ::close(fd);
        return PortResult::SettingsRefused;
    }
    SetModemLines(fd);
    AskForLowLatency(fd);
    port = std::make_unique<PosixPort>(fd);
    return PortResult::Ok;
}

void PlatformSleepMs(unsigned milliseconds) {
    timespec delay{};
    delay.tv_sec = milliseconds / 1000;
    delay.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &delay, &delay) == EINTR) {
    }
}
