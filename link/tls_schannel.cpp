// TLS through Schannel (Windows): SSPI for the handshake and the records, crypt32 for the
// certificates, so that no DLL comes with the program. As with OpenSSL, the server's
// certificate is judged after the handshake (manual validation), before any byte of the
// bus: the pin, then the chain and the host name. A client key is read from its PEM file
// into a key store under a name of its own (CNG; CryptoAPI where Schannel takes no other,
// as Wine's) for the handshake, and deleted right after it.
//
// Schannel does not name a server's alert, and Wine's does not tell a certificate request:
// both are read from the server's records in the clear (tls_records.h). A server's refusal of
// the client is its alert, or a connection that ends before anything else came (ser2net
// judges a client certificate after the handshake). PEM, DER and keys are decoded by crypt32;
// the rules of the judgement and the words are tls_common.cpp's.
#include "tls_layer.h"

#include "tls_crypt32.h"
#include "tls_library.h"
#include "tls_records.h"
#include "utf8_file.h"

// After wincrypt.h (tls_crypt32.h): Schannel's and SSPI's headers need its types.
// clang-format off
#include <subauth.h>
#define SCHANNEL_USE_BLACKLISTS // SCH_CREDENTIALS, which TLS 1.3 needs
#include <schannel.h>
#define SECURITY_WIN32
#include <security.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

namespace tls {

namespace {

using Clock = std::chrono::steady_clock;
using crypt32::Bytes;
using crypt32::CertificatePtr;
using crypt32::CertificateStore;
using crypt32::ClientCertificate;
using crypt32::NamesOf;
using crypt32::ReadWholeFile;
using crypt32::StatusCode;
using crypt32::StorePtr;
using records::kTls12;
using records::kTls13;

// Turns the one fixed deadline of a handshake into the timeout of its next wait or send. Rounding
// is toward zero, so 0.9 ms left gives 0.
unsigned RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A deadline 250 ms past gives -250, which the cast alone would turn into a wait of some 4.29
    // billion ms; it becomes 0 instead.
    return left > 0 ? static_cast<unsigned>(left) : 0;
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
    // The code follows the words in the default case too, so a status without words of its own can
    // still be told from others.
    return words + " (" + StatusCode(status) + ")";
}

// Hashes through CNG in one pass and gives lowercase or uppercase hex as HexOf writes it. A
// failure at any step gives an empty string, which callers must not take for a fingerprint.
std::string Sha256Hex(const std::uint8_t* bytes, std::size_t count) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(
            BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
        return "";
    }
    // 32 bytes is SHA-256's digest size; BCryptFinishHash takes no other length for it.
    std::uint8_t digest[32];
    BCRYPT_HASH_HANDLE hash = nullptr;
    // The steps are chained with &&, so a failed one skips those after it. When BCryptCreateHash
    // fails, hash is still null and the cleanup leaves it alone.
    const bool done =
        BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0)) &&
        BCRYPT_SUCCESS(
            BCryptHashData(hash, const_cast<PUCHAR>(bytes), static_cast<ULONG>(count), 0)) &&
        BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof digest, 0));
    if (hash != nullptr) {
        BCryptDestroyHash(hash);
    }
    // Closed after the hash object that was made from it, and on the failing path as well.
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return done ? detail::HexOf(digest, sizeof digest) : "";
}

// --- Handles ----------------------------------------------------------------------------------

class Credentials {
public:
    // Not copyable, since two owners of one handle would free it twice; ownership moves by
    // unique_ptr instead, from Handshake to the session.
    Credentials() = default;
    Credentials(const Credentials&) = delete;
    Credentials& operator=(const Credentials&) = delete;
    ~Credentials() {
        // A zeroed handle was never acquired and must not be freed; valid tells the two apart.
        if (valid) {
            FreeCredentialsHandle(&handle);
        }
    }
    CredHandle handle{};
    // Set by AcquireCredentials once a form of credentials is accepted, and not before.
    bool valid = false;
};

// Owns the context that InitializeSecurityContext creates in Handshake and that the session later
// encrypts and decrypts with. Like Credentials, it has one owner and frees only what was really
// made.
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
    // Set in Handshake's loop once a call has left a context in handle.
    bool valid = false;
};

