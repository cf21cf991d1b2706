#pragma once
// The network backend: a port named tcp://HOST:PORT or rfc2217://HOST:PORT (port_url.h)
// is a TCP connection to a serial device server; tls:// and rfc2217+tls:// are the same
// inside TLS (tls_layer.h), whose handshake and judgement come before any byte of the bus. It
// serves the same table as a local port: the purge drops what has arrived (and, over RFC 2217,
// purges the server's serial port as well), the input-queue query counts the serial line's bytes
// received so far, and a connection that has ended fails the query, as a pulled-out adapter does.

#include "port_url.h"
#include "serial_port.h"
#include "tls_layer.h"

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

// What the last open of a network port found, for messages and the doctor.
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
// The last open made on this thread (a bus's own is BusLink::networkOpen).
const NetworkOpenReport& LastNetworkOpen();

// The TLS settings (CA, pinned fingerprint, client certificate) that the opens of tls://
// and rfc2217+tls:// ports made on this thread use while it lives (OpenPort gives each
// bus's own); without one, no CA file, pin or client certificate.
class NetworkOpening {
public:
    explicit NetworkOpening(const tls::Options& options);
    ~NetworkOpening();
    NetworkOpening(const NetworkOpening&) = delete;
    NetworkOpening& operator=(const NetworkOpening&) = delete;

private:
    const tls::Options* before_;
};

// The main bus's TLS settings (BusLink::tls), the fingerprint in its usual form; checked
// by the caller with tls::CheckOptions.
void SetNetworkTlsOptions(const tls::Options& options);
// Why the TLS settings cannot serve the port, before anything is connected: settings
// given for a port without TLS, or what tls::CheckOptions finds. nullopt: usable.
std::optional<std::string> NetworkTlsError(std::string_view portText, const tls::Options& options);
const tls::Options& NetworkTlsOptions();

const SerialBackend& NetworkSerialBackend();

// A lost connection is made again, to the same server with the same settings (its TLS
// settings too), under the
// same handle: tried until withinMs have passed. True once it is back. Nothing is sent
// again: what was under way when it was lost is for the caller to find out.
bool ReconnectNetworkPort(NativePortHandle handle, unsigned withinMs);
inline constexpr unsigned kReconnectWithinMs = 5000;

// True when the connection behind the handle has ended (what came before its end may
// still be read).
bool NetworkConnectionLost(NativePortHandle handle);

// True for a handle the network backend opened and has not yet closed.
bool IsNetworkHandle(NativePortHandle handle);
