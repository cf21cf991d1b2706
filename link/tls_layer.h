#pragma once
// TLS under the network port (tls://, rfc2217+tls://): the server's certificate is
// verified against a CA file, pinned by its SHA-256 fingerprint, or (given neither)
// against the system's trusted roots; the host name is checked when the certificate
// names hosts; a client certificate is offered when one is given. TLS 1.2 at least,
// never clear text. OpenSSL on Linux (tls_openssl.cpp), Schannel on Windows
// (tls_schannel.cpp): one API, the same words on both.

#include "net_socket.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tls {

// What the user gave (--tls-ca and so on, or site.ini's Tls* keys); empty: not given.
struct Options {
    std::string caFile;      // PEM, one or more certificates
    std::string fingerprint; // 64 hex digits, as normalised by NormaliseFingerprint
    std::string certFile;    // PEM, the client's certificate
    std::string keyFile;     // PEM, its private key (unencrypted)
    bool operator==(const Options&) const = default;
};

// "AB:cd:..." or "abcd..." to 64 lower-case hex digits; nullopt when it is not 32 bytes
// of hex (colons and blanks between the pairs are allowed).
std::optional<std::string> NormaliseFingerprint(const std::string& text);

// Why the options cannot be used, before anything is connected: a file that is missing
// or unreadable, a certificate or key that does not parse, a key that does not match its
// certificate, a certificate without a key or a key without a certificate, a key file
// readable by others (Linux), a fingerprint that is not 64 hex digits. nullopt: usable.
std::optional<std::string> CheckOptions(const Options& options);

enum class Fault {
    None,
    Untrusted,        // the server's certificate failed verification (the text says why)
    WrongFingerprint, // the certificate is not the pinned one
    ClientRefused,    // the server refused this client's certificate, or its absence
    Handshake,        // any other handshake failure (no common version, not TLS at all)
    Lost,             // the connection ended or failed
};

// An established TLS connection over a connected, non-blocking socket (which it does not
// own: the caller closes the socket after the session).
class Session {
public:
    virtual ~Session() = default;
    // Hands all bytes to the connection, encrypted; false when it is lost (or stays full
    // for timeoutMs).
    virtual bool Send(const std::uint8_t* bytes, std::size_t count, unsigned timeoutMs) = 0;
    // What has arrived, decrypted, without waiting: the number of bytes taken (0 when none
    // is there yet), or -1 when the connection is closed or failed (then LastFault and
    // LastText say why: a server's alert such as "certificate required" is ClientRefused).
    virtual long ReceiveNow(std::uint8_t* bytes, std::size_t capacity) = 0;
    // Decrypted bytes are held that the socket no longer shows as readable.
    virtual bool HasBuffered() const = 0;
    virtual Fault LastFault() const = 0;
    virtual std::string LastText() const = 0;
    // Tells the server the session ends (close_notify), without waiting for its answer.
    virtual void Shutdown() = 0;
};

struct HandshakeOutcome {
    std::unique_ptr<Session> session; // set on success
    Fault fault = Fault::Handshake;
    std::string text;        // why it failed, in plain words; empty on success
    std::string fingerprint; // the server certificate's SHA-256, 64 lower-case hex digits
    std::string version;     // "TLSv1.3", "TLSv1.2" on success
    // The server asked for a client certificate. A server that then closes the connection
    // without a word (ser2net) refused the certificate, or its absence.
    bool certificateAsked = false;
};

// The words for a server that refused this client: its alert (may be empty) named.
std::string ClientRefusedText(const Options& options, const std::string& alert);

// The TLS handshake with `host` (its name for SNI and the name check) over `socket`,
// waiting at most timeoutMs.
HandshakeOutcome Handshake(net::Socket socket, const std::string& host, const Options& options,
                           unsigned timeoutMs);

// "tls" library words for the guides and the doctor: "OpenSSL 3.0.19" or "Schannel".
std::string LibraryName();

// 64 lower-case hex digits to the AA:BB:... form that tools print.
std::string DisplayFingerprint(const std::string& hex);

} // namespace tls
