// The TLS session against a server of the test's own (OpenSSL in a thread) that ends the
// connection as soon as the handshake is done, as a server refusing a client does: what is
// sent then fails, and never ends the program with SIGPIPE.

#include "net_socket.h"
#include "ser2net_server.h"
#include "test_certificates.h"
#include "tls_layer.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

TEST(TlsSession, ASendToAServerThatHasGoneFailsWithoutSigpipe) {
    const simtest::TestCertificates& certs = simtest::TestCertificates::Get();
    unsigned short port = 0;
    const int listener = simtest::ListenOnLoopback(1, port);
    ASSERT_GE(listener, 0);
    std::thread server([&] {
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_file(context, certs.File("server.crt").c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(context, certs.File("server.key").c_str(), SSL_FILETYPE_PEM);
        const int client = ::accept(listener, nullptr, nullptr);
        SSL* ssl = SSL_new(context);
        SSL_set_fd(ssl, client);
        (void)SSL_accept(ssl);
        SSL_free(ssl);
        ::close(client); // gone at once, without a word
        SSL_CTX_free(context);
    });
    const net::ConnectOutcome connected = net::Connect("127.0.0.1", port, 3000);
    ASSERT_EQ(connected.fault, net::ConnectFault::None);
    tls::Options options;
    options.fingerprint = certs.Fingerprint("server");
    tls::HandshakeOutcome outcome = tls::Handshake(connected.socket, "127.0.0.1", options, 3000);
    server.join();
    ASSERT_NE(outcome.session, nullptr) << outcome.text;
    const std::uint8_t bytes[16] = {};
    // The first send may still go out (the server answers it with a reset); the next one
    // meets the closed connection.
    bool sent = true;
    for (int attempt = 0; attempt < 5 && sent; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sent = outcome.session->Send(bytes, sizeof bytes, 1000);
    }
    EXPECT_FALSE(sent);
    EXPECT_EQ(outcome.session->LastFault(), tls::Fault::Lost);
    outcome.session->Shutdown();
    net::Close(connected.socket);
    ::close(listener);
}

} // namespace
