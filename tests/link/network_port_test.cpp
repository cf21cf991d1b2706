// Ports on a serial device server: the port URL, the telnet client on its own, a small
// scripted RFC 2217 server for what ser2net does not do (refuse the option, send stray
// telnet commands between reply bytes), and ser2net itself in front of the simulator.

#include "bus_link.h"
#include "exchange.h"
#include "network_port.h"
#include "port_url.h"
#include "pty_simulator.h"
#include "ser2net_server.h"
#include "serial_port.h"
#include "sim_test_support.h"
#include "telnet_client.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <termios.h>
#include <thread>

namespace {

using namespace simtest;
using Clock = std::chrono::steady_clock;
using namespace telnet;

// --- the port URL -------------------------------------------------------------------

struct UrlCase {
    const char* text;
    PortUrlFault fault;
    PortScheme scheme;
    // For a refused text the scheme, host and port are placeholders; the test returns before it
    // compares them.
    const char* host;
    std::uint16_t port;
};

class PortUrlTest : public testing::TestWithParam<UrlCase> {};

TEST_P(PortUrlTest, ParsesOrRefusesWithItsReason) {
    const UrlCase& c = GetParam();
    // Holds for the malformed texts too, "://host:23" among them, so they are refused as URLs and
    // not taken for COM numbers.
    ASSERT_TRUE(IsPortUrl(c.text));
    const PortUrlParse parse = ParsePortUrl(c.text);
    EXPECT_EQ(parse.fault, c.fault);
    // PortTextError must agree with the parser: a text for each fault, nothing for a good URL.
    EXPECT_EQ(PortTextError(c.text).has_value(), c.fault != PortUrlFault::None);
    if (c.fault != PortUrlFault::None) {
        EXPECT_FALSE(parse.url);
        // Whatever the fault, the message shows the user the expected form.
        EXPECT_NE(parse.text.find("tcp://HOST:PORT"), std::string::npos) << parse.text;
        return;
    }
    ASSERT_TRUE(parse.url);
    EXPECT_EQ(parse.url->scheme, c.scheme);
    EXPECT_EQ(parse.url->host, c.host);
    EXPECT_EQ(parse.url->port, c.port);
}

// The accepted cases cover the scheme in either letter case, the brackets taken off an IPv6 host,
// and the port limits 1 and 65535. Ports 0 and 65536 lie just outside them, and the 20-digit
// number does not fit in 64 bits, so it must be refused and not wrap into range. The order of a
// combined scheme counts: "rfc2217+tls" is known, "tls+rfc2217" is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortUrlTest,
    testing::Values(UrlCase{"tcp://192.168.1.50:4001", PortUrlFault::None, PortScheme::Tcp,
                            "192.168.1.50", 4001},
                    UrlCase{"rfc2217://bus-gate.local:2217", PortUrlFault::None,
                            PortScheme::Rfc2217, "bus-gate.local", 2217},
                    UrlCase{"RFC2217://[fe80::1]:65535", PortUrlFault::None, PortScheme::Rfc2217,
                            "fe80::1", 65535},
                    UrlCase{"tcp://h:1", PortUrlFault::None, PortScheme::Tcp, "h", 1},
                    UrlCase{"tls://bus-gate:4001", PortUrlFault::None, PortScheme::Tls, "bus-gate",
                            4001},
                    UrlCase{"RFC2217+TLS://[::1]:4002", PortUrlFault::None, PortScheme::Rfc2217Tls,
                            "::1", 4002},
                    UrlCase{"tls+rfc2217://h:1", PortUrlFault::UnknownScheme, {}, "", 0},
                    UrlCase{"ssl://h:1", PortUrlFault::UnknownScheme, {}, "", 0},
                    UrlCase{"tcp://host", PortUrlFault::NoPort, {}, "", 0},
                    UrlCase{"tcp://host:", PortUrlFault::NoPort, {}, "", 0},
                    UrlCase{"tcp://host:0", PortUrlFault::BadPort, {}, "", 0},
                    UrlCase{"tcp://host:65536", PortUrlFault::BadPort, {}, "", 0},
                    UrlCase{"tcp://host:99999999999999999999", PortUrlFault::BadPort, {}, "", 0},
                    UrlCase{"tcp://host:40a", PortUrlFault::BadPort, {}, "", 0},
                    UrlCase{"tcp://host:4000/", PortUrlFault::BadPort, {}, "", 0},
                    UrlCase{"telnet://host:23", PortUrlFault::UnknownScheme, {}, "", 0},
                    UrlCase{"://host:23", PortUrlFault::UnknownScheme, {}, "", 0},
                    UrlCase{"tcp://:4000", PortUrlFault::NoHost, {}, "", 0},
                    UrlCase{"tcp://a b:4000", PortUrlFault::BadHost, {}, "", 0},
                    UrlCase{"tcp://-x:4000", PortUrlFault::BadHost, {}, "", 0},
                    UrlCase{"tcp://[fe80::1:4000", PortUrlFault::BadHost, {}, "", 0},
                    UrlCase{"tcp://[zz]:4000", PortUrlFault::BadHost, {}, "", 0}));

