// TLS through Schannel under Wine, against ser2net's ssl layer in front of the simulator
// (scripts/test-windows starts the servers and makes the certificates with
// tests/tls/make-certs.sh): the handshake's judgement of the server's certificate, the
// client certificate offered or not, the words of each refusal, the option checks on the
// files, and frames of the bus going back and forth inside the session.

#include "frame.h"
#include "net_socket.h"
#include "tls_layer.h"

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Where the script put the certificates and the servers: set from the command line.
struct TlsSetup {
    // Each field starts empty or 0, which main reads as an option not given; main runs the tests
    // only once all of them are set.
    std::string certs;             // the folder of make-certs.sh's files, as Windows names it
    unsigned short server = 0;     // ssl with server.crt (CA-signed, for 127.0.0.1)
    unsigned short expired = 0;    // ssl with expired.crt
    unsigned short self = 0;       // ssl with self.crt (self-signed)
    unsigned short other = 0;      // ssl with other-host.crt (for bus.example.com only)
    unsigned short clientAuth = 0; // ssl with server.crt, admitting client-ca's clients only
    unsigned short telnet = 0;     // telnet without TLS
    unsigned short oldTls = 0;     // OpenSSL's s_server offering TLS 1.1 at most
};
// Filled by main before RUN_ALL_TESTS, so it may be read in test bodies and helpers but not in the
// initializer of a global.
TlsSetup setup;

constexpr unsigned kConnectMs = 5000;
constexpr unsigned kHandshakeMs = 10000;
constexpr std::uint8_t kSoundController = 1;

std::string File(const std::string& name) {
    // The tests expect this same text inside the messages of a refusal, so the path given in the
    // options and the path in the expected words must both come from here.
    return setup.certs + "\\" + name;
}

// A certificate's SHA-256 as make-certs.sh wrote it, 64 lower-case hex digits.
std::string Fingerprint(const std::string& name) {
    std::ifstream file(File(name + ".sha256"));
    std::string hex;
    // Extraction stops at the first blank or line end, so the string compares directly with the
    // handshake's fingerprint. A file that cannot be opened gives an empty string rather than an
    // error.
    file >> hex;
    return hex;
}

tls::Options Pinned(const std::string& name) {
    tls::Options options;
    // No CA file is set, so the pin is the sole ground for trusting the server.
    options.fingerprint = Fingerprint(name);
    return options;
}

tls::Options ByCa(const std::string& caFile = "ca.crt") {
    tls::Options options;
    // No pin is set, so the issuer, the dates and the host name decide. Passing client-ca.crt
    // instead of the default names a CA that did not issue server.crt.
    options.caFile = File(caFile);
    return options;
}

// The options come by value, so the caller's copy stays as it was. A separate keyName pairs a
// certificate with another key file: "client" with "client-pkcs1" gives client.crt and
// client-pkcs1.key, while "client" alone gives client.crt and client.key.
tls::Options WithClient(tls::Options options, const std::string& name,
                        const std::string& keyName = "") {
    options.certFile = File(name + ".crt");
    options.keyFile = File((keyName.empty() ? name : keyName) + ".key");
    return options;
}

// One connection to a server on 127.0.0.1 and its handshake; the socket is closed after
// the session.
class TlsLink {
public:
    // A constructor cannot use the ASSERT macros, so failures are kept in the members. After a
    // failed connection the session stays null and the text says why, which the tests print when
    // they check the session.
    TlsLink(unsigned short port, const tls::Options& options) {
        const net::ConnectOutcome connected = net::Connect("127.0.0.1", port, kConnectMs);
        connected_ = connected.fault == net::ConnectFault::None;
        if (!connected_) {
            outcome.text = "no connection: " + connected.detail;
            return;
        }
        // Taken over only after a successful connection; from here on the destructor has to close
        // it.
        socket_ = connected.socket;
        outcome = tls::Handshake(socket_, "127.0.0.1", options, kHandshakeMs);
    }
    ~TlsLink() {
        // The order matters: Shutdown still needs the open socket, and the session that was given
        // this socket must be gone before the socket is closed.
        if (outcome.session) {
            outcome.session->Shutdown();
            outcome.session.reset();
        }
        if (connected_) {
            net::Close(socket_);
        }
    }
    // A copy would close the same socket a second time.
    TlsLink(const TlsLink&) = delete;
    TlsLink& operator=(const TlsLink&) = delete;

