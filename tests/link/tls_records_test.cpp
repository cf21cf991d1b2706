// The server's handshake as read in the clear (tls_records.h), and the rules that both TLS
// libraries share (tls_library.h): the judgement of a server's certificate, the alerts that
// refuse this client, the words of a failed handshake, and the match of a host name.

#include "tls_library.h"
#include "tls_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace records = tls::records;

// TLS records are built byte by byte, fed to the record reader, and the facts it gathers are
// compared with a table; the judging functions are then checked for their exact verdicts and
// texts. Message() wraps a handshake body, Record() wraps one or more messages, and operator+
// joins the pieces into what a server would send. FakePeer answers in place of a TLS library's
// certificate checks, so no connection or real certificate is needed. The byte constants are built
// at start-up in order of definition, so they must stay above the tables that use them.
constexpr std::uint8_t kHandshakeRecord = 22;

// The header, its last two bytes set to the body's length, then the body.
Bytes Framed(Bytes header, const Bytes& body) {
    // The length is big-endian: a body of 300 bytes gives 0x01, 0x2C. Only two bytes are written,
    // so a body must stay below 65536 bytes.
    header[header.size() - 2] = static_cast<std::uint8_t>(body.size() >> 8);
    header[header.size() - 1] = static_cast<std::uint8_t>(body.size());
    header.resize(header.size() + body.size());
    std::copy(body.begin(), body.end(), header.end() - static_cast<long>(body.size()));
    return header;
}

Bytes Record(std::uint8_t type, const Bytes& body, std::uint16_t version = 0x0303) {
    // Five header bytes: the type, two for the version and two for the length, which Framed()
    // fills in.
    return Framed(Bytes{type, static_cast<std::uint8_t>(version >> 8),
                        static_cast<std::uint8_t>(version), 0, 0},
                  body);
}

Bytes Message(std::uint8_t type, const Bytes& body) {
    // A handshake message has a three-byte length. Framed() sets the lower two bytes and the top
    // one stays 0.
    return Framed(Bytes{type, 0, 0, 0}, body);
}

// A ServerHello choosing `version`; TLS 1.3 names itself in supported_versions. A retry
// carries the HelloRetryRequest's fixed random.
Bytes ServerHello(std::uint16_t version, bool retry = false) {
    // TLS 1.3 keeps 0x0303 in this old version field, so a reader that looked only here would take
    // it for TLS 1.2.
    Bytes body{0x03, 0x03};
    const Bytes retryRandom{0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C,
                            0x02, 0x1E, 0x65, 0xB8, 0x91, 0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB,
                            0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};
    if (retry) {
        body.insert(body.end(), retryRandom.begin(), retryRandom.end());
    } else {
        // An ordinary hello needs 32 bytes of random too; any value but the retry's will do.
        body.insert(body.end(), 32, 0x11);
    }
    body.insert(body.end(), {0, 0x13, 0x01, 0}); // no session id, a cipher, no compression
    if (version == records::kTls13) {
        // The extension block: 6 bytes in all, extension 43 (supported_versions) with 2 bytes of
        // data, 0x0304 for TLS 1.3.
        body.insert(body.end(), {0, 6, 0, 43, 0, 2, 0x03, 0x04});
    } else {
        // Older versions stand in the first two bytes and the hello ends without extensions, so
        // 0x0302 gives 3, 2.
        body[0] = static_cast<std::uint8_t>(version >> 8);
        body[1] = static_cast<std::uint8_t>(version);
    }
    return Message(2, body);
}

// The left side is taken by value and grown, so the shared constants can be joined without being
// changed.
Bytes operator+(Bytes a, const Bytes& b) {
    a.resize(a.size() + b.size());
    std::copy(b.begin(), b.end(), a.end() - static_cast<long>(b.size()));
    return a;
}

// The 40 bytes are filler, not a certificate: the reader has to step over this message by its
// length to find what follows.
const Bytes kCertificate = Message(11, Bytes(40, 0x30));
const Bytes kCertificateRequest = Message(13, {1, 1, 0, 0});
const Bytes kHelloDone = Message(14, {});
const Bytes kChangeCipherSpec = Record(20, {1});
// Level 1 is a warning and 2 is fatal; the table below expects only fatal ones to be reported.
Bytes Alert(std::uint8_t level, std::uint8_t description) {
    return Record(21, {level, description});
}