TEST(PortUrl, OtherTextIsAComNumberForItsOwnChecks) {
    EXPECT_FALSE(IsPortUrl("3"));
    // A host and port without a scheme is not a URL.
    EXPECT_FALSE(IsPortUrl("192.168.1.50:4001"));
    EXPECT_EQ(PortTextError(" 3 "), std::nullopt);
    // No error here does not mean that "x" is a valid port: PortTextError judges URLs and leaves
    // other text alone.
    EXPECT_EQ(PortTextError("x"), std::nullopt);
    // Blanks and line ends around the text are dropped before the name is made, for a URL as well.
    EXPECT_EQ(PortDisplayName(" 3\n"), "COM3");
    EXPECT_EQ(PortDisplayName(" tcp://h:1 "), "tcp://h:1");
}

// A pin is 32 bytes of hex, in either case, with or without the colons that tools print.
TEST(TlsFingerprint, TakesTheFormsToolsPrintAndNothingElse) {
    const std::string hex = "a52f63dc1c0f7374877b83b565ac1d798d29dad2de795cffe4964a494ae5a345";
    const std::string shown = tls::DisplayFingerprint(hex);
    // Twelve characters show four bytes, each as two capital hex digits and a colon.
    EXPECT_EQ(shown.substr(0, 12), "A5:2F:63:DC:");
    for (const std::string& form : {hex, shown, std::string("  ") + shown}) {
        EXPECT_EQ(tls::NormaliseFingerprint(form), hex) << form;
    }
    // In turn: one byte too few, one too many, the right length with a digit that is not hex,
    // nothing at all, and a prefix before the digits.
    for (const std::string& bad :
         {hex.substr(2), hex + "00", hex.substr(1) + "g", std::string(), "sha256:" + hex}) {
        EXPECT_EQ(tls::NormaliseFingerprint(bad), std::nullopt) << bad;
    }
}

TEST(PortUrl, AMalformedUrlOpensNothing) {
    // Port 0 fails the URL check, so no connection is tried and `reached` stays false.
    EXPECT_EQ(OpenPort("tcp://127.0.0.1:0"), PortResult::CannotOpen);
    EXPECT_EQ(PortHandle, InvalidPortHandle());
    EXPECT_EQ(MainBus().networkOpen.fault, NetworkFault::BadUrl);
    EXPECT_FALSE(MainBus().networkOpen.reached);
}

// --- the telnet client on its own ---------------------------------------------------

TEST(TelnetClient, DoublesEvery0xFFOnTheWayOut) {
    std::vector<std::uint8_t> out;
    // In telnet 0xFF starts a command, so a data byte of that value is sent twice. Three of the
    // five bytes here are 0xFF, which makes eight on the wire.
    AppendEscaped(Bytes{0x01, 0xFF, 0xFF, 0x00, 0xFF}, out);
    EXPECT_EQ(out, (Bytes{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF}));
}

TEST(TelnetClient, KeepsOnlyTheLinesBytesAndAnswersWhatTheServerAsks) {
    Client client;
    (void)client.Opening();
    Bytes data;
    Bytes answers;
    // Five line bytes (0x01, 0xFF, 0x02, 0x03, 0xFE) with telnet commands between them. The last
    // line byte is 0xFF - 1, next to a command, to show that a value just below IAC passes as
    // data.
    const Bytes fromServer{0x01,
                           kIac,
                           kIac, // a doubled 0xFF is one data byte
                           kIac,
                           241, // NOP
                           kIac,
                           kDo,
                           kComPortOption, // agrees to our offer: no answer
                           0x02,
                           kIac,
                           kWill,
                           1, // WILL ECHO: refused with DONT
                           kIac,
                           kSb,
                           kComPortOption,
                           107,
                           0x30,
                           kIac,
                           kSe, // modem state: nothing for the line
                           0x03,
                           kIac,
                           kDo,
                           24, // DO TERMINAL-TYPE: refused with WONT
                           kIac,
                           kWill,
                           kBinary, // agrees to our DO BINARY: no answer
                           kIac,
                           kSb,
                           kComPortOption,
                           101,
                           0,
                           0,
                           0x4B,
                           0x00,
                           kIac,
                           kSe,
                           kIac,
                           kSb,
                           kComPortOption,
                           102,
                           8,
                           kIac,
                           kSe,
                           kIac,
                           kSb,
                           kComPortOption,
                           103,
                           1,
                           kIac,
                           kSe,
                           0xFF - 1,
                           kIac,
                           kSb,
                           kComPortOption,
                           104,
                           1,
                           kIac,
                           kSe};
    // In pieces split anywhere, as TCP may hand them over.
    for (std::size_t i = 0; i < fromServer.size(); i += 3) {
        // Three bytes at a time cut through commands and through the doubled 0xFF, so the client
        // has to keep its parsing state from one call to the next.
        const std::size_t n = std::min<std::size_t>(3, fromServer.size() - i);
        client.Receive({fromServer.data() + i, n}, data, answers);
    }
    EXPECT_EQ(data, (Bytes{0x01, 0xFF, 0x02, 0x03, 0xFE}));
    // Just the two options the client does not want get an answer. Answering an agreement as well
    // could make the two sides reply to each other without end.
    EXPECT_EQ(answers, (Bytes{kIac, kDont, 1, kIac, kWont, 24}));
    EXPECT_TRUE(client.ComPortAgreed());
    ASSERT_TRUE(client.Answers().AllIn());
    // The four value bytes are read high byte first: 0x00004B00 is 19200.
    EXPECT_EQ(client.Answers().baudRateValue, 19200u);
    EXPECT_EQ(client.Answers().dataSizeValue, 8);
}

