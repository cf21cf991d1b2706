// TLS through Schannel (Windows): SSPI for the handshake and the records, crypt32 for the
// certificates, so that no DLL comes with the program. As with OpenSSL, the server's
// certificate is judged after the handshake (manual validation), before any byte of the
// bus: the pin, then the chain and the host name. A client key is read from its PEM file
// into a key store under a name of its own (CNG; CryptoAPI where Schannel takes no other,
// as Wine's) for the handshake, and deleted right after it.
//
// Schannel does not name a server's alert, and Wine's does not tell a certificate request:
// both are read from the server's records in the clear. A server's refusal of the client is its
// alert, or a connection that ends before anything else came (ser2net judges a client certificate
// after the handshake).
#include "tls_layer.h"

#include "tls_library.h"
#include "utf8_file.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
// In this order: Schannel's and SSPI's headers need wincrypt's types.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
#include <ncrypt.h>
#include <wincrypt.h>
#include <subauth.h>
#define SCHANNEL_USE_BLACKLISTS // SCH_CREDENTIALS, which TLS 1.3 needs
#include <schannel.h>
#define SECURITY_WIN32
#include <security.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace tls {

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kRecordHeaderSize = 5;
constexpr std::size_t kRecordLimit = 16384 + 2048; // the largest TLS record's body

// Record and handshake types that the handshake's own reading looks at.
constexpr std::uint8_t kChangeCipherSpec = 20;
constexpr std::uint8_t kAlert = 21;
constexpr std::uint8_t kHandshake = 22;
constexpr std::uint8_t kApplicationData = 23;
constexpr std::uint8_t kServerHello = 2;
constexpr std::uint8_t kCertificateRequest = 13;
constexpr std::uint16_t kTls12 = 0x0303;
constexpr std::uint16_t kTls13 = 0x0304;

unsigned RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<unsigned>(left) : 0;
}

std::string Narrow(const wchar_t* text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) {
        return {};
    }
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), length, nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(length - 1));
    return utf8;
}

std::string Hex(const std::uint8_t* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < count; ++i) {
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 0x0F];
    }
    return hex;
}

std::string StatusCode(SECURITY_STATUS status) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
    return code;
}

// Schannel's refusal in words, with its code for a search.
std::string StatusWords(SECURITY_STATUS status) {
    std::string words;
    switch (status) {
    case SEC_E_ALGORITHM_MISMATCH:
        words = "no TLS version or cipher in common with the server (TLS 1.2 at least)";
        break;
    case SEC_E_ILLEGAL_MESSAGE:
        words = "the server's message is not valid TLS";
        break;
    case SEC_E_DECRYPT_FAILURE:
    case SEC_E_MESSAGE_ALTERED:
        words = "a record does not decrypt";
        break;
    case SEC_E_UNKNOWN_CREDENTIALS:
    case SEC_E_NO_CREDENTIALS:
    case SEC_E_CERT_UNKNOWN:
        words = "the client certificate cannot be used";
        break;
    case SEC_E_INTERNAL_ERROR:
        words = "Schannel failed";
        break;
    case SEC_E_UNSUPPORTED_FUNCTION:
        words = "Schannel does not offer what is needed";
        break;
    default:
        words = "Schannel refused it";
        break;
    }
    return words + " (" + StatusCode(status) + ")";
}

// --- Files, PEM and DER ---------------------------------------------------------------------

std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::FILE* file = OpenUtf8File(path, "rb");
    if (file == nullptr) {
        return std::nullopt;
    }
    std::string text;
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
        text.append(chunk, got);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        return std::nullopt;
    }
    return text;
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

std::optional<Bytes> Base64Decode(const std::string& text) {
    Bytes bytes;
    unsigned buffer = 0;
    int bits = 0;
    bool padding = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            continue;
        }
        if (c == '=') {
            padding = true;
            continue;
        }
        const int value = Base64Value(c);
        if (value < 0 || padding) {
            return std::nullopt;
        }
        buffer = (buffer << 6) | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>(buffer >> bits));
        }
    }
    return bytes;
}

// One "-----BEGIN LABEL-----" block of a PEM file, decoded.
struct PemBlock {
    std::string label;
    Bytes der;
    bool encrypted = false; // a traditional key with "Proc-Type: 4,ENCRYPTED"
};

std::vector<PemBlock> ReadPem(const std::string& text) {
    static const std::string kBegin = "-----BEGIN ";
    static const std::string kEnd = "-----END ";
    std::vector<PemBlock> blocks;
    std::size_t at = 0;
    while ((at = text.find(kBegin, at)) != std::string::npos) {
        const std::size_t labelStart = at + kBegin.size();
        const std::size_t labelEnd = text.find("-----", labelStart);
        if (labelEnd == std::string::npos) {
            break;
        }
        PemBlock block;
        block.label = text.substr(labelStart, labelEnd - labelStart);
        const std::string end = kEnd + block.label + "-----";
        const std::size_t bodyStart = labelEnd + 5;
        const std::size_t bodyEnd = text.find(end, bodyStart);
        if (bodyEnd == std::string::npos) {
            break;
        }
        std::string body;
        std::size_t line = bodyStart;
        while (line < bodyEnd) {
            std::size_t next = text.find('\n', line);
            if (next == std::string::npos || next > bodyEnd) {
                next = bodyEnd;
            }
            const std::string content = text.substr(line, next - line);
            if (content.find(':') != std::string::npos) {
                block.encrypted = block.encrypted || content.find("ENCRYPTED") != std::string::npos;
            } else {
                body += content;
            }
            line = next + 1;
        }
        if (auto der = Base64Decode(body)) {
            block.der = std::move(*der);
            blocks.push_back(std::move(block));
        }
        at = bodyEnd + end.size();
    }
    return blocks;
}

