// What both TLS libraries share: the fingerprint's forms, the checks of the files that
// need no library, and the rules by which a server and its refusals are judged.
#include "tls_layer.h"

#include "tls_library.h"
#include "tls_records.h"

#include "utf8_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <sys/stat.h>
#endif

namespace tls {

namespace {

constexpr std::size_t kFingerprintDigits = 64;

// Opening the file is the test, since a file that exists may still deny permission.
bool Readable(const std::string& path) {
    std::FILE* file = OpenUtf8File(path, "rb");
    if (file == nullptr) {
        return false;
    }
    std::fclose(file);
    return true;
}

// As in the other checks here, text is the fault to show and nullopt means there is none.
std::optional<std::string> UnreadableFile(const std::string& what, const std::string& path) {
    if (!Readable(path)) {
        return "the " + what + " file " + path + " cannot be read (missing, or no permission)";
    }
    return std::nullopt;
}

#ifndef _WIN32
// As ssh refuses a private key that others may read: a key is a login.
std::optional<std::string> KeyOpenToOthers(const std::string& path) {
    struct stat info {};
    // 077 covers the rights of group and others: mode 0600 leaves 0 and passes, 0640 leaves 040
    // and is refused. A failing stat reports nothing here; CheckOptions has already opened the
    // file by then.
    if (::stat(path.c_str(), &info) == 0 && (info.st_mode & 077) != 0) {
        return "the key file " + path + " can be read by other users: chmod 600 " + path;
    }
    return std::nullopt;
}
#endif

} // namespace

// Brings a fingerprint to the one form that is compared: lower case without separators, as HexOf
// writes it. "AB:CD" and "ab cd" both give "abcd" before the length is tested.
std::optional<std::string> NormaliseFingerprint(const std::string& text) {
    std::string hex;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c)) != 0) {
            hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (c != ':' && c != ' ') {
            // A stray character refuses the whole text rather than being skipped, so a mistyped
            // digit cannot go unnoticed.
            return std::nullopt;
        }
    }
    if (hex.size() != kFingerprintDigits) {
        return std::nullopt;
    }
    return hex;
}

std::string DisplayFingerprint(const std::string& hex) {
    std::string shown;
    // Takes two digits at a time, so "abcd" becomes "AB:CD". The test on i + 1 keeps the second
    // digit within the text, and empty text gives an empty result.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        if (!shown.empty()) {
            shown += ':';
        }
        shown += static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i])));
        shown += static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i + 1])));
    }
    return shown;
}

// Returns the first fault found. Checks of the text come before those that open files, and the TLS
// library is asked last, when the files are known to be readable.
std::optional<std::string> CheckOptions(const Options& options) {
    if (!options.fingerprint.empty() && !NormaliseFingerprint(options.fingerprint)) {
        return "the fingerprint '" + options.fingerprint +
               "' is not a SHA-256 (64 hexadecimal digits, colons allowed)";
    }
    // The two differ in being empty exactly when one is given without the other.
    if (options.certFile.empty() != options.keyFile.empty()) {
        return options.certFile.empty() ? "a client key needs its certificate (--tls-cert)"
                                        : "a client certificate needs its key (--tls-key)";
    }
    if (!options.caFile.empty()) {
        if (auto fault = UnreadableFile("CA", options.caFile)) {
            return fault;
        }
    }
    if (!options.certFile.empty()) {
        if (auto fault = UnreadableFile("certificate", options.certFile)) {
            return fault;
        }
        if (auto fault = UnreadableFile("key", options.keyFile)) {
            return fault;
        }
#ifndef _WIN32
        if (auto fault = KeyOpenToOthers(options.keyFile)) {
            return fault;
        }
#endif
    }
    return detail::CheckWithLibrary(options);
}

std::string ClientRefusedText(const Options& options, const std::string& alert) {
    // Stays empty without an alert, so that no empty brackets appear in the message.
    const std::string said = alert.empty() ? "" : " (TLS alert: " + alert + ")";
    return options.certFile.empty()
               ? "the server asks for a client certificate and refused the connection without "
                 "one" +
                     said + ": give one with --tls-cert and --tls-key"
               : "the server refused the client certificate " + options.certFile + said;
}

} // namespace tls

