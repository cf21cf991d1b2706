#pragma once
// What a TLS server's bytes show in the clear during the handshake: its records, its
// handshake messages up to the point where they are encrypted, and its alerts. Plain code
// over bytes, so that it can be tested (and fuzzed) anywhere; the Schannel backend feeds it
// everything the server sends during the handshake, since Schannel names none of it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tls::records {

constexpr std::size_t kHeaderSize = 5;
constexpr std::size_t kBodyLimit = 16384 + 2048; // the largest TLS record's body
constexpr std::uint16_t kTls12 = 0x0303;
constexpr std::uint16_t kTls13 = 0x0304;
constexpr int kHandshakeFailure = 40;

// The size of the whole record that `bytes` begin with, header included; 0 when its
// header or body has not all come.
std::size_t WholeRecordSize(const std::vector<std::uint8_t>& bytes);

// "bad certificate" for 42 and so on; "alert N" for one without a name here.
std::string AlertName(int description);

// The alerts by which a server refuses a client's certificate, or its absence.
bool RefusesClient(int description);

// "TLSv1.2" for 0x0303 and so on; empty for a version without a name.
std::string VersionName(std::uint16_t version);

// The server's side of the handshake as far as it travels in the clear: the version it
// chose, a certificate request (TLS 1.2), a fatal alert, or bytes that are not TLS at all.
class ServerRecords {
public:
    // The next bytes from the server, in any pieces.
    void Feed(const std::uint8_t* bytes, std::size_t count);

    bool NotTls() const { return notTls_; }
    std::uint16_t Version() const { return version_; } // 0 until a ServerHello came
    bool CertificateRequested() const { return certificateRequested_; }
    int Alert() const { return alert_; } // the fatal alert's description, -1 when none came

private:
    void Record(std::uint8_t type, const std::uint8_t* body, std::size_t length);
    void Messages();
    void ServerHello(const std::uint8_t* body, std::size_t length);

    std::vector<std::uint8_t> pending_;   // the start of a record not yet whole
    std::vector<std::uint8_t> handshake_; // handshake messages not yet whole
    bool notTls_ = false;
    bool encrypted_ = false;
    std::uint16_t version_ = 0;
    bool certificateRequested_ = false;
    int alert_ = -1;
};

} // namespace tls::records
