// The Win32 serial backend and ExchangeFrame under Wine. Wine maps the COM port onto
// the simulator's pseudo-terminal, so every call here crosses a real tty; the bytes
// that the simulator received are read back from its hex log.
//
// Two checks stay on the Linux leg: Wine does not refuse a second open of a COM port
// that is already open, and it reports a pseudo-terminal's modem lines as raised, so
// neither the exclusive hold nor the DTR/RTS states can be seen from here.

#include "bus_link.h"
#include "exchange.h"
#include "frame.h"
#include "serial_port.h"

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Where the script put the simulator: set from the command line.
struct WineSetup {
    std::string port;        // COM port number of the simulator
    std::string missingPort; // a COM port number that no device answers to
    std::string nullPort;    // a COM port number mapped onto /dev/null: no serial port
    std::string simulatorLog;
};
WineSetup setup;

// Bus addresses as the script starts the simulator.
constexpr std::uint8_t kSoundController = 1;
constexpr std::uint8_t kPiecewiseController = 2; // answers in small pieces
constexpr std::uint8_t kLateController = 3;      // answers after the poll limit
constexpr std::uint8_t kShortController = 4;     // answers one byte short
constexpr std::uint8_t kNoController = 9;
constexpr milliseconds kLateReplyDelay{600};

// Lower bounds of the waits, with room for the granularity of Wine's clock and sleeps.
using FloatMs = std::chrono::duration<double, std::milli>;
constexpr FloatMs kAtLeastThePollLimit{0.95 * kPollLimit * kPollIntervalMs};
constexpr FloatMs kAtLeastTheBroadcastPause{0.95 * kBroadcastPauseMs};

} // namespace

void PrintTo(PortResult result, std::ostream* out) {
    constexpr const char* kNames[] = {"Ok", "CannotOpen", "SettingsRefused", "IoError"};
    *out << kNames[static_cast<int>(result)];
}

namespace {

// Test cases print as their names.
template <typename Case>
requires requires(const Case& c) {
    c.name;
}
void PrintTo(const Case& testCase, std::ostream* out) {
    *out << testCase.name;
}

class StatusRecorder : public ExchangeStatus {
public:
    void ShowStatus(std::string_view text) override { texts.emplace_back(text); }
    std::vector<std::string> texts;
};

Bytes ParseHex(const std::string& text) {
    Bytes bytes;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
    }
    return bytes;
}

// A log line without its time stamp ("02:00:47.630") and the blanks around it.
std::string LogText(const std::string& line) {
    std::size_t at = line.find_first_not_of(' ');
    if (at != std::string::npos && std::isdigit(static_cast<unsigned char>(line[at])) != 0) {
        at = line.find(' ', at);
    }
    at = at == std::string::npos ? at : line.find_first_not_of(' ', at);
    return at == std::string::npos ? std::string() : line.substr(at);
}

// What the simulator's log shows arriving on the line, in order: each request frame
// ("> 01 01 ..."), and each run of bytes that it skipped or dropped as no valid request.
std::vector<Bytes> SimulatorReceived() {
    std::vector<Bytes> received;
    std::ifstream log(setup.simulatorLog);
    std::string line;
    while (std::getline(log, line)) {
        const std::string text = LogText(line);
        if (text.rfind("> ", 0) == 0) {
            received.push_back(ParseHex(text.substr(2)));
        } else if (text.rfind("skipped ", 0) == 0 || text.rfind("dropped ", 0) == 0) {
            received.push_back(ParseHex(text.substr(text.rfind(": ") + 2)));
        }
    }
    return received;
}

// The entries that the log gains after `seen` of them, once `expected` have come
// (the simulator writes them on its own thread).
std::vector<Bytes> SimulatorReceivedAfter(std::size_t seen, std::size_t expected) {
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    std::vector<Bytes> received = SimulatorReceived();
    while (received.size() < seen + expected && Clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(20));
        received = SimulatorReceived();
    }
    return {received.begin() + static_cast<std::ptrdiff_t>(std::min(seen, received.size())),
            received.end()};
}

