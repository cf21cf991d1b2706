#pragma once
// What each TLS library (OpenSSL, Schannel) supplies to tls_common.cpp, and the rules
// that both follow: the judgement of the server's certificate (the pin, the chain, the host
// name), the alerts that refuse this client, and the words of every failure. A backend
// asks its library for the facts only.

#include "tls_layer.h"
#include "tls_records.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
std::string HandshakeText(const std::string& detail);

// The server's certificate as its library sees it: what the judgement asks of it, and
// only when it asks.
class PeerFacts {
public:
    virtual ~PeerFacts() = default;

    struct Chain {
        bool trusted = true;
        Distrust why = Distrust::Other;
        std::string detail;      // the library's words, for Distrust::Other
        std::string cannotCheck; // why the chain could not be checked at all
    };
    // The chain to the CA file's certificates, or to the system's roots without one.
    virtual Chain CheckChain() = 0;
    // Whether the certificate names any host (a DNS or IP alternative name, a common name).
    virtual bool NamesHosts() = 0;
    // Whether `host` is among the names.
    virtual bool HostMatches(const std::string& host) = 0;
};

// A judgement: Fault::None, or the fault with its words.
struct Verdict {
    Fault fault = Fault::None;
    std::string text;
};
// The pin first (it alone decides when no CA file is given), then the chain, then the
// host name, when the certificate names any.
Verdict JudgePeer(PeerFacts& peer, const std::string& host, const Options& options,
                  const std::string& fingerprint);

// The words for a server's fatal alert (its description) that refuses this client; nullopt
// for any other alert, or none (-1). A "handshake failure" refuses too when it answers a
// certificate request (`afterRequest`).
std::optional<std::string> ClientRefusal(const Options& options, int alert, bool afterRequest);

// A handshake that the library could not finish, judged by what the server's records showed
// in the clear (for a library that names none of it): bytes that are not TLS, a version below
// TLS 1.2, its alert (a refusal of this client among them), or an end of the connection after
// it asked for a client certificate. Else the end, or `libraryWords`.
Verdict ServerFailure(const records::ServerRecords& server, const Options& options, bool ended,
                      const std::string& libraryWords);

// The bytes in lower-case hex digits (a SHA-256 to its fingerprint).
std::string HexOf(const std::uint8_t* bytes, std::size_t count);

// The names a certificate gives its host, for a library that does not match them itself.
struct HostNames {
    std::vector<std::string> dns;
    std::vector<std::vector<std::uint8_t>> ips; // 4 or 16 bytes each
    std::optional<std::string> commonName;
};
// As OpenSSL checks: an IP address against the IP names only; a DNS name against the DNS
// names, or the common name when there are none. A leftmost "*" stands for one label.
bool HostMatches(const HostNames& names, const std::string& host);

} // namespace tls::detail
