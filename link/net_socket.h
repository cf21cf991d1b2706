#pragma once
// A TCP connection through the platform's sockets (POSIX or Winsock), as the network
// port needs it: a connect with a bounded wait, sends of whole buffers, and receives
// that never wait. The socket is non-blocking after the connect, with TCP_NODELAY.

#include "serial_port.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace net {

using Socket = std::intptr_t; // a file descriptor, or a Winsock SOCKET

enum class ConnectFault {
    None,
    UnknownHost, // the name does not resolve
    Refused,     // nothing listens on that port
    TimedOut,    // no answer within the wait
    Unreachable, // no route to the host or its network
    Failed,      // any other reason (in the detail)
};

struct ConnectOutcome {
    ConnectFault fault = ConnectFault::Failed;
    Socket socket = -1;
    std::string detail; // the system's words for the fault
};

ConnectOutcome Connect(const std::string& host, std::uint16_t port, unsigned timeoutMs);
void Close(Socket socket);

// Hands all bytes to the connection; false when it is lost (or stays full for
// timeoutMs).
bool SendAll(Socket socket, const std::uint8_t* bytes, std::size_t count, unsigned timeoutMs);

// What has arrived, without waiting: the number of bytes taken (0 when none is there),
// or -1 when the connection is closed or failed.
long ReceiveNow(Socket socket, std::uint8_t* bytes, std::size_t capacity);

// Acknowledges what arrives at once instead of delaying it (Linux; Windows has no such
// switch per socket). ReceiveNow does it itself; a reader of the socket that bypasses it
// (OpenSSL) asks for it after each receive.
void AcknowledgeAtOnce(Socket socket);

// Waits up to timeoutMs for something to receive (bytes, the end, or a failure).
bool WaitReadable(Socket socket, unsigned timeoutMs);

NativePortHandle HandleOf(Socket socket);
Socket SocketOf(NativePortHandle handle);

} // namespace net