TEST(TelnetClient, TheAnswerToAPurgeGetsANopThatCarriesItsAcknowledgement) {
    Client client;
    Bytes data;
    Bytes answers;
    // The byte after the subnegotiation belongs to the line and must come through in the same
    // call.
    client.Receive(Bytes{kIac, kSb, kComPortOption, 112, kPurgeBoth, kIac, kSe, 0x42}, data,
                   answers);
    EXPECT_EQ(data, Bytes{0x42});
    EXPECT_EQ(answers, (Bytes{kIac, kNop}));
}

TEST(TelnetClient, ADontOnTheComPortOptionIsARefusal) {
    Client client;
    (void)client.Opening();
    Bytes data;
    Bytes answers;
    // The offer went out with Opening, so a DONT for that option is the server's answer to it and
    // ends the negotiation as refused.
    client.Receive(Bytes{kIac, kDont, kComPortOption}, data, answers);
    EXPECT_TRUE(client.ComPortRefused());
    EXPECT_FALSE(client.ComPortAgreed());
    EXPECT_TRUE(data.empty());
}

// --- a scripted server ---------------------------------------------------------------

// Listens on 127.0.0.1 and runs `serve` on the first connection, on its own thread.
class ScriptedServer {
public:
    explicit ScriptedServer(std::function<void(int)> serve) {
        // Listening starts before the thread does and sets port_, so Url() is valid and a client
        // can connect as soon as the constructor returns.
        listener_ = ListenOnLoopback(1, port_);
        thread_ = std::thread([this, serve = std::move(serve)] {
            pollfd entry{listener_, POLLIN, 0};
            // The wait is limited to 10 s so that a client that never connects cannot block the
            // destructor's join forever.
            if (::poll(&entry, 1, 10000) <= 0) {
                return;
            }
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd >= 0) {
                serve(fd);
                ::close(fd);
            }
        });
    }
    ~ScriptedServer() {
        // The thread still uses the listener, so it is joined first. This waits until `serve`
        // returns; a script therefore has to end once its client is gone.
        thread_.join();
        ::close(listener_);
    }
    std::string Url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

private:
    int listener_ = -1;
    unsigned short port_ = 0;
    std::thread thread_;
};

// MSG_NOSIGNAL turns a write to a client that has already left into an error result; without it
// SIGPIPE would end the whole test program.
void Send(int fd, const Bytes& bytes) {
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// What the client sent, parsed as a server does: the line's bytes (0xFF undoubled) and
// each telnet command (IAC and what follows, a subnegotiation whole).
struct ClientStream {
    Bytes data;
    std::vector<Bytes> commands;
    // Everything received since the connection began. `data` and `commands` are worked out from it
    // again after each read.
    Bytes raw;

    // Reads until `dataBytes` line bytes came (or the client went away).
    bool ReadUntil(int fd, std::size_t dataBytes, std::size_t commandCount = 0) {
        // Both counts are totals since the connection began, not since this call, so a script that
        // wants ten more bytes has to add the number it already has.
        while (data.size() < dataBytes || commands.size() < commandCount) {
            pollfd entry{fd, POLLIN, 0};
            std::uint8_t buffer[512];
            // Five seconds of silence end the wait as well, so a stuck client cannot hold the
            // server's thread.
            if (::poll(&entry, 1, 5000) <= 0) {
                return false;
            }
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                return false;
            }
            raw.insert(raw.end(), buffer, buffer + got);
            Parse();
        }
        return true;
    }

private:
    // Starts from the first raw byte each time. A command cut off at the end of the buffer is left
    // out for now and recognised whole on a later call, once its remaining bytes have come, so no
    // state has to be kept between reads.
    void Parse() {
        data.clear();
        commands.clear();
        for (std::size_t i = 0; i < raw.size();) {
            if (raw[i] != kIac) {
                data.push_back(raw[i++]);
                continue;
            }
            // A lone IAC at the end may begin a command or a doubled 0xFF; the next byte decides.
            if (i + 1 >= raw.size()) {
                return;
            }
            if (raw[i + 1] == kIac) {
                data.push_back(kIac);
                i += 2;
            } else if (raw[i + 1] == kSb) {
                std::size_t end = i + 2;
                // Looks for the closing IAC SE. An IAC inside steps over two bytes, so in FF FF F0
                // the pair is skipped as an escaped data byte and its second half is not mistaken
                // for the start of the end mark.
                while (end + 1 < raw.size() && !(raw[end] == kIac && raw[end + 1] == kSe)) {
                    end += raw[end] == kIac ? 2 : 1;
                }
                // The end mark has not arrived yet, so the subnegotiation waits for more bytes.
                if (end + 1 >= raw.size()) {
                    return;
                }
                // The stored command runs from its IAC up to and including the closing IAC SE, the
                // form in which Contains compares it.
                commands.emplace_back(raw.begin() + static_cast<std::ptrdiff_t>(i),
                                      raw.begin() + static_cast<std::ptrdiff_t>(end + 2));
                i = end + 2;
            } else if (raw[i + 1] >= kWill && i + 2 < raw.size()) {
                // WILL, WONT, DO and DONT carry an option byte, which makes three bytes in all.
                commands.emplace_back(raw.begin() + static_cast<std::ptrdiff_t>(i),
                                      raw.begin() + static_cast<std::ptrdiff_t>(i + 3));
                i += 3;
            } else if (raw[i + 1] < kWill) {
                // Commands below WILL, such as NOP, are two bytes long; the subnegotiation was
                // handled above.
                commands.emplace_back(raw.begin() + static_cast<std::ptrdiff_t>(i),
                                      raw.begin() + static_cast<std::ptrdiff_t>(i + 2));
                i += 2;
            } else {
                // A WILL, WONT, DO or DONT whose option byte has not come yet.
                return;
            }
        }
    }
};

