// ExchangeFrame's own rules, against the simulator through a real pseudo-terminal:
// the exact bytes sent, the limits, the broadcast pause, the purge and the failures.

#include "exchange.h"
#include "failing_port.h"
#include "pty_simulator.h"
#include "serial_port.h"
#include "sim_test_support.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace simtest;
using namespace linktest;
using Clock = std::chrono::steady_clock;

// Drives ExchangeFrame over a pseudo-terminal with a simulated controller at the far end, and
// checks its return value, its reply buffer, its status text and the bytes it sent. A test fills
// TxFrame through BuildRequest, passes ExchangeFrame the request length and the awaited reply
// length, then looks at RxFrame and at what the simulator recorded. TxFrame, RxFrame and the main
// bus outlive a test, so the fixture opens the port and refills RxFrame before each one, and takes
// back the status pointer and the failing ports afterwards.
class RecordedStatus : public ExchangeStatus {
public:
    void ShowStatus(std::string_view shown) override {
        text = shown;
        ++count;
    }
    std::string text;
    int count = 0;
};

class ExchangeTest : public testing::Test {
protected:
    void SetUp() override {
        sim::SimulatorOptions options;
        options.linkPath = home.PortLink("1");
        simulator = std::make_unique<sim::PtySimulator>(std::move(options));
        // The simulator has to exist first, because it provides the link that this call opens. A
        // fatal failure here makes GoogleTest skip the test body.
        ASSERT_EQ(OpenPort("1"), PortResult::Ok);
        SetExchangeStatus(&status);
        // A marker value: a byte that still reads 0xAA after an exchange was not written by it.
        RxFrame.fill(0xAA);
    }
    void TearDown() override {
        // The pointer leads into this fixture, which is destroyed after the test, so it must not
        // stay registered.
        SetExchangeStatus(nullptr);
        PutInFront(MainBus(), nullptr);
        ClosePort();
        simulator.reset();
    }
    void Load(const Bytes& request) { std::copy(request.begin(), request.end(), TxFrame.begin()); }
    // The simulator reads on its own thread: give it a moment to see what was sent.
    std::vector<Bytes> RequestsAfterAWhile(std::size_t expected) {
        // At most 100 waits of 5 ms. When the time runs out the requests seen so far are returned,
        // so the caller's comparison fails instead of the test hanging.
        for (int i = 0; i < 100 && simulator->Requests().size() < expected; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return simulator->Requests();
    }

    TemporaryHome home;
    RecordedStatus status;
    std::unique_ptr<sim::PtySimulator> simulator;
};

TEST(FrameChecksum, IsOnePlusTheByteSumModulo65536HighByteFirst) {
    FrameBuffer frame{};
    frame.fill(0xFF);
    EXPECT_EQ(AppendChecksum(frame, 264), 266u);
    // 1 + 264 * 255 = 67321, which modulo 65536 is 1785 or 0x06F9, so the bytes are 0x06 and 0xF9.
    // The 257-byte case below adds up to exactly 65536 and wraps to 0.
    const std::uint32_t sum = 1 + 264 * 255;
    EXPECT_EQ(frame[264], (sum >> 8) & 0xFF);
    EXPECT_EQ(frame[265], sum & 0xFF);
    EXPECT_EQ(FrameChecksum(Bytes(257, 0xFF)), static_cast<std::uint16_t>(1 + 257 * 255));
}

TEST_F(ExchangeTest, SendsTheReaderQueryAndTakesTheReply) {
    // The last two bytes are the checksum: 1 + 0x01 + 0x01 + 0x06 = 9.
    const Bytes query{0x01, 0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09};
    EXPECT_EQ(BuildRequest(ReaderQuery(1)), 10u);
    EXPECT_EQ(Bytes(TxFrame.begin(), TxFrame.begin() + 10), query);
    simulator->WithController(1, [](sim::Controller& c) {
        c.readerCode = {0x0A, 0x00, 0xFF, 0x12, 0x34};
        c.status = 0x80;
    });
    ASSERT_EQ(ExchangeFrame(10, 16), 1);
    EXPECT_EQ(RequestsAfterAWhile(1), std::vector<Bytes>{query});
    // The status byte follows the 8 header bytes, and the five code bytes follow the status.
    EXPECT_EQ(RxBytes(8, 6), (Bytes{0x80, 0x0A, 0x00, 0xFF, 0x12, 0x34}));
    EXPECT_EQ(RxBytes(16, 4), Bytes(4, 0xAA)) << "nothing beyond bytesToRead is written";
    EXPECT_EQ(status.count, 0) << "success sets no status text";
}

TEST_F(ExchangeTest, SendsTheDoorCommandExactly) {
    // The checksum is 1 + 1 + 2 + 1 + 9 + 250 = 264, sent as 0x01 0x08.
    const Bytes open9{0x01, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x09, 0xFA, 0x01, 0x08};
    EXPECT_EQ(BuildRequest({1, CMD_OPEN_OUTPUTS, 1, 9}, {250}), 11u);
    EXPECT_EQ(Bytes(TxFrame.begin(), TxFrame.begin() + 11), open9);
    ASSERT_EQ(ExchangeFrame(11, 10), 1);
    EXPECT_EQ(RequestsAfterAWhile(1), std::vector<Bytes>{open9});
}

TEST_F(ExchangeTest, SendsAFull266ByteRequestAndRefuses267Silently) {
    // 8 header bytes, 256 data bytes and 2 checksum bytes make 266. Address 0 is a broadcast, so
    // the last exchange succeeds without a reply.
    const std::size_t length = BuildRequest({0, CMD_WRITE_MEMORY, 256, 0}, Bytes(256, 0x5A));
    ASSERT_EQ(length, 266u);
    EXPECT_EQ(ExchangeFrame(267, 10), 0);
    EXPECT_EQ(ExchangeFrame(10, 267), 0) << "a reply longer than RxFrame is never read";
    EXPECT_EQ(status.count, 0);
    // Gives the simulator's thread time to read; checked at once, the list could be empty although
    // bytes had been sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(simulator->ReceivedBytes().empty());
    EXPECT_EQ(ExchangeFrame(266, 10), 1);
    EXPECT_EQ(RequestsAfterAWhile(1).at(0).size(), 266u);
}

TEST_F(ExchangeTest, ABroadcastPausesAndReadsNothing) {
    BuildRequest({0, CMD_OPEN_OUTPUTS, 1, 6}, {30});
    const auto start = Clock::now();
    EXPECT_EQ(ExchangeFrame(11, 10), 1);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(RxBytes(0, 16), Bytes(16, 0xAA));
    EXPECT_EQ(RequestsAfterAWhile(1).size(), 1u);
}

TEST_F(ExchangeTest, NoReplyWithinThePollLimitIsReported) {
    sim::Faults silent;
    silent.silent = true;
    simulator->SetFaults(1, silent);
    BuildRequest(ReaderQuery(1));
    const auto start = Clock::now();
    EXPECT_EQ(ExchangeFrame(10, 16), 0);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200)); // 200 polls, 1 ms apart
    EXPECT_EQ(status.text, kNoReplyText);
    EXPECT_EQ(RxBytes(0, 16), Bytes(16, 0xAA));
}

