// Certificates and keys for Schannel, from PEM files decoded by crypt32 (see tls_crypt32.h).
#include "tls_crypt32.h"

#include "utf8_file.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace tls::crypt32 {

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

void Wipe(Bytes& bytes) {
    // SecureZeroMemory is used because a compiler may drop a plain memset on memory that is not
    // read again. The size stays as it was.
    SecureZeroMemory(bytes.data(), bytes.size());
}

// One "-----BEGIN LABEL-----" block of a PEM file, its base64 decoded by crypt32.
struct PemBlock {
    std::string label;
    Bytes der;
    bool encrypted = false; // a traditional key with "Proc-Type: 4,ENCRYPTED"
};

// Collects the blocks in file order. A block whose base64 does not decode is left out and the
// search goes on behind it; a header or footer that is cut off ends the search with what was found
// so far.
std::vector<PemBlock> ReadPem(const std::string& text) {
    static const std::string kBegin = "-----BEGIN ";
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
        // The footer must repeat the label of the header, so the END line of another kind of block
        // does not close this one.
        const std::string end = "-----END " + block.label + "-----";
        const std::size_t endAt = text.find(end, labelEnd);
        if (endAt == std::string::npos) {
            break;
        }
        const std::string whole = text.substr(at, endAt + end.size() - at);
        // Moves past the block before decoding it, so the continue below cannot find the same
        // block again.
        at = endAt + end.size();
        block.encrypted = whole.find("Proc-Type:") != std::string::npos;
        const auto length = static_cast<DWORD>(whole.size());
        DWORD size = 0;
        // Called twice: without a buffer it reports the size needed, then it fills the buffer and
        // sets size to the bytes written.
        if (!CryptStringToBinaryA(whole.data(), length, CRYPT_STRING_BASE64HEADER, nullptr, &size,
                                  nullptr, nullptr)) {
            continue;
        }
        block.der.resize(size);
        if (CryptStringToBinaryA(whole.data(), length, CRYPT_STRING_BASE64HEADER, block.der.data(),
                                 &size, nullptr, nullptr)) {
            block.der.resize(size);
            blocks.push_back(std::move(block));
        }
    }
    return blocks;
}

// What crypt32 decodes DER to, laid out as `type` says; empty when it does not decode.
Bytes Decode(LPCSTR type, const BYTE* der, DWORD size) {
    DWORD needed = 0;
    if (!CryptDecodeObjectEx(kEncoding, type, der, size, 0, nullptr, nullptr, &needed)) {
        return {};
    }
    Bytes decoded(needed);
    if (!CryptDecodeObjectEx(kEncoding, type, der, size, 0, nullptr, decoded.data(), &needed)) {
        return {};
    }
    // The first call may ask for more room than the result takes. Pointers in the decoded
    // structure lead into this buffer; making it smaller does not move it, so they stay valid.
    decoded.resize(needed);
    return decoded;
}

Bytes Decode(LPCSTR type, const CRYPT_DER_BLOB& der) {
    return Decode(type, der.pbData, der.cbData);
}

Bytes Decode(LPCSTR type, const Bytes& der) {
    return Decode(type, der.data(), static_cast<DWORD>(der.size()));
}

// A decoded structure (its pointers lead into the same bytes).
template <typename T> const T& As(const Bytes& decoded) {
    // The caller must have ruled out an empty buffer, and must keep the buffer as long as it uses
    // the reference.
    return *reinterpret_cast<const T*>(decoded.data());
}

// NotRsa is kept apart from Unreadable so that CheckWithLibrary can tell the user which of the two
// is wrong with the key file.
enum class KeyRead { Read, NotRsa, Unreadable };

