// Winsock for the network port.

#include "net_socket.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstdint>

namespace net {

namespace {

using Clock = std::chrono::steady_clock;

// The static is set on the first call and WSAStartup runs just that once, even with several
// threads; its result, success or failure, is kept for later calls.
bool StartWinsock() {
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// select takes seconds and microseconds apart: 2500 ms becomes 2 s and 500000 us.
timeval TimeOf(long milliseconds) {
    timeval time{};
    time.tv_sec = milliseconds / 1000;
    time.tv_usec = (milliseconds % 1000) * 1000;
    return time;
}

// A passed deadline gives 0, not a negative wait, and part of a millisecond is cut off, so 0.9 ms
// left also counts as 0.
long RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<long>(left) : 0;
}

ConnectFault FaultOf(int error) {
    switch (error) {
    case WSAECONNREFUSED:
        return ConnectFault::Refused;
    case WSAETIMEDOUT:
        return ConnectFault::TimedOut;
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case WSAENETDOWN:
    case WSAEHOSTDOWN:
        return ConnectFault::Unreachable;
    default:
        return ConnectFault::Failed;
    }
}

// Takes getaddrinfo's result as well as socket errors, since on Windows both use Winsock codes.
std::string ErrorText(int error) {
    switch (error) {
    case WSAECONNREFUSED:
        return "connection refused";
    case WSAETIMEDOUT:
        return "connection timed out";
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
        return "no route to host";
    case WSAHOST_NOT_FOUND:
    case WSANO_DATA:
        return "host not found";
    default:
        return "Winsock error " + std::to_string(error);
    }
}

// One address: 0 when connected, else the Winsock error (WSAETIMEDOUT at the deadline).
int ConnectOne(SOCKET socket, const addrinfo& address, Clock::time_point deadline) {
    if (::connect(socket, address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0) {
        return 0;
    }
    const int started = WSAGetLastError();
    // On a non-blocking socket this code means the connect is under way; another one is a final
    // answer.
    if (started != WSAEWOULDBLOCK) {
        return started;
    }
    // Winsock reports a finished connect in the write set but a failed one in the except set.
    // Without the second set a refusal would go unnoticed until the deadline.
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, &writable);
    FD_SET(socket, &failed);
    timeval wait = TimeOf(RemainingMs(deadline));
    if (::select(0, nullptr, &writable, &failed, &wait) <= 0) {
        return WSAETIMEDOUT;
    }
    int error = 0;
    int length = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
        return WSAGetLastError();
    }
    // A socket in the except set has failed even if SO_ERROR reads 0; returning that 0 would pass
    // it off as connected.
    return FD_ISSET(socket, &failed) && error == 0 ? WSAECONNREFUSED : error;
}

} // namespace

ConnectOutcome Connect(const std::string& host, std::uint16_t port, unsigned timeoutMs) {
    ConnectOutcome outcome;
    if (!StartWinsock()) {
        outcome.detail = "Winsock could not be started";
        return outcome;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* addresses = nullptr;
    const std::string service = std::to_string(port);
    const int resolved = getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses);
    if (resolved != 0) {
        outcome.fault = ConnectFault::UnknownHost;
        outcome.detail = ErrorText(resolved);
        return outcome;
    }
    // Counted after the name is resolved and shared by the addresses: with 3000 ms, a first
    // address refused after 20 ms leaves the second about 2980 ms.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Each failure overwrites the one before, so when no address connects the caller sees the last
    // one tried.
    for (const addrinfo* address = addresses; address != nullptr; address = address->ai_next) {
        const SOCKET socket =
            ::socket(address->ai_family, address->ai_socktype, address->ai_protocol);
        if (socket == INVALID_SOCKET) {
            outcome.fault = ConnectFault::Failed;
            outcome.detail = ErrorText(WSAGetLastError());
            continue;
        }
        // Must come before the connect, which would otherwise block past the deadline. The mode
        // stays on, and ReceiveNow and SendAll rely on it. Clearing the inherit flag keeps child
        // processes from holding the connection open.
        u_long nonBlocking = 1;
        (void)ioctlsocket(socket, FIONBIO, &nonBlocking);
        (void)SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
        const int error = ConnectOne(socket, *address, deadline);
        if (error == 0) {
            // Small writes go out at once instead of waiting for earlier data to be acknowledged.
            const BOOL on = TRUE;
            (void)setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on),
                             sizeof on);
            outcome.fault = ConnectFault::None;
            outcome.socket = static_cast<Socket>(socket);
            // An earlier address may have left its error text here.
            outcome.detail.clear();
            break;
        }
        ::closesocket(socket);
        outcome.fault = FaultOf(error);
        outcome.detail = ErrorText(error);
        if (RemainingMs(deadline) == 0) {
            break;
        }
    }
    freeaddrinfo(addresses);
    return outcome;
}

void Close(Socket socket) {
    ::closesocket(static_cast<SOCKET>(socket));
}

// The timeout limits each wait for buffer space, not the whole call. On false, part of the bytes
// may already have gone out.
bool SendAll(Socket socket, const std::uint8_t* bytes, std::size_t count, unsigned timeoutMs) {
    const auto s = static_cast<SOCKET>(socket);
    while (count > 0) {
        const int sent =
            ::send(s, reinterpret_cast<const char*>(bytes), static_cast<int>(count), 0);
        if (sent > 0) {
            // send may take only part: of 5000 bytes with 3000 taken, the loop goes on with the
            // last 2000.
            bytes += sent;
            count -= static_cast<std::size_t>(sent);
            continue;
        }
        if (sent == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
            fd_set writable;
            FD_ZERO(&writable);
            FD_SET(s, &writable);
            timeval wait = TimeOf(static_cast<long>(timeoutMs));
            if (::select(0, nullptr, &writable, nullptr, &wait) > 0) {
                continue;
            }
        }
        return false;
    }
    return true;
}

void AcknowledgeAtOnce(Socket) {}

// Turns recv's results round: 0 here means nothing has arrived yet, and -1 that the connection
// ended or failed.
long ReceiveNow(Socket socket, std::uint8_t* bytes, std::size_t capacity) {
    const int got = ::recv(static_cast<SOCKET>(socket), reinterpret_cast<char*>(bytes),
                           static_cast<int>(capacity), 0);
    if (got > 0) {
        return got;
    }
    if (got == 0) {
        return -1; // the server closed the connection
    }
    return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

// Also true once the server has closed, as select counts that as readable; ReceiveNow then returns
// -1.
bool WaitReadable(Socket socket, unsigned timeoutMs) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(static_cast<SOCKET>(socket), &readable);
    timeval wait = TimeOf(static_cast<long>(timeoutMs));
    return ::select(0, &readable, nullptr, nullptr, &wait) > 0;
}

// Only the value is carried over, so SocketOf gets the same socket back; nothing is duplicated or
// owned.
NativePortHandle HandleOf(Socket socket) {
    return reinterpret_cast<NativePortHandle>(static_cast<std::uintptr_t>(socket));
}

Socket SocketOf(NativePortHandle handle) {
    return static_cast<Socket>(reinterpret_cast<std::uintptr_t>(handle));
}

} // namespace net