// A view of DER bytes, read one element at a time.
struct Der {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// The next element: its tag and contents. False when the bytes are not DER.
bool ReadElement(Der& in, std::uint8_t& tag, Der& contents) {
    if (in.size < 2) {
        return false;
    }
    tag = in.data[0];
    std::size_t length = in.data[1];
    std::size_t header = 2;
    if ((length & 0x80) != 0) {
        const std::size_t count = length & 0x7F;
        if (count == 0 || count > 4 || in.size < 2 + count) {
            return false;
        }
        length = 0;
        for (std::size_t i = 0; i < count; ++i) {
            length = (length << 8) | in.data[2 + i];
        }
        header += count;
    }
    if (in.size - header < length) {
        return false;
    }
    contents = {in.data + header, length};
    in.data += header + length;
    in.size -= header + length;
    return true;
}

bool ReadTagged(Der& in, std::uint8_t wanted, Der& contents) {
    std::uint8_t tag = 0;
    return ReadElement(in, tag, contents) && tag == wanted;
}

constexpr std::uint8_t kDerInteger = 0x02;
constexpr std::uint8_t kDerOctetString = 0x04;
constexpr std::uint8_t kDerObjectId = 0x06;
constexpr std::uint8_t kDerSequence = 0x30;

// A big-endian unsigned integer without its leading zeros.
Bytes Unsigned(const Der& integer) {
    std::size_t skip = 0;
    while (skip < integer.size && integer.data[skip] == 0) {
        ++skip;
    }
    return Bytes(integer.data + skip, integer.data + integer.size);
}

// An RSA key's numbers, big-endian without leading zeros.
struct RsaKey {
    Bytes modulus, exponent, privateExponent, prime1, prime2, exponent1, exponent2, coefficient;
};

// PKCS#1 RSAPrivateKey.
std::optional<RsaKey> ParseRsaPrivateKey(Der der) {
    Der sequence;
    if (!ReadTagged(der, kDerSequence, sequence)) {
        return std::nullopt;
    }
    Der parts[9];
    for (Der& part : parts) {
        if (!ReadTagged(sequence, kDerInteger, part)) {
            return std::nullopt;
        }
    }
    RsaKey key{Unsigned(parts[1]), Unsigned(parts[2]), Unsigned(parts[3]), Unsigned(parts[4]),
               Unsigned(parts[5]), Unsigned(parts[6]), Unsigned(parts[7]), Unsigned(parts[8])};
    if (key.modulus.empty() || key.exponent.empty() || key.exponent.size() > 4) {
        return std::nullopt;
    }
    return key;
}

enum class KeyRead { Read, NotRsa, Unreadable };

// PKCS#8 PrivateKeyInfo holding an RSA key.
KeyRead ParsePrivateKeyInfo(Der der, RsaKey& key) {
    static constexpr std::uint8_t kRsaEncryption[] = {0x2A, 0x86, 0x48, 0x86, 0xF7,
                                                      0x0D, 0x01, 0x01, 0x01};
    Der info, version, algorithm, oid, privateKey;
    if (!ReadTagged(der, kDerSequence, info) || !ReadTagged(info, kDerInteger, version) ||
        !ReadTagged(info, kDerSequence, algorithm) || !ReadTagged(algorithm, kDerObjectId, oid) ||
        !ReadTagged(info, kDerOctetString, privateKey)) {
        return KeyRead::Unreadable;
    }
    if (oid.size != sizeof kRsaEncryption ||
        std::memcmp(oid.data, kRsaEncryption, sizeof kRsaEncryption) != 0) {
        return KeyRead::NotRsa;
    }
    auto rsa = ParseRsaPrivateKey(privateKey);
    if (!rsa) {
        return KeyRead::Unreadable;
    }
    key = std::move(*rsa);
    return KeyRead::Read;
}

// The first private key of a PEM file: PKCS#1 ("RSA PRIVATE KEY") or PKCS#8 ("PRIVATE KEY").
KeyRead ReadPrivateKey(const std::string& text, RsaKey& key) {
    for (const PemBlock& block : ReadPem(text)) {
        const Der der{block.der.data(), block.der.size()};
        if (block.label == "RSA PRIVATE KEY" && !block.encrypted) {
            auto rsa = ParseRsaPrivateKey(der);
            if (!rsa) {
                return KeyRead::Unreadable;
            }
            key = std::move(*rsa);
            return KeyRead::Read;
        }
        if (block.label == "PRIVATE KEY") {
            return ParsePrivateKeyInfo(der, key);
        }
        if (block.label == "EC PRIVATE KEY" || block.label == "DSA PRIVATE KEY") {
            return KeyRead::NotRsa;
        }
    }
    return KeyRead::Unreadable;
}

// The key as CryptoAPI's PRIVATEKEYBLOB: little-endian numbers in fixed widths.
Bytes PrivateKeyBlob(const RsaKey& key) {
    const std::size_t half = (key.modulus.size() + 1) / 2;
    const std::size_t full = half * 2;
    Bytes blob(sizeof(BLOBHEADER) + sizeof(RSAPUBKEY) + full * 2 + half * 5, 0);
    auto* header = reinterpret_cast<BLOBHEADER*>(blob.data());
    header->bType = PRIVATEKEYBLOB;
    header->bVersion = CUR_BLOB_VERSION;
    header->reserved = 0;
    header->aiKeyAlg = CALG_RSA_KEYX;
    auto* rsa = reinterpret_cast<RSAPUBKEY*>(blob.data() + sizeof(BLOBHEADER));
    rsa->magic = 0x32415352; // "RSA2"
    rsa->bitlen = static_cast<DWORD>(full * 8);
    rsa->pubexp = 0;
    for (std::uint8_t byte : key.exponent) {
        rsa->pubexp = (rsa->pubexp << 8) | byte;
    }
    std::size_t at = sizeof(BLOBHEADER) + sizeof(RSAPUBKEY);
    const auto put = [&](const Bytes& number, std::size_t width) {
        if (number.size() > width) {
            return false;
        }
        std::reverse_copy(number.begin(), number.end(), blob.begin() + static_cast<long>(at));
        at += width;
        return true;
    };
    if (!put(key.modulus, full) || !put(key.prime1, half) || !put(key.prime2, half) ||
        !put(key.exponent1, half) || !put(key.exponent2, half) || !put(key.coefficient, half) ||
        !put(key.privateExponent, full)) {
        return {};
    }
    return blob;
}

struct CertificateFree {
    void operator()(const CERT_CONTEXT* certificate) const {
        CertFreeCertificateContext(certificate);
    }
};
using CertificatePtr = std::unique_ptr<const CERT_CONTEXT, CertificateFree>;

struct StoreClose {
    void operator()(void* store) const { CertCloseStore(store, 0); }
};
using StorePtr = std::unique_ptr<void, StoreClose>;

// The certificates of a PEM file, each parsed by crypt32.
std::vector<CertificatePtr> ReadCertificates(const std::string& text) {
    std::vector<CertificatePtr> certificates;
    for (const PemBlock& block : ReadPem(text)) {
        if (block.label != "CERTIFICATE" && block.label != "TRUSTED CERTIFICATE") {
            continue;
        }
        CertificatePtr certificate(CertCreateCertificateContext(
            X509_ASN_ENCODING, block.der.data(), static_cast<DWORD>(block.der.size())));
        if (certificate) {
            certificates.push_back(std::move(certificate));
        }
    }
    return certificates;
}

// The RSA public key of a certificate; false when it holds another kind.
bool CertificateRsaKey(const CERT_CONTEXT* certificate, Bytes& modulus, Bytes& exponent) {
    const CERT_PUBLIC_KEY_INFO& info = certificate->pCertInfo->SubjectPublicKeyInfo;
    if (info.Algorithm.pszObjId == nullptr ||
        std::strcmp(info.Algorithm.pszObjId, szOID_RSA_RSA) != 0) {
        return false;
    }
    Der der{info.PublicKey.pbData, info.PublicKey.cbData};
    Der sequence, n, e;
    if (!ReadTagged(der, kDerSequence, sequence) || !ReadTagged(sequence, kDerInteger, n) ||
        !ReadTagged(sequence, kDerInteger, e)) {
        return false;
    }
    modulus = Unsigned(n);
    exponent = Unsigned(e);
    return true;
}

std::string Sha256Hex(const std::uint8_t* bytes, std::size_t count) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(
            BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
        return "";
    }
    std::uint8_t digest[32];
    BCRYPT_HASH_HANDLE hash = nullptr;
    const bool done =
        BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)) &&
        BCRYPT_SUCCESS(
            BCryptHashData(hash, const_cast<PUCHAR>(bytes), static_cast<ULONG>(count), 0)) &&
        BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof digest, 0));
    if (hash != nullptr) {
        BCryptDestroyHash(hash);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return done ? Hex(digest, sizeof digest) : "";
}

// --- The client's certificate ----------------------------------------------------------------

// The key as CNG's BCRYPT_RSAPRIVATE_BLOB: the header, then the public exponent, the
// modulus and the primes, big-endian.
Bytes CngPrivateKeyBlob(const RsaKey& key) {
    BCRYPT_RSAKEY_BLOB header{};
    header.Magic = BCRYPT_RSAPRIVATE_MAGIC;
    header.BitLength = static_cast<ULONG>(key.modulus.size() * 8);
    for (std::uint8_t top = key.modulus.front(); top != 0 && top < 0x80;
         top = static_cast<std::uint8_t>(top << 1)) {
        --header.BitLength;
    }
    header.cbPublicExp = static_cast<ULONG>(key.exponent.size());
    header.cbModulus = static_cast<ULONG>(key.modulus.size());
    header.cbPrime1 = static_cast<ULONG>(key.prime1.size());
    header.cbPrime2 = static_cast<ULONG>(key.prime2.size());
    Bytes blob(reinterpret_cast<const std::uint8_t*>(&header),
               reinterpret_cast<const std::uint8_t*>(&header) + sizeof header);
    for (const Bytes* part : {&key.exponent, &key.modulus, &key.prime1, &key.prime2}) {
        blob.insert(blob.end(), part->begin(), part->end());
    }
    return blob;
}

