// The frame trace against the simulator through a real pseudo-terminal: the lines
// of each kind of exchange, the results of a backend in front of the port, append mode.

#include "bus_link.h"
#include "exchange.h"
#include "failing_port.h"
#include "pty_simulator.h"
#include "serial_port.h"
#include "sim_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>

namespace {

using namespace simtest;
using namespace linktest;
using Lines = std::vector<std::string>;

// The file's lines with the time stamp taken off; checks every stamp's form and that
// the stamps of one trace never go back.
Lines TraceLines(const std::string& path) {
    std::ifstream file(path);
    // Whole seconds or more digits, a dot, three digits, a space, then the text: "12.345 close"
    // gives 12, 345 and "close".
    static const std::regex kLine(R"(^(\d+)\.(\d{3}) (.+)$)");
    Lines lines;
    double last = 0;
    for (std::string line; std::getline(file, line);) {
        std::smatch parts;
        if (!std::regex_match(line, parts, kLine)) {
            lines.push_back(line); // not a trace line: kept whole
            continue;
        }
        const double ms = std::stod(parts[1].str() + "." + parts[2].str());
        const std::string text = parts[3];
        // Stamps start over with each trace, and an appended file holds several, so the comparison
        // starts over too.
        if (text.rfind("start ", 0) == 0) {
            last = 0;
        }
        EXPECT_GE(ms, last) << line;
        last = ms;
        lines.push_back(text);
    }
    return lines;
}

// Gives each test a simulator with controllers 1 and 2 and a trace path in a temporary home. The
// port is left closed, because the tests choose whether the trace starts before it opens, and
// whether a failing backend is put in front first.
class FrameTraceTest : public testing::Test {
protected:
    void SetUp() override {
        sim::SimulatorOptions options;
        options.linkPath = home_.PortLink("1");
        options.addresses = {1, 2};
        simulator_ = std::make_unique<sim::PtySimulator>(std::move(options));
        simulator_->WithController(1, [](sim::Controller& c) {
            // Fixed values, so that the reply's line can be written out byte for byte in the
            // expected trace.
            c.readerCode = {0x04, 0xA1, 0xB2, 0xC3, 0xD4};
            c.status = 0x05;
        });
    }
    void TearDown() override {
        // Also reached when an assertion ends a test early, so that a running trace, an open port
        // or a failing backend does not carry over to the next test.
        StopFrameTrace();
        ClosePort();
        PutInFront(MainBus(), nullptr);
    }
    // Takes both lengths from the header: BuildRequest returns what to send, ReplyLength what to
    // await. The result is ExchangeFrame's own, 1 or 0.
    int Exchange(const FrameHeader& header, const Bytes& data = {}) {
        const std::size_t length = BuildRequest(header, data);
        return ExchangeFrame(static_cast<std::uint32_t>(length),
                             static_cast<std::uint32_t>(ReplyLength(header)));
    }

