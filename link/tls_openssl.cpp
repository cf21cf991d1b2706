// TLS through OpenSSL (Linux). The chain is checked by OpenSSL during the handshake but
// judged afterwards, so that a pinned fingerprint can stand in for a CA and every refusal
// gets its own words; nothing of the bus is sent before the judgement.
#include "tls_layer.h"

#include "tls_library.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <poll.h>
#include <sys/socket.h>

namespace tls {

namespace {

using Clock = std::chrono::steady_clock;

struct ContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using ContextPtr = std::unique_ptr<SSL_CTX, ContextFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

// The last library error in words, and the queue emptied.
std::string LibraryWords() {
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0) {
        return "the connection ended";
    }
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    const char* reason = ERR_reason_error_string(code);
    return reason != nullptr ? reason : text;
}

// The server's refusal of this client (its certificate, or its absence) in words, as the
// last error shows it (then the queue is emptied); nullopt for any other error.
std::optional<std::string> ClientRefusal(const Options& options) {
    const unsigned long code = ERR_peek_last_error();
    // OpenSSL reports a received alert as a reason of 1000 plus its number: 1116 gives alert 116.
    // Reason numbers are counted per library, so only errors of the SSL library are looked at; any
    // other error gives -1, no alert.
    const int reason = code != 0 && ERR_GET_LIB(code) == ERR_LIB_SSL ? ERR_GET_REASON(code) : 0;
    const int alert = reason >= SSL_AD_REASON_OFFSET ? reason - SSL_AD_REASON_OFFSET : -1;
    auto text = detail::ClientRefusal(options, alert, false);
    // Without a refusal the queue is left as it is, because the caller then reads the same error
    // through LibraryWords.
    if (text) {
        ERR_clear_error();
    }
    return text;
}

// Waits for the socket to be readable or writable, as OpenSSL asks.
bool WaitFor(net::Socket socket, bool write, Clock::time_point deadline) {
    // Callers pass one deadline to repeated waits, so these share a single timeout. A deadline
    // already passed fails without polling.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
        return false;
    }
    pollfd watch{static_cast<int>(socket), static_cast<short>(write ? POLLOUT : POLLIN), 0};
    // The cast above drops part of a millisecond, so one is added: 1.9 ms left polls for 2, not 1.
    // A hang-up or socket error also counts as ready, and the next OpenSSL call reports it.
    return ::poll(&watch, 1, static_cast<int>(left.count()) + 1) > 0;
}

std::string Sha256Hex(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1) {
        return "";
    }
    return detail::HexOf(digest, length);
}

// An encrypted key is refused rather than asked for at the terminal.
int NoPassword(char*, int, int, void*) {
    return 0;
}

// OpenSSL reaches the socket through this BIO rather than its own socket BIO: a send on a
// connection that the server has closed must fail, not raise SIGPIPE and end the program
// (a server that refuses a client closes right after the handshake); and what arrives is
// acknowledged at once, as the plain socket does (net_socket.h).
int SocketOf(BIO* bio) {
    // The socket number itself is kept in the BIO's data pointer, put there by Handshake before
    // the first read or write; there is nothing to free.
    return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
}

bool WouldBlock() {
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

// The retry flag is what tells OpenSSL to report "want write" instead of a failure, so an old one
// is cleared first. A partial send returns its smaller count and OpenSSL sends the rest later.
int SocketWrite(BIO* bio, const char* data, int length) {
    BIO_clear_retry_flags(bio);
    const ssize_t sent =
        ::send(SocketOf(bio), data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
    if (sent < 0 && WouldBlock()) {
        BIO_set_retry_write(bio);
    }
    return static_cast<int>(sent);
}

int SocketRead(BIO* bio, char* data, int length) {
    BIO_clear_retry_flags(bio);
    // The end of the connection gives 0 with no retry flag, so OpenSSL fails the read instead of
    // asking to wait.
    const ssize_t got = ::recv(SocketOf(bio), data, static_cast<std::size_t>(length), 0);
    if (got < 0 && WouldBlock()) {
        BIO_set_retry_read(bio);
    }
    // Comes after the errno test, since this call may change errno.
    net::AcknowledgeAtOnce(SocketOf(bio));
    return static_cast<int>(got);
}

// OpenSSL flushes during the handshake and needs a success back; nothing is held here, so a flush
// is already done. Other commands get 0.
long SocketControl(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int SocketCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* SocketMethod() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made =
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "trevik4 socket");
        BIO_meth_set_write(made, SocketWrite);
        BIO_meth_set_read(made, SocketRead);
        BIO_meth_set_ctrl(made, SocketControl);
        BIO_meth_set_create(made, SocketCreate);
        return made;
    }();
    return method;
}