// Builds the server's answer to a com-port command, numbered kServerOffset above the client's own.
// The value goes in as it is, so it must not hold 0xFF, which would need doubling.
Bytes Answer(std::uint8_t command, Bytes value) {
    Bytes bytes{kIac, kSb, kComPortOption, static_cast<std::uint8_t>(command + kServerOffset)};
    bytes.insert(bytes.end(), value.begin(), value.end());
    bytes.insert(bytes.end(), {kIac, kSe});
    return bytes;
}

bool Contains(const std::vector<Bytes>& commands, const Bytes& command) {
    return std::find(commands.begin(), commands.end(), command) != commands.end();
}

// For tests that bring their own server, so nothing is opened here. Closing the port in TearDown
// keeps a connection from reaching the next test through the shared main bus.
class NetworkPortTest : public testing::Test {
protected:
    void SetUp() override {
        SetExchangeStatus(nullptr);
        RxFrame.fill(0xAA);
    }
    void TearDown() override { ClosePort(); }
};

TEST_F(NetworkPortTest, AServerThatRefusesRfc2217IsAFaultNotGarbledFrames) {
    ScriptedServer server([](int fd) {
        ClientStream stream;
        // Waits for the client's first command, so the refusal that follows answers an offer
        // already made.
        stream.ReadUntil(fd, 0, 1);
        Send(fd, {kIac, kDont, kComPortOption});
        // Keeps the connection open meanwhile, so the fault comes from the refusal and not from a
        // connection that closed.
        stream.ReadUntil(fd, 1); // until the client goes away
    });
    // The result only tells that the settings failed; networkOpen.fault gives the reason, and
    // `reached` tells that a server was there.
    EXPECT_EQ(OpenPort(server.Url()), PortResult::SettingsRefused);
    EXPECT_EQ(PortHandle, InvalidPortHandle());
    EXPECT_EQ(MainBus().networkOpen.fault, NetworkFault::NoRfc2217);
    EXPECT_TRUE(MainBus().networkOpen.reached);
    EXPECT_NE(MainBus().networkOpen.text.find("refused RFC 2217"), std::string::npos);
}

TEST_F(NetworkPortTest, AServerThatNeverAnswersTheOfferIsAFaultWithinTheWait) {
    // Reads the offer and says nothing. The byte count is set high so that the wait ends by
    // silence or by the client leaving.
    ScriptedServer server([](int fd) { ClientStream().ReadUntil(fd, 1000); });
    const auto start = Clock::now();
    EXPECT_EQ(OpenPort(server.Url()), PortResult::SettingsRefused);
    // A generous limit: it shows that the wait ends, not how long it is.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(MainBus().networkOpen.fault, NetworkFault::NoRfc2217);
    EXPECT_NE(MainBus().networkOpen.text.find("tcp://"), std::string::npos);
}

TEST_F(NetworkPortTest, ASpeedTheServerDoesNotTakeIsRefused) {
    ScriptedServer server([](int fd) {
        ClientStream stream;
        stream.ReadUntil(fd, 0, 1);
        Send(fd, {kIac, kDo, kComPortOption});
        // Waits until the client has sent seven commands in all, so the answers below follow its
        // requests.
        stream.ReadUntil(fd, 0, 7);
        // The one value that differs: 0x2580 is 9600 where 19200 was asked for. Data size, parity
        // and stop size are answered as wanted, so the speed alone causes the refusal, and the
        // text has to name it.
        Send(fd, Answer(kSetBaudRate, {0, 0, 0x25, 0x80})); // 9600
        Send(fd, Answer(kSetDataSize, {8}));
        Send(fd, Answer(kSetParity, {1}));
        Send(fd, Answer(kSetStopSize, {1}));
        stream.ReadUntil(fd, 1);
    });
    EXPECT_EQ(OpenPort(server.Url()), PortResult::SettingsRefused);
    EXPECT_EQ(MainBus().networkOpen.fault, NetworkFault::SettingsRefused);
    EXPECT_NE(MainBus().networkOpen.text.find("9600"), std::string::npos);
}

