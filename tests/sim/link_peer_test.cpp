// The simulator seen from the programmer's side: OpenPort on its link and
// ExchangeFrame against it, through a real pseudo-terminal.

#include "bus_link.h"
#include "exchange.h"
#include "pty_simulator.h"
#include "serial_port.h"
#include "sim_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace simtest;
using Clock = std::chrono::steady_clock;

// Keeps just the last text shown, so a test that looks at it after an exchange sees the outcome of
// the latest one that reported anything.
class RecordedStatus : public ExchangeStatus {
public:
    void ShowStatus(std::string_view shown) override { text = shown; }
    std::string text;
};

// Start puts the simulator behind a link in a temporary home and opens the port through it.
// Exchange then sends one request and takes its reply, and TearDown undoes it all. A test calls
// Start before anything else, since simulator_ is null until then.
class SimulatorPeer : public testing::Test {
protected:
    void Start(sim::SimulatorOptions options = {}) {
        // The link path is always the fixture's own, whatever the caller's options say. The
        // simulator must exist before OpenPort, which finds the device through that link.
        options.linkPath = home_.PortLink("1");
        simulator_ = std::make_unique<sim::PtySimulator>(std::move(options));
        ASSERT_EQ(OpenPort("1"), PortResult::Ok);
        SetExchangeStatus(&status_);
    }
    void TearDown() override {
        // The exchange code holds a bare pointer to status_, so it is taken back before the member
        // dies. The port is closed while the simulator still holds the other end.
        SetExchangeStatus(nullptr);
        ClosePort();
        simulator_.reset();
    }
    int Exchange(const FrameHeader& header, const Bytes& data = {}) {
        // The two lengths passed on are the whole request with its checksum and the reply expected
        // for this header. A reader query, for example, sends 10 bytes and expects 16.
        const std::size_t length = BuildRequest(header, data);
        return ExchangeFrame(static_cast<std::uint32_t>(length),
                             static_cast<std::uint32_t>(ReplyLength(header)));
    }
    // Sets what the next reader query returns: the status goes into reply byte 8 and the five code
    // bytes into 9 to 13.
    void SetCard(std::uint8_t address, sim::ReaderCode code, std::uint8_t status) {
        simulator_->WithController(address, [&](sim::Controller& c) {
            c.readerCode = code;
            c.status = status;
        });
    }

    // Declared first and so destroyed last: the folder outlives the simulator, whose link lies in
    // it.
    TemporaryHome home_;
    RecordedStatus status_;
    std::unique_ptr<sim::PtySimulator> simulator_;
};

// The last two bytes are the checksum, high byte first: 1 plus the sum of the bytes before it,
// here 1 + 1 + 1 + 6 = 9.
const Bytes kReaderQueryBytes{1, 1, 0, 6, 0, 0, 0, 0, 0, 9};
// The same eight header bytes come back, then status, code and checksum: 1 + 763 = 764 = 0x02FC.
const Bytes kReaderReply{1, 1, 0, 6, 0, 0, 0, 0, 0x05, 0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0x02, 0xFC};
constexpr sim::ReaderCode kCard{0x04, 0xA1, 0xB2, 0xC3, 0xD4};

TEST_F(SimulatorPeer, AnswersTheReaderQueryWithStatusAndCode) {
    Start();
    SetCard(1, kCard, 0x05);
    ASSERT_EQ(Exchange(ReaderQuery(1)), 1);
    EXPECT_EQ(RxBytes(0, 16), kReaderReply);
    EXPECT_EQ(simulator_->Requests(), std::vector<Bytes>{kReaderQueryBytes});
    // With one sound request and no noise, the raw byte log equals the request log.
    EXPECT_EQ(simulator_->ReceivedBytes(), kReaderQueryBytes);
}