Bytes Frame(FrameHeader header, const Bytes& data = {}) {
    Bytes frame(kFrameHeaderSize + data.size() + kFrameChecksumSize);
    PutHeader(frame, header);
    std::copy(data.begin(), data.end(), frame.begin() + kFrameHeaderSize);
    AppendChecksum(frame, kFrameHeaderSize + data.size());
    return frame;
}

Bytes ReaderQuery(std::uint8_t address) {
    return Frame({address, CMD_READ_READER, 6, 0});
}

Bytes MemoryRead(std::uint8_t address) {
    return Frame({address, CMD_READ_MEMORY, 256, 0});
}

Bytes Head(const FrameBuffer& frame, std::size_t count) {
    return {frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(count)};
}

// The number of log entries once the simulator has written all it had to write for the
// previous test.
std::size_t SettledLogLength() {
    std::size_t length = SimulatorReceived().size();
    for (;;) {
        std::this_thread::sleep_for(milliseconds(30));
        const std::size_t now = SimulatorReceived().size();
        if (now == length) {
            return length;
        }
        length = now;
    }
}

struct ExchangeOutcome {
    int result = 0;
    FloatMs elapsed{};
};

// Most tests work on the simulator's port, opened as the tool opens it, and record the
// status line.
class SimulatorPortTest : public testing::Test {
protected:
    void SetUp() override {
        SetExchangeStatus(&status_);
        ASSERT_EQ(OpenPort(setup.port), PortResult::Ok) << "COM" << setup.port;
        RxFrame.fill(0xA5);
        logSeen_ = SettledLogLength();
    }
    void TearDown() override {
        ClosePort();
        SetExchangeStatus(nullptr);
    }

    // Puts `request` into TxFrame and exchanges it; bytesToWrite defaults to its length.
    ExchangeOutcome Exchange(const Bytes& request, std::uint32_t bytesToRead,
                             std::uint32_t bytesToWrite = 0) {
        TxFrame.fill(0);
        std::copy_n(request.begin(), std::min(request.size(), TxFrame.size()), TxFrame.begin());
        const auto start = Clock::now();
        ExchangeOutcome outcome;
        outcome.result = ExchangeFrame(
            bytesToWrite != 0 ? bytesToWrite : static_cast<std::uint32_t>(request.size()),
            bytesToRead);
        outcome.elapsed = Clock::now() - start;
        return outcome;
    }

    // The log entries since the last call (or since the port was opened).
    std::vector<Bytes> NewlyReceived(std::size_t expected) {
        std::vector<Bytes> received = SimulatorReceivedAfter(logSeen_, expected);
        logSeen_ += received.size();
        return received;
    }

    // The reply to `request` is whole in RxFrame: header echoed, checksum over every byte.
    static void ExpectReplyTo(const Bytes& request, std::size_t replyLength) {
        const std::size_t checksumAt = replyLength - kFrameChecksumSize;
        EXPECT_EQ(Head(RxFrame, kFrameHeaderSize),
                  Bytes(request.begin(), request.begin() + kFrameHeaderSize));
        EXPECT_EQ(FrameChecksum({RxFrame.data(), checksumAt}),
                  RxFrame[checksumAt] << 8 | RxFrame[checksumAt + 1]);
    }

    StatusRecorder status_;
    std::size_t logSeen_ = 0;
};

// --- Opening and closing ---------------------------------------------------

struct OpenCase {
    const char* name;
    std::string (*portText)();
    PortResult expected;
};