// Called when the server's CertificateRequest arrives: noted on the connection.
int NoteCertificateAsked(SSL* ssl, void*) {
    // The pointer is only a mark, null on a new connection, which Handshake reads back. Returning
    // 1 lets the handshake go on with whatever certificate the context holds, or none.
    SSL_set_app_data(ssl, reinterpret_cast<char*>(1));
    return 1;
}

bool IsIpAddress(const std::string& host) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

detail::Distrust DistrustOf(long verifyResult) {
    switch (verifyResult) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return detail::Distrust::SelfSigned;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return detail::Distrust::UnknownIssuer;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return detail::Distrust::Expired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return detail::Distrust::NotYetValid;
    default:
        return detail::Distrust::Other;
    }
}

// Takes over the context and the connection from Handshake, and keeps its own options for the
// words of a late refusal. A recorded fault ends reading for good. OpenSSL allows no two threads
// in one SSL at once, so Send and ReceiveNow must not overlap.
class OpenSslSession final : public Session {
public:
    OpenSslSession(ContextPtr context, SslPtr ssl, net::Socket socket, Options options)
        : context_(std::move(context)), ssl_(std::move(ssl)), socket_(socket),
          options_(std::move(options)) {}

    bool Send(const std::uint8_t* bytes, std::size_t count, unsigned timeoutMs) override {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (count > 0) {
            std::size_t written = 0;
            // After a "want" answer OpenSSL expects the same write again; bytes and count change
            // only after a success, so the repeat matches.
            if (SSL_write_ex(ssl_.get(), bytes, count, &written) == 1) {
                bytes += written;
                count -= written;
                continue;
            }
            const int error = SSL_get_error(ssl_.get(), 0);
            if ((error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ) ||
                !WaitFor(socket_, error == SSL_ERROR_WANT_WRITE, deadline)) {
                Fail(Fault::Lost);
                return false;
            }
        }
        return true;
    }

    long ReceiveNow(std::uint8_t* bytes, std::size_t capacity) override {
        if (fault_ != Fault::None) {
            return -1;
        }
        std::size_t got = 0;
        if (SSL_read_ex(ssl_.get(), bytes, capacity, &got) == 1) {
            return static_cast<long>(got);
        }
        const int error = SSL_get_error(ssl_.get(), 0);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            return 0;
        }
        // In TLS 1.3 the client can finish its handshake before the server has judged its
        // certificate, so a refusal may first show up here. It is looked for before Fail, which
        // empties the error queue.
        if (auto refusal = ClientRefusal(options_)) {
            fault_ = Fault::ClientRefused;
            text_ = std::move(*refusal);
            return -1;
        }
        Fail(Fault::Lost);
        return -1;
    }

    // SSL_pending counts bytes already decrypted from a record but not yet taken: after 100 are
    // read of a record of 300, poll on the socket does not show the other 200.
    bool HasBuffered() const override { return SSL_pending(ssl_.get()) > 0; }
    Fault LastFault() const override { return fault_; }
    std::string LastText() const override { return text_; }

    void Shutdown() override {
        // OpenSSL forbids SSL_shutdown after a fatal error. The queue is emptied either way, as it
        // belongs to the thread and later OpenSSL calls there could take the leftover for their
        // own.
        if (fault_ == Fault::None) {
            (void)SSL_shutdown(ssl_.get());
        }
        ERR_clear_error();
    }

private:
    void Fail(Fault fault) {
        fault_ = fault;
        text_ = LibraryWords();
    }

    ContextPtr context_;
    SslPtr ssl_;
    net::Socket socket_;
    Options options_;
    Fault fault_ = Fault::None;
    std::string text_;
};