// The client certificate with its key stored under a name of this process's own, where
// Schannel looks for it: CNG's software key storage (Windows; it signs as TLS 1.3 and
// today's servers ask), else a CryptoAPI key container (Wine's Schannel reads only
// those). Release deletes the key.
class ClientCertificate {
public:
    ClientCertificate() = default;
    ClientCertificate(const ClientCertificate&) = delete;
    ClientCertificate& operator=(const ClientCertificate&) = delete;
    ~ClientCertificate() { Release(); }

    // Empty on success, else why the files cannot serve.
    std::string Load(const Options& options) {
        const auto certText = ReadWholeFile(options.certFile);
        const auto keyText = ReadWholeFile(options.keyFile);
        if (!certText || !keyText) {
            return "the client certificate " + options.certFile + " or its key " + options.keyFile +
                   " cannot be read";
        }
        std::vector<CertificatePtr> certificates = ReadCertificates(*certText);
        if (certificates.empty() || ReadPrivateKey(*keyText, key_) != KeyRead::Read) {
            return "the client certificate " + options.certFile + " or its key " + options.keyFile +
                   " cannot be used";
        }
        certificate_ = std::move(certificates.front());
        static std::atomic<unsigned> counter{0};
        name_ = L"Trevik4 TLS client " + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++counter);
        return "";
    }

    const CERT_CONTEXT* Certificate() const { return certificate_.get(); }

    // The key stored in the next place to try: false when none is left. `fault` says why
    // the last place failed.
    bool StoreNext(std::string& fault) {
        while (place_ < 2) {
            ReleaseKey();
            const int place = place_++;
            fault = place == 0 ? StoreWithCng() : StoreWithCryptoApi();
            if (fault.empty()) {
                return true;
            }
        }
        return false;
    }

    // The certificate let go and the key deleted (in this order: a CryptoAPI handle that
    // Schannel cached on the certificate, closed after the delete, would store it again).
    void Release() {
        certificate_.reset();
        ReleaseKey();
        SecureZeroMemory(key_.privateExponent.data(), key_.privateExponent.size());
        SecureZeroMemory(key_.prime1.data(), key_.prime1.size());
        SecureZeroMemory(key_.prime2.data(), key_.prime2.size());
    }

private:
    std::string StoreWithCng() {
        if (NCryptOpenStorageProvider(&cngProvider_, MS_KEY_STORAGE_PROVIDER, 0) != ERROR_SUCCESS) {
            cngProvider_ = 0;
            return "no CNG key storage";
        }
        Bytes blob = CngPrivateKeyBlob(key_);
        NCryptBuffer name{static_cast<ULONG>((name_.size() + 1) * sizeof(wchar_t)),
                          NCRYPTBUFFER_PKCS_KEY_NAME, name_.data()};
        NCryptBufferDesc parameters{NCRYPTBUFFER_VERSION, 1, &name};
        const SECURITY_STATUS imported = NCryptImportKey(
            cngProvider_, 0, BCRYPT_RSAPRIVATE_BLOB, &parameters, &cngKey_, blob.data(),
            static_cast<DWORD>(blob.size()), NCRYPT_OVERWRITE_KEY_FLAG | NCRYPT_SILENT_FLAG);
        SecureZeroMemory(blob.data(), blob.size());
        if (imported != ERROR_SUCCESS) {
            cngKey_ = 0;
            return "CNG cannot take the key (" + StatusCode(imported) + ")";
        }
        return Join(MS_KEY_STORAGE_PROVIDER, 0, 0);
    }

    std::string StoreWithCryptoApi() {
        if (!CryptAcquireContextW(&capiProvider_, name_.c_str(), MS_ENH_RSA_AES_PROV_W,
                                  PROV_RSA_AES, CRYPT_NEWKEYSET | CRYPT_SILENT)) {
            const DWORD error = GetLastError();
            capiProvider_ = 0;
            return "the key cannot be stored for the handshake (CryptoAPI error " +
                   std::to_string(error) + ")";
        }
        capiStored_ = true;
        Bytes blob = PrivateKeyBlob(key_);
        const bool imported =
            !blob.empty() && CryptImportKey(capiProvider_, blob.data(),
                                            static_cast<DWORD>(blob.size()), 0, 0, &capiKey_);
        SecureZeroMemory(blob.data(), blob.size());
        if (!imported) {
            capiKey_ = 0;
            return "CryptoAPI cannot take the key (error " + std::to_string(GetLastError()) + ")";
        }
        return Join(MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, AT_KEYEXCHANGE);
    }

    std::string Join(const wchar_t* provider, DWORD type, DWORD keySpec) {
        CRYPT_KEY_PROV_INFO where{};
        where.pwszContainerName = name_.data();
        where.pwszProvName = const_cast<wchar_t*>(provider);
        where.dwProvType = type;
        where.dwKeySpec = keySpec;
        if (!CertSetCertificateContextProperty(certificate_.get(), CERT_KEY_PROV_INFO_PROP_ID, 0,
                                               &where)) {
            return "the key cannot be joined to its certificate (error " +
                   std::to_string(GetLastError()) + ")";
        }
        return "";
    }

    void ReleaseKey() {
        if (certificate_) {
            // What an attempt cached on the certificate goes before the key.
            (void)CertSetCertificateContextProperty(certificate_.get(), CERT_KEY_CONTEXT_PROP_ID, 0,
                                                    nullptr);
            (void)CertSetCertificateContextProperty(certificate_.get(), CERT_KEY_PROV_INFO_PROP_ID,
                                                    0, nullptr);
        }
        if (cngKey_ != 0) {
            (void)NCryptDeleteKey(cngKey_, 0); // frees the handle too
            cngKey_ = 0;
        }
        if (cngProvider_ != 0) {
            NCryptFreeObject(cngProvider_);
            cngProvider_ = 0;
        }
        if (capiKey_ != 0) {
            CryptDestroyKey(capiKey_);
            capiKey_ = 0;
        }
        if (capiProvider_ != 0) {
            CryptReleaseContext(capiProvider_, 0);
            capiProvider_ = 0;
        }
        if (capiStored_) {
            HCRYPTPROV gone = 0;
            (void)CryptAcquireContextW(&gone, name_.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                                       CRYPT_DELETEKEYSET | CRYPT_SILENT);
            capiStored_ = false;
        }
    }

    CertificatePtr certificate_;
    RsaKey key_;
    std::wstring name_;
    int place_ = 0;
    NCRYPT_PROV_HANDLE cngProvider_ = 0;
    NCRYPT_KEY_HANDLE cngKey_ = 0;
    HCRYPTPROV capiProvider_ = 0;
    HCRYPTKEY capiKey_ = 0;
    bool capiStored_ = false;
};

// --- Handles ----------------------------------------------------------------------------------

class Credentials {
public:
    Credentials() = default;
    Credentials(const Credentials&) = delete;
    Credentials& operator=(const Credentials&) = delete;
    ~Credentials() {
        if (valid) {
            FreeCredentialsHandle(&handle);
        }
    }
    CredHandle handle{};
    bool valid = false;
};

class SecurityContext {
public:
    SecurityContext() = default;
    SecurityContext(const SecurityContext&) = delete;
    SecurityContext& operator=(const SecurityContext&) = delete;
    ~SecurityContext() {
        if (valid) {
            DeleteSecurityContext(&handle);
        }
    }
    CtxtHandle handle{};
    bool valid = false;
};

