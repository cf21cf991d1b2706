// What both TLS libraries share: the fingerprint's forms and the checks of the files
// that need no library.
#include "tls_layer.h"

#include "tls_library.h"

#include "utf8_file.h"

#include <cctype>
#include <cstdio>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace tls {

namespace {

constexpr std::size_t kFingerprintDigits = 64;

bool Readable(const std::string& path) {
    std::FILE* file = OpenUtf8File(path, "rb");
    if (file == nullptr) {
        return false;
    }
    std::fclose(file);
    return true;
}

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
    if (::stat(path.c_str(), &info) == 0 && (info.st_mode & 077) != 0) {
        return "the key file " + path + " can be read by other users: chmod 600 " + path;
    }
    return std::nullopt;
}
#endif

} // namespace

std::optional<std::string> NormaliseFingerprint(const std::string& text) {
    std::string hex;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c)) != 0) {
            hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (c != ':' && c != ' ') {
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
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        if (!shown.empty()) {
            shown += ':';
        }
        shown += static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i])));
        shown += static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i + 1])));
    }
    return shown;
}

std::optional<std::string> CheckOptions(const Options& options) {
    if (!options.fingerprint.empty() && !NormaliseFingerprint(options.fingerprint)) {
        return "the fingerprint '" + options.fingerprint +
               "' is not a SHA-256 (64 hexadecimal digits, colons allowed)";
    }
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

std::string WrongFingerprintText(const Options& options, const std::string& fingerprint) {
    return "the server's certificate is not the pinned one: its SHA-256 fingerprint is " +
           DisplayFingerprint(fingerprint) + ", pinned is " +
           DisplayFingerprint(*NormaliseFingerprint(options.fingerprint));
}

std::string HandshakeText(const std::string& detail) {
    return "the TLS handshake failed: " + detail;
}

PeerCheck CheckPinnedFingerprint(const Options& options, const std::string& fingerprint) {
    if (options.fingerprint.empty() || *NormaliseFingerprint(options.fingerprint) == fingerprint) {
        return {};
    }
    return {Fault::WrongFingerprint, WrongFingerprintText(options, fingerprint)};
}

} // namespace tls::detail