// 0xFF in a request and in a reply, stray telnet commands in the middle of the reply,
// and the purge of the server's port going out ahead of each request.
TEST_F(NetworkPortTest, FramesFullOf0xFFPassExactlyBetweenStrayTelnetCommands) {
    const std::size_t writeLength = BuildRequest(MemoryWrite(1, 0), Bytes(16, 0xFF));
    // A copy, because TxFrame is built again below while the server's thread compares lengths
    // against this one. The request has 8 + 16 + 2 = 26 bytes.
    const Bytes writeRequest(TxFrame.begin(), TxFrame.begin() + writeLength);
    // Apart from the eight header bytes the whole reply is 0xFF, its last two bytes included, so
    // nearly every byte has to be doubled on the wire and undoubled again.
    Bytes reply(266, 0xFF);
    const Bytes header{1, CMD_READ_MEMORY, 1, 0, 0, 0, 0, 0};
    std::copy(header.begin(), header.end(), reply.begin());
    // The server's thread writes these two through references, so they are declared before the
    // server and read after it has been joined.
    Bytes received;
    std::vector<Bytes> commands;
    std::optional<ScriptedServer> server;
    server.emplace([&](int fd) {
        ClientStream stream;
        stream.ReadUntil(fd, 0, 3);
        // Agrees to what the client offered and adds WILL for option 1, which the client is
        // expected to refuse with DONT.
        Send(fd,
             {kIac, kDo, kComPortOption, kIac, kWill, kBinary, kIac, kDo, kBinary, kIac, kWill, 1});
        stream.ReadUntil(fd, 0, 10);
        for (const Bytes& answer :
             {Answer(kSetBaudRate, {0, 0, 0x4B, 0}), Answer(kSetDataSize, {8}),
              Answer(kSetParity, {1}), Answer(kSetStopSize, {1})}) {
            Send(fd, answer);
        }
        // The write: acknowledged with 10 bytes, 0xFF among them.
        stream.ReadUntil(fd, writeRequest.size());
        // Twelve bytes on the wire but ten for the line: the four 0xFF at the end stand for two.
        Send(fd, {1, CMD_WRITE_MEMORY, 0, 16, 0, 0, 0, 0, kIac, kIac, kIac, kIac});
        // The read: the reply in pieces with telnet commands between them.
        const std::size_t before = stream.data.size();
        // A memory read request has no data, so it is 8 + 2 = 10 bytes on top of those already
        // counted.
        stream.ReadUntil(fd, before + 10);
        Bytes wire;
        AppendEscaped({reply.data(), 100}, wire);
        // Two commands, a NOP and a com-port notice, placed after the reply's first 100 bytes.
        // None of their bytes may reach RxFrame.
        wire.insert(wire.end(), {kIac, 241, kIac, kSb, kComPortOption, 107, 0xB0, kIac, kSe});
        AppendEscaped({reply.data() + 100, 166}, wire);
        // The cut falls inside a doubled 0xFF: after eight header bytes that need no doubling, 143
        // bytes are 71 pairs and one half.
        Send(fd, Bytes(wire.begin(), wire.begin() + 151));
        // Gives the first part time to arrive alone, so the client most likely meets the split
        // pair in two separate reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Send(fd, Bytes(wire.begin() + 151, wire.end()));
        stream.ReadUntil(fd, 100000); // until the client goes away
        received = stream.data;
        commands = stream.commands;
    });
    ASSERT_EQ(OpenPort(server->Url()), PortResult::Ok) << MainBus().networkOpen.text;
    EXPECT_TRUE(MainBus().networkOpen.rfc2217);

    BuildRequest(MemoryWrite(1, 0), Bytes(16, 0xFF));
    ASSERT_EQ(ExchangeFrame(static_cast<std::uint32_t>(writeLength), 10), 1);
    // The four 0xFF on the wire have become the two bytes that end the ten-byte acknowledgement.
    EXPECT_EQ(RxBytes(8, 2), (Bytes{0xFF, 0xFF}));
    const std::size_t readLength = BuildRequest(MemoryRead(1, 0));
    const Bytes readRequest(TxFrame.begin(), TxFrame.begin() + readLength);
    ASSERT_EQ(ExchangeFrame(static_cast<std::uint32_t>(readLength), 266), 1);
    EXPECT_EQ(RxBytes(0, 266), reply);
    ClosePort();
    server.reset(); // joins: the server's record is complete

    // The line must have carried the two requests one after the other, 26 + 10 bytes, with nothing
    // added or lost by the escaping.
    Bytes expected = writeRequest;
    expected.insert(expected.end(), readRequest.begin(), readRequest.end());
    EXPECT_EQ(received, expected);
    // These two checks show that the commands were sent at some point; they do not look at their
    // order or number.
    EXPECT_TRUE(Contains(commands, {kIac, kDont, 1}));
    EXPECT_TRUE(Contains(commands, {kIac, kSb, kComPortOption, kPurgeData, kPurgeBoth, kIac, kSe}));
}