const OpenCase kOpenCases[] = {
    {"SimulatorPort", [] { return setup.port; }, PortResult::Ok},
    {"BlanksAndControlsAround", [] { return " \t" + setup.port + "\r\n "; }, PortResult::Ok},
    {"MissingPort", [] { return setup.missingPort; }, PortResult::CannotOpen},
    // The device opens but takes no line settings: it is closed again.
    {"NotASerialPort", [] { return setup.nullPort; }, PortResult::SettingsRefused},
    // COM05 is another device name than COM5: the text is not turned into a number.
    {"LeadingZero", [] { return "0" + setup.port; }, PortResult::CannotOpen},
    {"Empty", [] { return std::string(); }, PortResult::CannotOpen},
};

class PortOpenTest : public testing::TestWithParam<OpenCase> {};

TEST_P(PortOpenTest, OpensOrRefusesAndLeavesNoPortBehind) {
    const OpenCase& openCase = GetParam();
    StatusRecorder status;
    SetExchangeStatus(&status);
    for (int round = 0; round < 2; ++round) { // a close leaves the port ready to open again
        EXPECT_EQ(OpenPort(openCase.portText()), openCase.expected);
        EXPECT_EQ(PortHandle != InvalidPortHandle(), openCase.expected == PortResult::Ok);
        ClosePort();
        EXPECT_EQ(PortHandle, InvalidPortHandle());
    }
    TxFrame = {};
    std::copy_n(ReaderQuery(kSoundController).begin(), 10, TxFrame.begin());
    EXPECT_EQ(ExchangeFrame(10, 16), 0);
    EXPECT_EQ(status.texts, std::vector<std::string>{std::string(kNoPortText)});
    SetExchangeStatus(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Win32, PortOpenTest, testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The bytes on the line and the replies ----------------------------------

struct RequestCase {
    const char* name;
    Bytes request;
    std::uint32_t replyLength;
};

// A memory write of 16 bytes at 496, with data that a byte lost or swapped would change.
Bytes MemoryWriteAt496() {
    Bytes data(16);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(0x11 * i);
    }
    return Frame({kSoundController, CMD_WRITE_MEMORY, 16, 496}, data);
}

const RequestCase kRequestCases[] = {
    {"ReaderQuery", {0x01, 0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09}, 16},
    {"OpenOutput9For250", {0x01, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x09, 0xFA, 0x01, 0x08}, 10},
    {"MemoryRead", MemoryRead(kSoundController), 266},
    {"MemoryWrite", MemoryWriteAt496(), 10},
};

class RequestBytesTest : public SimulatorPortTest,
                         public testing::WithParamInterface<RequestCase> {};

// The simulator gets exactly the request, and its whole reply (header echoed,
// checksum over every byte) lands in RxFrame.
TEST_P(RequestBytesTest, SimulatorGetsTheRequestAndItsReplyLands) {
    const RequestCase& requestCase = GetParam();
    ASSERT_EQ(Exchange(requestCase.request, requestCase.replyLength).result, 1);
    EXPECT_EQ(NewlyReceived(1), std::vector<Bytes>{requestCase.request});
    ExpectReplyTo(requestCase.request, requestCase.replyLength);
    EXPECT_TRUE(status_.texts.empty());
}

INSTANTIATE_TEST_SUITE_P(Win32, RequestBytesTest, testing::ValuesIn(kRequestCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Line settings, whatever the port was left with ---------------------------

// The port's settings as Wine reads them back from the pseudo-terminal.
DCB PortSettings(HANDLE port) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    EXPECT_TRUE(GetCommState(port, &dcb));
    return dcb;
}

// Another program leaves the port at other line settings, with hardware and software
// flow control on (XON and XOFF are bytes that frames carry too).
void LeavePortWithOtherSettings() {
    HANDLE port = CreateFileA(("\\\\.\\COM" + setup.port).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    DCB dcb = PortSettings(port);
    dcb.BaudRate = 9600;
    dcb.ByteSize = 7;
    dcb.Parity = EVENPARITY;
    dcb.StopBits = TWOSTOPBITS;
    dcb.fOutxCtsFlow = TRUE;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    dcb.fOutX = TRUE;
    dcb.fInX = TRUE;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    EXPECT_TRUE(SetCommState(port, &dcb));
    CloseHandle(port);
}

class LeftSettingsTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LeavePortWithOtherSettings());
        ASSERT_EQ(OpenPort(setup.port), PortResult::Ok);
    }
    void TearDown() override { ClosePort(); }
};