// The context for one connection: TLS 1.2 at least, the CA file or the system's roots,
// and the client's certificate when one is given. Empty text on success.
std::string MakeContext(const Options& options, ContextPtr& context) {
    context.reset(SSL_CTX_new(TLS_client_method()));
    if (!context || SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1) {
        return "TLS cannot be set up (" + LibraryWords() + ")";
    }
    // OpenSSL still checks the chain in this mode and keeps the result for CheckChain; with
    // SSL_VERIFY_PEER it would break off the handshake, and a pinned certificate would not get to
    // its judgement.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr); // judged after the handshake
    // Set before the key is loaded below, or an encrypted key would bring up OpenSSL's own prompt.
    SSL_CTX_set_default_passwd_cb(context.get(), NoPassword);
    SSL_CTX_set_cert_cb(context.get(), NoteCertificateAsked, nullptr);
    // One or the other: with a CA file the system's roots are not loaded, so they cannot vouch for
    // a server.
    const bool loaded =
        options.caFile.empty()
            ? SSL_CTX_set_default_verify_paths(context.get()) == 1
            : SSL_CTX_load_verify_locations(context.get(), options.caFile.c_str(), nullptr) == 1;
    if (!loaded) {
        return "the CA file " + options.caFile + " cannot be loaded (" + LibraryWords() + ")";
    }
    // The chain file gives the client's own certificate first, then any intermediates, which are
    // sent along. The key is loaded after it and then compared with it.
    if (!options.certFile.empty() &&
        (SSL_CTX_use_certificate_chain_file(context.get(), options.certFile.c_str()) != 1 ||
         SSL_CTX_use_PrivateKey_file(context.get(), options.keyFile.c_str(), SSL_FILETYPE_PEM) !=
             1 ||
         SSL_CTX_check_private_key(context.get()) != 1)) {
        return "the client certificate " + options.certFile + " or its key " + options.keyFile +
               " cannot be used (" + LibraryWords() + ")";
    }
    return "";
}

// The handshake's own failure: a refusal of this client, or the library's words.
void HandshakeFailed(HandshakeOutcome& outcome, const Options& options) {
    if (auto refusal = ClientRefusal(options)) {
        outcome.fault = Fault::ClientRefused;
        outcome.text = std::move(*refusal);
        return;
    }
    outcome.fault = Fault::Handshake;
    outcome.text = detail::HandshakeText(LibraryWords());
}

// The server's certificate as OpenSSL found it during the handshake.
class OpenSslPeer final : public detail::PeerFacts {
public:
    OpenSslPeer(SSL* ssl, X509* certificate) : ssl_(ssl), certificate_(certificate) {}

    Chain CheckChain() override {
        // OpenSSL answers X509_V_OK also when the server gave no certificate, so Handshake turns
        // that case away before making this object.
        const long verified = SSL_get_verify_result(ssl_);
        if (verified == X509_V_OK) {
            return {};
        }
        return {false, DistrustOf(verified), X509_verify_cert_error_string(verified), ""};
    }

    bool NamesHosts() override {
        // A decoded copy that must be freed; null when the certificate has no such extension,
        // which the loop and the free both accept.
        auto* names = static_cast<GENERAL_NAMES*>(
            X509_get_ext_d2i(certificate_, NID_subject_alt_name, nullptr, nullptr));
        bool any = false;
        for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
            const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
            any = any || name->type == GEN_DNS || name->type == GEN_IPADD;
        }
        GENERAL_NAMES_free(names);
        // The search starts before the first entry, at -1, and gives an index from 0, or a
        // negative number when there is no common name.
        return any || X509_NAME_get_index_by_NID(X509_get_subject_name(certificate_),
                                                 NID_commonName, -1) >= 0;
    }

    bool HostMatches(const std::string& host) override {
        if (IsIpAddress(host)) {
            return X509_check_ip_asc(certificate_, host.c_str(), 0) == 1;
        }
        return X509_check_host(certificate_, host.data(), host.size(), 0, nullptr) == 1;
    }

private:
    SSL* ssl_;
    X509* certificate_;
};

} // namespace