// What the reader should report after these bytes. Version 0 means that no usable ServerHello was
// seen, and alert -1 that no fatal alert was.
struct Flight {
    const char* what;
    Bytes bytes;
    bool notTls;
    std::uint16_t version;
    bool certificateRequested;
    int alert;
};

class ServerFlight : public testing::TestWithParam<Flight> {};

// The split message is cut after 3 of its 8 bytes, inside its own four-byte header, so the reader
// must join handshake bytes across records before it can even read a length. A retry does not
// start encryption, so the alert after it still counts. The overlong record declares 0x4801 =
// 18433 bytes, one more than the 18432 that TLS 1.2 allows, and is turned down from its header
// alone. The short hello holds the bytes 3, 3 but is too short to be a hello, so no version is
// taken from it.
const Flight kFlights[] = {
    {"tls12_without_request",
     Record(kHandshakeRecord, ServerHello(0x0303) + kCertificate + kHelloDone), false, 0x0303,
     false, -1},
    {"tls12_request_in_its_own_record",
     Record(kHandshakeRecord, ServerHello(0x0303) + kCertificate) +
         Record(kHandshakeRecord, kCertificateRequest + kHelloDone),
     false, 0x0303, true, -1},
    {"tls12_message_split_over_records",
     Record(kHandshakeRecord, ServerHello(0x0303) + Bytes(kCertificateRequest.begin(),
                                                          kCertificateRequest.begin() + 3)) +
         Record(kHandshakeRecord,
                Bytes(kCertificateRequest.begin() + 3, kCertificateRequest.end())),
     false, 0x0303, true, -1},
    {"tls11_server", Record(kHandshakeRecord, ServerHello(0x0302) + kCertificate), false, 0x0302,
     false, -1},
    // Past the change of cipher spec (TLS 1.2) or the ServerHello (TLS 1.3) the records are
    // encrypted: what looks like a request or an alert there is not read.
    {"tls12_after_change_cipher_spec",
     Record(kHandshakeRecord, ServerHello(0x0303)) + kChangeCipherSpec +
         Record(kHandshakeRecord, kCertificateRequest) + Alert(2, 42),
     false, 0x0303, false, -1},
    {"tls13_encrypted_after_hello",
     Record(kHandshakeRecord, ServerHello(records::kTls13)) + kChangeCipherSpec +
         Record(23, kCertificateRequest) + Record(kHandshakeRecord, kCertificateRequest),
     false, records::kTls13, false, -1},
    {"tls13_retry_then_hello",
     Record(kHandshakeRecord, ServerHello(records::kTls13, true)) + Alert(2, 116), false,
     records::kTls13, false, 116},
    {"fatal_alert_at_once", Alert(2, 40), false, 0, false, 40},
    {"warning_goes_by", Alert(1, 112) + Record(kHandshakeRecord, ServerHello(0x0303)), false,
     0x0303, false, -1},
    {"not_tls", Bytes{'S', 'S', 'H', '-', '2', '.', '0', '-', 'x', '\r', '\n'}, true, 0, false, -1},
    {"record_too_long", Bytes{22, 3, 3, 0x48, 0x01}, true, 0, false, -1},
    {"short_hello_is_no_version", Record(kHandshakeRecord, Message(2, {3, 3, 0})), false, 0, false,
     -1},
};

void ExpectFacts(const records::ServerRecords& server, const Flight& flight) {
    EXPECT_EQ(server.NotTls(), flight.notTls);
    EXPECT_EQ(server.Version(), flight.version);
    EXPECT_EQ(server.CertificateRequested(), flight.certificateRequested);
    EXPECT_EQ(server.Alert(), flight.alert);
}