// Schannel's own buffers of one call's output, freed with it.
class OutputBuffers {
public:
    OutputBuffers() {
        buffers_[0] = {0, SECBUFFER_TOKEN, nullptr};
        buffers_[1] = {0, SECBUFFER_ALERT, nullptr};
        desc_ = {SECBUFFER_VERSION, 2, buffers_};
    }
    OutputBuffers(const OutputBuffers&) = delete;
    OutputBuffers& operator=(const OutputBuffers&) = delete;
    ~OutputBuffers() {
        for (SecBuffer& buffer : buffers_) {
            if (buffer.pvBuffer != nullptr) {
                FreeContextBuffer(buffer.pvBuffer);
            }
        }
    }
    SecBufferDesc* Desc() { return &desc_; }
    // Sends the token and the alert that the call produced.
    bool SendTo(net::Socket socket, unsigned timeoutMs) {
        bool sent = true;
        for (SecBuffer& buffer : buffers_) {
            if (buffer.pvBuffer != nullptr && buffer.cbBuffer > 0) {
                sent = net::SendAll(socket, static_cast<const std::uint8_t*>(buffer.pvBuffer),
                                    buffer.cbBuffer, timeoutMs) &&
                       sent;
            }
        }
        return sent;
    }

private:
    SecBuffer buffers_[2];
    SecBufferDesc desc_;
};

// The context flags asked of every InitializeSecurityContext call.
constexpr ULONG kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY |
                                ISC_REQ_EXTENDED_ERROR | ISC_REQ_STREAM |
                                ISC_REQ_MANUAL_CRED_VALIDATION;

constexpr DWORD kBelowTls12 =
    SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;

// Credentials for TLS 1.2 and 1.3, never less: SCH_CREDENTIALS where the system has it
// (Windows' TLS 1.3 needs it), else SCHANNEL_CRED (older Windows, Wine). A form whose
// credentials would still allow less than TLS 1.2 is let go for the next one: Wine 8 takes
// SCH_CREDENTIALS but not its disabled protocols.
SECURITY_STATUS AcquireCredentials(const CERT_CONTEXT* certificate, Credentials& credentials) {
    PCCERT_CONTEXT certificates[1] = {certificate};
    const DWORD count = certificate != nullptr ? 1 : 0;
    const DWORD flags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS |
                        SCH_CRED_NO_SERVERNAME_CHECK | SCH_USE_STRONG_CRYPTO;
    TLS_PARAMETERS parameters{};
    parameters.grbitDisabledProtocols = kBelowTls12;
    SCH_CREDENTIALS modern{};
    modern.dwVersion = SCH_CREDENTIALS_VERSION;
    modern.cCreds = count;
    modern.paCred = certificates;
    modern.dwFlags = flags;
    modern.cTlsParameters = 1;
    modern.pTlsParameters = &parameters;
    SCHANNEL_CRED withTls13{};
    withTls13.dwVersion = SCHANNEL_CRED_VERSION;
    withTls13.cCreds = count;
    withTls13.paCred = certificates;
    withTls13.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
    withTls13.dwFlags = flags;
    SCHANNEL_CRED tls12Only = withTls13;
    tls12Only.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    SECURITY_STATUS status = SEC_E_UNSUPPORTED_FUNCTION;
    for (void* form : {static_cast<void*>(&modern), static_cast<void*>(&withTls13),
                       static_cast<void*>(&tls12Only)}) {
        TimeStamp expiry{};
        status = AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W),
                                           SECPKG_CRED_OUTBOUND, nullptr, form, nullptr, nullptr,
                                           &credentials.handle, &expiry);
        if (status != SEC_E_OK) {
            continue;
        }
        SecPkgCred_SupportedProtocols allowed{};
        if (QueryCredentialsAttributesW(&credentials.handle, SECPKG_ATTR_SUPPORTED_PROTOCOLS,
                                        &allowed) == SEC_E_OK &&
            (allowed.grbitProtocol & kBelowTls12) != 0) {
            FreeCredentialsHandle(&credentials.handle);
            status = SEC_E_ALGORITHM_MISMATCH;
            continue;
        }
        credentials.valid = true;
        break;
    }
    return status;
}

// --- What the server's records show in the clear ---------------------------------------------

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
    case 40:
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

// The alerts by which a server refuses a client's certificate, or its absence.
bool RefusesClient(int description) {
    constexpr int kCertificateRequired = 116;
    return (description >= 42 && description <= 46) || description == 48 || description == 49 ||
           description == kCertificateRequired;
}

// The server's side of the handshake as far as it travels in the clear: its version, a
// certificate request (TLS 1.2), an alert. Schannel (and Wine's GnuTLS below it) tells none
// of these.
class ServerRecords {
public:
    void Feed(const std::uint8_t* bytes, std::size_t count) {
        if (notTls_) {
            return;
        }
        pending_.insert(pending_.end(), bytes, bytes + count);
        std::size_t at = 0;
        while (pending_.size() - at >= kRecordHeaderSize) {
            const std::uint8_t* record = pending_.data() + at;
            const std::size_t length = (std::size_t{record[3]} << 8) | record[4];
            if (record[0] < kChangeCipherSpec || record[0] > kApplicationData || record[1] != 3 ||
                length > kRecordLimit) {
                notTls_ = true;
                break;
            }
            if (pending_.size() - at < kRecordHeaderSize + length) {
                break;
            }
            Record(record[0], record + kRecordHeaderSize, length);
            at += kRecordHeaderSize + length;
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(at));
    }

    bool NotTls() const { return notTls_; }
    std::uint16_t Version() const { return version_; }
    bool CertificateRequested() const { return certificateRequested_; }
    int Alert() const { return alert_; }

private:
    void Record(std::uint8_t type, const std::uint8_t* body, std::size_t length) {
        if (type == kChangeCipherSpec && version_ != kTls13) {
            encrypted_ = true;
        } else if (type == kAlert && !encrypted_ && length == 2 && body[0] == 2) {
            alert_ = body[1]; // fatal; a warning (unrecognized name) goes by
        } else if (type == kHandshake && !encrypted_) {
            handshake_.insert(handshake_.end(), body, body + length);
            Messages();
        }
    }

    void Messages() {
        while (handshake_.size() >= 4) {
            const std::size_t length = (std::size_t{handshake_[1]} << 16) |
                                       (std::size_t{handshake_[2]} << 8) | handshake_[3];
            if (handshake_.size() < 4 + length) {
                return;
            }
            if (handshake_[0] == kServerHello) {
                ServerHello(handshake_.data() + 4, length);
            } else if (handshake_[0] == kCertificateRequest) {
                certificateRequested_ = true;
            }
            handshake_.erase(handshake_.begin(),
                             handshake_.begin() + 4 + static_cast<long>(length));
            if (encrypted_) {
                return;
            }
        }
    }

    // The version chosen (supported_versions in TLS 1.3); after a TLS 1.3 ServerHello the
    // server's records are encrypted, unless it was a HelloRetryRequest.
    void ServerHello(const std::uint8_t* body, std::size_t length) {
        static constexpr std::uint8_t kRetryRandom[] = {
            0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C,
            0x02, 0x1E, 0x65, 0xB8, 0x91, 0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB,
            0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};
        if (length < 2 + 32 + 1) {
            return;
        }
        std::uint16_t version = static_cast<std::uint16_t>((body[0] << 8) | body[1]);
        const bool retry = std::memcmp(body + 2, kRetryRandom, sizeof kRetryRandom) == 0;
        std::size_t at = 2 + 32;
        at += 1 + body[at]; // session id
        at += 2 + 1;        // cipher suite, compression
        if (at + 2 <= length) {
            const std::size_t end =
                std::min(length, at + 2 + ((std::size_t{body[at]} << 8) | body[at + 1]));
            for (at += 2; at + 4 <= end;) {
                const unsigned type = (unsigned{body[at]} << 8) | body[at + 1];
                const std::size_t size = (std::size_t{body[at + 2]} << 8) | body[at + 3];
                if (type == 43 && size == 2 && at + 6 <= end) {
                    version = static_cast<std::uint16_t>((body[at + 4] << 8) | body[at + 5]);
                }
                at += 4 + size;
            }
        }
        version_ = version;
        encrypted_ = encrypted_ || (version == kTls13 && !retry);
    }