// PKCS#8 PrivateKeyInfo, taken apart as the sequence it is (version, algorithm, key): the
// Wine of the tests has no decoder of PKCS_PRIVATE_KEY_INFO. The RSA key within it as
// CryptoAPI's PRIVATEKEYBLOB.
KeyRead ReadPrivateKeyInfo(const Bytes& der, Bytes& blob) {
    Bytes info = Decode(X509_SEQUENCE_OF_ANY, der);
    // Fewer than three parts cannot be a PrivateKeyInfo. More are accepted, since optional
    // attributes may follow the key.
    if (info.empty() || As<CRYPT_SEQUENCE_OF_ANY>(info).cValue < 3) {
        Wipe(info);
        return KeyRead::Unreadable;
    }
    // The parts point into info, which must therefore be neither wiped nor freed until the key has
    // been decoded.
    const CRYPT_DER_BLOB* parts = As<CRYPT_SEQUENCE_OF_ANY>(info).rgValue;
    // The algorithm is a sequence of its own, with the object identifier first and its parameters
    // after it.
    const Bytes algorithm = Decode(X509_SEQUENCE_OF_ANY, parts[1]);
    const Bytes oid =
        algorithm.empty() || As<CRYPT_SEQUENCE_OF_ANY>(algorithm).cValue == 0
            ? Bytes()
            : Decode(X509_OBJECT_IDENTIFIER, As<CRYPT_SEQUENCE_OF_ANY>(algorithm).rgValue[0]);
    // The octet string wraps a PKCS#1 key, the same DER that an "RSA PRIVATE KEY" block holds
    // directly. The last step is thus the same for both formats.
    Bytes key = Decode(X509_OCTET_STRING, parts[2]);
    KeyRead read = KeyRead::Unreadable;
    // An object identifier decodes to a pointer to its dotted text, hence LPSTR. Another algorithm
    // is reported as NotRsa even when the key itself does not decode.
    if (!oid.empty() && std::strcmp(As<LPSTR>(oid), szOID_RSA_RSA) != 0) {
        read = KeyRead::NotRsa;
    } else if (!oid.empty() && !key.empty()) {
        blob = Decode(PKCS_RSA_PRIVATE_KEY, As<CRYPT_DATA_BLOB>(key));
        read = blob.empty() ? KeyRead::Unreadable : KeyRead::Read;
    }
    // Both buffers held the private key in the clear. The blob now holds it too, and wiping that
    // is left to the caller.
    Wipe(info);
    Wipe(key);
    return read;
}

// The first private key of a PEM file, PKCS#1 ("RSA PRIVATE KEY") or PKCS#8 ("PRIVATE
// KEY"), as CryptoAPI's PRIVATEKEYBLOB.
KeyRead ReadPrivateKey(const std::string& text, Bytes& blob) {
    std::vector<PemBlock> blocks = ReadPem(text);
    KeyRead read = KeyRead::Unreadable;
    // The first block that counts as a private key decides the result, good or bad, and ends the
    // loop. Certificates, encrypted keys and unknown labels are passed over, so a file with
    // nothing but an encrypted key ends as Unreadable.
    for (const PemBlock& block : blocks) {
        if (block.label == "RSA PRIVATE KEY" && !block.encrypted) {
            blob = Decode(PKCS_RSA_PRIVATE_KEY, block.der);
            read = blob.empty() ? KeyRead::Unreadable : KeyRead::Read;
        } else if (block.label == "PRIVATE KEY") {
            read = ReadPrivateKeyInfo(block.der, blob);
        } else if (block.label == "EC PRIVATE KEY" || block.label == "DSA PRIVATE KEY") {
            read = KeyRead::NotRsa;
        } else {
            continue;
        }
        break;
    }
    // Wipes each block, not just the one used, since a file may hold several keys.
    for (PemBlock& block : blocks) {
        Wipe(block.der);
    }
    return read;
}

bool IsCertificate(const PemBlock& block) {
    return block.label == "CERTIFICATE" || block.label == "TRUSTED CERTIFICATE";
}

// The first certificate of a PEM file that crypt32 parses; null when there is none.
CertificatePtr FirstCertificate(const std::string& text) {
    // The order in the file matters: when a file holds a chain, the client's own certificate must
    // stand before those of its issuers.
    for (const PemBlock& block : ReadPem(text)) {
        // A block of another kind gives null just as one that fails to parse does, so the single
        // test below skips both.
        CertificatePtr certificate(IsCertificate(block) ? CertCreateCertificateContext(
                                                              X509_ASN_ENCODING, block.der.data(),
                                                              static_cast<DWORD>(block.der.size()))
                                                        : nullptr);
        if (certificate) {
            return certificate;
        }
    }
    return nullptr;
}