namespace tls::detail {

namespace {

std::string FingerprintNote(const std::string& fingerprint) {
    return fingerprint.empty()
               ? ""
               : " (its SHA-256 fingerprint: " + DisplayFingerprint(fingerprint) + ")";
}

} // namespace

// The detail is used for Distrust::Other alone; the other reasons have their own wording. An empty
// fingerprint leaves out the closing note.
std::string DistrustText(Distrust why, const std::string& detail, const Options& options,
                         const std::string& host, const std::string& fingerprint) {
    const std::string trusted =
        options.caFile.empty() ? "the system's trusted CAs" : "the CA file " + options.caFile;
    std::string reason;
    switch (why) {
    case Distrust::SelfSigned:
        reason = "it is self-signed and not among " + trusted +
                 "; pin it with --tls-fingerprint (site.ini: TlsFingerprint=) or name its CA "
                 "with --tls-ca (TlsCa=)";
        break;
    case Distrust::UnknownIssuer:
        reason = "its issuer is not among " + trusted;
        break;
    case Distrust::Expired:
        reason = "it has expired";
        break;
    case Distrust::NotYetValid:
        reason = "it is not valid yet (is this computer's clock right?)";
        break;
    case Distrust::WrongHost:
        reason = "it is issued to another host than " + host;
        break;
    case Distrust::Other:
        reason = detail;
        break;
    }
    return "the server's certificate is not trusted: " + reason + FingerprintNote(fingerprint);
}

std::string HandshakeText(const std::string& detail) {
    return "the TLS handshake failed: " + detail;
}

// An empty Verdict accepts the peer. The fingerprint must come in the form NormaliseFingerprint
// gives, because the two are compared as plain strings.
Verdict JudgePeer(PeerFacts& peer, const std::string& host, const Options& options,
                  const std::string& fingerprint) {
    if (!options.fingerprint.empty()) {
        // Relies on CheckOptions having refused a malformed pin: the optional is dereferenced
        // without a test.
        const std::string pinned = *NormaliseFingerprint(options.fingerprint);
        if (pinned != fingerprint) {
            return {Fault::WrongFingerprint,
                    "the server's certificate is not the pinned one: its SHA-256 fingerprint is " +
                        DisplayFingerprint(fingerprint) + ", pinned is " +
                        DisplayFingerprint(pinned)};
        }
        // With a pin and no CA file, neither the chain nor the host name is looked at. With both
        // given, the certificate must match the pin and then pass the checks below as well.
        if (options.caFile.empty()) {
            return {}; // the pin alone decides
        }
    }
    const PeerFacts::Chain chain = peer.CheckChain();
    if (!chain.trusted) {
        return {Fault::Untrusted,
                DistrustText(chain.why, chain.detail, options, host, fingerprint)};
    }
    // A trusted chain can still carry words about something that could not be checked. That ends
    // the connection as a handshake fault, not as distrust.
    if (!chain.cannotCheck.empty()) {
        return {Fault::Handshake, HandshakeText(chain.cannotCheck)};
    }
    if (peer.NamesHosts() && !peer.HostMatches(host)) {
        return {Fault::Untrusted,
                DistrustText(Distrust::WrongHost, "", options, host, fingerprint)};
    }
    return {};
}

// A negative alert stands for none. The general handshake failure has many causes, so it counts as
// a refusal of the client only when the server had asked for a certificate.
std::optional<std::string> ClientRefusal(const Options& options, int alert, bool afterRequest) {
    if (alert < 0 ||
        !(records::RefusesClient(alert) || (alert == records::kHandshakeFailure && afterRequest))) {
        return std::nullopt;
    }
    return ClientRefusedText(options, records::AlertName(alert));
}

// Goes from the most telling evidence to the least: not TLS at all, too old a version, an alert, a
// silent close, and last the library's own words. An earlier finding hides the later ones, so the
// order decides what the user reads.
Verdict ServerFailure(const records::ServerRecords& server, const Options& options, bool ended,
                      const std::string& libraryWords) {
    if (server.NotTls()) {
        return {Fault::Handshake, HandshakeText("the server does not answer in TLS")};
    }
    // Version 0 is passed over, so that a server whose version is not known is not reported as too
    // old.
    if (server.Version() != 0 && server.Version() < records::kTls12) {
        return {Fault::Handshake,
                HandshakeText("the server offers " + records::VersionName(server.Version()) +
                              " at most, and TLS 1.2 at least is needed")};
    }
    if (server.Alert() >= 0) {
        if (auto refusal = ClientRefusal(options, server.Alert(), server.CertificateRequested())) {
            return {Fault::ClientRefused, std::move(*refusal)};
        }
        return {Fault::Handshake, HandshakeText("the server sent the TLS alert \"" +
                                                records::AlertName(server.Alert()) + "\"")};
    }
    if (ended && server.CertificateRequested()) {
        // a server that judges the certificate at once
        return {Fault::ClientRefused, ClientRefusedText(options, "")};
    }
    // The library's words are used only while the connection is still open; after a close, the
    // close itself is reported.
    return {Fault::Handshake,
            HandshakeText(ended ? "the server closed the connection" : libraryWords)};
}

std::string HexOf(const std::uint8_t* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < count; ++i) {
        // The high four bits come first: 0x3F gives '3' and then 'f'. The digits must stay lower
        // case to match a normalised pin.
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 0x0F];
    }
    return hex;
}

