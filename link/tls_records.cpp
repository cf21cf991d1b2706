// The server's handshake as far as it travels in the clear (see tls_records.h).
#include "tls_records.h"

#include <algorithm>
#include <cstring>

namespace tls::records {

namespace {

// Record and handshake types that the reading looks at.
constexpr std::uint8_t kChangeCipherSpec = 20;
constexpr std::uint8_t kAlert = 21;
constexpr std::uint8_t kHandshake = 22;
constexpr std::uint8_t kApplicationData = 23;
constexpr std::uint8_t kServerHello = 2;
constexpr std::uint8_t kCertificateRequest = 13;
constexpr unsigned kSupportedVersions = 43;
constexpr std::uint8_t kFatal = 2;

std::size_t BodySize(const std::uint8_t* header) {
    return (std::size_t{header[3]} << 8) | header[4];
}

} // namespace

// 0 means that more bytes are needed; it cannot be a real size, since a whole record has at least
// its header.
std::size_t WholeRecordSize(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < kHeaderSize) {
        return 0;
    }
    const std::size_t size = kHeaderSize + BodySize(bytes.data());
    return bytes.size() >= size ? size : 0;
}

std::string AlertName(int description) {
    switch (description) {
    case 0:
        return "close notify";
    case 10:
        return "unexpected message";
    case 20:
        return "bad record MAC";
    case 22:
        return "record overflow";
    case kHandshakeFailure:
        return "handshake failure";
    case 42:
        return "bad certificate";
    case 43:
        return "unsupported certificate";
    case 44:
        return "certificate revoked";
    case 45:
        return "certificate expired";
    case 46:
        return "certificate unknown";
    case 47:
        return "illegal parameter";
    case 48:
        return "unknown CA";
    case 49:
        return "access denied";
    case 50:
        return "decode error";
    case 51:
        return "decrypt error";
    case 70:
        return "protocol version";
    case 71:
        return "insufficient security";
    case 80:
        return "internal error";
    case 86:
        return "inappropriate fallback";
    case 109:
        return "missing extension";
    case 110:
        return "unsupported extension";
    case 112:
        return "unrecognized name";
    case 116:
        return "certificate required";
    case 120:
        return "no application protocol";
    default:
        return "alert " + std::to_string(description);
    }
}

bool RefusesClient(int description) {
    constexpr int kCertificateRequired = 116;
    // 47, illegal parameter, lies between the certificate alerts but says nothing about the
    // client's certificate, so it is left out.
    return (description >= 42 && description <= 46) || description == 48 || description == 49 ||
           description == kCertificateRequired;
}

std::string VersionName(std::uint16_t version) {
    switch (version) {
    case 0x0300:
        return "SSLv3";
    case 0x0301:
        return "TLSv1.0";
    case 0x0302:
        return "TLSv1.1";
    case kTls12:
        return "TLSv1.2";
    case kTls13:
        return "TLSv1.3";
    default:
        return "";
    }
}

void ServerRecords::Feed(const std::uint8_t* bytes, std::size_t count) {
    if (notTls_) {
        return;
    }
    // Bytes may come in any pieces; a record cut short stays in pending_ until a later call
    // completes it.
    pending_.insert(pending_.end(), bytes, bytes + count);
    std::size_t at = 0;
    while (pending_.size() - at >= kHeaderSize) {
        const std::uint8_t* record = pending_.data() + at;
        const std::size_t length = BodySize(record);
        // Tested on the header alone, before waiting for a body: an answer that starts with
        // "HTTP/" has 72 as its type, above 23, and is known not to be TLS after five bytes.
        if (record[0] < kChangeCipherSpec || record[0] > kApplicationData || record[1] != 3 ||
            length > kBodyLimit) {
            notTls_ = true;
            break;
        }
        if (pending_.size() - at < kHeaderSize + length) {
            break;
        }
        Record(record[0], record + kHeaderSize, length);
        at += kHeaderSize + length;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(at));
}

