#pragma once
// The network backend: a port named tcp://HOST:PORT or rfc2217://HOST:PORT (port_url.h)
// is a TCP connection to a serial device server. It serves the same table as a local
// port: the purge drops what has arrived (and, over RFC 2217, purges the server's
// serial port as well), the input-queue query counts the serial line's bytes received
// so far, and a connection that has ended fails the query, as a pulled-out adapter does.

#include "port_url.h"
#include "serial_port.h"

#include <string>

// A connect waits this long at most; then the server's RFC 2217 answers as long again.
inline constexpr unsigned kConnectWaitMs = 3000;
inline constexpr unsigned kNegotiationWaitMs = 3000;

enum class NetworkFault {
    None,
    BadUrl,          // the text is not a well-formed port URL
    UnknownHost,     // the name does not resolve
    Refused,         // nothing listens on that port
    TimedOut,        // no answer to the connect within kConnectWaitMs
    Unreachable,     // no route to the host
    ConnectFailed,   // any other connect failure
    NoRfc2217,       // the server refused the COM port option or never answered it
    SettingsRefused, // the server did not take the bus's line settings
    Busy,            // the server turned the connection away with its reason (ser2net: "Port
                     // already in use"), also after asking again for two seconds
};

// What the last open of a network port found, for messages and the doctor.
struct NetworkOpenReport {
    NetworkFault fault = NetworkFault::None;
    std::string text;           // why it failed, in plain words; empty on success
    bool reached = false;       // the TCP connection was made
    double connectMs = 0.0;     // how long the connect took
    bool rfc2217 = false;       // the server agreed to the COM port option
    double negotiationMs = 0.0; // from the offer to the last line-setting answer
};
const NetworkOpenReport& LastNetworkOpen();

const SerialBackend& NetworkSerialBackend();

// True for a handle the network backend opened and has not yet closed.
bool IsNetworkHandle(NativePortHandle handle);
