#pragma once
// The network backend: a port named tcp://HOST:PORT or rfc2217://HOST:PORT (port_url.h)
// is a TCP connection to a serial device server; tls:// and rfc2217+tls:// are the same
// inside TLS (tls_layer.h), whose handshake and judgement come before any byte of the bus.
// Its port answers the same calls as a local one (serial_port.h): the purge drops what has
// arrived (and, over RFC 2217, purges the server's serial port as well), the input-queue
// query counts the serial line's bytes received so far, and a connection that has ended
// fails the query, as a pulled-out adapter does.

#include "port_url.h"
#include "serial_port.h"
#include "tls_layer.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
    Tls,             // the TLS handshake failed, or the server's certificate is not trusted,
                     // or the server refused this client (tlsFault says which)
};

// What an open of a network port found, for messages and the doctor.
struct NetworkOpenReport {
    NetworkFault fault = NetworkFault::None;
    std::string text;           // why it failed, in plain words; empty on success
    bool reached = false;       // the TCP connection was made
    double connectMs = 0.0;     // how long the connect took
    bool rfc2217 = false;       // the server agreed to the COM port option
    double negotiationMs = 0.0; // from the offer to the last line-setting answer
    bool tls = false;           // the port is inside TLS
    tls::Fault tlsFault = tls::Fault::None;
    double handshakeMs = 0.0;
    std::string tlsVersion;  // "TLSv1.3" once agreed
    std::string fingerprint; // the server certificate's SHA-256, 64 hex digits, once seen
};

// Opens the network port that the port text names (a port URL): connects, with the TLS
// settings `tls` inside TLS (CA, pinned fingerprint in any usual form, client certificate;
// none for a port without TLS), and agrees on the line. `report` says what the open
// found; `port` is set only on success. A lost connection is made again by the port's
// Reconnect, with the same settings.
PortResult OpenNetworkPort(std::string_view portText, const tls::Options& tls,
                           std::unique_ptr<PortBackend>& port, NetworkOpenReport& report);

// Why the TLS settings cannot serve the port, before anything is connected: settings
// given for a port without TLS, or what tls::CheckOptions finds. nullopt: usable.
std::optional<std::string> NetworkTlsError(std::string_view portText, const tls::Options& options);

// How long a lost connection is tried again.
inline constexpr unsigned kReconnectWithinMs = 5000;