// The same bytes must give the same facts however they arrive. Feeding one byte at a time puts a
// break at every possible place, inside record headers and message headers alike, so whatever is
// incomplete has to be kept between calls.
TEST_P(ServerFlight, ReadWholeOrByteByByte) {
    const Flight& flight = GetParam();
    records::ServerRecords whole;
    whole.Feed(flight.bytes.data(), flight.bytes.size());
    ExpectFacts(whole, flight);
    records::ServerRecords bytewise;
    for (std::uint8_t byte : flight.bytes) {
        bytewise.Feed(&byte, 1);
    }
    ExpectFacts(bytewise, flight);
}

// The name of each case becomes part of the test's name, where gtest takes only letters, digits
// and underscores and wants no duplicates.
INSTANTIATE_TEST_SUITE_P(TlsRecords, ServerFlight, testing::ValuesIn(kFlights),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(TlsRecords, AWholeRecordIsMeasuredOnlyOnceItHasAllCome) {
    // 5 header bytes and 300 of body make 305. Bytes of a next record do not add to the size; with
    // 304 bytes, or with 4 and so no full header, the answer is 0.
    const Bytes record = Record(23, Bytes(300, 7));
    EXPECT_EQ(records::WholeRecordSize(record), record.size());
    EXPECT_EQ(records::WholeRecordSize(record + Bytes{1, 2}), record.size());
    EXPECT_EQ(records::WholeRecordSize(Bytes(record.begin(), record.end() - 1)), 0u);
    EXPECT_EQ(records::WholeRecordSize(Bytes(record.begin(), record.begin() + 4)), 0u);
}

// --- The shared rules -----------------------------------------------------------------------

const std::string kPin = std::string(64, 'a');
// 64 characters, as many as a SHA-256 fingerprint has in hex, and different from kPin.
const std::string kOther = std::string(64, 'b');

// The key file follows the certificate file, so the options hold both or neither.
tls::Options With(const std::string& fingerprint, const std::string& caFile = "",
                  const std::string& certFile = "") {
    tls::Options options;
    options.fingerprint = fingerprint;
    options.caFile = caFile;
    options.certFile = certFile;
    options.keyFile = certFile.empty() ? "" : "client.key";
    return options;
}

// A certificate's facts as a library would give them, and which of them were asked for.
class FakePeer final : public tls::detail::PeerFacts {
public:
    // As it stands by default, the chain is trusted and there is no reason why it could not be
    // checked.
    Chain chain;
    bool names = true;
    bool matches = true;
    // Set by CheckChain(), so that a test can tell a chain that was never looked at from one that
    // was looked at and ignored.
    bool chainAsked = false;

    Chain CheckChain() override {
        chainAsked = true;
        return chain;
    }
    bool NamesHosts() override { return names; }
    bool HostMatches(const std::string&) override { return matches; }
};

TEST(TlsJudgement, ThePinComesFirstAndAloneDecidesWithoutACaFile) {
    FakePeer peer;
    // Everything but the pin is made to fail: a self-signed chain and another host's name. With no
    // CA file the matching pin must still be enough.
    peer.chain.trusted = false;
    peer.chain.why = tls::detail::Distrust::SelfSigned;
    peer.matches = false;
    const auto pinned = tls::detail::JudgePeer(peer, "host", With(kPin), kPin);
    EXPECT_EQ(pinned.fault, tls::Fault::None);
    EXPECT_FALSE(peer.chainAsked);

    // A CA file is given now, yet a wrong pin settles the matter before the chain is asked for.
    const auto wrong = tls::detail::JudgePeer(peer, "host", With(kPin, "ca.crt"), kOther);
    EXPECT_EQ(wrong.fault, tls::Fault::WrongFingerprint);
    EXPECT_EQ(wrong.text, "the server's certificate is not the pinned one: its SHA-256 fingerprint "
                          "is " +
                              tls::DisplayFingerprint(kOther) + ", pinned is " +
                              tls::DisplayFingerprint(kPin));
    EXPECT_FALSE(peer.chainAsked);

    // With a CA file too, both must hold.
    const auto both = tls::detail::JudgePeer(peer, "host", With(kPin, "ca.crt"), kPin);
    // The pin matches here, so the fault can only come from the self-signed chain.
    EXPECT_EQ(both.fault, tls::Fault::Untrusted);
    EXPECT_TRUE(peer.chainAsked);
}

TEST(TlsJudgement, TheChainThenTheHostName) {
    struct Case {
        const char* what;
        tls::detail::PeerFacts::Chain chain;
        bool names, matches;
        tls::Fault fault;
        std::string text;
    };
    using tls::detail::Distrust;
    // The fingerprint of the certificate that was shown, added to each "not trusted" text but not
    // to the failure to check at all.
    const std::string note = " (its SHA-256 fingerprint: " + tls::DisplayFingerprint(kOther) + ")";
    // A certificate that names no host passes although the match fails, as there is no name to
    // compare. Where both the issuer and the host are wrong, the issuer is reported. A chain that
    // could not be checked is a handshake fault even though its trusted flag is true, so that
    // reason must be looked at before the flag.
    const Case cases[] = {
        {"trusted", {}, true, true, tls::Fault::None, ""},
        {"names_no_host", {}, false, false, tls::Fault::None, ""},
        {"expired",
         {false, Distrust::Expired, "", ""},
         true,
         true,
         tls::Fault::Untrusted,
         "the server's certificate is not trusted: it has expired" + note},
        {"library_words",
         {false, Distrust::Other, "it has been revoked", ""},
         true,
         true,
         tls::Fault::Untrusted,
         "the server's certificate is not trusted: it has been revoked" + note},
        {"unknown_issuer_before_host",
         {false, Distrust::UnknownIssuer, "", ""},
         true,
         false,
         tls::Fault::Untrusted,
         "the server's certificate is not trusted: its issuer is not among the CA file ca.crt" +
             note},
        {"cannot_check",
         {true, Distrust::Other, "", "the CA file ca.crt cannot be loaded"},
         true,
         true,
         tls::Fault::Handshake,
         "the TLS handshake failed: the CA file ca.crt cannot be loaded"},
        {"other_host",
         {},
         true,
         false,
         tls::Fault::Untrusted,
         "the server's certificate is not trusted: it is issued to another host than bus.local" +
             note},
    };
    for (const Case& c : cases) {
        FakePeer peer;
        peer.chain = c.chain;
        peer.names = c.names;
        peer.matches = c.matches;
        // No pin is set, so kOther can only show up in the text and never decides the verdict.
        const auto verdict = tls::detail::JudgePeer(peer, "bus.local", With("", "ca.crt"), kOther);
        EXPECT_EQ(verdict.fault, c.fault) << c.what;
        EXPECT_EQ(verdict.text, c.text) << c.what;
    }
}

TEST(TlsJudgement, TheAlertsThatRefuseThisClient) {
    const tls::Options none = With("");
    const tls::Options offered = With("", "", "client.crt");
    // Each of these refuses the client without any certificate request having been seen, which is
    // what the last argument, false, says.
    for (int alert : {42, 43, 44, 45, 46, 48, 49, 116}) {
        const auto text = tls::detail::ClientRefusal(offered, alert, false);
        ASSERT_TRUE(text) << alert;
        EXPECT_EQ(*text, tls::ClientRefusedText(offered, records::AlertName(alert)));
    }
    // -1 is no alert at all. 40, handshake failure, can have many causes, so alone it does not
    // count as a refusal; with a request seen, it does, as checked below.
    for (int alert : {-1, 0, 10, 40, 47, 50, 70, 80, 112}) {
        EXPECT_FALSE(tls::detail::ClientRefusal(offered, alert, false)) << alert;
    }
    // A handshake failure answering a certificate request refuses too.
    EXPECT_EQ(tls::detail::ClientRefusal(none, 40, true),
              "the server asks for a client certificate and refused the connection without one "
              "(TLS alert: handshake failure): give one with --tls-cert and --tls-key");
    EXPECT_EQ(tls::detail::ClientRefusal(offered, 116, false),
              "the server refused the client certificate client.crt (TLS alert: certificate "
              "required)");
}

// Gives a reader that has already taken in all the bytes, ready to be judged.
records::ServerRecords Fed(const Bytes& bytes) {
    records::ServerRecords server;
    server.Feed(bytes.data(), bytes.size());
    return server;
}

TEST(TlsJudgement, AFailedHandshakeInTheWordsOfWhatTheServerShowed) {
    struct Case {
        const char* what;
        Bytes bytes;
        bool ended;
        tls::Fault fault;
        std::string text;
    };
    const tls::Options none = With("");
    // A TLS 1.2 hello and a certificate request in one record, so that a later failure or hang-up
    // can be put down to the client certificate that was not given.
    const Bytes hello12 = Record(kHandshakeRecord, ServerHello(0x0303) + kCertificateRequest);
    // The same event reads differently by what came before it: a closed connection is a refusal
    // after a certificate request and a plain handshake failure without one. The refusal then has
    // an empty alert name, since no alert came. The library's own words are the last resort, used
    // when the server's bytes explain nothing and the connection has not ended.
    const Case cases[] = {
        {"not_tls",
         {'H', 'T', 'T', 'P', '/', '1'},
         false,
         tls::Fault::Handshake,
         "the TLS handshake failed: the server does not answer in TLS"},
        {"old_version", Record(kHandshakeRecord, ServerHello(0x0302)), false, tls::Fault::Handshake,
         "the TLS handshake failed: the server offers TLSv1.1 at most, and TLS 1.2 at least is "
         "needed"},
        {"refusing_alert", Alert(2, 48), false, tls::Fault::ClientRefused,
         tls::ClientRefusedText(none, "unknown CA")},
        {"failure_after_request", hello12 + Alert(2, 40), false, tls::Fault::ClientRefused,
         tls::ClientRefusedText(none, "handshake failure")},
        {"other_alert", Alert(2, 70), false, tls::Fault::Handshake,
         "the TLS handshake failed: the server sent the TLS alert \"protocol version\""},
        {"ended_after_request", hello12, true, tls::Fault::ClientRefused,
         tls::ClientRefusedText(none, "")},
        {"ended", Record(kHandshakeRecord, ServerHello(0x0303)), true, tls::Fault::Handshake,
         "the TLS handshake failed: the server closed the connection"},
        {"library_words", Record(kHandshakeRecord, ServerHello(0x0303)), false,
         tls::Fault::Handshake, "the TLS handshake failed: the library's words"},
    };
    for (const Case& c : cases) {
        const auto verdict =
            tls::detail::ServerFailure(Fed(c.bytes), none, c.ended, "the library's words");
        EXPECT_EQ(verdict.fault, c.fault) << c.what;
        EXPECT_EQ(verdict.text, c.text) << c.what;
    }
}

TEST(TlsJudgement, HostNamesMatchAsOpenSslMatchesThem) {
    tls::detail::HostNames names;
    names.dns = {"bus.example.com", "*.site.example.com"};
    names.ips = {{127, 0, 0, 1}};
    names.commonName = "ignored.example.com";
    tls::detail::HostNames commonOnly;
    // With no DNS names to go by, the common name is used, and its capitals must not matter.
    commonOnly.commonName = "Bus.Example.com";
    struct Case {
        // A reference, so both sets of names have to be defined before the table and outlive it.
        const tls::detail::HostNames& names;
        std::string host;
        bool matches;
    };
    // Case and one trailing dot are ignored. The star stands for exactly one label: "hall" fits,
    // while "a.hall" is two and the bare site.example.com has none. The bracketed IPv6 address
    // finds no match among the names.
    const Case cases[] = {
        {names, "bus.example.com", true},
        {names, "BUS.example.com.", true},
        {names, "hall.site.example.com", true},
        {names, "a.hall.site.example.com", false},
        {names, "site.example.com", false},
        {names, "ignored.example.com", false}, // DNS names given: the common name is not one
        {names, "127.0.0.1", true},
        {names, "127.0.0.2", false},
        {names, "[::1]", false},
        {commonOnly, "bus.example.com", true},
        {commonOnly, "other.example.com", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tls::detail::HostMatches(c.names, c.host), c.matches) << c.host;
    }
    tls::detail::HostNames wildTooWide;
    // The star would fit "example" by the one-label rule, but with a single label behind it the
    // pattern is too wide and matches nothing.
    wildTooWide.dns = {"*.com"};
    EXPECT_FALSE(tls::detail::HostMatches(wildTooWide, "example.com"));
}

} // namespace