    bool Connected() const { return connected_; }
    // Needs a session: call it only after checking that outcome.session is not null.
    tls::Session& Session() { return *outcome.session; }

    // Bytes received within waitMs until `count` have come, or the session ends (-1 sets
    // `ended`).
    Bytes Receive(std::size_t count, unsigned waitMs, bool& ended) {
        Bytes received;
        ended = false;
        const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
        // The time is checked between rounds, so a call may run over waitMs by about one wait of
        // 100 ms. A read may also bring more than was asked for, and all of it is returned: with
        // count 16 and 20 bytes waiting, the caller gets 20.
        while (received.size() < count && Clock::now() < deadline) {
            // The session may hold bytes that have already left the socket. Waiting on the socket
            // then would cost up to 100 ms for data that is already here. The result of the wait
            // is not needed, because ReceiveNow reports whether anything came.
            if (!Session().HasBuffered()) {
                (void)net::WaitReadable(socket_, 100);
            }
            std::uint8_t chunk[512];
            const long got = Session().ReceiveNow(chunk, sizeof chunk);
            // A negative count ends the loop at once, and the bytes received before it are still
            // returned. Zero means nothing for now: the insert below adds nothing and the loop
            // goes on until the deadline.
            if (got < 0) {
                ended = true;
                break;
            }
            received.insert(received.end(), chunk, chunk + got);
        }
        return received;
    }

    // How the session ends when nothing is sent: the server's refusal shows this way after
    // a handshake that it finished.
    tls::Fault EndWithin(unsigned waitMs) {
        bool ended = false;
        (void)Receive(1, waitMs, ended);
        // None stands for two cases: the time ran out with the session still open, or a byte
        // arrived before any end. LastFault is asked only once the session has really ended.
        return ended ? Session().LastFault() : tls::Fault::None;
    }

    // Public because the tests read the fault, the texts and the fingerprint here, also when there
    // is no session.
    tls::HandshakeOutcome outcome;

private:
    bool connected_ = false;
    // Stays -1 when the connection fails; connected_ keeps the destructor from closing it then.
    net::Socket socket_ = -1;
};

Bytes ReaderQuery(std::uint8_t address) {
    Bytes frame(kFrameHeaderSize + kFrameChecksumSize);
    // The header must be in place before the checksum is appended, since the checksum covers it.
    // For address 1 the frame is 01 01 00 06 00 00 00 00 00 09: eight bytes of header, then two of
    // checksum.
    PutHeader(frame, {address, CMD_READ_READER, 6, 0});
    AppendChecksum(frame, kFrameHeaderSize);
    return frame;
}

// A reader query to the sound controller and its whole reply, inside the session.
void ExpectFramesFlow(TlsLink& link) {
    // Needs a session. A failed ASSERT here leaves this helper only, and the calling test goes on.
    const Bytes query = ReaderQuery(kSoundController);
    ASSERT_TRUE(link.Session().Send(query.data(), query.size(), 2000));
    // The length follows from the request's own header: 6 data bytes asked for, plus 8 of header
    // and 2 of checksum, make a reply of 16.
    const std::size_t replyLength = ReplyLength(GetHeader(query));
    bool ended = false;
    const Bytes reply = link.Receive(replyLength, 5000, ended);
    // Checked before the size, so that a session that ended early reports its own reason and not
    // just a short reply.
    EXPECT_FALSE(ended) << link.Session().LastText();
    // An exact match: surplus bytes fail as well as missing ones. It also guards the indexing
    // below.
    ASSERT_EQ(reply.size(), replyLength) << BytesAsHex(reply);
    EXPECT_EQ(reply[0], kSoundController);
    EXPECT_EQ(reply[1], CMD_READ_READER);
    EXPECT_TRUE(ChecksumHolds(reply)) << BytesAsHex(reply);
}