HandshakeOutcome Handshake(net::Socket socket, const std::string& host, const Options& options,
                           unsigned timeoutMs) {
    HandshakeOutcome outcome;
    // Errors left by earlier OpenSSL use on this thread would otherwise be read as this
    // handshake's.
    ERR_clear_error();
    ContextPtr context;
    if (std::string fault = MakeContext(options, context); !fault.empty()) {
        outcome.text = std::move(fault);
        return outcome;
    }
    SslPtr ssl(SSL_new(context.get()));
    BIO* bio = ssl ? BIO_new(SocketMethod()) : nullptr;
    if (bio == nullptr) {
        outcome.text = detail::HandshakeText(LibraryWords());
        return outcome;
    }
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(socket)));
    // Freeing the SSL frees the BIO, but SocketMethod has no destroy step, so the socket stays
    // open for the caller to close. Until this line nothing owns the BIO, so no return may come
    // between.
    SSL_set_bio(ssl.get(), bio, bio); // one BIO both ways: the connection owns it
    // SNI carries DNS names only, so an IP address is not sent.
    if (!IsIpAddress(host) && SSL_set_tlsext_host_name(ssl.get(), host.c_str()) != 1) {
        outcome.text = detail::HandshakeText(LibraryWords());
        return outcome;
    }
    // One deadline for the whole handshake: with 5000 ms, waits of 1 s and 2 s leave 2 s for the
    // rest.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int done = SSL_connect(ssl.get());
        if (done == 1) {
            break;
        }
        const int error = SSL_get_error(ssl.get(), done);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            HandshakeFailed(outcome, options);
            return outcome;
        }
        if (!WaitFor(socket, error == SSL_ERROR_WANT_WRITE, deadline)) {
            outcome.text = detail::HandshakeText("no answer within " +
                                                 std::to_string(timeoutMs / 1000) + " s");
            return outcome;
        }
    }
    outcome.certificateAsked = SSL_get_app_data(ssl.get()) != nullptr;
    const X509Ptr peer(SSL_get1_peer_certificate(ssl.get()));
    if (!peer) {
        outcome.text = detail::HandshakeText("the server sent no certificate");
        return outcome;
    }
    // Filled before the judgement, so an outcome that turns the certificate down still carries its
    // fingerprint.
    outcome.fingerprint = Sha256Hex(peer.get());
    outcome.version = SSL_get_version(ssl.get());
    outcome.fault = Fault::None;
    OpenSslPeer facts(ssl.get(), peer.get());
    const detail::Verdict verdict = detail::JudgePeer(facts, host, options, outcome.fingerprint);
    if (verdict.fault != Fault::None) {
        outcome.fault = verdict.fault;
        outcome.text = verdict.text;
        return outcome;
    }
    // The only place where a session is made, so a caller has nothing to send through until the
    // judgement has passed.
    outcome.session =
        std::make_unique<OpenSslSession>(std::move(context), std::move(ssl), socket, options);
    return outcome;
}

std::string LibraryName() {
    return OpenSSL_version(OPENSSL_VERSION);
}

namespace detail {

namespace {

struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

} // namespace

std::optional<std::string> CheckWithLibrary(const Options& options) {
    ERR_clear_error();
    if (!options.caFile.empty()) {
        const FilePtr file(std::fopen(options.caFile.c_str(), "rb"));
        // Reading the first certificate is enough here; a file that cannot be opened gets the same
        // words as one without a certificate.
        const X509Ptr first(file ? PEM_read_X509(file.get(), nullptr, NoPassword, nullptr)
                                 : nullptr);
        if (!first) {
            ERR_clear_error();
            return "the CA file " + options.caFile + " holds no certificate (PEM)";
        }
    }
    if (options.certFile.empty()) {
        return std::nullopt;
    }
    const FilePtr certFile(std::fopen(options.certFile.c_str(), "rb"));
    const X509Ptr certificate(certFile ? PEM_read_X509(certFile.get(), nullptr, NoPassword, nullptr)
                                       : nullptr);
    if (!certificate) {
        ERR_clear_error();
        return "the certificate file " + options.certFile + " holds no certificate (PEM)";
    }
    const FilePtr keyFile(std::fopen(options.keyFile.c_str(), "rb"));
    EVP_PKEY* key =
        keyFile ? PEM_read_PrivateKey(keyFile.get(), nullptr, NoPassword, nullptr) : nullptr;
    if (key == nullptr) {
        ERR_clear_error();
        return "the key file " + options.keyFile + " holds no private key (PEM, unencrypted)";
    }
    // Compares the key's public part with the certificate's. The key is freed right after, before
    // any return, because no smart pointer holds it.
    const bool matches = X509_check_private_key(certificate.get(), key) == 1;
    EVP_PKEY_free(key);
    ERR_clear_error();
    if (!matches) {
        return "the key file " + options.keyFile + " does not match the certificate " +
               options.certFile;
    }
    return std::nullopt;
}

} // namespace detail

} // namespace tls