    Bytes pending_;
    Bytes handshake_;
    bool notTls_ = false;
    bool encrypted_ = false;
    std::uint16_t version_ = 0;
    bool certificateRequested_ = false;
    int alert_ = -1;
};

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

// --- The server's certificate judged -------------------------------------------------------

struct Verdict {
    Fault fault = Fault::None;
    std::string text;
};

bool SameCertificate(const CERT_CONTEXT* a, const CERT_CONTEXT* b) {
    return a->cbCertEncoded == b->cbCertEncoded &&
           std::memcmp(a->pbCertEncoded, b->pbCertEncoded, a->cbCertEncoded) == 0;
}

bool InStore(HCERTSTORE store, const CERT_CONTEXT* certificate) {
    if (store == nullptr) {
        return false;
    }
    for (const CERT_CONTEXT* each = CertEnumCertificatesInStore(store, nullptr); each != nullptr;
         each = CertEnumCertificatesInStore(store, each)) {
        if (SameCertificate(each, certificate)) {
            CertFreeCertificateContext(each);
            return true;
        }
    }
    return false;
}

// Why a chain fails beyond its trust: validity, use, signatures.
detail::Distrust ChainFault(const CERT_SIMPLE_CHAIN& chain, DWORD errors, std::string& words) {
    if ((errors & CERT_TRUST_IS_NOT_TIME_VALID) != 0) {
        for (DWORD i = 0; i < chain.cElement; ++i) {
            const CERT_CHAIN_ELEMENT& element = *chain.rgpElement[i];
            if ((element.TrustStatus.dwErrorStatus & CERT_TRUST_IS_NOT_TIME_VALID) != 0) {
                return CertVerifyTimeValidity(nullptr, element.pCertContext->pCertInfo) < 0
                           ? detail::Distrust::NotYetValid
                           : detail::Distrust::Expired;
            }
        }
        return detail::Distrust::Expired;
    }
    if ((errors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) != 0) {
        words = "it is not meant for a TLS server (its key usage)";
    } else if ((errors & CERT_TRUST_IS_NOT_SIGNATURE_VALID) != 0) {
        words = "a signature of its chain does not verify";
    } else if ((errors & CERT_TRUST_IS_REVOKED) != 0) {
        words = "it has been revoked";
    } else {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(errors));
        words = std::string("its chain does not verify (Windows trust status ") + code + ")";
    }
    return detail::Distrust::Other;
}