// Schannel's own buffers of one call's output, freed with it.
class OutputBuffers {
public:
    // Both buffers start null and empty: ISC_REQ_ALLOCATE_MEMORY makes Schannel allocate what it
    // needs and fill in the pointers. desc_ points into this very object, so a copy would describe
    // the buffers of another one; hence no copying.
    OutputBuffers() {
        buffers_[0] = {0, SECBUFFER_TOKEN, nullptr};
        buffers_[1] = {0, SECBUFFER_ALERT, nullptr};
        desc_ = {SECBUFFER_VERSION, 2, buffers_};
    }
    OutputBuffers(const OutputBuffers&) = delete;
    OutputBuffers& operator=(const OutputBuffers&) = delete;
    ~OutputBuffers() {
        // Memory allocated by SSPI must go back through FreeContextBuffer, not delete. Being in
        // the destructor, this also covers the early returns and the continues of the loops that
        // make one of these per call.
        for (SecBuffer& buffer : buffers_) {
            if (buffer.pvBuffer != nullptr) {
                FreeContextBuffer(buffer.pvBuffer);
            }
        }
    }
    SecBufferDesc* Desc() { return &desc_; }
    // Sends the token and the alert that the call produced.
    bool SendTo(net::Socket socket, unsigned timeoutMs) {
        // True when there was nothing to send, which is a normal result of a call that only took
        // input.
        bool sent = true;
        for (SecBuffer& buffer : buffers_) {
            if (buffer.pvBuffer != nullptr && buffer.cbBuffer > 0) {
                // SendAll stands left of &&, so the alert is still tried after the token failed,
                // while one failure is enough to make the result false. The timeout applies to
                // each buffer, not to both together.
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

// Used in two ways: as the protocols to disable, and as the mask that checks what the acquired
// credentials really allow.
constexpr DWORD kBelowTls12 =
    SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;

// Credentials for TLS 1.2 and 1.3, never less: SCH_CREDENTIALS where the system has it
// (Windows' TLS 1.3 needs it), else SCHANNEL_CRED (older Windows, Wine). A form whose
// credentials would still allow less than TLS 1.2 is let go for the next one: Wine 8 takes
// SCH_CREDENTIALS but not its disabled protocols.
SECURITY_STATUS AcquireCredentials(const CERT_CONTEXT* certificate, Credentials& credentials) {
    // Both credential forms want an array of certificates. Without a certificate, count is 0 and
    // the null entry is not to be read.
    PCCERT_CONTEXT certificates[1] = {certificate};
    const DWORD count = certificate != nullptr ? 1 : 0;
    // Manual validation leaves the judgement to JudgePeer, the name check included. No default
    // credentials means that Schannel does not pick a client certificate out of the user's store
    // by itself.
    const DWORD flags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS |
                        SCH_CRED_NO_SERVERNAME_CHECK | SCH_USE_STRONG_CRYPTO;
    TLS_PARAMETERS parameters{};
    // This form lists what is forbidden, where SCHANNEL_CRED below lists what is enabled; what is
    // newer than TLS 1.2 stays open here.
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
    // Copied after the other fields are filled, so the two differ only in protocols. It is for
    // systems that refuse the TLS 1.3 bit altogether.
    SCHANNEL_CRED tls12Only = withTls13;
    tls12Only.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    SECURITY_STATUS status = SEC_E_UNSUPPORTED_FUNCTION;
    // From the newest form to the oldest; the first that is accepted and allows nothing below TLS
    // 1.2 wins. When none does, the caller gets the status of the last one tried.
    for (void* form : {static_cast<void*>(&modern), static_cast<void*>(&withTls13),
                       static_cast<void*>(&tls12Only)}) {
        TimeStamp expiry{};
        status = AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W),
                                           SECPKG_CRED_OUTBOUND, nullptr, form, nullptr, nullptr,
                                           &credentials.handle, &expiry);
        if (status != SEC_E_OK) {
            continue;
        }
        // A system that cannot answer this query keeps its credentials: only a clear answer with
        // an old protocol in it rejects the form. Handshake checks the agreed version again at its
        // end.
        SecPkgCred_SupportedProtocols allowed{};
        if (QueryCredentialsAttributesW(&credentials.handle, SECPKG_ATTR_SUPPORTED_PROTOCOLS,
                                        &allowed) == SEC_E_OK &&
            (allowed.grbitProtocol & kBelowTls12) != 0) {
            // Freed by hand, since valid is still false and the destructor would skip it; the next
            // form then writes into the same handle.
            FreeCredentialsHandle(&credentials.handle);
            // AcquireCredentialsHandleW had said SEC_E_OK, so without a status of its own here,
            // running out of forms would look like success.
            status = SEC_E_ALGORITHM_MISMATCH;
            continue;
        }
        credentials.valid = true;
        break;
    }
    return status;
}

// --- The server's certificate judged -------------------------------------------------------

bool SameCertificate(const CERT_CONTEXT* a, const CERT_CONTEXT* b) {
    // Compares the whole encoding, not the subject or key. The lengths come first, so memcmp never
    // reads past the shorter one.
    return a->cbCertEncoded == b->cbCertEncoded &&
           std::memcmp(a->pbCertEncoded, b->pbCertEncoded, a->cbCertEncoded) == 0;
}

// Whether the very same certificate is in the store. A null store holds nothing, so the answer is
// false.
bool InStore(HCERTSTORE store, const CERT_CONTEXT* certificate) {
    if (store == nullptr) {
        return false;
    }
    // Each call frees the context passed in as the previous one. A loop that runs to its end has
    // therefore nothing left to free.
    for (const CERT_CONTEXT* each = CertEnumCertificatesInStore(store, nullptr); each != nullptr;
         each = CertEnumCertificatesInStore(store, each)) {
        if (SameCertificate(each, certificate)) {
            // Leaving early breaks that chain of frees, so the current context is released here.
            CertFreeCertificateContext(each);
            return true;
        }
    }
    return false;
}

using Chain = detail::PeerFacts::Chain;

// A verdict on the certificate itself. The last field stays empty: ChainOf fills it when the check
// could not be made at all, as with a CA file that does not load.
Chain Distrusted(detail::Distrust why, std::string words = "") {
    return {false, why, std::move(words), ""};
}

// Why a chain fails beyond its trust: validity, use, signatures.
Chain ChainFault(const CERT_SIMPLE_CHAIN& chain, DWORD errors) {
    // Several bits can be set at once, but one reason is told: the dates first, then the use, the
    // signatures and the revocation. An expired certificate with a wrong usage is reported as
    // expired.
    if ((errors & CERT_TRUST_IS_NOT_TIME_VALID) != 0) {
        // The chain's status merges those of its elements, so the elements are searched, from the
        // server's certificate upwards, for the first one with wrong dates.
        for (DWORD i = 0; i < chain.cElement; ++i) {
            const CERT_CHAIN_ELEMENT& element = *chain.rgpElement[i];
            if ((element.TrustStatus.dwErrorStatus & CERT_TRUST_IS_NOT_TIME_VALID) != 0) {
                // With null for the time, the comparison is with now: -1 before the validity
                // begins, 1 after it ended. A certificate valid from tomorrow gives -1, so
                // NotYetValid.
                return Distrusted(CertVerifyTimeValidity(nullptr, element.pCertContext->pCertInfo) <
                                          0
                                      ? detail::Distrust::NotYetValid
                                      : detail::Distrust::Expired);
            }
        }
        // Reached when the chain as a whole has the flag but no single element does.
        return Distrusted(detail::Distrust::Expired);
    }
    if ((errors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) != 0) {
        return Distrusted(detail::Distrust::Other,
                          "it is not meant for a TLS server (its key usage)");
    }
    if ((errors & CERT_TRUST_IS_NOT_SIGNATURE_VALID) != 0) {
        return Distrusted(detail::Distrust::Other, "a signature of its chain does not verify");
    }
    if ((errors & CERT_TRUST_IS_REVOKED) != 0) {
        return Distrusted(detail::Distrust::Other, "it has been revoked");
    }
    // "0x", eight digits and the final zero take 11 of the 16 bytes; errors of 0x400 is written as
    // 0x00000400.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(errors));
    return Distrusted(detail::Distrust::Other,
                      std::string("its chain does not verify (Windows trust status ") + code + ")");
}

// The chain to the CA file's certificates (a chain whose root is one of them), or to the
// system's roots when no CA file is given.
Chain ChainOf(const CERT_CONTEXT* peer, const Options& options) {
    // Stays null without a CA file. Further down, that null is what chooses between the system's
    // roots and the file's.
    StorePtr authorities;
    if (!options.caFile.empty()) {
        // A file that cannot be read and one that yields no store both leave authorities null, and
        // both end in the same text.
        if (const auto text = ReadWholeFile(options.caFile)) {
            authorities = CertificateStore(*text);
        }
        if (!authorities) {
            // trusted is true here although no chain was looked at; the text in the last field
            // says that the check itself failed. Whoever reads a Chain has to look at that field
            // as well.
            return {true, detail::Distrust::Other, "",
                    "the CA file " + options.caFile + " cannot be loaded"};
        }
    }
    // The server's own chain and the CA file's certificates, for the chain's building.
    StorePtr extra(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
    if (!extra) {
        return {true, detail::Distrust::Other, "", "no certificate store can be opened"};
    }
    // The store behind the peer's context holds what the server sent along with its certificate,
    // such as intermediates. If adding it fails, there is less to build with, and a gap shows as a
    // partial chain.
    if (peer->hCertStore != nullptr) {
        (void)CertAddStoreToCollection(extra.get(), peer->hCertStore, 0, 0);
    }
    if (authorities) {
        (void)CertAddStoreToCollection(extra.get(), authorities.get(), 0, 0);
    }
    // An array of its own because the usage list takes pointers to writable characters, which a
    // string literal is not.
    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    char* usages[] = {serverAuth};
    CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    // The chain must be good for server authentication; otherwise the status carries the usage bit
    // that ChainFault puts into words.
    parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    parameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    // With a CA file nothing is fetched from the network; the system's roots may need it.
    const DWORD flags = authorities ? CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL : 0;
    const CERT_CHAIN_CONTEXT* chain = nullptr;
    // A true result only means that a chain context was built, not that it is trusted: trust is
    // read from its status bits below.
    if (!CertGetCertificateChain(nullptr, peer, nullptr, extra.get(), &parameters, flags, nullptr,
                                 &chain) ||
        chain == nullptr || chain->cChain == 0) {
        if (chain != nullptr) {
            CertFreeCertificateChain(chain);
        }
        return Distrusted(detail::Distrust::Other, "its chain cannot be built (error " +
                                                       std::to_string(GetLastError()) + ")");
    }
    // Elements run from the server's certificate at index 0 to the top one found. That top one is
    // a real root only if the chain is not partial, which is tested before root is used.
    const CERT_SIMPLE_CHAIN& simple = *chain->rgpChain[0];
    const CERT_CONTEXT* root = simple.rgpElement[simple.cElement - 1]->pCertContext;
    const bool rootIsSelfSigned =
        (simple.rgpElement[simple.cElement - 1]->TrustStatus.dwInfoStatus &
         CERT_TRUST_IS_SELF_SIGNED) != 0;
    // The flags ask for no revocation check, so "unknown" and "offline" say nothing against the
    // chain and are masked out, as are validity periods that do not nest. What stays in errors
    // counts.
    DWORD errors = chain->TrustStatus.dwErrorStatus &
                   ~DWORD{CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION |
                          CERT_TRUST_IS_NOT_TIME_NESTED};
    // The branches below only write a verdict when trust is missing. A Chain left as it is counts
    // as trusted, which the later test of verdict.trusted relies on.
    Chain verdict;
    if ((errors & CERT_TRUST_IS_PARTIAL_CHAIN) != 0) {
        verdict = Distrusted(detail::Distrust::UnknownIssuer);
    } else if (authorities) {
        // The system's trust does not count: the root must be one of the file's.
        if (!InStore(authorities.get(), root)) {
            // SelfSigned needs a self-signed root that the server itself sent, for instance a lone
            // self-signed certificate. A chain ending at a root that Windows knows, but the server
            // did not send and the file lacks, is UnknownIssuer.
            verdict = Distrusted(rootIsSelfSigned && InStore(peer->hCertStore, root)
                                     ? detail::Distrust::SelfSigned
                                     : detail::Distrust::UnknownIssuer);
        }
        // A private CA is normally no root of the system, so Windows sets this bit even for a
        // chain that ends in the file's certificate. Left in, it would reach ChainFault as an
        // unexplained trust status.
        errors &= ~DWORD{CERT_TRUST_IS_UNTRUSTED_ROOT};
    } else if ((errors & CERT_TRUST_IS_UNTRUSTED_ROOT) != 0) {
        verdict = Distrusted(detail::Distrust::SelfSigned);
    }
    // Missing trust outranks the other faults: an expired certificate from an unknown issuer is
    // reported for its issuer. A trusted root still does not excuse bad dates, use or signatures.
    if (verdict.trusted && errors != 0) {
        verdict = ChainFault(simple, errors);
    }
    // simple and root point into this context, so it is freed only after their last use.
    CertFreeCertificateChain(chain);
    return verdict;
}

// The server's certificate as crypt32 sees it; its host names matched by the shared rule.
class SchannelPeer final : public detail::PeerFacts {
public:
    // Keeps a pointer to the certificate and a reference to the options, so both must outlive it.
    // The names are read once here, and HostMatches can then be asked for without decoding again.
    SchannelPeer(const CERT_CONTEXT* certificate, const Options& options)
        : certificate_(certificate), options_(options), names_(NamesOf(certificate)) {}

    Chain CheckChain() override { return ChainOf(certificate_, options_); }
    // A certificate with no DNS name, no IP address and no common name could match no host at all,
    // which is a different thing from naming other hosts.
    bool NamesHosts() override {
        return !names_.dns.empty() || !names_.ips.empty() || names_.commonName;
    }
    bool HostMatches(const std::string& host) override { return detail::HostMatches(names_, host); }

private:
    const CERT_CONTEXT* certificate_;
    const Options& options_;
    detail::HostNames names_;
};

// --- The session ---------------------------------------------------------------------------

bool CompleteRecord(const Bytes& bytes) {
    return records::WholeRecordSize(bytes) != 0;
}

// What the handshake learnt that the session still needs.
struct HandshakeFacts {
    // Decides how Refused reads an early end, since TLS 1.3 lets the client finish before the
    // server has judged it.
    bool tls13 = false;
    bool certificateRequested = false; // the server asked for a client certificate
};

// The connection once the handshake is judged. Received bytes gather in raw_, Decrypt turns whole
// records into plain_, and ReceiveNow hands that out; Send encrypts and writes at once. fault_ and
// closed_ are final: once either is set, nothing more is sent or read, though plain_ can still be
// emptied.
class SchannelSession final : public Session {
public:
    // leftover is what arrived behind the handshake's last record. It must come first in raw_, or
    // Schannel would miss records and fail to decrypt the rest. The options are kept as a copy,
    // since the session outlives the call to Handshake.
    SchannelSession(net::Socket socket, std::unique_ptr<Credentials> credentials,
                    std::unique_ptr<SecurityContext> context,
                    const SecPkgContext_StreamSizes& sizes, Bytes leftover, Options options,
                    HandshakeFacts facts)
        : socket_(socket), credentials_(std::move(credentials)), context_(std::move(context)),
          sizes_(sizes), raw_(std::move(leftover)), options_(std::move(options)), facts_(facts) {}

    // False may come after part of the bytes went out; the session is then ended, so there is
    // nothing to resume. With count 0 it sends no record and returns true.
    bool Send(const std::uint8_t* bytes, std::size_t count, unsigned timeoutMs) override {
        if (fault_ != Fault::None || closed_) {
            return false;
        }
        // At least 1, so that chunk is never 0 and the loop moves on. With a maximum of 16384, for
        // example, 40000 bytes go as records of 16384, 16384 and 7232.
        const std::size_t most = std::max<std::size_t>(sizes_.cbMaximumMessage, 1);
        Bytes record(sizes_.cbHeader + most + sizes_.cbTrailer);
        while (count > 0) {
            const std::size_t chunk = std::min(count, most);
            // EncryptMessage works in place, so the caller's constant bytes are copied, leaving
            // room for the header before them.
            std::memcpy(record.data() + sizes_.cbHeader, bytes, chunk);
            // Header, data and trailer lie side by side, the trailer right behind this chunk
            // rather than at the buffer's end, so the record can be sent in one piece even when
            // the last chunk is short.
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
            // EncryptMessage writes back the sizes it used. The trailer can be shorter than
            // cbTrailer, and sending the full reserve would put stray bytes between two records.
            const std::size_t total =
                buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer;
            // A record that went out only in part leaves the server out of step, so a failed or
            // timed-out send ends the session. The timeout runs anew for each record.
            if (!net::SendAll(socket_, record.data(), total, timeoutMs)) {
                Ended();
                return false;
            }
            bytes += chunk;
            count -= chunk;
        }
        return true;
    }

    // Gives the number of bytes copied, 0 when there is nothing yet, and -1 once the session has
    // ended. It does not wait.
    long ReceiveNow(std::uint8_t* bytes, std::size_t capacity) override {
        // The socket is read only when plain_ is empty, so a slow reader does not make the buffers
        // grow.
        if (plain_.empty() && fault_ == Fault::None && !closed_) {
            Pull();
        }
        // Checked before the end is told, so data that came just ahead of a close or a fault is
        // delivered first and -1 follows on a later call.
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
        // A whole record in raw_ counts too: the handshake's leftover may hold one before the
        // first Pull. Someone who waited on the socket alone could wait for bytes that are already
        // here.
        return !plain_.empty() || fault_ != Fault::None || closed_ || CompleteRecord(raw_);
    }
    Fault LastFault() const override {
        // A close_notify sets no fault of its own, yet the connection is gone for the caller, so
        // it is told as Lost.
        return closed_ && fault_ == Fault::None ? Fault::Lost : fault_;
    }
    std::string LastText() const override { return text_; }

    // Sends close_notify in two steps: the control token puts the context into shutdown, and the
    // next InitializeSecurityContext call produces the bytes. A session that has ended sends none.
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
        // Tried with a timeout of 0 and its result dropped: a server that no longer reads must not
        // hold up the closing.
        if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) {
            (void)output.SendTo(socket_, 0);
        }
    }

private:
    // Takes what the socket holds and decrypts every whole record of it.
    void Pull() {
        // The end is only noted while reading. Records that came before it are decrypted first,
        // and they may hold data or a close_notify.
        bool ended = false;
        std::uint8_t chunk[16384];
        for (;;) {
            const long got = net::ReceiveNow(socket_, chunk, sizeof chunk);
            if (got > 0) {
                raw_.insert(raw_.end(), chunk, chunk + got);
                // Four bodies of 18432 bytes make 73728. Past that, reading pauses so that a
                // server that sends without a break cannot keep this loop running or raw_ growing.
                if (raw_.size() > 4 * records::kBodyLimit) {
                    break; // the rest waits for the next call
                }
                continue;
            }
            ended = got < 0;
            break;
        }
        Decrypt();
        // A reason found while decrypting is kept, and after a close_notify the closed socket is
        // no news. Half a record left in raw_ is dropped with the session.
        if (ended && fault_ == Fault::None && !closed_) {
            Ended();
        }
    }

    // Takes one record per round until less than a whole one is left or the session ends. Being
    // inside a handshake step changes who gets the bytes: Renegotiate instead of DecryptMessage.
    void Decrypt() {
        while (fault_ == Fault::None && !closed_ && CompleteRecord(raw_)) {
            if (renegotiating_) {
                if (!Renegotiate()) {
                    return;
                }
                continue;
            }
            // Read before the call, which decrypts in place within raw_. Refused needs it to
            // recognise a short alert.
            const std::size_t recordSize = records::WholeRecordSize(raw_);
            SecBuffer buffers[4] = {
                {static_cast<unsigned long>(raw_.size()), SECBUFFER_DATA, raw_.data()},
                {0, SECBUFFER_EMPTY, nullptr},
                {0, SECBUFFER_EMPTY, nullptr},
                {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
            const SECURITY_STATUS status = DecryptMessage(&context_->handle, &desc, 0, nullptr);
            // Nothing was consumed; raw_ stays as it is until Pull has added more.
            if (status == SEC_E_INCOMPLETE_MESSAGE) {
                return;
            }
            if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE &&
                status != SEC_I_CONTEXT_EXPIRED) {
                Refused(recordSize, "the TLS session failed: " + StatusWords(status));
                return;
            }
            // Counts records without data as well, such as TLS 1.3's session tickets; Refused
            // takes them as a sign that the server went on.
            ++records_;
            std::size_t extra = 0;
            // DecryptMessage rewrites the types and may put the data and the rest in any of the
            // four buffers, so they are found by type, not by position.
            for (const SecBuffer& buffer : buffers) {
                if (buffer.BufferType == SECBUFFER_DATA && buffer.cbBuffer > 0) {
                    const auto* data = static_cast<const std::uint8_t*>(buffer.pvBuffer);
                    // Copied before KeepLast, because the decrypted bytes lie inside raw_ and
                    // would be moved over.
                    plain_.insert(plain_.end(), data, data + buffer.cbBuffer);
                    dataSeen_ = true;
                } else if (buffer.BufferType == SECBUFFER_EXTRA) {
                    extra = buffer.cbBuffer;
                }
            }
            // What follows the record is the tail of raw_: of 500 bytes with a first record of
            // 200, extra is 300 and the last 300 stay. Without an extra buffer everything was
            // used.
            KeepLast(extra);
            if (status == SEC_I_CONTEXT_EXPIRED) {
                // Ends the loop, so anything after the close_notify is not decrypted.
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
        // Gives the buffer a valid address when raw_ is empty and the size is 0, as it is when the
        // triggering record was the last one received.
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
        // raw_ is untouched and renegotiating_ stays set, so the next Decrypt with a whole record
        // comes back here.
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            return false;
        }
        if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
            Fail(Fault::Lost, "the TLS session failed: " + StatusWords(status));
            return false;
        }
        // The answer is sent before the input is dropped from raw_. It may block for up to a
        // second per buffer, even though ReceiveNow otherwise does not wait.
        if (!output.SendTo(socket_, 1000)) {
            Ended();
            return false;
        }
        // Kept to see whether this step used up anything.
        const std::size_t before = raw_.size();
        KeepLast(input[1].BufferType == SECBUFFER_EXTRA ? input[1].cbBuffer : 0);
        if (status == SEC_E_OK) {
            renegotiating_ = false;
            return true;
        }
        // Another step is worth making only if this one consumed input and a whole record remains.
        // If 120 bytes went in and none are left, the result is false and Decrypt waits; without
        // the test of progress it could spin on the same bytes.
        return raw_.size() < before && CompleteRecord(raw_);
    }

    // Drops the front of raw_ and keeps its last count bytes; 0 empties it. The count is capped,
    // so the iterator cannot fall before the beginning.
    void KeepLast(std::size_t count) {
        count = std::min(count, raw_.size());
        raw_.erase(raw_.begin(), raw_.end() - static_cast<long>(count));
    }

    // The connection ended (closed, reset) without a word of TLS.
    void Ended() { Refused(0, "the connection ended"); }

    // An end before the server sent anything after the handshake is how a server that
    // judges the client after it (TLS 1.3; ser2net in any version) turns the client away.
    void Refused(std::size_t recordSize, const std::string& otherwise) {
        // In TLS 1.2 only data counts as a sign of acceptance. In TLS 1.3 any decrypted record
        // does, so an end after a session ticket is no longer read this way.
        const bool nothingYet = !dataSeen_ && (!facts_.tls13 || records_ == 0);
        const bool offered = !options_.certFile.empty();
        // TLS 1.3 encrypts the certificate request, so it may have gone unseen; having offered a
        // certificate is then enough. In TLS 1.2 the request must really have been noticed.
        const bool refusal =
            nothingYet && (facts_.certificateRequested || (facts_.tls13 && offered));
        // A TLS 1.3 alert that refuses the client is a short record that does not decrypt.
        const bool shortAlert = facts_.tls13 && !dataSeen_ && recordSize > 0 && recordSize <= 40;
        // Ended passes a size of 0, so a plain disconnect is never taken for a short alert. An
        // alert of 2 bytes with its type byte, a 16-byte tag and the 5-byte header is 24 bytes
        // long, well within the limit.
        if (refusal || shortAlert) {
            Fail(Fault::ClientRefused, ClientRefusedText(options_, ""));
            return;
        }
        Fail(Fault::Lost, otherwise);
    }

    void Fail(Fault fault, std::string text) {
        // Nothing clears this again: the session stays ended, and LastText keeps the reason.
        fault_ = fault;
        text_ = std::move(text);
    }

    // Used but not closed by this class.
    net::Socket socket_;
    std::unique_ptr<Credentials> credentials_;
    // Declared after credentials_ and so destroyed before them: the context goes while the
    // credentials it was made with still exist.
    std::unique_ptr<SecurityContext> context_;
    SecPkgContext_StreamSizes sizes_;
    Bytes raw_;   // received, not yet decrypted
    Bytes plain_; // decrypted, not yet taken
    Options options_;
    HandshakeFacts facts_;
    std::size_t records_ = 0; // records decrypted since the handshake
    bool dataSeen_ = false;
    // Set while Schannel wants handshake input; cleared when InitializeSecurityContext returns
    // SEC_E_OK.
    bool renegotiating_ = false;
    bool closed_ = false;
    Fault fault_ = Fault::None;
    std::string text_;
};

// --- The handshake --------------------------------------------------------------------------

// The handshake's failure in words: what the server's records showed, else Schannel's status.
void HandshakeFailed(HandshakeOutcome& outcome, const records::ServerRecords& server,
                     const Options& options, SECURITY_STATUS status, bool ended) {
    // ended tells a cut connection from a refusal by status. Handshake passes SEC_E_OK where
    // Schannel was not the one to fail, so the records and ended must then explain it.
    detail::Verdict verdict = detail::ServerFailure(server, options, ended, StatusWords(status));
    outcome.fault = verdict.fault;
    outcome.text = std::move(verdict.text);
}

} // namespace

// Works in stages: credentials, the exchange of tokens, the facts about version and certificates,
// the judgement, and only then a session. A failure leaves session empty and puts the reason in
// text. The fingerprint and certificateAsked are filled before the judgement, so they are there
// for a refused server too.
HandshakeOutcome Handshake(net::Socket socket, const std::string& host, const Options& options,
                           unsigned timeoutMs) {
    HandshakeOutcome outcome;
    // One deadline for the whole exchange, so a server that trickles its bytes cannot extend it
    // with each piece.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Declared first and so destroyed last: on an early return the context and the credentials go
    // before the client's certificate.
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
        // Any status but SEC_E_OK would do: it lets the loop start, and still means failure if
        // StoreNext yields nothing.
        SECURITY_STATUS status = SEC_E_NO_CREDENTIALS;
        // Each round stores the key in the next way and asks Schannel for credentials with it. It
        // stops at the first success, and fault then holds the latest refusal for the text below.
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
    // A writable copy, since the call takes a non-const pointer. Schannel sends this name to the
    // server as the host wanted (SNI).
    std::wstring target = WideFromUtf8(host);
    ULONG flags = kContextFlags;
    ULONG attributes = 0;
    // Gets the same bytes as Schannel, to name what Schannel's status does not.
    records::ServerRecords server;
    HandshakeFacts facts;
    Bytes input;
    // The client speaks first, so the first round calls Schannel without waiting for the server.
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
            // Fed before Schannel sees the bytes: a fatal alert or an answer that is not TLS is
            // then reported from the records, not as a general status.
            server.Feed(chunk, static_cast<std::size_t>(got));
            if (server.NotTls() || server.Alert() >= 0) {
                HandshakeFailed(outcome, server, options, SEC_E_OK, false);
                return outcome;
            }
            needInput = false;
        }
        // Built anew in each round, because insert and erase can move the vector's bytes.
        SecBuffer inBuffers[2] = {
            {static_cast<unsigned long>(input.size()), SECBUFFER_TOKEN, input.data()},
            {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc inDesc{SECBUFFER_VERSION, 2, inBuffers};
        OutputBuffers output;
        // The first call has neither a context nor input and creates the context in
        // context->handle; later calls pass that handle in and out.
        const bool first = !context->valid;
        const SECURITY_STATUS status = InitializeSecurityContextW(
            &credentials->handle, first ? nullptr : &context->handle, target.data(), flags, 0, 0,
            first ? nullptr : &inDesc, 0, &context->handle, output.Desc(), &attributes, nullptr);
        // Once valid it stays so, even if a later call fails, because the handle must still be
        // deleted. The listed statuses are those taken to mean that a context exists.
        context->valid = context->valid || status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED ||
                         status == SEC_I_INCOMPLETE_CREDENTIALS ||
                         status == SEC_E_INCOMPLETE_MESSAGE;
        // The part of a record already received stays in input; the next bytes are appended, and
        // Schannel sees the whole again.
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            needInput = true;
            continue;
        }
        // Comes before the status is judged, because a failing call can still produce an alert,
        // and the server should get it.
        if (!output.SendTo(socket, RemainingMs(deadline))) {
            HandshakeFailed(outcome, server, options, status, true);
            return outcome;
        }
        // The flag lets this happen once. If Schannel asks again with it set, the status falls
        // through to the failure below instead of looping.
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
        // The first call was given no input, so its inBuffers say nothing about what was used.
        if (!first) {
            // Schannel marks the unused tail as extra: of 3000 bytes with 1200 extra, the first
            // 1800 are erased. No extra buffer means that everything was consumed.
            const std::size_t extra =
                inBuffers[1].BufferType == SECBUFFER_EXTRA ? inBuffers[1].cbBuffer : 0;
            input.erase(input.begin(),
                        input.end() - static_cast<long>(std::min(extra, input.size())));
        }
        // Leaves the loop with input holding whatever came after the handshake; the session takes
        // it over.
        if (status == SEC_E_OK) {
            break;
        }
        // Bytes left over go straight into the next call. Waiting on the socket instead could run
        // into the deadline, as the server may have nothing more to send.
        needInput = input.empty();
    }
    // The server asked for a client certificate: Windows said so when there was none to
    // give, or sent the one given; in TLS 1.2 the request travels in the clear.
    const CERT_CONTEXT* sent = nullptr;
    if (QueryContextAttributesW(&context->handle, SECPKG_ATTR_LOCAL_CERT_CONTEXT, &sent) ==
            SEC_E_OK &&
        sent != nullptr) {
        // The query hands out a reference of its own; only the fact that there is a certificate
        // matters here.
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
    // Owns the reference from here on, so the returns below need not free it.
    const CertificatePtr peer(peerRaw);
    // Taken over the DER encoding, and before the judgement, which needs it for the pin.
    outcome.fingerprint = Sha256Hex(peer->pbCertEncoded, peer->cbCertEncoded);

    // The version: Schannel's word, else the server's hello (Wine names no TLS 1.3).
    SecPkgContext_ConnectionInfo connection{};
    // 0 if no ServerHello was recognised; it stands unless Schannel names a protocol of the table.
    std::uint16_t version = server.Version();
    if (QueryContextAttributesW(&context->handle, SECPKG_ATTR_CONNECTION_INFO, &connection) ==
        SEC_E_OK) {
        // Maps Schannel's protocol bits to the version numbers used on the wire. The old versions
        // are listed so that the refusal below can name them.
        constexpr std::pair<DWORD, std::uint16_t> kProtocols[] = {{SP_PROT_TLS1_3_CLIENT, kTls13},
                                                                  {SP_PROT_TLS1_2_CLIENT, kTls12},
                                                                  {SP_PROT_TLS1_1_CLIENT, 0x0302},
                                                                  {SP_PROT_TLS1_0_CLIENT, 0x0301},
                                                                  {SP_PROT_SSL3_CLIENT, 0x0300}};
        const auto* known = std::find_if(std::begin(kProtocols), std::end(kProtocols), [&](auto p) {
            return (connection.dwProtocol & p.first) != 0;
        });
        version = known != std::end(kProtocols) ? known->second : version;
    }
    // Checks the result, whatever the credentials were meant to allow. A version without a name,
    // such as 0, is told as unknown.
    if (version != kTls12 && version != kTls13) {
        outcome.text = detail::HandshakeText("the server agreed on " +
                                             (records::VersionName(version).empty()
                                                  ? std::string("an unknown TLS version")
                                                  : records::VersionName(version)) +
                                             ", and TLS 1.2 at least is needed");
        return outcome;
    }
    outcome.version = records::VersionName(version);
    facts.tls13 = version == kTls13;

    // Borrows peer and options, which both last until the end of this function.
    SchannelPeer judged(peer.get(), options);
    const detail::Verdict verdict = detail::JudgePeer(judged, host, options, outcome.fingerprint);
    // No session exists yet, so a server that fails the judgement has received nothing from the
    // caller.
    if (verdict.fault != Fault::None) {
        outcome.fault = verdict.fault;
        outcome.text = verdict.text;
        return outcome;
    }
    // The header, trailer and message sizes depend on the agreed cipher, so they can be asked for
    // only now; Send lays out its records by them.
    SecPkgContext_StreamSizes sizes{};
    if (const SECURITY_STATUS status =
            QueryContextAttributesW(&context->handle, SECPKG_ATTR_STREAM_SIZES, &sizes);
        status != SEC_E_OK) {
        outcome.text = detail::HandshakeText(StatusWords(status));
        return outcome;
    }
    client.Release();
    outcome.fault = Fault::None;
    // The session takes over credentials and context, which it needs for each later record, and
    // the unread input. Nothing below may use them.
    outcome.session =
        std::make_unique<SchannelSession>(socket, std::move(credentials), std::move(context), sizes,
                                          std::move(input), options, facts);
    return outcome;
}

std::string LibraryName() {
    return "Schannel";
}

} // namespace tls