void ServerRecords::Record(std::uint8_t type, const std::uint8_t* body, std::size_t length) {
    // Up to TLS 1.2 this record means that the server's next ones are encrypted. TLS 1.3 sends it
    // for old middleboxes only, so there, even after a HelloRetryRequest, it is passed over.
    if (type == kChangeCipherSpec && version_ != kTls13) {
        encrypted_ = true;
    } else if (type == kAlert && !encrypted_ && length == 2 && body[0] == kFatal) {
        alert_ = body[1]; // a warning (unrecognized name) goes by
    } else if (type == kHandshake && !encrypted_) {
        // A message may span several records, and one record may hold several messages, so the
        // bodies are joined before they are split again.
        handshake_.insert(handshake_.end(), body, body + length);
        Messages();
    }
}

void ServerRecords::Messages() {
    while (handshake_.size() >= 4) {
        // One byte of type, then a three-byte big-endian length: 0x00 0x01 0x02 is 258, so 262
        // bytes make the message whole.
        const std::size_t length =
            (std::size_t{handshake_[1]} << 16) | (std::size_t{handshake_[2]} << 8) | handshake_[3];
        if (handshake_.size() < 4 + length) {
            return;
        }
        if (handshake_[0] == kServerHello) {
            ServerHello(handshake_.data() + 4, length);
        } else if (handshake_[0] == kCertificateRequest) {
            // Seen up to TLS 1.2 only; TLS 1.3 sends it encrypted.
            certificateRequested_ = true;
        }
        handshake_.erase(handshake_.begin(), handshake_.begin() + 4 + static_cast<long>(length));
        if (encrypted_) {
            return;
        }
    }
}

// The version chosen (supported_versions in TLS 1.3); after a TLS 1.3 ServerHello the
// server's records are encrypted, unless it was a HelloRetryRequest.
void ServerRecords::ServerHello(const std::uint8_t* body, std::size_t length) {
    static constexpr std::uint8_t kRetryRandom[] = {0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11,
                                                    0xBE, 0x1D, 0x8C, 0x02, 0x1E, 0x65, 0xB8, 0x91,
                                                    0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB, 0x8C, 0x5E,
                                                    0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};
    // Version, random and the length byte of the session id make 35 bytes, so body[34] can be read
    // below. A shorter body changes nothing.
    if (length < 2 + 32 + 1) {
        return;
    }
    std::uint16_t version = static_cast<std::uint16_t>((body[0] << 8) | body[1]);
    // A HelloRetryRequest has the form of a ServerHello with this one fixed random; the real
    // ServerHello is still to come in the clear.
    const bool retry = std::memcmp(body + 2, kRetryRandom, sizeof kRetryRandom) == 0;
    std::size_t at = 2 + 32;
    // A 32-byte session id takes the position from 34 to 67, then 70, where the length of the
    // extensions stands. A body that ends before that has none and keeps the version above.
    at += 1 + body[at]; // session id
    at += 2 + 1;        // cipher suite, compression
    if (at + 2 <= length) {
        // A stated length beyond the body is cut to the body's end.
        const std::size_t end =
            std::min(length, at + 2 + ((std::size_t{body[at]} << 8) | body[at + 1]));
        for (at += 2; at + 4 <= end;) {
            const unsigned type = (unsigned{body[at]} << 8) | body[at + 1];
            const std::size_t size = (std::size_t{body[at + 2]} << 8) | body[at + 3];
            // TLS 1.3 puts TLS 1.2's number in the old version field and its real one here, so
            // this value replaces the first.
            if (type == kSupportedVersions && size == 2 && at + 6 <= end) {
                version = static_cast<std::uint16_t>((body[at + 4] << 8) | body[at + 5]);
            }
            at += 4 + size;
        }
    }
    version_ = version;
    // Stays true once set. With TLS 1.2 it is the change cipher spec that sets it, in Record.
    encrypted_ = encrypted_ || (version == kTls13 && !retry);
}

} // namespace tls::records