TEST_F(LeftSettingsTest, OpenSetsTheBusLine) {
    const DCB dcb = PortSettings(PortHandle);
    EXPECT_EQ(dcb.BaudRate, 19200u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_FALSE(dcb.fOutxCtsFlow);
    EXPECT_FALSE(dcb.fOutX);
    EXPECT_FALSE(dcb.fInX);
    EXPECT_EQ(dcb.XonChar, 0x11) << "the characters keep the port's values";
    EXPECT_EQ(dcb.XoffChar, 0x13);
}

Bytes EveryByteValue() {
    Bytes data(256);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i);
    }
    return data;
}

// Written to the second half of the memory and read back: all 256 values go through
// the port both ways unchanged.
TEST_F(LeftSettingsTest, EveryByteValuePassesBothWays) {
    const Bytes write = Frame({kSoundController, CMD_WRITE_MEMORY, 256, 256}, EveryByteValue());
    std::copy(write.begin(), write.end(), TxFrame.begin());
    EXPECT_EQ(ExchangeFrame(static_cast<std::uint32_t>(write.size()), 10), 1);
    const Bytes read = Frame({kSoundController, CMD_READ_MEMORY, 256, 256});
    std::copy(read.begin(), read.end(), TxFrame.begin());
    EXPECT_EQ(ExchangeFrame(static_cast<std::uint32_t>(read.size()), 266), 1);
    EXPECT_EQ(Bytes(RxFrame.begin() + kFrameHeaderSize, RxFrame.begin() + kFrameHeaderSize + 256),
              EveryByteValue());
}

// --- A reply in pieces ------------------------------------------------------

struct PiecesCase {
    const char* name;
    Bytes request;
    std::uint32_t replyLength;
};

const PiecesCase kPiecesCases[] = {
    {"ReaderReply", ReaderQuery(kPiecewiseController), 16},
    {"MemoryReply", MemoryRead(kPiecewiseController), 266},
};

class ReplyInPiecesTest : public SimulatorPortTest,
                          public testing::WithParamInterface<PiecesCase> {};

// The reply counts once all its bytes wait at one of the polls of the input queue.
TEST_P(ReplyInPiecesTest, IsTakenWhole) {
    const PiecesCase& piecesCase = GetParam();
    ASSERT_EQ(Exchange(piecesCase.request, piecesCase.replyLength).result, 1);
    ExpectReplyTo(piecesCase.request, piecesCase.replyLength);
    EXPECT_TRUE(status_.texts.empty());
}