TEST_F(NetworkPortTest, ARefusedConnectionAndAnUnknownHostAreSaidPlainly) {
    const std::string refused = "tcp://127.0.0.1:" + std::to_string(FreeTcpPort());
    EXPECT_EQ(OpenPort(refused), PortResult::CannotOpen);
    EXPECT_EQ(MainBus().networkOpen.fault, NetworkFault::Refused);
    EXPECT_NE(MainBus().networkOpen.text.find("refused the connection"), std::string::npos);

    // The top-level name "invalid" is reserved and never resolves, so this does not depend on the
    // network the test runs in.
    EXPECT_EQ(OpenPort("rfc2217://no-such-host.invalid:4000"), PortResult::CannotOpen);
    EXPECT_EQ(MainBus().networkOpen.fault, NetworkFault::UnknownHost);
    EXPECT_NE(MainBus().networkOpen.text.find("unknown host 'no-such-host.invalid'"),
              std::string::npos);
    EXPECT_EQ(PortHandle, InvalidPortHandle());
}

// A listener whose queue of connections is full lets further connects go unanswered,
// as a host that is switched off does: the connect gives up after its wait.
TEST_F(NetworkPortTest, AConnectThatIsNotAnsweredGivesUpAfterItsWait) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The address was bound with port 0, so the system picked a free port; this reads back which
    // one.
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    const int queued = ::socket(AF_INET, SOCK_STREAM, 0);
    // The system completes this connection itself, without an accept, and it stays in the queue
    // and fills it. Both sockets must stay open until the connect under test has given up.
    ASSERT_EQ(::connect(queued, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    const auto start = Clock::now();
    EXPECT_EQ(OpenPort("tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port))),
              PortResult::CannotOpen);
    const auto waited = Clock::now() - start;
    EXPECT_EQ(MainBus().networkOpen.fault, NetworkFault::TimedOut);
    EXPECT_NE(MainBus().networkOpen.text.find("did not answer within 3 s"), std::string::npos)
        << MainBus().networkOpen.text;
    // The 100 ms less than the nominal wait leave room for timer rounding; the upper limit is wide
    // for slow machines.
    EXPECT_GE(waited, std::chrono::milliseconds(kConnectWaitMs - 100));
    EXPECT_LT(waited, std::chrono::seconds(30));
    ::close(queued);
    ::close(listener);
}

// --- a server that turns connections away --------------------------------------------

// Turns the first `refusals` connections away, each with `words` and then the end, and
// keeps the next one open; counts the connections and what the client sent on them.
class TurningAwayServer {
public:
    // The thread is started last, when the listener and port_ are set. Connections that arrive
    // while another one is being turned away wait in the listen queue of 8.
    TurningAwayServer(int refusals, Bytes words) : refusals_(refusals), words_(std::move(words)) {
        listener_ = ListenOnLoopback(8, port_);
        thread_ = std::thread([this] { Serve(); });
    }
    // The thread looks at stop_ between connections, so the join may take a poll interval, or
    // longer while it drains a client. The sockets are closed after the join, because the thread
    // uses them until then.
    ~TurningAwayServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
        if (kept_ >= 0) {
            ::close(kept_);
        }
    }
    std::string Url(const char* scheme) const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
    }
    std::string Where() const { return "127.0.0.1:" + std::to_string(port_); }
    // The count is atomic, because tests read it while the server's thread is still running.
    int Connections() const { return connections_; }
    std::size_t BytesReceived() const { return received_; }

private:
    void Serve() {
        while (!stop_) {
            pollfd entry{listener_, POLLIN, 0};
            // The short wait is what lets the loop notice stop_ when nobody connects.
            if (::poll(&entry, 1, 50) <= 0) {
                continue;
            }
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) {
                continue;
            }
            // The count goes up first: with 3 refusals, connections 1 to 3 are turned away and the
            // fourth is kept open.
            if (++connections_ > refusals_) {
                kept_ = fd;
                continue;
            }
            // The words go out before the sending side is shut down, so the client reads them and
            // then the end of the stream.
            Send(fd, words_);
            ::shutdown(fd, SHUT_WR);
            // Closing a socket with unread input can make TCP send a reset, and the client might
            // then lose the words. Reading first avoids that and also counts what the client sent.
            Drain(fd); // until the client closes its side
            ::close(fd);
        }
    }
    void Drain(int fd) {
        std::uint8_t buffer[256];
        // A second without input ends the reading too, so a client that keeps its side open cannot
        // hold the server.
        for (pollfd entry{fd, POLLIN, 0}; ::poll(&entry, 1, 1000) > 0;) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                return;
            }
            received_ += static_cast<std::size_t>(got);
        }
    }

    int refusals_;
    Bytes words_;
    int listener_ = -1;
    int kept_ = -1;
    unsigned short port_ = 0;
    std::atomic<int> connections_{0};
    std::atomic<std::size_t> received_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes Joined(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// What a server says and what the user must be told of it: `said` is `words` without the telnet
// commands and the line end.
struct BusyCase {
    const char* name;
    const char* scheme;
    Bytes words; // what the server says before it closes
    const char* said;
};

class BusyServerTest : public NetworkPortTest, public testing::WithParamInterface<BusyCase> {};

// A server whose port another client holds says so and closes. The program asks again
// for about two seconds, then names the server and its words, and sends it nothing.
TEST_P(BusyServerTest, IsNamedWithItsWordsAfterAskingAgainForAboutTwoSeconds) {
    const BusyCase& c = GetParam();
    // Far more refusals than the client can use up while it keeps asking, so it is never let in.
    TurningAwayServer server(1000, c.words);
    const auto start = Clock::now();
    EXPECT_EQ(OpenPort(server.Url(c.scheme)), PortResult::CannotOpen);
    const auto took = Clock::now() - start;
    EXPECT_EQ(MainBus().networkOpen.fault, NetworkFault::Busy);
    EXPECT_EQ(MainBus().networkOpen.text, "the server at " + server.Where() + " says: " + c.said);
    // Somewhat less than two seconds, to leave room for timing; together with the connection count
    // below it shows that the client asked repeatedly and did not just wait.
    EXPECT_GE(took, std::chrono::milliseconds(1500));
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_GT(server.Connections(), 2);
    // Checked for plain TCP alone: an RFC 2217 client may send its telnet opening before it has
    // read the server's words, and those bytes are counted too.
    if (std::string(c.scheme) == "tcp") {
        EXPECT_EQ(server.BytesReceived(), 0u) << "a request went to a server that turned us away";
    }
}

// The second case puts seven three-byte telnet commands in front of the words, as a telnet port
// does; none of them may show up in the message.
INSTANTIATE_TEST_SUITE_P(
    Ser2netWords, BusyServerTest,
    testing::Values(
        BusyCase{"RawPortHeld", "tcp", Text("Port already in use\r\n"), "Port already in use"},
        BusyCase{"TelnetDeviceHeld", "rfc2217",
                 // ser2net's opening, then its words
                 Joined(Bytes{0xFF, 0xFB, 0x03, 0xFF, 0xFD, 0x03, 0xFF, 0xFB, 0x01, 0xFF, 0xFE,
                              0x01, 0xFF, 0xFD, 0x00, 0xFF, 0xFB, 0x00, 0xFF, 0xFD, 0x2C},
                        Text("Port's device already in use\r\n")),
                 "Port's device already in use"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NetworkPortTest, AServerThatLetsGoWithinTheWaitIsNoFailure) {
    TurningAwayServer server(3, Text("Port already in use\r\n"));
    ASSERT_EQ(OpenPort(server.Url("tcp")), PortResult::Ok) << MainBus().networkOpen.text;
    // Three refusals and the connection that was kept: once let in, the client does not connect
    // again.
    EXPECT_EQ(server.Connections(), 4);
}

TEST_F(NetworkPortTest, AServerThatClosesWithoutAWordIsSaidToHaveClosedAtOnce) {
    // With no words to repeat, the message has to say what happened instead of quoting nothing.
    TurningAwayServer server(1000, {});
    EXPECT_EQ(OpenPort(server.Url("tcp")), PortResult::CannotOpen);
    EXPECT_EQ(MainBus().networkOpen.text,
              "the server at " + server.Where() + " closed the connection at once");
}

// --- ser2net in front of the simulator -----------------------------------------------

class Ser2netTest : public testing::TestWithParam<ServerMode> {
protected:
    // Called by the tests themselves, not from SetUp, so that a test can start ser2net with other
    // line settings. The simulator comes first, because the server is given the path of its
    // pseudo-terminal.
    void StartBus(const std::string& speed = "19200n81") {
        sim::SimulatorOptions options;
        options.linkPath = home.PortLink("1");
        options.addresses = {1, 2};
        simulator = std::make_unique<sim::PtySimulator>(std::move(options));
        server = std::make_unique<Ser2netServer>(home.File(""), simulator->SlavePath(), GetParam(),
                                                 speed);
    }
    void TearDown() override {
        // Taken down from the client's end: the port, then ser2net, then the simulated line it
        // holds open.
        ClosePort();
        server.reset();
        simulator.reset();
    }

    TemporaryHome home;
    std::unique_ptr<sim::PtySimulator> simulator;
    std::unique_ptr<Ser2netServer> server;
};

TEST_P(Ser2netTest, AMemoryFullOf0xFFIsWrittenAndReadBackExactly) {
    StartBus();
    ASSERT_EQ(OpenPort(server->Url()), PortResult::Ok) << MainBus().networkOpen.text;
    // The flag tells how the port is run: true for an rfc2217 URL, false for a raw one.
    EXPECT_EQ(MainBus().networkOpen.rfc2217, GetParam() == ServerMode::Rfc2217);
    // 512 bytes in blocks of 16 are 32 writes, each acknowledged with 10 bytes.
    for (std::uint32_t offset = 0; offset < 512; offset += 16) {
        const std::size_t length = BuildRequest(MemoryWrite(2, offset), Bytes(16, 0xFF));
        ASSERT_EQ(ExchangeFrame(static_cast<std::uint32_t>(length), 10), 1) << offset;
    }
    // Looks into the controller's memory directly, so an error in writing cannot be hidden by a
    // matching one in reading back.
    simulator->WithController(2, [](sim::Controller& c) {
        EXPECT_TRUE(
            std::all_of(c.memory.begin(), c.memory.end(), [](auto b) { return b == 0xFF; }));
    });
    for (std::uint32_t offset : {0u, 256u}) {
        // Cleared before each read, so the 0xFF bytes compared below must come from this reply and
        // not from the one before.
        RxFrame.fill(0);
        const std::size_t length = BuildRequest(MemoryRead(2, offset));
        ASSERT_EQ(ExchangeFrame(static_cast<std::uint32_t>(length), 266), 1);
        EXPECT_EQ(RxBytes(8, 256), Bytes(256, 0xFF));
        EXPECT_EQ(RxFrame[0], 2);
    }
    // A silent address is no reply, and the next exchange is not disturbed by it.
    const std::size_t length = BuildRequest(ReaderQuery(9));
    // The simulator answers for addresses 1 and 2, so nothing comes back from 9. The fault must be
    // a missing reply, not a port error, as the connection itself still works.
    EXPECT_EQ(ExchangeFrame(static_cast<std::uint32_t>(length), 16), 0);
    EXPECT_EQ(MainBus().lastFault, LinkFault::NoReply);
    BuildRequest(ReaderQuery(1));
    // The length is reused, because a reader query is equally long for either address.
    EXPECT_EQ(ExchangeFrame(static_cast<std::uint32_t>(length), 16), 1);
}

TEST_P(Ser2netTest, AServerThatStopsFailsTheNextExchangeWithAPortErrorAtOnce) {
    StartBus();
    ASSERT_EQ(OpenPort(server->Url()), PortResult::Ok) << MainBus().networkOpen.text;
    const std::size_t length = BuildRequest(ReaderQuery(1));
    // Shows that the link works before the server is stopped, so the failure below is due to the
    // stop.
    ASSERT_EQ(ExchangeFrame(static_cast<std::uint32_t>(length), 16), 1);
    server->Stop();
    const auto start = Clock::now();
    bool failed = false;
    // The end of the connection shows at the latest on the second exchange (the first
    // may still hand its request to the closing socket).
    for (int i = 0; i < 2 && !failed; ++i) {
        BuildRequest(ReaderQuery(1));
        // A plain missing reply does not count: the loop ends early only when the lost connection
        // is reported as a port error.
        failed = ExchangeFrame(static_cast<std::uint32_t>(length), 16) == 0 &&
                 MainBus().lastFault == LinkFault::PortError;
    }
    EXPECT_TRUE(failed);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

INSTANTIATE_TEST_SUITE_P(BothModes, Ser2netTest,
                         testing::Values(ServerMode::Raw, ServerMode::Rfc2217),
                         [](const auto& info) {
                             return std::string(info.param == ServerMode::Raw ? "raw" : "rfc2217");
                         });

// A fixture name of its own, so that these tests can be run in RFC 2217 mode alone: a raw
// connection has no way to set the server's line.
class Ser2netSpeedTest : public Ser2netTest {};

TEST_P(Ser2netSpeedTest, TheClientSetsTheServersPortTo19200_8N1) {
    // Speed, parity and data size all differ from 19200 8N1, so the checks below cannot pass on
    // the settings ser2net began with.
    StartBus("9600e71");
    ASSERT_EQ(OpenPort(server->Url()), PortResult::Ok) << MainBus().networkOpen.text;
    // The pseudo-terminal's line as ser2net left it after the client's settings.
    const int fd = ::open(simulator->SlavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << simulator->SlavePath();
    termios line{};
    // The settings belong to the terminal and not to one open descriptor, so this one sees what
    // ser2net has set through its own.
    ASSERT_EQ(tcgetattr(fd, &line), 0);
    ::close(fd);
    EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B19200));
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    // Both bits clear mean no parity and one stop bit.
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB), 0u);
    const std::size_t length = BuildRequest(ReaderQuery(1));
    // The exchange must also work on the line as it was set, not just show the right settings.
    EXPECT_EQ(ExchangeFrame(static_cast<std::uint32_t>(length), 16), 1);
}

INSTANTIATE_TEST_SUITE_P(Telnet, Ser2netSpeedTest, testing::Values(ServerMode::Rfc2217),
                         [](const auto&) { return std::string("rfc2217"); });

} // namespace
