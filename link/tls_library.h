#pragma once
// What each TLS library (OpenSSL, Schannel) supplies to tls_common.cpp.

#include "tls_layer.h"

#include <optional>
#include <string>

namespace tls::detail {

// The checks that need the library, on files that exist and can be read: the CA file
// holds at least one certificate, the certificate and key parse, and the key is the
// certificate's. nullopt: usable.
std::optional<std::string> CheckWithLibrary(const Options& options);

// Why a server certificate is not trusted, as each library finds it.
enum class Distrust {
    SelfSigned,    // self-signed and not in the CA file (or no CA file was given)
    UnknownIssuer, // signed by a CA that the CA file (or the system) does not hold
    Expired,
    NotYetValid,
    WrongHost, // it names hosts, and the one connected to is not among them
    Other,     // the library's words in `detail`
};

// The words of every handshake failure, the same with both libraries; `fingerprint` is
// the server certificate's, 64 hex digits (empty when none came).
std::string DistrustText(Distrust why, const std::string& detail, const Options& options,
                         const std::string& host, const std::string& fingerprint);
std::string WrongFingerprintText(const Options& options, const std::string& fingerprint);
std::string HandshakeText(const std::string& detail);

// A pinned fingerprint against the server certificate's (64 hex digits): Fault::None when
// none is pinned or it is the one; WrongFingerprint with its text otherwise.
struct PeerCheck {
    Fault fault = Fault::None;
    std::string text;
};
PeerCheck CheckPinnedFingerprint(const Options& options, const std::string& fingerprint);

} // namespace tls::detail