INSTANTIATE_TEST_SUITE_P(Win32, ReplyInPiecesTest, testing::ValuesIn(kPiecesCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- No reply within the poll limit -----------------------------------------

struct NoReplyCase {
    const char* name;
    std::uint8_t address;
    milliseconds replyStillOnItsWay; // how long the bytes that do come may take
};

const NoReplyCase kNoReplyCases[] = {
    {"NoControllerAtTheAddress", kNoController, milliseconds(0)},
    {"ReplyOneByteShort", kShortController, milliseconds(50)},
    {"ReplyAfterThePollLimit", kLateController, kLateReplyDelay},
};

class NoReplyTest : public SimulatorPortTest, public testing::WithParamInterface<NoReplyCase> {};

// After the polls the exchange fails with its message and leaves RxFrame alone; whatever
// arrives later is purged by the next exchange, which gets its own reply.
TEST_P(NoReplyTest, FailsAfterThePollsAndTheNextExchangeIsClean) {
    const NoReplyCase& noReply = GetParam();
    const Bytes untouched = Head(RxFrame, RxFrame.size());
    const ExchangeOutcome outcome = Exchange(ReaderQuery(noReply.address), 16);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_GE(outcome.elapsed, kAtLeastThePollLimit);
    EXPECT_EQ(status_.texts, std::vector<std::string>{std::string(kNoReplyText)});
    EXPECT_EQ(Head(RxFrame, RxFrame.size()), untouched);

    std::this_thread::sleep_for(noReply.replyStillOnItsWay + milliseconds(100));
    const Bytes query = ReaderQuery(kSoundController);
    ASSERT_EQ(Exchange(query, 16).result, 1);
    ExpectReplyTo(query, 16);
}

INSTANTIATE_TEST_SUITE_P(Win32, NoReplyTest, testing::ValuesIn(kNoReplyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Broadcast --------------------------------------------------------------

// Opening all four doors at every controller: sent, paused for, never read.
TEST_F(SimulatorPortTest, BroadcastIsSentThenPausedForAndNothingIsRead) {
    const Bytes openAll = Frame({kBroadcastAddress, CMD_OPEN_OUTPUTS, 4, 6}, {30, 30, 30, 30});
    const Bytes untouched = Head(RxFrame, RxFrame.size());
    const ExchangeOutcome outcome = Exchange(openAll, 10);
    EXPECT_EQ(outcome.result, 1);
    EXPECT_GE(outcome.elapsed, kAtLeastTheBroadcastPause);
    EXPECT_EQ(NewlyReceived(1), std::vector<Bytes>{openAll});
    EXPECT_EQ(Head(RxFrame, RxFrame.size()), untouched);
    EXPECT_TRUE(status_.texts.empty());
}

// --- The frame size limit -----------------------------------------------------

// A broadcast memory write of 256 bytes at 256 fills TxFrame exactly.
Bytes FullFrame() {
    Bytes data(256);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(255 - i);
    }
    return Frame({kBroadcastAddress, CMD_WRITE_MEMORY, 256, 256}, data);
}

TEST_F(SimulatorPortTest, FrameOf266BytesIsSentWhole) {
    const Bytes frame = FullFrame();
    ASSERT_EQ(frame.size(), kFrameCapacity);
    EXPECT_EQ(Exchange(frame, 10).result, 1);
    EXPECT_EQ(NewlyReceived(1), std::vector<Bytes>{frame});
}

// Nothing goes on the line and the status line keeps its text: the next request is
// the first thing that the simulator sees.
TEST_F(SimulatorPortTest, FrameOf267BytesIsRefusedSilently) {
    EXPECT_EQ(Exchange(FullFrame(), 10, kFrameCapacity + 1).result, 0);
    EXPECT_TRUE(status_.texts.empty());
    const Bytes query = ReaderQuery(kSoundController);
    ASSERT_EQ(Exchange(query, 16).result, 1);
    EXPECT_EQ(NewlyReceived(1), std::vector<Bytes>{query});
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--port") {
            setup.port = argv[i + 1];
        } else if (option == "--missing-port") {
            setup.missingPort = argv[i + 1];
        } else if (option == "--null-port") {
            setup.nullPort = argv[i + 1];
        } else if (option == "--sim-log") {
            setup.simulatorLog = argv[i + 1];
        }
    }
    if (setup.port.empty() || setup.missingPort.empty() || setup.nullPort.empty() ||
        setup.simulatorLog.empty()) {
        std::fprintf(stderr, "usage: link_win_tests --port N --missing-port M --null-port L "
                             "--sim-log FILE\n");
        return 2;
    }
    const int status = RUN_ALL_TESTS();
    const testing::UnitTest& tests = *testing::UnitTest::GetInstance();
    std::printf("%d passed, %d failed\n", tests.successful_test_count(), tests.failed_test_count());
    return status;
}
