#pragma once
// Ports reached over the network are named by a URL: tcp://HOST:PORT for a serial
// device server in raw mode, rfc2217://HOST:PORT for one speaking telnet with the COM
// port option, and tls://HOST:PORT or rfc2217+tls://HOST:PORT for the same inside TLS.
// HOST is a name, an IPv4 address or an IPv6 address in brackets. Any other port text
// is a COM number (port_names.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class PortScheme {
    Tcp,        // the bytes as they are
    Rfc2217,    // telnet with the COM port option
    Tls,        // the bytes as they are, inside TLS
    Rfc2217Tls, // telnet with the COM port option, inside TLS
};

constexpr bool UsesTelnet(PortScheme scheme) {
    return scheme == PortScheme::Rfc2217 || scheme == PortScheme::Rfc2217Tls;
}
constexpr bool UsesTls(PortScheme scheme) {
    return scheme == PortScheme::Tls || scheme == PortScheme::Rfc2217Tls;
}

struct PortUrl {
    PortScheme scheme = PortScheme::Tcp;
    std::string host; // without the brackets of an IPv6 address
    std::uint16_t port = 0;
};

enum class PortUrlFault {
    None,
    UnknownScheme,
    NoHost,
    BadHost,
    NoPort,
    BadPort,
};

struct PortUrlParse {
    std::optional<PortUrl> url;
    PortUrlFault fault = PortUrlFault::None;
    std::string text; // why the URL is refused, for messages; empty when it is not
};

// True when the (trimmed) port text is meant as a URL: it holds "://".
bool IsPortUrl(std::string_view trimmedPortText);

// Parses a trimmed port text that IsPortUrl took for a URL.
PortUrlParse ParsePortUrl(std::string_view trimmedPortText);

// Why a port text cannot name a port before anything is tried: a malformed URL.
// nullopt for a well-formed URL and for any other text (a COM number is checked at
// its open).
std::optional<std::string> PortTextError(std::string_view portText);

// The port as messages name it: "COM3", or the URL as given.
std::string PortDisplayName(std::string_view portText);

// True when the port text names a port inside TLS (tls:// or rfc2217+tls://).
bool IsTlsPortText(std::string_view portText);