TEST_F(ExchangeTest, ALateReplyIsPurgedBeforeTheNextRequest) {
    sim::Faults late;
    // Longer than the exchange waits, so the reply comes after the first call has given up.
    late.delayMs = 400;
    simulator->SetFaults(1, late);
    BuildRequest(ReaderQuery(1));
    EXPECT_EQ(ExchangeFrame(10, 16), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(400)); // the late reply arrives
    simulator->SetFaults(1, sim::Faults{});
    // A status the late reply did not carry, so that RxFrame[8] tells the two replies apart.
    simulator->WithController(1, [](sim::Controller& c) { c.status = 0x42; });
    BuildRequest(ReaderQuery(1));
    ASSERT_EQ(ExchangeFrame(10, 16), 1);
    EXPECT_EQ(RxFrame[8], 0x42) << "the reply is this request's, not the late one";
}

TEST_F(ExchangeTest, WithNoPortOpenNothingIsSent) {
    ClosePort();
    BuildRequest(ReaderQuery(1));
    EXPECT_EQ(ExchangeFrame(10, 16), 0);
    EXPECT_EQ(status.text, kNoPortText);
}

// A failing input-queue query must fail the exchange with its own message, never
// leave an older (maybe successful) status text standing.
TEST_F(ExchangeTest, AFailedQueueQueryFailsTheExchangeWithAPortError) {
    PutInFront(MainBus(), InFront<FailingQuery>());
    BuildRequest(ReaderQuery(1));
    EXPECT_EQ(ExchangeFrame(10, 16), 0);
    EXPECT_EQ(status.text, kPortErrorText);
    EXPECT_EQ(RxBytes(0, 16), Bytes(16, 0xAA));
}

// A broadcast awaits no reply: only the write's own result can tell that it never left.
TEST_F(ExchangeTest, AWriteThePortRefusesFailsEvenABroadcast) {
    PutInFront(MainBus(), InFront<FailingWrite>());
    // Address 0 awaits no reply and address 1 does; both must report the failed write.
    for (std::uint8_t address : {0, 1}) {
        // Otherwise the second round could pass on the text left by the first.
        status.text.clear();
        BuildRequest({address, CMD_OPEN_OUTPUTS, 1, 6}, {30});
        EXPECT_EQ(ExchangeFrame(11, 10), 0) << int(address);
        EXPECT_EQ(status.text, kPortErrorText);
    }
}

TEST_F(ExchangeTest, APortThatVanishedFailsWithoutASuccess) {
    simulator->Vanish();
    BuildRequest(ReaderQuery(1));
    EXPECT_EQ(ExchangeFrame(10, 16), 0);
    EXPECT_TRUE(status.text == kNoReplyText || status.text == kPortErrorText) << status.text;
}

} // namespace