// The chain to the CA file's certificates (a chain whose root is one of them), or to the
// system's roots when no CA file is given. Empty text: trusted.
std::optional<std::pair<detail::Distrust, std::string>>
CheckChain(const CERT_CONTEXT* peer, const Options& options, std::string& loadFault) {
    StorePtr authorities;
    if (!options.caFile.empty()) {
        const auto text = ReadWholeFile(options.caFile);
        authorities.reset(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
        std::vector<CertificatePtr> certificates;
        if (text) {
            certificates = ReadCertificates(*text);
        }
        if (!authorities || certificates.empty()) {
            loadFault = "the CA file " + options.caFile + " cannot be loaded";
            return std::nullopt;
        }
        for (const CertificatePtr& certificate : certificates) {
            (void)CertAddCertificateContextToStore(authorities.get(), certificate.get(),
                                                   CERT_STORE_ADD_USE_EXISTING, nullptr);
        }
    }
    // The server's own chain and the CA file's certificates, for the chain's building.
    StorePtr extra(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
    if (!extra) {
        loadFault = "no certificate store can be opened";
        return std::nullopt;
    }
    if (peer->hCertStore != nullptr) {
        (void)CertAddStoreToCollection(extra.get(), peer->hCertStore, 0, 0);
    }
    if (authorities) {
        (void)CertAddStoreToCollection(extra.get(), authorities.get(), 0, 0);
    }
    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    char* usages[] = {serverAuth};
    CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    parameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    // With a CA file nothing is fetched from the network; the system's roots may need it.
    const DWORD flags = authorities ? CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL : 0;
    const CERT_CHAIN_CONTEXT* chain = nullptr;
    if (!CertGetCertificateChain(nullptr, peer, nullptr, extra.get(), &parameters, flags, nullptr,
                                 &chain) ||
        chain == nullptr || chain->cChain == 0) {
        if (chain != nullptr) {
            CertFreeCertificateChain(chain);
        }
        return std::make_pair(detail::Distrust::Other, "its chain cannot be built (error " +
                                                           std::to_string(GetLastError()) + ")");
    }
    const CERT_SIMPLE_CHAIN& simple = *chain->rgpChain[0];
    const CERT_CONTEXT* root = simple.rgpElement[simple.cElement - 1]->pCertContext;
    const bool rootIsSelfSigned =
        (simple.rgpElement[simple.cElement - 1]->TrustStatus.dwInfoStatus &
         CERT_TRUST_IS_SELF_SIGNED) != 0;
    DWORD errors = chain->TrustStatus.dwErrorStatus &
                   ~DWORD{CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION |
                          CERT_TRUST_IS_NOT_TIME_NESTED};
    std::optional<std::pair<detail::Distrust, std::string>> verdict;
    if ((errors & CERT_TRUST_IS_PARTIAL_CHAIN) != 0) {
        verdict = std::make_pair(detail::Distrust::UnknownIssuer, std::string());
    } else if (authorities) {
        // The system's trust does not count: the root must be one of the file's.
        if (!InStore(authorities.get(), root)) {
            verdict = std::make_pair(rootIsSelfSigned && InStore(peer->hCertStore, root)
                                         ? detail::Distrust::SelfSigned
                                         : detail::Distrust::UnknownIssuer,
                                     std::string());
        }
        errors &= ~DWORD{CERT_TRUST_IS_UNTRUSTED_ROOT};
    } else if ((errors & CERT_TRUST_IS_UNTRUSTED_ROOT) != 0) {
        verdict = std::make_pair(detail::Distrust::SelfSigned, std::string());
    }
    if (!verdict && errors != 0) {
        std::string words;
        const detail::Distrust why = ChainFault(simple, errors, words);
        verdict = std::make_pair(why, words);
    }
    CertFreeCertificateChain(chain);
    return verdict;
}

// The names a certificate gives its host: DNS and IP alternative names, the common name.
struct HostNames {
    std::vector<std::string> dns;
    std::vector<Bytes> ips;
    std::optional<std::string> commonName;
};

HostNames NamesOf(const CERT_CONTEXT* certificate) {
    HostNames names;
    const CERT_INFO& info = *certificate->pCertInfo;
    if (const CERT_EXTENSION* extension =
            CertFindExtension(szOID_SUBJECT_ALT_NAME2, info.cExtension, info.rgExtension)) {
        Der der{extension->Value.pbData, extension->Value.cbData};
        Der sequence;
        if (ReadTagged(der, kDerSequence, sequence)) {
            std::uint8_t tag = 0;
            Der name;
            while (ReadElement(sequence, tag, name)) {
                if (tag == 0x82) { // [2] dNSName
                    names.dns.emplace_back(reinterpret_cast<const char*>(name.data), name.size);
                } else if (tag == 0x87) { // [7] iPAddress
                    names.ips.emplace_back(name.data, name.data + name.size);
                }
            }
        }
    }
    char commonNameOid[] = szOID_COMMON_NAME;
    wchar_t commonName[256];
    if (CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0, commonNameOid, commonName,
                           sizeof commonName / sizeof commonName[0]) > 1) {
        names.commonName = Narrow(commonName);
    }
    return names;
}

std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// A DNS name against a pattern whose leftmost label may be "*" (one label, and two more
// after it at least).
bool NameMatches(std::string pattern, std::string host) {
    pattern = Lower(pattern);
    host = Lower(host);
    if (!host.empty() && host.back() == '.') {
        host.pop_back();
    }
    if (!pattern.empty() && pattern.back() == '.') {
        pattern.pop_back();
    }
    if (pattern.rfind("*.", 0) != 0) {
        return !pattern.empty() && pattern == host;
    }
    const std::string rest = pattern.substr(1); // ".example.com"
    if (std::count(rest.begin(), rest.end(), '.') < 2) {
        return false;
    }
    const std::size_t dot = host.find('.');
    return dot != std::string::npos && dot > 0 && host.substr(dot) == rest;
}

// The host as the bytes of an IP address, or empty for a name.
Bytes AddressOf(std::string host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    std::uint8_t address[16];
    if (inet_pton(AF_INET, host.c_str(), address) == 1) {
        return Bytes(address, address + 4);
    }
    if (inet_pton(AF_INET6, host.c_str(), address) == 1) {
        return Bytes(address, address + 16);
    }
    return {};
}

// As OpenSSL checks: an IP address against the IP names only; a DNS name against the DNS
// names, or the common name when there are none.
bool HostMatches(const HostNames& names, const std::string& host) {
    const Bytes address = AddressOf(host);
    if (!address.empty()) {
        return std::find(names.ips.begin(), names.ips.end(), address) != names.ips.end();
    }
    if (!names.dns.empty()) {
        return std::any_of(names.dns.begin(), names.dns.end(),
                           [&](const std::string& name) { return NameMatches(name, host); });
    }
    return names.commonName && NameMatches(*names.commonName, host);
}

Verdict JudgePeer(const CERT_CONTEXT* peer, const std::string& host, const Options& options,
                  const std::string& fingerprint) {
    const detail::PeerCheck pinned = detail::CheckPinnedFingerprint(options, fingerprint);
    if (pinned.fault != Fault::None) {
        return {pinned.fault, pinned.text};
    }
    if (!options.fingerprint.empty() && options.caFile.empty()) {
        return {}; // the pin alone decides
    }
    std::string loadFault;
    if (const auto distrust = CheckChain(peer, options, loadFault)) {
        return {Fault::Untrusted, detail::DistrustText(distrust->first, distrust->second, options,
                                                       host, fingerprint)};
    }
    if (!loadFault.empty()) {
        return {Fault::Handshake, detail::HandshakeText(loadFault)};
    }
    const HostNames names = NamesOf(peer);
    const bool namesHosts = !names.dns.empty() || !names.ips.empty() || names.commonName;
    if (namesHosts && !HostMatches(names, host)) {
        return {Fault::Untrusted,
                detail::DistrustText(detail::Distrust::WrongHost, "", options, host, fingerprint)};
    }
    return {};
}

// --- The session ---------------------------------------------------------------------------

bool CompleteRecord(const Bytes& bytes) {
    return bytes.size() >= kRecordHeaderSize &&
           bytes.size() >= kRecordHeaderSize + ((std::size_t{bytes[3]} << 8) | bytes[4]);
}

// What the handshake learnt that the session still needs.
struct HandshakeFacts {
    bool tls13 = false;
    bool certificateRequested = false; // the server asked for a client certificate
};

class SchannelSession final : public Session {
public:
    SchannelSession(net::Socket socket, std::unique_ptr<Credentials> credentials,
                    std::unique_ptr<SecurityContext> context,
                    const SecPkgContext_StreamSizes& sizes, Bytes leftover, Options options,
                    HandshakeFacts facts)
        : socket_(socket), credentials_(std::move(credentials)), context_(std::move(context)),
          sizes_(sizes), raw_(std::move(leftover)), options_(std::move(options)), facts_(facts) {}

    bool Send(const std::uint8_t* bytes, std::size_t count, unsigned timeoutMs) override {
        if (fault_ != Fault::None || closed_) {
            return false;
        }
        const std::size_t most = std::max<std::size_t>(sizes_.cbMaximumMessage, 1);
        Bytes record(sizes_.cbHeader + most + sizes_.cbTrailer);
        while (count > 0) {
            const std::size_t chunk = std::min(count, most);
            std::memcpy(record.data() + sizes_.cbHeader, bytes, chunk);
            SecBuffer buffers[4] = {{sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
                                    {static_cast<unsigned long>(chunk), SECBUFFER_DATA,
                                     record.data() + sizes_.cbHeader},
                                    {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER,
                                     record.data() + sizes_.cbHeader + chunk},
                                    {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
            const SECURITY_STATUS status = EncryptMessage(&context_->handle, 0, &desc, 0);
            if (status != SEC_E_OK) {
                Fail(Fault::Lost, "the TLS session failed: " + StatusWords(status));
                return false;
            }
            const std::size_t total =
                buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
            if (!net::SendAll(socket_, record.data(), total, timeoutMs)) {
                Ended();
                return false;
            }
            bytes += chunk;
            count -= chunk;
        }
        return true;
    }

    long ReceiveNow(std::uint8_t* bytes, std::size_t capacity) override {
        if (plain_.empty() && fault_ == Fault::None && !closed_) {
            Pull();
        }
        if (!plain_.empty()) {
            const std::size_t count = std::min(capacity, plain_.size());
            std::memcpy(bytes, plain_.data(), count);
            plain_.erase(plain_.begin(), plain_.begin() + static_cast<long>(count));
            return static_cast<long>(count);
        }
        return fault_ != Fault::None || closed_ ? -1 : 0;
    }

    // Bytes decrypted and not yet taken, or an end not yet told: the socket shows neither.
    bool HasBuffered() const override {
        return !plain_.empty() || fault_ != Fault::None || closed_ || CompleteRecord(raw_);
    }
    Fault LastFault() const override {
        return closed_ && fault_ == Fault::None ? Fault::Lost : fault_;
    }
    std::string LastText() const override { return text_; }

    void Shutdown() override {
        if (fault_ != Fault::None || closed_) {
            return;
        }
        DWORD type = SCHANNEL_SHUTDOWN;
        SecBuffer buffer{sizeof type, SECBUFFER_TOKEN, &type};
        SecBufferDesc desc{SECBUFFER_VERSION, 1, &buffer};
        if (ApplyControlToken(&context_->handle, &desc) != SEC_E_OK) {
            return;
        }
        OutputBuffers output;
        ULONG attributes = 0;
        const SECURITY_STATUS status = InitializeSecurityContextW(
            &credentials_->handle, &context_->handle, nullptr, kContextFlags, 0, 0, nullptr, 0,
            nullptr, output.Desc(), &attributes, nullptr);
        if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) {
            (void)output.SendTo(socket_, 0);
        }
    }

private:
    // Takes what the socket holds and decrypts every whole record of it.
    void Pull() {
        bool ended = false;
        std::uint8_t chunk[16384];
        for (;;) {
            const long got = net::ReceiveNow(socket_, chunk, sizeof chunk);
            if (got > 0) {
                raw_.insert(raw_.end(), chunk, chunk + got);
                if (raw_.size() > 4 * kRecordLimit) {
                    break; // the rest waits for the next call
                }
                continue;
            }
            ended = got < 0;
            break;
        }
        Decrypt();
        if (ended && fault_ == Fault::None && !closed_) {
            Ended();
        }
    }

    void Decrypt() {
        while (fault_ == Fault::None && !closed_ && CompleteRecord(raw_)) {
            if (renegotiating_) {
                if (!Renegotiate()) {
                    return;
                }
                continue;
            }
            const std::size_t recordSize =
                kRecordHeaderSize + ((std::size_t{raw_[3]} << 8) | raw_[4]);
            SecBuffer buffers[4] = {
                {static_cast<unsigned long>(raw_.size()), SECBUFFER_DATA, raw_.data()},
                {0, SECBUFFER_EMPTY, nullptr},
                {0, SECBUFFER_EMPTY, nullptr},
                {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
            const SECURITY_STATUS status = DecryptMessage(&context_->handle, &desc, 0, nullptr);
            if (status == SEC_E_INCOMPLETE_MESSAGE) {
                return;
            }
            if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE &&
                status != SEC_I_CONTEXT_EXPIRED) {
                Refused(recordSize, "the TLS session failed: " + StatusWords(status));
                return;
            }
            ++records_;
            std::size_t extra = 0;
            for (const SecBuffer& buffer : buffers) {
                if (buffer.BufferType == SECBUFFER_DATA && buffer.cbBuffer > 0) {
                    const auto* data = static_cast<const std::uint8_t*>(buffer.pvBuffer);
                    plain_.insert(plain_.end(), data, data + buffer.cbBuffer);
                    dataSeen_ = true;
                } else if (buffer.BufferType == SECBUFFER_EXTRA) {
                    extra = buffer.cbBuffer;
                }
            }
            KeepLast(extra);
            if (status == SEC_I_CONTEXT_EXPIRED) {
                closed_ = true; // close_notify
                text_ = "the server ended the TLS session";
            } else if (status == SEC_I_RENEGOTIATE) {
                // A handshake message after the handshake (Windows: TLS 1.3's session
                // tickets): InitializeSecurityContext takes what follows it.
                renegotiating_ = true;
                if (!Renegotiate()) {
                    return;
                }
            }
        }
    }

    // One step of a handshake after the handshake; false when more bytes must come first.
    bool Renegotiate() {
        std::uint8_t none = 0;
        SecBuffer input[2] = {{static_cast<unsigned long>(raw_.size()), SECBUFFER_TOKEN,
                               raw_.empty() ? &none : raw_.data()},
                              {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inputDesc{SECBUFFER_VERSION, 2, input};
        OutputBuffers output;
        ULONG attributes = 0;
        const SECURITY_STATUS status = InitializeSecurityContextW(
            &credentials_->handle, &context_->handle, nullptr, kContextFlags, 0, 0, &inputDesc, 0,
            nullptr, output.Desc(), &attributes, nullptr);
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            return false;
        }
        if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
            Fail(Fault::Lost, "the TLS session failed: " + StatusWords(status));
            return false;
        }
        if (!output.SendTo(socket_, 1000)) {
            Ended();
            return false;
        }
        const std::size_t before = raw_.size();
        KeepLast(input[1].BufferType == SECBUFFER_EXTRA ? input[1].cbBuffer : 0);
        if (status == SEC_E_OK) {
            renegotiating_ = false;
            return true;
        }
        return raw_.size() < before && CompleteRecord(raw_);
    }

    void KeepLast(std::size_t count) {
        count = std::min(count, raw_.size());
        raw_.erase(raw_.begin(), raw_.end() - static_cast<long>(count));
    }

    // The connection ended (closed, reset) without a word of TLS.
    void Ended() { Refused(0, "the connection ended"); }

    // An end before the server sent anything after the handshake is how a server that
    // judges the client after it (TLS 1.3; ser2net in any version) turns the client away.
    void Refused(std::size_t recordSize, const std::string& otherwise) {
        const bool nothingYet = !dataSeen_ && (!facts_.tls13 || records_ == 0);
        const bool offered = !options_.certFile.empty();
        const bool refusal =
            nothingYet && (facts_.certificateRequested || (facts_.tls13 && offered));
        // A TLS 1.3 alert that refuses the client is a short record that does not decrypt.
        const bool shortAlert = facts_.tls13 && !dataSeen_ && recordSize > 0 && recordSize <= 40;
        if (refusal || shortAlert) {
            Fail(Fault::ClientRefused, ClientRefusedText(options_, ""));
            return;
        }
        Fail(Fault::Lost, otherwise);
    }

    void Fail(Fault fault, std::string text) {
        fault_ = fault;
        text_ = std::move(text);
    }

    net::Socket socket_;
    std::unique_ptr<Credentials> credentials_;
    std::unique_ptr<SecurityContext> context_;
    SecPkgContext_StreamSizes sizes_;
    Bytes raw_;   // received, not yet decrypted
    Bytes plain_; // decrypted, not yet taken
    Options options_;
    HandshakeFacts facts_;
    std::size_t records_ = 0; // records decrypted since the handshake
    bool dataSeen_ = false;
    bool renegotiating_ = false;
    bool closed_ = false;
    Fault fault_ = Fault::None;
    std::string text_;
};

// --- The handshake --------------------------------------------------------------------------

// The handshake's failure in words: what the server's records showed, else Schannel's status.
void HandshakeFailed(HandshakeOutcome& outcome, const ServerRecords& server, const Options& options,
                     SECURITY_STATUS status, bool ended) {
    if (server.NotTls()) {
        outcome.text = detail::HandshakeText("the server does not answer in TLS");
        return;
    }
    if (server.Version() != 0 && server.Version() < kTls12) {
        outcome.text = detail::HandshakeText("the server offers " + VersionName(server.Version()) +
                                             " at most, and TLS 1.2 at least is needed");
        return;
    }
    if (server.Alert() >= 0) {
        const std::string name = AlertName(server.Alert());
        if (RefusesClient(server.Alert()) ||
            (server.Alert() == 40 && server.CertificateRequested())) {
            outcome.fault = Fault::ClientRefused;
            outcome.text = ClientRefusedText(options, name);
            return;
        }
        outcome.text = detail::HandshakeText("the server sent the TLS alert \"" + name + "\"");
        return;
    }
    if (ended && server.CertificateRequested()) {
        outcome.fault = Fault::ClientRefused; // a server that judges the certificate at once
        outcome.text = ClientRefusedText(options, "");
        return;
    }
    outcome.text =
        detail::HandshakeText(ended ? "the server closed the connection" : StatusWords(status));
}

} // namespace

HandshakeOutcome Handshake(net::Socket socket, const std::string& host, const Options& options,
                           unsigned timeoutMs) {
    HandshakeOutcome outcome;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    ClientCertificate client;
    auto credentials = std::make_unique<Credentials>();
    if (options.certFile.empty()) {
        if (const SECURITY_STATUS status = AcquireCredentials(nullptr, *credentials);
            status != SEC_E_OK) {
            outcome.text = "TLS cannot be set up: " + StatusWords(status);
            return outcome;
        }
    } else {
        if (std::string fault = client.Load(options); !fault.empty()) {
            outcome.text = std::move(fault);
            return outcome;
        }
        // Where the key is stored must suit this Schannel: the credentials tell.
        std::string fault;
        SECURITY_STATUS status = SEC_E_NO_CREDENTIALS;
        while (status != SEC_E_OK && client.StoreNext(fault)) {
            status = AcquireCredentials(client.Certificate(), *credentials);
            fault = status == SEC_E_OK ? "" : StatusWords(status);
        }
        if (status != SEC_E_OK) {
            outcome.text =
                "the client certificate " + options.certFile + " cannot be offered: " + fault;
            return outcome;
        }
    }
    auto context = std::make_unique<SecurityContext>();
    std::wstring target = WideFromUtf8(host);
    ULONG flags = kContextFlags;
    ULONG attributes = 0;
    ServerRecords server;
    HandshakeFacts facts;
    Bytes input;
    bool needInput = false;
    for (;;) {
        if (needInput) {
            if (!net::WaitReadable(socket, RemainingMs(deadline))) {
                outcome.text = detail::HandshakeText("no answer within " +
                                                     std::to_string(timeoutMs / 1000) + " s");
                return outcome;
            }
            std::uint8_t chunk[16384];
            const long got = net::ReceiveNow(socket, chunk, sizeof chunk);
            if (got < 0) {
                HandshakeFailed(outcome, server, options, SEC_E_OK, true);
                return outcome;
            }
            input.insert(input.end(), chunk, chunk + got);
            server.Feed(chunk, static_cast<std::size_t>(got));
            if (server.NotTls() || server.Alert() >= 0) {
                HandshakeFailed(outcome, server, options, SEC_E_OK, false);
                return outcome;
            }
            needInput = false;
        }
        SecBuffer inBuffers[2] = {
            {static_cast<unsigned long>(input.size()), SECBUFFER_TOKEN, input.data()},
            {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inDesc{SECBUFFER_VERSION, 2, inBuffers};
        OutputBuffers output;
        const bool first = !context->valid;
        const SECURITY_STATUS status = InitializeSecurityContextW(
            &credentials->handle, first ? nullptr : &context->handle, target.data(), flags, 0, 0,
            first ? nullptr : &inDesc, 0, &context->handle, output.Desc(), &attributes, nullptr);
        context->valid = context->valid || status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED ||
                         status == SEC_I_INCOMPLETE_CREDENTIALS ||
                         status == SEC_E_INCOMPLETE_MESSAGE;
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            needInput = true;
            continue;
        }
        if (!output.SendTo(socket, RemainingMs(deadline))) {
            HandshakeFailed(outcome, server, options, status, true);
            return outcome;
        }
        if (status == SEC_I_INCOMPLETE_CREDENTIALS && (flags & ISC_REQ_USE_SUPPLIED_CREDS) == 0) {
            // The server asks for a certificate that this client has none of: go on without,
            // the same input again.
            facts.certificateRequested = true;
            flags |= ISC_REQ_USE_SUPPLIED_CREDS;
            continue;
        }
        if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
            HandshakeFailed(outcome, server, options, status, false);
            return outcome;
        }
        if (!first) {
            const std::size_t extra =
                inBuffers[1].BufferType == SECBUFFER_EXTRA ? inBuffers[1].cbBuffer : 0;
            input.erase(input.begin(),
                        input.end() - static_cast<long>(std::min(extra, input.size())));
        }
        if (status == SEC_E_OK) {
            break;
        }
        needInput = input.empty();
    }
    // The server asked for a client certificate: Windows said so when there was none to
    // give, or sent the one given; in TLS 1.2 the request travels in the clear.
    const CERT_CONTEXT* sent = nullptr;
    if (QueryContextAttributesW(&context->handle, SECPKG_ATTR_LOCAL_CERT_CONTEXT, &sent) ==
            SEC_E_OK &&
        sent != nullptr) {
        CertFreeCertificateContext(sent);
        facts.certificateRequested = true;
    }
    facts.certificateRequested = facts.certificateRequested || server.CertificateRequested();
    outcome.certificateAsked = facts.certificateRequested;

    const CERT_CONTEXT* peerRaw = nullptr;
    if (QueryContextAttributesW(&context->handle, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &peerRaw) !=
            SEC_E_OK ||
        peerRaw == nullptr) {
        outcome.text = detail::HandshakeText("the server sent no certificate");
        return outcome;
    }
    const CertificatePtr peer(peerRaw);
    outcome.fingerprint = Sha256Hex(peer->pbCertEncoded, peer->cbCertEncoded);

    // The version: Schannel's word, else the server's hello (Wine names no TLS 1.3).
    SecPkgContext_ConnectionInfo connection{};
    std::uint16_t version = server.Version();
    if (QueryContextAttributesW(&context->handle, SECPKG_ATTR_CONNECTION_INFO, &connection) ==
        SEC_E_OK) {
        if ((connection.dwProtocol & SP_PROT_TLS1_3_CLIENT) != 0) {
            version = kTls13;
        } else if ((connection.dwProtocol & SP_PROT_TLS1_2_CLIENT) != 0) {
            version = kTls12;
        } else if ((connection.dwProtocol & SP_PROT_TLS1_1_CLIENT) != 0) {
            version = 0x0302;
        } else if ((connection.dwProtocol & SP_PROT_TLS1_0_CLIENT) != 0) {
            version = 0x0301;
        } else if ((connection.dwProtocol & SP_PROT_SSL3_CLIENT) != 0) {
            version = 0x0300;
        }
    }
    if (version != kTls12 && version != kTls13) {
        outcome.text = detail::HandshakeText("the server agreed on " +
                                             (VersionName(version).empty()
                                                  ? std::string("an unknown TLS version")
                                                  : VersionName(version)) +
                                             ", and TLS 1.2 at least is needed");
        return outcome;
    }
    outcome.version = VersionName(version);
    facts.tls13 = version == kTls13;

    const Verdict verdict = JudgePeer(peer.get(), host, options, outcome.fingerprint);
    if (verdict.fault != Fault::None) {
        outcome.fault = verdict.fault;
        outcome.text = verdict.text;
        return outcome;
    }
    SecPkgContext_StreamSizes sizes{};
    if (const SECURITY_STATUS status =
            QueryContextAttributesW(&context->handle, SECPKG_ATTR_STREAM_SIZES, &sizes);
        status != SEC_E_OK) {
        outcome.text = detail::HandshakeText(StatusWords(status));
        return outcome;
    }
    client.Release();
    outcome.fault = Fault::None;
    outcome.session =
        std::make_unique<SchannelSession>(socket, std::move(credentials), std::move(context), sizes,
                                          std::move(input), options, facts);
    return outcome;
}

std::string LibraryName() {
    return "Schannel";
}

namespace detail {

std::optional<std::string> CheckWithLibrary(const Options& options) {
    if (!options.caFile.empty()) {
        const auto text = ReadWholeFile(options.caFile);
        if (!text || ReadCertificates(*text).empty()) {
            return "the CA file " + options.caFile + " holds no certificate (PEM)";
        }
    }
    if (options.certFile.empty()) {
        return std::nullopt;
    }
    const auto certText = ReadWholeFile(options.certFile);
    std::vector<CertificatePtr> certificates;
    if (certText) {
        certificates = ReadCertificates(*certText);
    }
    if (certificates.empty()) {
        return "the certificate file " + options.certFile + " holds no certificate (PEM)";
    }
    const auto keyText = ReadWholeFile(options.keyFile);
    RsaKey key;
    const KeyRead read = keyText ? ReadPrivateKey(*keyText, key) : KeyRead::Unreadable;
    if (read == KeyRead::NotRsa) {
        return "the key file " + options.keyFile +
               " holds a key that is not RSA (on Windows a client key must be RSA)";
    }
    if (read != KeyRead::Read) {
        return "the key file " + options.keyFile + " holds no private key (PEM, unencrypted)";
    }
    Bytes modulus, exponent;
    if (!CertificateRsaKey(certificates.front().get(), modulus, exponent)) {
        return "the certificate " + options.certFile +
               " holds a key that is not RSA (on Windows a client key must be RSA)";
    }
    if (modulus != key.modulus || exponent != key.exponent) {
        return "the key file " + options.keyFile + " does not match the certificate " +
               options.certFile;
    }
    return std::nullopt;
}

} // namespace detail

} // namespace tls