// The key containers of this user's CryptoAPI: a client key must leave none behind.
int KeyContainers() {
    HCRYPTPROV provider = 0;
    // CRYPT_VERIFYCONTEXT opens the provider without a key container of its own, so counting does
    // not change the count. CRYPT_SILENT keeps it from showing any window.
    if (!CryptAcquireContextW(&provider, nullptr, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                              CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) {
        // Not 0, which is a valid count; the caller asserts that the result is not negative.
        return -1;
    }
    int count = 0;
    BYTE name[1024];
    // The call overwrites size with the length of the name it returned, so size is set back to the
    // whole buffer before each call. Otherwise a longer name after a short one would not fit, and
    // the enumeration would stop early. CRYPT_FIRST starts the list and CRYPT_NEXT moves on.
    for (DWORD flag = CRYPT_FIRST, size = sizeof name;
         CryptGetProvParam(provider, PP_ENUMCONTAINERS, name, &size, flag);
         flag = CRYPT_NEXT, size = sizeof name) {
        ++count;
    }
    CryptReleaseContext(provider, 0);
    return count;
}

bool Holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// --- The server's certificate ----------------------------------------------------------------

TEST(TlsHandshake, APinnedFingerprintAloneIsTrustedAndFramesFlow) {
    TlsLink link(setup.server, Pinned("server"));
    ASSERT_TRUE(link.Connected()) << link.outcome.text;
    ASSERT_TRUE(link.outcome.session) << link.outcome.text;
    EXPECT_EQ(link.outcome.fault, tls::Fault::None);
    EXPECT_TRUE(link.outcome.text.empty()) << link.outcome.text;
    EXPECT_EQ(link.outcome.fingerprint, Fingerprint("server"));
    // Either version will do, since client and server settle it between them.
    EXPECT_TRUE(link.outcome.version == "TLSv1.2" || link.outcome.version == "TLSv1.3")
        << link.outcome.version;
    EXPECT_FALSE(link.outcome.certificateAsked);
    ExpectFramesFlow(link);
}

TEST(TlsHandshake, TheCaFileVouchesForTheServerAndFramesFlow) {
    TlsLink link(setup.server, ByCa());
    ASSERT_TRUE(link.outcome.session) << link.outcome.text;
    EXPECT_EQ(link.outcome.fingerprint, Fingerprint("server"));
    ExpectFramesFlow(link);
    // Nothing more came: nothing to take, nothing held.
    std::uint8_t byte = 0;
    // Holds because ExpectFramesFlow has taken the whole reply. A result of 0 also shows that the
    // session is still open, as an ended one gives a negative count.
    EXPECT_EQ(link.Session().ReceiveNow(&byte, 1), 0);
    EXPECT_FALSE(link.Session().HasBuffered());
}

TEST(TlsHandshake, ASecondQueryOnTheSameSessionIsAnswered) {
    TlsLink link(setup.server, ByCa());
    ASSERT_TRUE(link.outcome.session) << link.outcome.text;
    ExpectFramesFlow(link);
    // Meaningful only because the first call left no byte of its reply behind; a leftover would be
    // counted into the second reply.
    ExpectFramesFlow(link);
}

TEST(TlsHandshake, AWrongFingerprintIsRefusedWithTheOneSeen) {
    tls::Options options;
    // Well formed, 64 hex digits, so the refusal is for the mismatch and not for the form of the
    // pin.
    options.fingerprint = std::string(64, 'a');
    TlsLink link(setup.server, options);
    EXPECT_FALSE(link.outcome.session);
    EXPECT_EQ(link.outcome.fault, tls::Fault::WrongFingerprint);
    EXPECT_EQ(link.outcome.fingerprint, Fingerprint("server"));
    EXPECT_TRUE(Holds(link.outcome.text, "not the pinned one: its SHA-256 fingerprint is " +
                                             tls::DisplayFingerprint(Fingerprint("server"))))
        << link.outcome.text;
}

TEST(TlsHandshake, APinAndACaFileMustBothHold) {
    tls::Options options = ByCa("client-ca.crt");
    // The pin is right and would be enough alone, so the refusal can come only from the CA file.
    // That is why Untrusted is expected and not WrongFingerprint.
    options.fingerprint = Fingerprint("server");
    TlsLink link(setup.server, options);
    EXPECT_FALSE(link.outcome.session);
    EXPECT_EQ(link.outcome.fault, tls::Fault::Untrusted);
    EXPECT_TRUE(Holds(link.outcome.text, "its issuer is not among the CA file"))
        << link.outcome.text;
}

TEST(TlsHandshake, AnExpiredCertificateIsRefused) {
    TlsLink link(setup.expired, ByCa());
    EXPECT_FALSE(link.outcome.session);
    EXPECT_EQ(link.outcome.fault, tls::Fault::Untrusted);
    EXPECT_TRUE(Holds(link.outcome.text, "the server's certificate is not trusted: it has expired"))
        << link.outcome.text;
    // A refused certificate is still named by its fingerprint, in the display form, so that the
    // user can compare or pin it.
    EXPECT_TRUE(Holds(link.outcome.text, tls::DisplayFingerprint(link.outcome.fingerprint)));
}

TEST(TlsHandshake, ASelfSignedCertificateWithoutAPinIsRefused) {
    // With neither a pin nor a CA file, the system's trusted CAs decide, and the expected words
    // say so.
    TlsLink link(setup.self, tls::Options{});
    EXPECT_FALSE(link.outcome.session);
    EXPECT_EQ(link.outcome.fault, tls::Fault::Untrusted);
    EXPECT_TRUE(Holds(link.outcome.text,
                      "it is self-signed and not among the system's trusted CAs; pin it"))
        << link.outcome.text;
    EXPECT_EQ(link.outcome.fingerprint, Fingerprint("self"));
}

TEST(TlsHandshake, ASelfSignedCertificateOutsideTheCaFileIsRefused) {
    // The same certificate as in the test before, but with a CA file given the words must name
    // that file's CAs instead of the system's.
    TlsLink link(setup.self, ByCa());
    EXPECT_EQ(link.outcome.fault, tls::Fault::Untrusted);
    EXPECT_TRUE(Holds(link.outcome.text, "it is self-signed and not among the CA file"))
        << link.outcome.text;
}

TEST(TlsHandshake, ASelfSignedCertificatePinnedIsTrusted) {
    TlsLink link(setup.self, Pinned("self"));
    ASSERT_TRUE(link.outcome.session) << link.outcome.text;
    ExpectFramesFlow(link);
}

TEST(TlsHandshake, ACertificateOfAnotherCaIsRefused) {
    // This server passes with ca.crt, so the CA file is the one thing that differs here.
    TlsLink link(setup.server, ByCa("client-ca.crt"));
    EXPECT_EQ(link.outcome.fault, tls::Fault::Untrusted);
    EXPECT_TRUE(
        Holds(link.outcome.text, "its issuer is not among the CA file " + File("client-ca.crt")))
        << link.outcome.text;
}

TEST(TlsHandshake, ACertificateForAnotherHostIsRefused) {
    TlsLink link(setup.other, ByCa());
    EXPECT_FALSE(link.outcome.session);
    EXPECT_EQ(link.outcome.fault, tls::Fault::Untrusted);
    EXPECT_TRUE(Holds(link.outcome.text, "it is issued to another host than 127.0.0.1"))
        << link.outcome.text;
}

TEST(TlsHandshake, APinnedCertificateForAnotherHostIsTrusted) {
    tls::Options options;
    options.fingerprint = [] {
        // other-host has no .sha256 of its own: the handshake names it.
        TlsLink probe(setup.other, tls::Options{});
        // The probe is refused, yet its outcome carries the fingerprint. Its connection is closed
        // when the lambda returns, before the second one is opened.
        return probe.outcome.fingerprint;
    }();
    // Stops here if the probe never got as far as seeing a certificate, since its fingerprint
    // would then be empty and pin nothing.
    ASSERT_EQ(options.fingerprint.size(), 64u);
    TlsLink link(setup.other, options);
    EXPECT_TRUE(link.outcome.session) << link.outcome.text;
}

// Never less than TLS 1.2, not even when the server offers nothing better.
TEST(TlsHandshake, AServerOfferingLessThanTls12IsRefused) {
    TlsLink link(setup.oldTls, ByCa());
    // Without this check, a server that is not running would also leave the session null and look
    // like a refusal.
    ASSERT_TRUE(link.Connected()) << link.outcome.text;
    EXPECT_FALSE(link.outcome.session);
    EXPECT_EQ(link.outcome.fault, tls::Fault::Handshake);
    EXPECT_EQ(link.outcome.text, "the TLS handshake failed: the server offers TLSv1.1 at most, "
                                 "and TLS 1.2 at least is needed");
}

TEST(TlsHandshake, AServerThatSpeaksNoTlsFailsTheHandshakeAtOnce) {
    TlsLink link(setup.telnet, ByCa());
    ASSERT_TRUE(link.Connected());
    EXPECT_FALSE(link.outcome.session);
    EXPECT_EQ(link.outcome.fault, tls::Fault::Handshake);
    EXPECT_TRUE(Holds(link.outcome.text, "the TLS handshake failed: the server does not answer "
                                         "in TLS"))
        << link.outcome.text;
}

// --- The client's certificate ----------------------------------------------------------------

TEST(TlsClientCertificate, AKnownClientIsAdmittedAndFramesFlow) {
    TlsLink link(setup.clientAuth, WithClient(ByCa(), "client"));
    ASSERT_TRUE(link.outcome.session) << link.outcome.text;
    // Shows that the server really asked, so that admission is owed to the certificate and not to
    // a server that takes anyone.
    EXPECT_TRUE(link.outcome.certificateAsked);
    ExpectFramesFlow(link);
}

// ser2net finishes the handshake and then closes: the refusal shows in the session.
tls::Fault RefusalOf(TlsLink& link, std::string& text) {
    // A refusal can come at two points. If it breaks the handshake there is no session, and the
    // outcome holds the fault. In TLS 1.3 the client may finish before the server has judged its
    // certificate, so the refusal is met on the first read. Both count as the same answer.
    if (!link.outcome.session) {
        text = link.outcome.text;
        return link.outcome.fault;
    }
    const tls::Fault fault = link.EndWithin(5000);
    // Read after EndWithin, because the text is set when the session ends.
    text = link.Session().LastText();
    return fault;
}

// The key goes into a key container for the handshake only.
TEST(TlsClientCertificate, TheKeyLeavesNoContainerBehind) {
    const int before = KeyContainers();
    ASSERT_GE(before, 0);
    {
        // The inner block destroys the link before the last count, so that count covers the
        // closing of the session too.
        TlsLink link(setup.clientAuth, WithClient(ByCa(), "client"));
        ASSERT_TRUE(link.outcome.session) << link.outcome.text;
        // Counted while the session is still open: the container must be gone once the handshake
        // is over, not just at the end.
        EXPECT_EQ(KeyContainers(), before);
        ExpectFramesFlow(link);
    }
    {
        // The refused path must clean up as well as the successful one.
        TlsLink refused(setup.clientAuth, WithClient(ByCa(), "stranger"));
        std::string text;
        EXPECT_EQ(RefusalOf(refused, text), tls::Fault::ClientRefused) << text;
    }
    EXPECT_EQ(KeyContainers(), before);
}

TEST(TlsClientCertificate, APkcs1KeyServesAsWell) {
    TlsLink link(setup.clientAuth, WithClient(ByCa(), "client", "client-pkcs1"));
    ASSERT_TRUE(link.outcome.session) << link.outcome.text;
    ExpectFramesFlow(link);
}

TEST(TlsClientCertificate, NoCertificateIsRefusedInWords) {
    TlsLink link(setup.clientAuth, ByCa());
    // If the handshake itself failed, nothing is demanded of certificateAsked; a session that was
    // made must report that the server asked.
    EXPECT_TRUE(link.outcome.certificateAsked || !link.outcome.session);
    std::string text;
    EXPECT_EQ(RefusalOf(link, text), tls::Fault::ClientRefused) << text;
    EXPECT_TRUE(Holds(text, "the server asks for a client certificate and refused the connection "
                            "without one"))
        << text;
}

TEST(TlsClientCertificate, AStrangersCertificateIsRefusedInWords) {
    TlsLink link(setup.clientAuth, WithClient(ByCa(), "stranger"));
    std::string text;
    EXPECT_EQ(RefusalOf(link, text), tls::Fault::ClientRefused) << text;
    EXPECT_TRUE(Holds(text, "the server refused the client certificate " + File("stranger.crt")))
        << text;
}

TEST(TlsClientCertificate, AServerThatAsksForNoneTakesTheSessionWithoutUsingIt) {
    TlsLink link(setup.server, WithClient(ByCa(), "client"));
    ASSERT_TRUE(link.outcome.session) << link.outcome.text;
    // A client certificate in the options does not set this flag; it tells what the server did.
    EXPECT_FALSE(link.outcome.certificateAsked);
    ExpectFramesFlow(link);
}

// --- The settings' files -------------------------------------------------------------------

TEST(TlsOptions, ACertificateAndItsKeyInEitherFormAreUsable) {
    // CheckOptions answers nullopt for usable files and otherwise the words of the fault, which
    // the tests below compare whole.
    EXPECT_EQ(tls::CheckOptions(WithClient(ByCa(), "client")), std::nullopt);
    EXPECT_EQ(tls::CheckOptions(WithClient(ByCa(), "client", "client-pkcs1")), std::nullopt);
}

TEST(TlsOptions, AKeyOfAnotherCertificateIsNamed) {
    // Each file is good by itself; it is the pair that fails. No CA file is set, so no other fault
    // can come first.
    EXPECT_EQ(tls::CheckOptions(WithClient(tls::Options{}, "client", "stranger")),
              "the key file " + File("stranger.key") + " does not match the certificate " +
                  File("client.crt"));
}

TEST(TlsOptions, ACaFileWithoutCertificatesIsNamed) {
    // A PEM file that holds a key, so the fault is in what it contains and not in its being
    // absent.
    EXPECT_EQ(tls::CheckOptions(ByCa("client.key")),
              "the CA file " + File("client.key") + " holds no certificate (PEM)");
}

TEST(TlsOptions, ACertificateFileWithoutACertificateIsNamed) {
    tls::Options options;
    // Set by hand, because WithClient would add .crt to the certificate's name.
    options.certFile = File("client.key");
    options.keyFile = File("client.key");
    EXPECT_EQ(tls::CheckOptions(options),
              "the certificate file " + File("client.key") + " holds no certificate (PEM)");
}

TEST(TlsOptions, AKeyFileWithoutAKeyIsNamed) {
    // The certificate is the usable client.crt, so the fault has to fall on the key file.
    EXPECT_EQ(tls::CheckOptions(WithClient(tls::Options{}, "client", "client-ca-copy")),
              "the key file " + File("client-ca-copy.key") +
                  " holds no private key (PEM, unencrypted)");
}

TEST(TlsOptions, AnEncryptedKeyIsNoKey) {
    // An encrypted key gets the same words as a file without a key, and they name "unencrypted" as
    // the condition.
    EXPECT_EQ(tls::CheckOptions(WithClient(tls::Options{}, "client", "client-encrypted")),
              "the key file " + File("client-encrypted.key") +
                  " holds no private key (PEM, unencrypted)");
}

TEST(TlsOptions, AKeyThatIsNotRsaIsNamed) {
    const std::optional<std::string> fault = tls::CheckOptions(WithClient(tls::Options{}, "ec"));
    // Must be an ASSERT: the next line dereferences the optional.
    ASSERT_TRUE(fault);
    EXPECT_TRUE(Holds(*fault, "the key file " + File("ec.key") + " holds a key that is not RSA"))
        << *fault;
}

TEST(TlsOptions, TheLibraryIsSchannel) {
    EXPECT_EQ(tls::LibraryName(), "Schannel");
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const auto port = [](const char* text) {
        // Expects a decimal port number up to 65535; stoul throws if the text does not start with
        // a number.
        return static_cast<unsigned short>(std::stoul(text));
    };
    // Options come in pairs of name and value, after InitGoogleTest has removed its own flags. A
    // last name without a value is passed over, as is an unknown pair; the check below then
    // catches whatever is still unset.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--certs") {
            setup.certs = argv[i + 1];
        } else if (option == "--server") {
            setup.server = port(argv[i + 1]);
        } else if (option == "--expired") {
            setup.expired = port(argv[i + 1]);
        } else if (option == "--self") {
            setup.self = port(argv[i + 1]);
        } else if (option == "--other-host") {
            setup.other = port(argv[i + 1]);
        } else if (option == "--client-auth") {
            setup.clientAuth = port(argv[i + 1]);
        } else if (option == "--telnet") {
            setup.telnet = port(argv[i + 1]);
        } else if (option == "--old-tls") {
            setup.oldTls = port(argv[i + 1]);
        }
    }
    if (setup.certs.empty() || setup.server == 0 || setup.expired == 0 || setup.self == 0 ||
        setup.other == 0 || setup.clientAuth == 0 || setup.telnet == 0 || setup.oldTls == 0) {
        std::fprintf(stderr, "usage: tls_win_tests --certs DIR --server PORT --expired PORT "
                             "--self PORT --other-host PORT --client-auth PORT --telnet PORT "
                             "--old-tls PORT\n");
        // Differs from the 0 or 1 of RUN_ALL_TESTS, so a caller can tell wrong arguments from
        // failed tests.
        return 2;
    }
    const int status = RUN_ALL_TESTS();
    const testing::UnitTest& tests = *testing::UnitTest::GetInstance();
    // The counts are complete only after RUN_ALL_TESTS has returned.
    std::printf("%d passed, %d failed\n", tests.successful_test_count(), tests.failed_test_count());
    return status;
}
