// POSIX sockets for the network port.

#include "net_socket.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace net {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as "wait without limit".
int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

ConnectFault FaultOf(int error) {
    switch (error) {
    case ECONNREFUSED:
        return ConnectFault::Refused;
    case ETIMEDOUT:
        return ConnectFault::TimedOut;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
        return ConnectFault::Unreachable;
    default:
        return ConnectFault::Failed;
    }
}

// One address: 0 when connected, else the error (ETIMEDOUT at the deadline).
int ConnectOne(int fd, const addrinfo& address, Clock::time_point deadline) {
    if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) {
        return 0;
    }
    // On a non-blocking socket EINPROGRESS means the handshake has begun; any other error is final
    // for this address.
    if (errno != EINPROGRESS) {
        return errno;
    }
    pollfd entry{fd, POLLOUT, 0};
    int ready = 0;
    do {
        // The remaining time is computed anew on each pass, so interrupting signals do not extend
        // the deadline.
        ready = ::poll(&entry, 1, RemainingMs(deadline));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        return ETIMEDOUT;
    }
    // Writable only means that the attempt has ended. SO_ERROR tells how: 0 for a connection,
    // otherwise the error that connect would have returned.
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return errno;
    }
    return error;
}

// A server that leaves Nagle's algorithm on holds a reply back until what it sent last
// (an answer to the purge) is acknowledged; a delayed acknowledgement would hold every
// such reply for up to 40 ms. Linux returns to delaying them now and then, so this is
// asked again after each receive.
void QuickAck([[maybe_unused]] int fd) {
#ifdef TCP_QUICKACK
    const int on = 1;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#endif
}

} // namespace

void AcknowledgeAtOnce(Socket socket) {
    QuickAck(static_cast<int>(socket));
}

ConnectOutcome Connect(const std::string& host, std::uint16_t port, unsigned timeoutMs) {
    ConnectOutcome outcome;
    addrinfo hints{};
    // Accepts IPv4 and IPv6 addresses alike. The port is passed as digits, so AI_NUMERICSERV
    // spares a lookup of service names.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* addresses = nullptr;
    const std::string service = std::to_string(port);
    const int resolved = getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses);
    if (resolved != 0) {
        // With EAI_SYSTEM the reason is in errno; the other codes have their own texts from
        // gai_strerror.
        outcome.fault = resolved == EAI_SYSTEM ? ConnectFault::Failed : ConnectFault::UnknownHost;
        outcome.detail = resolved == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(resolved);
        return outcome;
    }
    // The clock starts after the name is resolved, so timeoutMs does not cover the lookup. All
    // addresses share this one deadline: if the first uses 300 of 1000 ms, 700 remain for the
    // rest.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The first address that connects wins. When none does, the outcome describes the last one
    // tried.
    for (const addrinfo* address = addresses; address != nullptr; address = address->ai_next) {
        const int fd =
            ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                     address->ai_protocol);
        if (fd < 0) {
            outcome.fault = ConnectFault::Failed;
            outcome.detail = std::strerror(errno);
            continue;
        }
        const int error = ConnectOne(fd, *address, deadline);
        if (error == 0) {
            const int on = 1;
            (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            // Overwrites the fault and detail that an earlier address may have left. From here the
            // caller owns the socket and ends it with Close.
            outcome.fault = ConnectFault::None;
            outcome.socket = fd;
            outcome.detail.clear();
            break;
        }
        ::close(fd);
        outcome.fault = FaultOf(error);
        outcome.detail = std::strerror(error);
        // With no time left, further addresses would get no wait, so the loop ends with this
        // fault.
        if (RemainingMs(deadline) == 0) {
            break;
        }
    }
    // Reached after success and failure alike, since the loop is left by break and not by return.
    freeaddrinfo(addresses);
    return outcome;
}

void Close(Socket socket) {
    ::close(static_cast<int>(socket));
}

bool SendAll(Socket socket, const std::uint8_t* bytes, std::size_t count, unsigned timeoutMs) {
    const int fd = static_cast<int>(socket);
    while (count > 0) {
        // MSG_NOSIGNAL turns a write to a broken connection into an error return; without it
        // SIGPIPE would by default end the process.
        const ssize_t sent = ::send(fd, bytes, count, MSG_NOSIGNAL);
        if (sent > 0) {
            // send may take only part of the buffer: if it takes 4 of 10 bytes, the next pass
            // offers the remaining 6.
            bytes += sent;
            count -= static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The send buffer is full. The wait for room is up to timeoutMs each time, not for the
            // whole call, so a slow but moving connection can take longer in total.
            pollfd entry{fd, POLLOUT, 0};
            if (::poll(&entry, 1, static_cast<int>(timeoutMs)) > 0 &&
                (entry.revents & (POLLERR | POLLHUP)) == 0) {
                continue;
            }
        }
        return false;
    }
    return true;
}

long ReceiveNow(Socket socket, std::uint8_t* bytes, std::size_t capacity) {
    for (;;) {
        // capacity must be above 0: recv also returns 0 for an empty buffer, which would be read
        // below as a closed connection.
        const ssize_t got = ::recv(static_cast<int>(socket), bytes, capacity, MSG_DONTWAIT);
        if (got > 0) {
            AcknowledgeAtOnce(static_cast<int>(socket));
            return static_cast<long>(got);
        }
        if (got == 0) {
            return -1; // the server closed the connection
        }
        if (errno == EINTR) {
            continue;
        }
        // An empty queue is the normal case while polling and yields 0; other errors count as a
        // lost connection.
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

bool WaitReadable(Socket socket, unsigned timeoutMs) {
    pollfd entry{static_cast<int>(socket), POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, static_cast<int>(timeoutMs));
    } while (ready < 0 && errno == EINTR);
    // A hang-up or socket error also makes poll return above 0, so true does not promise bytes;
    // the next receive tells which it was.
    return ready > 0;
}

NativePortHandle HandleOf(Socket socket) {
    return static_cast<NativePortHandle>(socket);
}

// Reverses HandleOf, so a socket can be kept as a native port handle and recovered for the calls
// here.
Socket SocketOf(NativePortHandle handle) {
    return handle;
}

} // namespace net
