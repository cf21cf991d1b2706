/*
 * Decides whether port text is a URL and splits it into scheme, host and port, or gives a message
 * saying why it cannot. ParsePortUrl works left to right on views of the caller's text, and the
 * first failed check ends it through Refuse; the result owns its strings. The last three functions
 * take untrimmed text, trim it themselves and use IsPortUrl to tell URLs from COM numbers.
 */
#include "port_url.h"

#include "serial_port.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>

namespace {

struct SchemeName {
    std::string_view name;
    PortScheme scheme;
};

constexpr std::array<SchemeName, 4> kSchemes{{
    {"tcp", PortScheme::Tcp},
    {"rfc2217", PortScheme::Rfc2217},
    {"tls", PortScheme::Tls},
    {"rfc2217+tls", PortScheme::Rfc2217Tls},
}};

constexpr std::string_view kSeparator = "://";
constexpr std::string_view kUsage =
    " (tcp://HOST:PORT, rfc2217://HOST:PORT, tls://HOST:PORT or rfc2217+tls://HOST:PORT)";

bool SameLetters(std::string_view a, std::string_view b) {
    // The size test must come first, because std::equal reads as many characters from b as a has.
    // The casts keep negative char values, undefined for tolower, out of it.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A host name or an IPv4 address: letters, digits, '-', '.' and '_'.
bool IsNameCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
}

bool IsIpv6Character(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
}

// Text from pieces (appended one by one, which also keeps GCC 12's -Wrestrict quiet).
std::string Join(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (std::string_view part : parts) {
        text.append(part);
    }
    return text;
}

// Leaves url empty, which is how callers tell a refusal, and ends the message with the accepted
// forms.
PortUrlParse Refuse(PortUrlFault fault, std::initializer_list<std::string_view> parts) {
    PortUrlParse parse;
    parse.fault = fault;
    parse.text = Join(parts);
    parse.text.append(kUsage);
    return parse;
}

} // namespace

bool IsPortUrl(std::string_view text) {
    return text.find(kSeparator) != std::string_view::npos;
}

PortUrlParse ParsePortUrl(std::string_view text) {
    const std::size_t separator = text.find(kSeparator);
    if (separator == std::string_view::npos) {
        return Refuse(PortUrlFault::UnknownScheme, {"'", text, "' is not a URL"});
    }
    const std::string_view schemeText = text.substr(0, separator);
    const auto scheme = std::find_if(kSchemes.begin(), kSchemes.end(), [&](const SchemeName& s) {
        return SameLetters(s.name, schemeText);
    });
    if (scheme == kSchemes.end()) {
        return Refuse(PortUrlFault::UnknownScheme, {"unknown scheme '", schemeText, "://'"});
    }
    std::string_view rest = text.substr(separator + kSeparator.size());
    PortUrl url;
    url.scheme = scheme->scheme;
    std::string_view host;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) {
            return Refuse(PortUrlFault::BadHost, {"the IPv6 address has no closing ']'"});
        }
        // For "[::1]:4000" close is 4, so host becomes "::1" and rest ":4000".
        host = rest.substr(1, close - 1);
        rest.remove_prefix(close + 1);
        if (host.empty() || !std::all_of(host.begin(), host.end(), IsIpv6Character)) {
            return Refuse(PortUrlFault::BadHost, {"'[", host, "]' is not an IPv6 address"});
        }
    } else {
        const std::size_t colon = rest.find(':');
        // Without brackets the first colon ends the host, so a bare "::1" leaves it empty and is
        // refused as NoHost.
        host = rest.substr(0, colon);
        // With no colon rest becomes empty, which the port check below reports as NoPort.
        rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon);
        if (host.empty()) {
            return Refuse(PortUrlFault::NoHost, {"no host in '", text, "'"});
        }
        if (!std::all_of(host.begin(), host.end(), IsNameCharacter) || host.front() == '-') {
            return Refuse(PortUrlFault::BadHost, {"'", host, "' is not a host name or address"});
        }
    }
    url.host = std::string(host);
    // Both branches leave rest just after the host; anything but a colon following ']' is refused
    // here too.
    if (rest.empty() || rest.front() != ':' || rest.size() == 1) {
        return Refuse(PortUrlFault::NoPort, {"no port in '", text, "': add :PORT"});
    }
    rest.remove_prefix(1);
    unsigned long number = 0;
    for (char c : rest) {
        // Testing number before taking another digit keeps long input from overflowing it:
        // "655360" stops at its sixth digit, with number at 65536.
        if (c < '0' || c > '9' || number > 65535) {
            return Refuse(PortUrlFault::BadPort,
                          {"the port in '", text, "' must be a number from 1 to 65535"});
        }
        number = number * 10 + static_cast<unsigned long>(c - '0');
    }
    // Catches what the loop lets through: zero, and an excess reached on the last digit, such as
    // 65536.
    if (number == 0 || number > 65535) {
        return Refuse(PortUrlFault::BadPort,
                      {"the port in '", text, "' must be a number from 1 to 65535"});
    }
    url.port = static_cast<std::uint16_t>(number);
    PortUrlParse parse;
    parse.url = std::move(url);
    return parse;
}

std::optional<std::string> PortTextError(std::string_view portText) {
    const std::string trimmed = TrimPortText(portText);
    if (!IsPortUrl(trimmed)) {
        return std::nullopt;
    }
    PortUrlParse parse = ParsePortUrl(trimmed);
    if (parse.url) {
        return std::nullopt;
    }
    // A member is not moved implicitly on return; the explicit move saves a copy.
    return std::move(parse.text);
}

std::string PortDisplayName(std::string_view portText) {
    const std::string trimmed = TrimPortText(portText);
    return IsPortUrl(trimmed) ? trimmed : "COM" + trimmed;
}

bool IsTlsPortText(std::string_view portText) {
    const std::string trimmed = TrimPortText(portText);
    if (!IsPortUrl(trimmed)) {
        return false;
    }
    const PortUrlParse parse = ParsePortUrl(trimmed);
    return parse.url && UsesTls(parse.url->scheme);
}