// Whether the certificate's public key is the one of a PRIVATEKEYBLOB; nullopt when the
// certificate's key is not RSA.
std::optional<bool> HoldsPublicKeyOf(const CERT_CONTEXT* certificate, const Bytes& privateBlob) {
    const CERT_PUBLIC_KEY_INFO& info = certificate->pCertInfo->SubjectPublicKeyInfo;
    if (info.Algorithm.pszObjId == nullptr ||
        std::strcmp(info.Algorithm.pszObjId, szOID_RSA_RSA) != 0) {
        return std::nullopt;
    }
    // Turns the certificate's public key into the layout that the private blob also begins with: a
    // BLOBHEADER, an RSAPUBKEY, then the modulus. The two can then be compared field by field.
    const Bytes publicBlob =
        Decode(RSA_CSP_PUBLICKEYBLOB, info.PublicKey.pbData, info.PublicKey.cbData);
    // 8 bytes of BLOBHEADER and 12 of RSAPUBKEY make 20. A 2048-bit key has a modulus of 256
    // bytes, so each blob needs at least 276.
    constexpr std::size_t kHead = sizeof(BLOBHEADER) + sizeof(RSAPUBKEY);
    if (publicBlob.size() < kHead || privateBlob.size() < kHead) {
        return false;
    }
    const auto& mine = *reinterpret_cast<const RSAPUBKEY*>(publicBlob.data() + sizeof(BLOBHEADER));
    const auto& key = *reinterpret_cast<const RSAPUBKEY*>(privateBlob.data() + sizeof(BLOBHEADER));
    const std::size_t modulus = mine.bitlen / 8;
    // An RSA pair shares its modulus and public exponent, so comparing these is enough and no
    // signature is needed. The lengths are tested before memcmp, which would otherwise read past a
    // short blob.
    return mine.bitlen == key.bitlen && mine.pubexp == key.pubexp &&
           publicBlob.size() >= kHead + modulus && privateBlob.size() >= kHead + modulus &&
           std::memcmp(publicBlob.data() + kHead, privateBlob.data() + kHead, modulus) == 0;
}

} // namespace

std::string StatusCode(SECURITY_STATUS status) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
    return code;
}

// An empty file gives an empty string; nullopt is kept for a file that cannot be opened or fails
// while being read.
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
    // fread returns 0 both at the end and on an error, and only ferror tells them apart. It has to
    // be asked before fclose ends the stream.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        return std::nullopt;
    }
    return text;
}

// Every certificate of a PEM file that crypt32 parses, in a store of their own; null when
// there is none.
StorePtr CertificateStore(const std::string& text) {
    StorePtr store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    bool any = false;
    for (const PemBlock& block : ReadPem(text)) {
        // CERT_STORE_ADD_USE_EXISTING makes a certificate that appears twice in the file succeed
        // instead of failing as a duplicate.
        if (store && IsCertificate(block) &&
            CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, block.der.data(),
                                             static_cast<DWORD>(block.der.size()),
                                             CERT_STORE_ADD_USE_EXISTING, nullptr)) {
            any = true;
        }
    }
    return any ? std::move(store) : nullptr;
}

// The names a certificate gives its host: DNS and IP alternative names, the common name.
detail::HostNames NamesOf(const CERT_CONTEXT* certificate) {
    detail::HostNames names;
    const CERT_INFO& info = *certificate->pCertInfo;
    const CERT_EXTENSION* extension =
        CertFindExtension(szOID_SUBJECT_ALT_NAME2, info.cExtension, info.rgExtension);
    const Bytes decoded = extension ? Decode(X509_ALTERNATE_NAME, extension->Value) : Bytes();
    // The test for empty stands in the loop condition because it must come before As reads the
    // buffer. A certificate without alternative names, or with ones that do not decode, simply
    // runs no turn.
    for (DWORD i = 0; !decoded.empty() && i < As<CERT_ALT_NAME_INFO>(decoded).cAltEntry; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = As<CERT_ALT_NAME_INFO>(decoded).rgAltEntry[i];
        if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME) {
            names.dns.push_back(Utf8FromWide(entry.pwszDNSName));
        } else if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS) {
            // Copies the raw address, 4 bytes for IPv4 and 16 for IPv6, which is the form
            // HostMatches compares with.
            names.ips.emplace_back(entry.IPAddress.pbData,
                                   entry.IPAddress.pbData + entry.IPAddress.cbData);
        }
    }
    char commonNameOid[] = szOID_COMMON_NAME;
    wchar_t commonName[256];
    // The count returned includes the terminating null, so 1 means that there is no common name,
    // and commonName then stays unset.
    if (CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0, commonNameOid, commonName,
                           sizeof commonName / sizeof commonName[0]) > 1) {
        names.commonName = Utf8FromWide(commonName);
    }
    return names;
}