namespace {

std::string Lower(std::string text) {
    for (char& c : text) {
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which a plain char above 127 can be.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// A DNS name against a pattern whose leftmost label may be "*" (one label, and two more
// after it at least).
bool NameMatches(std::string pattern, std::string host) {
    pattern = Lower(pattern);
    host = Lower(host);
    // A final dot marks a fully qualified name and is dropped on both sides, so "example.com."
    // equals "example.com".
    if (!host.empty() && host.back() == '.') {
        host.pop_back();
    }
    if (!pattern.empty() && pattern.back() == '.') {
        pattern.pop_back();
    }
    // Only a leading "*." makes a wildcard; an asterisk elsewhere is compared as an ordinary
    // character. An empty pattern matches nothing, not even an empty host.
    if (pattern.rfind("*.", 0) != 0) {
        return !pattern.empty() && pattern == host;
    }
    const std::string rest = pattern.substr(1); // ".example.com"
    // "*.example.com" leaves two dots and goes on; "*.com" leaves ".com" with one and is refused,
    // as it would cover a whole top-level domain.
    if (std::count(rest.begin(), rest.end(), '.') < 2) {
        return false;
    }
    // Cuts the host at its first dot, so the asterisk stands for exactly one label. For
    // ".example.com", the host "a.example.com" matches, while "a.b.example.com" leaves
    // ".b.example.com" and "example.com" leaves ".com". A host that starts with a dot has no label
    // and fails.
    const std::size_t dot = host.find('.');
    return dot != std::string::npos && dot > 0 && host.substr(dot) == rest;
}

// The host as the bytes of an IP address, or empty for a name.
std::vector<std::uint8_t> AddressOf(std::string host) {
    // An IPv6 address may be written in brackets, as in a URL: "[::1]" becomes "::1", which
    // inet_pton can read.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    // Large enough for IPv6; an IPv4 address fills just the first 4 bytes. The length of the
    // result therefore tells the two kinds apart when addresses are compared.
    std::uint8_t address[16];
    if (inet_pton(AF_INET, host.c_str(), address) == 1) {
        return {address, address + 4};
    }
    if (inet_pton(AF_INET6, host.c_str(), address) == 1) {
        return {address, address + 16};
    }
    return {};
}

} // namespace

bool HostMatches(const HostNames& names, const std::string& host) {
    const std::vector<std::uint8_t> address = AddressOf(host);
    // A host given as an address is compared with the IP names alone, byte for byte. It never
    // falls through to the DNS names or the common name.
    if (!address.empty()) {
        return std::find(names.ips.begin(), names.ips.end(), address) != names.ips.end();
    }
    if (!names.dns.empty()) {
        return std::any_of(names.dns.begin(), names.dns.end(),
                           [&](const std::string& name) { return NameMatches(name, host); });
    }
    // The common name counts only when the certificate lists no DNS names; once it lists one, a
    // matching common name does not help.
    return names.commonName && NameMatches(*names.commonName, host);
}

} // namespace tls::detail