TEST_F(SimulatorPeer, WrittenMemoryReadsBack) {
    Start();
    const Bytes block{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    ASSERT_EQ(Exchange(MemoryWrite(1, 272), block), 1);
    ASSERT_EQ(Exchange(MemoryRead(1, 256)), 1);
    // The read starts at 256 and the block was written at 272, so it lies 16 bytes into the data,
    // which follows the 8-byte header. The 16 bytes before it are still erased.
    EXPECT_EQ(RxBytes(8 + 16, 16), block);
    EXPECT_EQ(RxBytes(8, 16), Bytes(16, 0xFF));
}

TEST_F(SimulatorPeer, SeveralControllersAnswerOnlyToTheirOwnAddressAndAllTakeABroadcast) {
    sim::SimulatorOptions options;
    options.addresses = {1, 2};
    Start(options);
    SetCard(1, kCard, 0x05);
    SetCard(2, {9, 8, 7, 6, 5}, 0x80);

    ASSERT_EQ(Exchange(ReaderQuery(2)), 1);
    EXPECT_EQ(RxBytes(0, 1), Bytes{2});
    EXPECT_EQ(RxBytes(8, 6), (Bytes{0x80, 9, 8, 7, 6, 5}));
    ASSERT_EQ(Exchange(ReaderQuery(1)), 1);
    EXPECT_EQ(RxBytes(0, 16), kReaderReply);
    // Nobody has address 3, so the exchange runs out of time and reports it, though the bus itself
    // works.
    EXPECT_EQ(Exchange(ReaderQuery(3)), 0);
    EXPECT_EQ(status_.text, kNoReplyText);

    // Address 0 is the broadcast: the exchange succeeds without any reply, so the effect is
    // checked inside both controllers.
    ASSERT_EQ(Exchange({0, CMD_OPEN_OUTPUTS, 1, 8}, {25}), 1);
    for (std::uint8_t address : {1, 2}) {
        simulator_->WithController(address, [](sim::Controller& c) {
            ASSERT_EQ(c.openings.size(), 1u);
            EXPECT_EQ(c.openings[0].output, 8u);
            EXPECT_EQ(c.openings[0].tenths, 25);
        });
    }
    // Three queries and the broadcast. The query to the absent address 3 counts too, because
    // requests are logged whether or not they are answered.
    EXPECT_EQ(simulator_->Requests().size(), 4u);
}

struct FaultCase {
    const char* name;
    sim::Faults faults;
    int result;      // of ExchangeFrame
    bool exactReply; // RxFrame holds the sound reply
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class FaultOverTheLink : public SimulatorPeer, public testing::WithParamInterface<FaultCase> {};

TEST_P(FaultOverTheLink, GivesTheProgrammersMatchingOutcome) {
    const FaultCase& c = GetParam();
    Start();
    SetCard(1, kCard, 0x05);
    simulator_->SetFaults(1, c.faults);
    // A marker pattern that no sound reply matches, so an untouched buffer can be told from a
    // written one.
    RxFrame.fill(0xAA);
    EXPECT_EQ(Exchange(ReaderQuery(1)), c.result);
    if (c.result == 0) {
        EXPECT_EQ(status_.text, kNoReplyText);
        EXPECT_EQ(RxBytes(0, 16), Bytes(16, 0xAA)) << "a failed exchange leaves RxFrame";
    } else {
        // A garbled reply still has the full length, and the exchange returns 1 for it. Only the
        // comparison of content tells it from a sound one.
        EXPECT_EQ(RxBytes(0, 16) == kReaderReply, c.exactReply);
    }
}

// Takes a plain function pointer, which a lambda without captures converts to. Each table row can
// thus set just its own faults and keep the defaults for the rest.
sim::Faults With(void (*set)(sim::Faults&)) {
    sim::Faults faults;
    set(faults);
    return faults;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultOverTheLink,
    testing::Values(
        FaultCase{"Silent", With([](sim::Faults& f) { f.silent = true; }), 0, false},
        FaultCase{"LateBeyondThePollLimit", With([](sim::Faults& f) { f.delayMs = 700; }), 0,
                  false},
        FaultCase{"Truncated", With([](sim::Faults& f) { f.truncate = 12; }), 0, false},
        FaultCase{"StoppedAnswering", With([](sim::Faults& f) { f.failAfter = 0; }), 0, false},
        FaultCase{"Garbled", With([](sim::Faults& f) { f.garble = true; }), 1, false},
        FaultCase{"ExtraBytes", With([](sim::Faults& f) { f.extra = 9; }), 1, true},
        FaultCase{"SlightlyLate", With([](sim::Faults& f) { f.delayMs = 30; }), 1, true},
        FaultCase{"InPieces", With([](sim::Faults& f) {
                      // The 16-byte reply goes out as 5, 5, 5 and 1 bytes with three gaps of 10
                      // ms, which the exchange must wait through.
                      f.pieceSize = 5;
                      f.pieceGapMs = 10;
                  }),
                  1, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimulatorPeer, ExtraBytesAreGoneByTheNextExchange) {
    Start();
    SetCard(1, kCard, 0x05);
    simulator_->SetFaults(1, With([](sim::Faults& f) { f.extra = 20; }));
    ASSERT_EQ(Exchange(ReaderQuery(1)), 1);
    // Lets the 20 surplus bytes reach the input queue. Otherwise they could arrive during the next
    // exchange, and the test would no longer show that old input is cleared.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    simulator_->SetFaults(1, {});
    ASSERT_EQ(Exchange(ReaderQuery(1)), 1);
    EXPECT_EQ(RxBytes(0, 16), kReaderReply);
}

TEST_F(SimulatorPeer, StopsAnsweringAfterTheGivenNumberOfRequests) {
    Start();
    simulator_->SetFaults(1, With([](sim::Faults& f) { f.failAfter = 2; }));
    EXPECT_EQ(Exchange(ReaderQuery(1)), 1);
    EXPECT_EQ(Exchange(ReaderQuery(1)), 1);
    EXPECT_EQ(Exchange(ReaderQuery(1)), 0);
    // The third request was received and logged although it got no answer.
    EXPECT_EQ(simulator_->Requests().size(), 3u);
}

TEST_F(SimulatorPeer, PacingMakesAFullMemoryReadTakeAtLeastItsWireTime) {
    sim::SimulatorOptions options;
    options.pace = true;
    Start(options);
    const auto start = Clock::now();
    ASSERT_EQ(Exchange(MemoryRead(1, 0)), 1);
    ASSERT_EQ(Exchange(MemoryRead(1, 256)), 1);
    const auto elapsed = Clock::now() - start;
    // Two requests of 10 bytes and two replies of 266 bytes, 10 bits each at 19200 bit/s.
    const auto wire =
        std::chrono::microseconds(static_cast<long>(2 * (10 + 266) * sim::kByteTimeUs));
    // 552 bytes of 10 bits at 19200 bit/s take 287.5 ms. There is no upper bound, as a loaded
    // machine may take longer.
    EXPECT_GE(elapsed, wire);
}

TEST_F(SimulatorPeer, ThePortCanBeClosedAndOpenedAgain) {
    Start();
    SetCard(1, kCard, 0x05);
    for (int round = 0; round < 3; ++round) {
        // Only the programmer's side closes. The simulator and its link stay, so the same name
        // opens again and the controller keeps its card.
        ClosePort();
        ASSERT_EQ(OpenPort("1"), PortResult::Ok) << "round " << round;
        ASSERT_EQ(Exchange(ReaderQuery(1)), 1) << "round " << round;
        EXPECT_EQ(RxBytes(0, 16), kReaderReply);
    }
}

TEST_F(SimulatorPeer, AnIncompleteRequestIsDroppedAfterAPause) {
    Start();
    SetCard(1, kCard, 0x05);
    // The first five bytes of a memory read, written past ExchangeFrame. Without the pause, the
    // simulator could take the next query's bytes as the rest of this request.
    const std::uint8_t half[] = {1, 5, 1, 0, 0};
    ASSERT_EQ(MainBus().Write(half, sizeof half), PortResult::Ok);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ASSERT_EQ(Exchange(ReaderQuery(1)), 1);
    EXPECT_EQ(RxBytes(0, 16), kReaderReply);
}

TEST_F(SimulatorPeer, SendRawReachesTheProgrammersInputQueue) {
    Start();
    const Bytes noise{0x10, 0x20, 0x30};
    simulator_->SendRaw(noise);
    std::uint32_t waiting = 0;
    // Polls for up to 500 rounds of at least 1 ms, since the bytes cross the pseudo-terminal at
    // their own pace. BytesWaiting only counts them; the Read below takes them out.
    for (int i = 0; i < 500 && waiting < noise.size(); ++i) {
        ASSERT_EQ(MainBus().BytesWaiting(&waiting), PortResult::Ok);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(waiting, noise.size());
    Bytes got(noise.size());
    ASSERT_EQ(MainBus().Read(got.data(), got.size()), PortResult::Ok);
    EXPECT_EQ(got, noise);
}

TEST_F(SimulatorPeer, VanishingRemovesTheLinkAndAnswersNoMore) {
    Start();
    simulator_->Vanish();
    struct stat info {};
    // lstat looks at the link itself, so it fails only if the link is gone, not merely because its
    // target is.
    EXPECT_NE(lstat(home_.PortLink("1").c_str(), &info), 0);
    EXPECT_EQ(Exchange(ReaderQuery(1)), 0);
}

TEST(PtySimulatorLink, ReplacesAStaleLinkAndRemovesItsOwnAtTheEnd) {
    TemporaryHome home;
    const std::string link = home.PortLink("2");
    std::filesystem::create_directories(std::filesystem::path(link).parent_path());
    // A dangling link, such as a simulator that was killed would leave behind.
    std::filesystem::create_symlink("/nonexistent/pts", link);
    {
        // The inner scope ends the simulator's life before the last check, which needs its
        // destructor to have run.
        sim::PtySimulator simulator({.linkPath = link});
        EXPECT_EQ(std::filesystem::read_symlink(link), simulator.SlavePath());
    }
    EXPECT_FALSE(std::filesystem::is_symlink(link));
}

TEST(PtySimulatorLink, RefusesToReplaceAFileThatIsNotALink) {
    TemporaryHome home;
    const std::string path = home.File("plain");
    { std::ofstream(path) << "keep me"; }
    // The constructor throws before it touches the path, so the user's file is still there
    // afterwards.
    EXPECT_THROW(sim::PtySimulator({.linkPath = path}), std::runtime_error);
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

} // namespace