// Returns an empty string on success and the fault otherwise. It only reads the files into
// certificate_ and key_; the key is put where Schannel can use it by StoreNext, which must come
// after this.
std::string ClientCertificate::Load(const Options& options) {
    const auto certText = ReadWholeFile(options.certFile);
    const auto keyText = ReadWholeFile(options.keyFile);
    if (!certText || !keyText) {
        return "the client certificate " + options.certFile + " or its key " + options.keyFile +
               " cannot be read";
    }
    certificate_ = FirstCertificate(*certText);
    if (!certificate_ || ReadPrivateKey(*keyText, key_) != KeyRead::Read) {
        // Lets the certificate go when its key is unusable, so that one is not kept without the
        // other.
        certificate_.reset();
        return "the client certificate " + options.certFile + " or its key " + options.keyFile +
               " cannot be used";
    }
    static std::atomic<unsigned> counter{0};
    // The key is stored under this name, so it must differ from that of any other key in use. The
    // process id separates programs running at once, and the counter separates two loads within
    // the same clock tick.
    name_ = L"Trevik4 TLS client " + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++counter);
    return "";
}

// Tries CNG first and CryptoAPI second. place_ moves on before each attempt, so a call after a
// success drops that key and tries the next place, which lets a caller repeat a failed handshake
// with the other one. When an attempt fails and none is left, it returns false with the fault of
// the last.
bool ClientCertificate::StoreNext(std::string& fault) {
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

// With the certificate already let go, ReleaseKey skips its properties and removes just the stored
// key.
void ClientCertificate::Release() {
    certificate_.reset();
    ReleaseKey();
    Wipe(key_);
}

// The key is stored by name instead of being held in memory, because Schannel does its handshakes
// in the LSA process, which cannot use a handle of this one.
std::string ClientCertificate::StoreWithCng() {
    if (NCryptOpenStorageProvider(&cngProvider_, MS_KEY_STORAGE_PROVIDER, 0) != ERROR_SUCCESS) {
        cngProvider_ = 0;
        return "no CNG key storage";
    }
    // The length is in bytes and counts the terminating null: a name of 10 characters gives 11 * 2
    // = 22.
    NCryptBuffer name{static_cast<ULONG>((name_.size() + 1) * sizeof(wchar_t)),
                      NCRYPTBUFFER_PKCS_KEY_NAME, name_.data()};
    NCryptBufferDesc parameters{NCRYPTBUFFER_VERSION, 1, &name};
    // LEGACY_RSAPRIVATE_BLOB is CNG's name for CryptoAPI's PRIVATEKEYBLOB, so the same key_ serves
    // both places. The silent flag keeps Windows from opening a dialog.
    const SECURITY_STATUS imported = NCryptImportKey(
        cngProvider_, 0, LEGACY_RSAPRIVATE_BLOB, &parameters, &cngKey_, key_.data(),
        static_cast<DWORD>(key_.size()), NCRYPT_OVERWRITE_KEY_FLAG | NCRYPT_SILENT_FLAG);
    if (imported != ERROR_SUCCESS) {
        // Zero marks a handle as not held, which is what ReleaseKey goes by.
        cngKey_ = 0;
        return "CNG cannot take the key (" + StatusCode(imported) + ")";
    }
    // Provider type 0 tells Windows that the named provider is a CNG one; the key spec has no use
    // there.
    return Join(MS_KEY_STORAGE_PROVIDER, 0, 0);
}

std::string ClientCertificate::StoreWithCryptoApi() {
    // CRYPT_NEWKEYSET creates the container and fails if the name is already taken, so an existing
    // key is never replaced here.
    if (!CryptAcquireContextW(&capiProvider_, name_.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                              CRYPT_NEWKEYSET | CRYPT_SILENT)) {
        const DWORD error = GetLastError();
        capiProvider_ = 0;
        return "the key cannot be stored for the handshake (CryptoAPI error " +
               std::to_string(error) + ")";
    }
    // Set before the import, because the container exists from here on and must be deleted even
    // when the import fails.
    capiStored_ = true;
    const bool imported = CryptImportKey(capiProvider_, key_.data(),
                                         static_cast<DWORD>(key_.size()), 0, 0, &capiKey_);
    if (!imported) {
        capiKey_ = 0;
        return "CryptoAPI cannot take the key (error " + std::to_string(GetLastError()) + ")";
    }
    return Join(MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, AT_KEYEXCHANGE);
}

// Notes on the certificate where its key is kept: the provider and the container name. The key
// itself is not attached; Windows looks it up from this note when it has to sign.
std::string ClientCertificate::Join(const wchar_t* provider, DWORD type, DWORD keySpec) {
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

// Undoes whatever an attempt got done, complete or not. Each handle is set to zero once it is
// freed, so a second call finds nothing left to free.
void ClientCertificate::ReleaseKey() {
    if (certificate_) {
        // What an attempt cached on the certificate goes before the key.
        (void)CertSetCertificateContextProperty(certificate_.get(), CERT_KEY_CONTEXT_PROP_ID, 0,
                                                nullptr);
        (void)CertSetCertificateContextProperty(certificate_.get(), CERT_KEY_PROV_INFO_PROP_ID, 0,
                                                nullptr);
    }
    // Deletes the stored key and does not merely close it; otherwise it would outlast the program
    // in the user's key storage.
    if (cngKey_ != 0) {
        (void)NCryptDeleteKey(cngKey_, 0); // frees the handle too
        cngKey_ = 0;
    }
    if (cngProvider_ != 0) {
        NCryptFreeObject(cngProvider_);
        cngProvider_ = 0;
    }
    // The key handle belongs to the provider context and has to be destroyed before that context
    // is released.
    if (capiKey_ != 0) {
        CryptDestroyKey(capiKey_);
        capiKey_ = 0;
    }
    if (capiProvider_ != 0) {
        CryptReleaseContext(capiProvider_, 0);
        capiProvider_ = 0;
    }
    if (capiStored_) {
        // Deleting a container goes through the call that otherwise opens one. It gives back no
        // usable handle, so gone needs no release.
        HCRYPTPROV gone = 0;
        (void)CryptAcquireContextW(&gone, name_.c_str(), MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                                   CRYPT_DELETEKEYSET | CRYPT_SILENT);
        capiStored_ = false;
    }
}

} // namespace tls::crypt32

namespace tls::detail {

// Reads the files with the same functions that Load uses, so a file that cannot be used is
// reported before a connection is tried. The contents are dropped again afterwards.
std::optional<std::string> CheckWithLibrary(const Options& options) {
    using namespace crypt32;
    if (!options.caFile.empty()) {
        const auto text = ReadWholeFile(options.caFile);
        if (!text || !CertificateStore(*text)) {
            return "the CA file " + options.caFile + " holds no certificate (PEM)";
        }
    }
    // CheckOptions has made sure that certificate and key come together, so without a certificate
    // there is no key to look at either.
    if (options.certFile.empty()) {
        return std::nullopt;
    }
    const auto certText = ReadWholeFile(options.certFile);
    const CertificatePtr certificate = certText ? FirstCertificate(*certText) : nullptr;
    if (!certificate) {
        return "the certificate file " + options.certFile + " holds no certificate (PEM)";
    }
    const auto keyText = ReadWholeFile(options.keyFile);
    Bytes key;
    const KeyRead read = keyText ? ReadPrivateKey(*keyText, key) : KeyRead::Unreadable;
    // Three outcomes: true for a pair, false for a mismatch, nullopt when the certificate's key is
    // not RSA. The false given for an unread key is never reported as a mismatch, because the
    // tests of read come first.
    const std::optional<bool> matches =
        read == KeyRead::Read ? HoldsPublicKeyOf(certificate.get(), key) : false;
    // Wiped here, ahead of the returns below, so that none of them leaves the key behind in this
    // buffer.
    Wipe(key);
    if (read == KeyRead::NotRsa) {
        return "the key file " + options.keyFile +
               " holds a key that is not RSA (on Windows a client key must be RSA)";
    }
    if (read != KeyRead::Read) {
        return "the key file " + options.keyFile + " holds no private key (PEM, unencrypted)";
    }
    // Tests whether there is an answer at all; the answer itself is tested after it.
    if (!matches) {
        return "the certificate " + options.certFile +
               " holds a key that is not RSA (on Windows a client key must be RSA)";
    }
    if (!*matches) {
        return "the key file " + options.keyFile + " does not match the certificate " +
               options.certFile;
    }
    return std::nullopt;
}

} // namespace tls::detail