    TemporaryHome home_;
    // Uses home_, so it must stay declared after it: members are initialised in the order of their
    // declaration.
    std::string path_ = home_.File("trace.log");
    std::unique_ptr<sim::PtySimulator> simulator_;
};

TEST_F(FrameTraceTest, AReaderQueryGivesItsRequestAndItsReply) {
    ASSERT_TRUE(StartFrameTrace(path_));
    // No link exists for port 9. The failed open gets its own line, and the trace goes on to the
    // next open.
    EXPECT_EQ(OpenPort("9"), PortResult::CannotOpen);
    ASSERT_EQ(OpenPort("1"), PortResult::Ok);
    ASSERT_EQ(Exchange(ReaderQuery(1)), 1);
    ClosePort();
    StopFrameTrace();
    EXPECT_EQ(MainBus().trace, nullptr);

    const Lines lines = TraceLines(path_);
    ASSERT_EQ(lines.size(), 7u) << testing::PrintToString(lines);
    // The date differs from run to run, so this line is matched by its form and the others
    // exactly.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(start \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << lines[0];
    // The reply's checksum covers its 14 bytes before it: 1 + 8 for the header + 5 for the status
    // + 750 for the code bytes = 764, or 0x02FC.
    EXPECT_EQ(
        Lines(lines.begin() + 1, lines.end()),
        (Lines{"open COM9 failed: cannot open", "open COM1", "TX 01 01 00 06 00 00 00 00 00 09",
               "RX 01 01 00 06 00 00 00 00 05 04 A1 B2 C3 D4 02 FC checksum ok", "close", "stop"}));
}

// One exchange and the trace line it must lead to. `after` is a regular expression that has to
// match the whole line, which is why literal parentheses are escaped in it.
struct TracedCase {
    const char* name;
    FrameHeader header;
    Bytes data;
    sim::Faults faults; // of controller 1
    const char* after;  // the line that follows the request's TX line
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name when a test fails,
// instead of the raw bytes of the struct.
void PrintTo(const TracedCase& c, std::ostream* os) {
    *os << c.name;
}

class TracedExchange : public FrameTraceTest, public testing::WithParamInterface<TracedCase> {};

TEST_P(TracedExchange, FollowsTheRequestWithWhatCameBack) {
    const TracedCase& c = GetParam();
    simulator_->SetFaults(1, c.faults);
    ASSERT_TRUE(StartFrameTrace(path_));
    ASSERT_EQ(OpenPort("1"), PortResult::Ok);
    // The result is left unchecked, because some cases succeed and others get no reply; the trace
    // line is what counts.
    Exchange(c.header, c.data);
    ClosePort();
    StopFrameTrace();

    const Lines lines = TraceLines(path_);
    const auto tx = std::find_if(lines.begin(), lines.end(),
                                 [](const std::string& l) { return l.rfind("TX ", 0) == 0; });
    ASSERT_NE(tx, lines.end()) << testing::PrintToString(lines);
    // The next check dereferences tx + 1, so there must be a line there.
    ASSERT_NE(tx + 1, lines.end());
    EXPECT_TRUE(std::regex_match(*(tx + 1), std::regex(c.after))) << *(tx + 1);
    EXPECT_EQ(lines.back(), "stop");
}

// Lets a case set a single fault inside its initialiser. The parameter is a plain function
// pointer, so the lambdas passed in cannot capture anything.
sim::Faults With(void (*set)(sim::Faults&)) {
    sim::Faults faults;
    set(faults);
    return faults;
}

// A reader reply has 16 bytes and a memory reply 8 + 256 + 2 = 266. A garbled reply still has its
// full length, so it is traced with its bytes and marked BAD; a short one is told by the count
// waiting. After a broadcast no RX line comes, so the next line is the close.
INSTANTIATE_TEST_SUITE_P(
    Replies, TracedExchange,
    testing::Values(TracedCase{"Garbled",
                               ReaderQuery(1),
                               {},
                               With([](sim::Faults& f) { f.garble = true; }),
                               R"(RX( [0-9A-F]{2}){16} checksum BAD)"},
                    TracedCase{"Silent",
                               ReaderQuery(1),
                               {},
                               With([](sim::Faults& f) { f.silent = true; }),
                               R"(RX none: no reply \(0 of 16 bytes waiting\))"},
                    TracedCase{"Short",
                               ReaderQuery(1),
                               {},
                               With([](sim::Faults& f) { f.truncate = 3; }),
                               R"(RX none: no reply \(3 of 16 bytes waiting\))"},
                    TracedCase{"NobodyAtTheAddress",
                               MemoryRead(7, 0),
                               {},
                               {},
                               R"(RX none: no reply \(0 of 266 bytes waiting\))"},
                    TracedCase{"MemoryWriteAcknowledged",
                               MemoryWrite(2, 16),
                               Bytes(16, 0x5A),
                               {},
                               R"(RX 02 06 00 10 00 00 00 10 [0-9A-F ]+ checksum ok)"},
                    TracedCase{"BroadcastAwaitsNoReply", MemoryWrite(0, 0), Bytes(16, 0x11),
                               With([](sim::Faults& f) { f.silent = true; }), "close"}),
    [](const auto& info) { return std::string(info.param.name); });

// The trace sees the results of the bus's port as it is, a backend in front of the
// device included, and leaves that port in place when it stops.
TEST_F(FrameTraceTest, TellsTheResultsOfTheBackendInFrontAndLeavesIt) {
    PortBackend* failing = nullptr;
    // Nothing is open yet: `failing` is filled in when OpenPort makes the port and wraps it.
    PutInFront(MainBus(), InFront<FailingQuery>(&failing));
    ASSERT_TRUE(StartFrameTrace(path_));
    ASSERT_EQ(OpenPort("1"), PortResult::Ok);
    ASSERT_NE(failing, nullptr);
    EXPECT_EQ(Exchange(ReaderQuery(1)), 0);
    EXPECT_EQ(Exchange(ReaderQuery(1)), 0); // the next purge writes the first one's line
    StopFrameTrace();
    // The same object as before the exchanges, so stopping the trace neither replaced nor removed
    // it.
    EXPECT_EQ(MainBus().port.get(), failing);

    const Lines lines = TraceLines(path_);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "RX none: input-queue query failed"), 2)
        << testing::PrintToString(lines);
}

TEST_F(FrameTraceTest, AppendsToTheFileRunAfterRun) {
    // The temporary stream closes at the end of this statement, so the line is in the file before
    // the trace opens it. It has no stamp, so TraceLines returns it whole.
    std::ofstream(path_) << "kept from before\n";
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(StartFrameTrace(path_));
        ASSERT_EQ(OpenPort("1"), PortResult::Ok);
        ASSERT_EQ(Exchange(ReaderQuery(1)), 1);
        ClosePort();
        StopFrameTrace();
    }
    const Lines lines = TraceLines(path_);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "kept from before");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("start ", 0) == 0; }),
              2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "TX 01 01 00 06 00 00 00 00 00 09"), 2);
    EXPECT_EQ(lines.back(), "stop");
}

// Every frame is in it, card codes too: a trace file it makes is for its user alone.
TEST_F(FrameTraceTest, ANewFileIsReadableByItsUserAlone) {
    // This mask alone would still let group and others read a new file, so the 0600 below has to
    // come from the trace itself. The mask belongs to the whole process, so it is put back before
    // an assertion can leave the test.
    const mode_t before = ::umask(022);
    const bool started = StartFrameTrace(path_);
    StopFrameTrace();
    ::umask(before);
    ASSERT_TRUE(started);
    struct stat info {};
    ASSERT_EQ(::stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(FrameTraceTest, AFileThatCannotBeOpenedChangesNothing) {
    EXPECT_FALSE(StartFrameTrace(home_.File("no-such-folder/trace.log")));
    EXPECT_EQ(MainBus().trace, nullptr);
}

} // namespace
