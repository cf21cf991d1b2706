// The bus of simulated controllers, without any I/O: replies, broadcasts,
// addresses, resynchronisation and the content faults.

#include "sim_bus.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A request: the bytes before the checksum, then the checksum appended.
Bytes Request(Bytes body) {
    // Makes room for the checksum first and then fills it in at the old end of the body. An 8-byte
    // reader query grows to 10 bytes with its checksum at offset 8.
    body.resize(body.size() + kFrameChecksumSize);
    AppendChecksum(body, body.size() - kFrameChecksumSize);
    return body;
}

// A write of 16 equal bytes. Count and location stand high byte first in the header; only the
// lowest location byte is set here, so blocks start at 0 to 255. Address 0 makes it a broadcast.
Bytes WriteBlock(std::uint8_t address, std::uint8_t location, std::uint8_t fill) {
    Bytes body{address, CMD_WRITE_MEMORY, 0, 16, 0, 0, 0, location};
    body.insert(body.end(), 16, fill);
    return Request(body);
}

// The count is 6 although the request carries no data: it is the size of the answer, one status
// byte and five code bytes. It must stay above the tables that copy it, as globals of one file are
// initialised in order.
const Bytes kReaderQuery = Request({1, 1, 0, 6, 0, 0, 0, 0});

sim::Controller ControllerWithPatternMemory() {
    sim::Controller controller;
    for (std::size_t i = 0; i < sim::kMemorySize; ++i) {
        // The pattern repeats after 256 bytes, and within 256 bytes each value occurs once. Both
        // halves of the memory therefore add up to the same 32640, and the checksums of the two
        // half reads differ only by the location byte: 0x7F88 and 0x7F89.
        controller.memory[i] = static_cast<std::uint8_t>(i * 7);
    }
    controller.status = 0x05;
    controller.readerCode = {0x04, 0xA1, 0xB2, 0xC3, 0xD4};
    return controller;
}

// A request to the pattern controller and what its reply must look like. The head may stop short
// of the full reply; the length and the checksum tail cover what it leaves out.
struct ReplyCase {
    const char* name;
    Bytes request;
    std::size_t length;
    Bytes head;             // the reply's first bytes
    Bytes tail;             // its last two bytes (the checksum)
    std::size_t dataOffset; // memory offset of the data, for memory reads
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}

class ReplyTest : public testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyTest, EchoesTheHeaderAndCarriesTheDataAndChecksum) {
    const ReplyCase& c = GetParam();
    const sim::Controller controller = ControllerWithPatternMemory();
    // Built straight from a const controller, without a bus: the reply depends on the controller's
    // state and the request, and building it changes nothing.
    const Bytes reply = sim::BuildReply(controller, c.request);
    // Must stop the test on failure, because the comparisons below index into the reply and assume
    // its length.
    ASSERT_EQ(reply.size(), c.length);
    EXPECT_TRUE(std::equal(c.head.begin(), c.head.end(), reply.begin()));
    EXPECT_EQ(Bytes(reply.end() - 2, reply.end()), c.tail);
    // 266 bytes are 8 of header, 256 of data and 2 of checksum, which only the memory reads here
    // have.
    if (c.length == 266) {
        for (std::size_t i = 0; i < 256; ++i) {
            const std::size_t at = c.dataOffset + i;
            // Reading past the end gives 0xFF. From offset 400, the first 112 data bytes come from
            // memory and the other 144 are 0xFF.
            const std::uint8_t expected = at < sim::kMemorySize ? controller.memory[at] : 0xFF;
            ASSERT_EQ(reply[8 + i], expected) << "data byte " << i;
        }
    }
}

// Checksums worked out by hand: 1 + the sum of every byte before them.
INSTANTIATE_TEST_SUITE_P(
    Commands, ReplyTest,
    testing::Values(ReplyCase{"ReaderQuery", kReaderQuery, 16,
                              Bytes{1, 1, 0, 6, 0, 0, 0, 0, 0x05, 0x04, 0xA1, 0xB2, 0xC3, 0xD4},
                              Bytes{0x02, 0xFC}, 0},
                    ReplyCase{"OpenOneDoor", Request({1, 2, 0, 1, 0, 0, 0, 9, 0xFA}), 10,
                              Bytes{1, 2, 0, 1, 0, 0, 0, 9}, Bytes{0x00, 0x0E}, 0},
                    ReplyCase{"OpenServiceS", Request({1, 2, 0, 4, 0, 0, 0, 6, 30, 30, 30, 30}), 10,
                              Bytes{1, 2, 0, 4, 0, 0, 0, 6}, Bytes{0x00, 0x0E}, 0},
                    ReplyCase{"WriteMemory", WriteBlock(3, 0xF0, 0x11), 10,
                              Bytes{3, 6, 0, 16, 0, 0, 0, 0xF0}, Bytes{0x01, 0x0A}, 0},
                    ReplyCase{"ReadFirstHalf", Request({1, 5, 1, 0, 0, 0, 0, 0}), 266,
                              Bytes{1, 5, 1, 0, 0, 0, 0, 0, 0, 7, 14}, Bytes{0x7F, 0x88}, 0},
                    ReplyCase{"ReadSecondHalf", Request({1, 5, 1, 0, 0, 0, 1, 0}), 266,
                              Bytes{1, 5, 1, 0, 0, 0, 1, 0, 0, 7, 14}, Bytes{0x7F, 0x89}, 256},
                    ReplyCase{"ReadPastTheEndGivesErasedBytes",
                              Request({1, 5, 1, 0, 0, 0, 1, 0x90}), 266,
                              Bytes{1, 5, 1, 0, 0, 0, 1, 0x90}, Bytes{0xC9, 0x01}, 400}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BusTest, ErasedControllerReadsAllFF) {
    // A bus made without addresses has one controller, at address 1, with its memory erased.
    sim::Bus bus;
    const auto events = bus.Feed(Request({1, 5, 1, 0, 0, 0, 0, 0}));
    ASSERT_EQ(events.size(), 1u);
    const Bytes& reply = events[0].reply;
    ASSERT_EQ(reply.size(), 266u);
    EXPECT_TRUE(std::all_of(reply.begin() + 8, reply.end() - 2, [](auto b) { return b == 0xFF; }));
    // 256 bytes of 0xFF add up to 0xFF00; the header adds 7 and the rule adds 1, giving 0xFF08.
    EXPECT_EQ(Bytes(reply.end() - 2, reply.end()), (Bytes{0xFF, 0x08}));
}

TEST(BusTest, EachAddressAnswersForItselfAndAnUnknownOneStaysSilent) {
    sim::Bus bus({1, 2});
    bus.Find(2)->readerCode = {1, 2, 3, 4, 5};
    const auto events = bus.Feed(Request({2, 1, 0, 6, 0, 0, 0, 0}));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].outcome, sim::Outcome::Answered);
    // Skips the header and the status at byte 8, leaving the five code bytes.
    EXPECT_EQ(Bytes(events[0].reply.begin() + 9, events[0].reply.begin() + 14),
              (Bytes{1, 2, 3, 4, 5}));

    const auto other = bus.Feed(WriteBlock(3, 0, 0x22));
    ASSERT_EQ(other.size(), 1u);
    // A request for nobody is still a valid request and gives an event. It has no reply and, as
    // the checks below show, no effect on the other controllers.
    EXPECT_EQ(other[0].outcome, sim::Outcome::NoController);
    EXPECT_TRUE(other[0].reply.empty());
    EXPECT_EQ(bus.Find(1)->memory, sim::ErasedMemory());
    EXPECT_EQ(bus.Find(2)->memory, sim::ErasedMemory());
}

TEST(BusTest, BroadcastActsOnEveryControllerWithoutAnswer) {
    sim::Bus bus({1, 2, 7});
    auto events = bus.Feed(WriteBlock(0, 0x20, 0x5A));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].outcome, sim::Outcome::Broadcast);
    EXPECT_TRUE(events[0].reply.empty());
    // Lists the addresses whose memory took the write, since a broadcast has no reply to tell it.
    EXPECT_EQ(events[0].memoryWritten, (Bytes{1, 2, 7}));
    for (std::uint8_t address : {1, 2, 7}) {
        const auto& memory = bus.Find(address)->memory;
        // The bytes just before and just after the block are checked as well, so a write that is
        // shifted or too long shows up.
        EXPECT_EQ(memory[0x1F], 0xFF);
        EXPECT_EQ(memory[0x20], 0x5A);
        EXPECT_EQ(memory[0x2F], 0x5A);
        EXPECT_EQ(memory[0x30], 0xFF);
    }

    // Four times starting at output 6: each data byte belongs to the next output, so 6, 7, 8 and 9
    // open for 10, 20, 30 and 40 tenths.
    events = bus.Feed(Request({0, 2, 0, 4, 0, 0, 0, 6, 10, 20, 30, 40}));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].reply.empty());
    for (std::uint8_t address : {1, 2, 7}) {
        const auto& openings = bus.Find(address)->openings;
        ASSERT_EQ(openings.size(), 4u);
        EXPECT_EQ(openings[0].output, 6u);
        EXPECT_EQ(openings[0].tenths, 10);
        EXPECT_EQ(openings[3].output, 9u);
        EXPECT_EQ(openings[3].tenths, 40);
    }
}

TEST(BusTest, WriteNearTheEndKeepsInsideTheMemory) {
    sim::Bus bus;
    // Location 0x01F8 is 504, so 16 bytes would run to 519. Only the eight that fit, 504 to 511,
    // can be stored, yet the write is acknowledged with the usual 10 bytes.
    Bytes body{1, CMD_WRITE_MEMORY, 0, 16, 0, 0, 0x01, 0xF8};
    body.insert(body.end(), 16, 0x33);
    const auto events = bus.Feed(Request(body));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].reply.size(), 10u);
    const auto& memory = bus.Find(1)->memory;
    // The neighbour below the start stays erased, so the block was cut at the end and not moved
    // down to fit.
    EXPECT_EQ(memory[503], 0xFF);
    EXPECT_EQ(memory[504], 0x33);
    EXPECT_EQ(memory[511], 0x33);
}

// Bytes as a serial line may deliver them, split or joined in any way, with the events they must
// lead to, in order.
struct StreamCase {
    const char* name;
    std::vector<Bytes> feeds; // fed one after another
    std::vector<sim::EventKind> kinds;
    std::size_t skipped; // bytes in the first Skipped event
};

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

class ResyncTest : public testing::TestWithParam<StreamCase> {};

TEST_P(ResyncTest, FindsTheNextValidRequest) {
    const StreamCase& c = GetParam();
    sim::Bus bus;
    std::vector<sim::BusEvent> events;
    // The feeds go to one bus, which keeps an unfinished request between calls. The first piece of
    // a split request gives no event and the second completes it.
    for (const Bytes& feed : c.feeds) {
        auto fed = bus.Feed(feed);
        events.insert(events.end(), fed.begin(), fed.end());
    }
    ASSERT_EQ(events.size(), c.kinds.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].kind, c.kinds[i]) << "event " << i;
        if (events[i].kind == sim::EventKind::Skipped) {
            // Rejected bytes come together in one event. A frame with a wrong checksum or a count
            // of 512 is skipped with all its 10 bytes, and the query right behind it is still
            // found.
            EXPECT_EQ(events[i].bytes.size(), c.skipped);
        }
        if (events[i].kind == sim::EventKind::Request) {
            // Every stream here ends in the same sound query, so any other bytes reported as a
            // request mean that the bus locked on at the wrong place.
            EXPECT_EQ(events[i].bytes, kReaderQuery);
            EXPECT_EQ(events[i].reply.size(), 16u);
        }
    }
    // Nothing may stay behind, or it would be taken as the start of the next request.
    EXPECT_EQ(bus.PartialBytes(), 0u);
}

using K = sim::EventKind;
Bytes Join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Flips the lowest bit of the last byte, so the checksum reads 8 instead of 9 while the header
// stays plausible. Only the checksum can then give the frame away.
Bytes BadChecksum() {
    Bytes bad = kReaderQuery;
    bad.back() ^= 1;
    return bad;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ResyncTest,
    testing::Values(StreamCase{"WholeRequest", {kReaderQuery}, {K::Request}, 0},
                    StreamCase{"RequestInPieces",
                               {Bytes(kReaderQuery.begin(), kReaderQuery.begin() + 3),
                                Bytes(kReaderQuery.begin() + 3, kReaderQuery.end())},
                               {K::Request},
                               0},
                    StreamCase{"TwoRequestsInOneRead",
                               {Join(kReaderQuery, kReaderQuery)},
                               {K::Request, K::Request},
                               0},
                    StreamCase{"UnknownCommandBytesFirst",
                               {Join({0x37, 0x38, 0x00}, kReaderQuery)},
                               {K::Skipped, K::Request},
                               3},
                    StreamCase{"WrongChecksum",
                               {Join(BadChecksum(), kReaderQuery)},
                               {K::Skipped, K::Request},
                               10},
                    StreamCase{"CountBeyondOneFrame",
                               {Join(Request({1, 5, 0x02, 0, 0, 0, 0, 0}), kReaderQuery)},
                               {K::Skipped, K::Request},
                               10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BusTest, DropsAnIncompleteRequestOnRequest) {
    sim::Bus bus;
    // Half of the 10 bytes: too few to judge, so the bus keeps them and reports nothing.
    EXPECT_TRUE(bus.Feed(Bytes(kReaderQuery.begin(), kReaderQuery.begin() + 5)).empty());
    const auto dropped = bus.DropPartial();
    ASSERT_TRUE(dropped.has_value());
    EXPECT_EQ(dropped->kind, sim::EventKind::Discarded);
    EXPECT_EQ(dropped->bytes.size(), 5u);
    // The first call emptied the buffer, so there is nothing left to drop. The whole query that
    // follows is then answered, with no remains in front of it.
    EXPECT_FALSE(bus.DropPartial().has_value());
    const auto events = bus.Feed(kReaderQuery);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].reply.size(), 16u);
}

// One fault setting and its effect on the reply to a full memory read, whose sound length is 266.
struct FaultCase {
    const char* name;
    sim::Faults faults;
    sim::Outcome outcome;
    std::size_t replyLength;
    bool soundPrefix; // the reply begins with the sound reply (as far as it goes)
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class ContentFaultTest : public testing::TestWithParam<FaultCase> {};

TEST_P(ContentFaultTest, ShapesTheReplyButTheControllerStillActs) {
    const FaultCase& c = GetParam();
    sim::Bus bus;
    bus.SetFaults(1, c.faults);
    // Taken from the same controller before the faulty read, as the measure for what the bus
    // returns.
    const Bytes sound = sim::BuildReply(*bus.Find(1), Request({1, 5, 1, 0, 0, 0, 0, 0}));
    const auto read = bus.Feed(Request({1, 5, 1, 0, 0, 0, 0, 0}));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].outcome, c.outcome);
    // The length the reply should have stays 266 whatever the fault does to the bytes sent.
    EXPECT_EQ(read[0].replyLength, 266u);
    ASSERT_EQ(read[0].reply.size(), c.replyLength);
    // Compares only what both have: 100 bytes for the truncated reply, 266 when 7 extra bytes
    // follow. With no reply the range is empty and counts as equal, which is why the silent rows
    // expect true.
    const std::size_t common = std::min(sound.size(), c.replyLength);
    EXPECT_EQ(std::equal(sound.begin(), sound.begin() + common, read[0].reply.begin()),
              c.soundPrefix);

    // The faults touch only the answer: a controller that keeps silent or has stopped answering
    // still stores the block.
    bus.Feed(WriteBlock(1, 0, 0x44));
    EXPECT_EQ(bus.Find(1)->memory[0], 0x44);
}

// Starts from default faults and lets the given function change some. A function pointer suffices
// because the lambdas in the table capture nothing.
sim::Faults With(void (*set)(sim::Faults&)) {
    sim::Faults faults;
    set(faults);
    return faults;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ContentFaultTest,
    testing::Values(FaultCase{"None", {}, sim::Outcome::Answered, 266, true},
                    FaultCase{"Silent", With([](sim::Faults& f) { f.silent = true; }),
                              sim::Outcome::Silenced, 0, true},
                    FaultCase{"Truncate", With([](sim::Faults& f) { f.truncate = 100; }),
                              sim::Outcome::Answered, 100, true},
                    FaultCase{"TruncateBeyondTheReply",
                              With([](sim::Faults& f) { f.truncate = 300; }),
                              sim::Outcome::Answered, 266, true},
                    FaultCase{"Extra", With([](sim::Faults& f) { f.extra = 7; }),
                              sim::Outcome::Answered, 273, true},
                    FaultCase{"Garble", With([](sim::Faults& f) { f.garble = true; }),
                              sim::Outcome::Answered, 266, false},
                    FaultCase{"FailAfterNone", With([](sim::Faults& f) { f.failAfter = 0; }),
                              sim::Outcome::FailedAfter, 0, true},
                    FaultCase{"TimingFaultsLeaveTheContent", With([](sim::Faults& f) {
                                  // The bus does no waiting itself. Delay and piece size only
                                  // matter to whoever sends the reply, so its content stays sound.
                                  f.delayMs = 500;
                                  f.pieceSize = 4;
                              }),
                              sim::Outcome::Answered, 266, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BusTest, FailAfterAnswersTheFirstRequestsOnly) {
    sim::Bus bus({1, 2});
    sim::Faults faults;
    faults.failAfter = 2;
    bus.SetFaults(1, faults);
    std::vector<sim::Outcome> outcomes;
    for (int i = 0; i < 4; ++i) {
        bus.Feed(Request({2, 1, 0, 6, 0, 0, 0, 0})); // another controller's requests do not count
        // at(0) throws when there is no event, which fails the test instead of reading from an
        // empty vector.
        outcomes.push_back(bus.Feed(kReaderQuery).at(0).outcome);
    }
    EXPECT_EQ(outcomes,
              (std::vector<sim::Outcome>{sim::Outcome::Answered, sim::Outcome::Answered,
                                         sim::Outcome::FailedAfter, sim::Outcome::FailedAfter}));
}

// A write of 0x66 at 0x10 on a bus of three controllers, some of which ignore writes, with who
// must have stored it and who must have ignored it.
struct IgnoreWritesCase {
    const char* name;
    Bytes request;
    std::vector<std::uint8_t> ignoring; // controllers with ignoreWrites
    sim::Outcome outcome;
    Bytes memoryWritten;
    Bytes writesIgnored;
};

void PrintTo(const IgnoreWritesCase& c, std::ostream* os) {
    *os << c.name;
}

class IgnoreWritesTest : public testing::TestWithParam<IgnoreWritesCase> {};

TEST_P(IgnoreWritesTest, AcknowledgesTheWriteButKeepsTheMemory) {
    const IgnoreWritesCase& c = GetParam();
    sim::Bus bus({1, 2, 3});
    // Only the listed controllers get the fault; the others keep their defaults and store as
    // usual.
    for (std::uint8_t address : c.ignoring) {
        sim::Faults faults;
        faults.ignoreWrites = true;
        bus.SetFaults(address, faults);
    }
    const auto events = bus.Feed(c.request);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].outcome, c.outcome);
    // The acknowledgement is the same 10 bytes whether or not the write was stored, so the
    // programmer can find out only by reading back. A broadcast gets none in either case.
    EXPECT_EQ(events[0].reply.size(), c.outcome == sim::Outcome::Answered ? 10u : 0u);
    EXPECT_EQ(events[0].memoryWritten, c.memoryWritten);
    EXPECT_EQ(events[0].writesIgnored, c.writesIgnored);
    for (std::uint8_t address : {1, 2, 3}) {
        // A count of 0 or 1 turned into a bool: whether this controller is among those expected to
        // store.
        const bool written = std::count(c.memoryWritten.begin(), c.memoryWritten.end(), address);
        // The address is printed as an int, as a uint8_t would come out as a character.
        EXPECT_EQ(bus.Find(address)->memory[0x10], written ? 0x66 : 0xFF) << int(address);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Writes, IgnoreWritesTest,
    testing::Values(
        IgnoreWritesCase{
            "Addressed", WriteBlock(2, 0x10, 0x66), {2}, sim::Outcome::Answered, {}, {2}},
        IgnoreWritesCase{"AnotherControllerIgnores",
                         WriteBlock(1, 0x10, 0x66),
                         {2},
                         sim::Outcome::Answered,
                         {1},
                         {}},
        IgnoreWritesCase{
            "Broadcast", WriteBlock(0, 0x10, 0x66), {2}, sim::Outcome::Broadcast, {1, 3}, {2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BusTest, IgnoringWritesLeavesReadsAndDoorsAlone) {
    sim::Bus bus;
    sim::Faults faults;
    faults.ignoreWrites = true;
    bus.SetFaults(1, faults);
    // The expected reply is built without the bus, so it carries none of the faults.
    const Bytes sound = sim::BuildReply(*bus.Find(1), kReaderQuery);
    EXPECT_EQ(bus.Feed(kReaderQuery).at(0).reply, sound);
    // Opens output 9 for 250 tenths. Opening is no memory write, so the fault must not stop it.
    bus.Feed(Request({1, 2, 0, 1, 0, 0, 0, 9, 0xFA}));
    EXPECT_EQ(bus.Find(1)->openings.size(), 1u);
}

// What a controller with chaos did to each of `count` memory writes (each to a
// fresh offset, so that whether it was stored can be seen too).
struct ChaosRun {
    unsigned disturbed = 0;
    std::set<std::string> kinds; // of the faults drawn
    std::vector<Bytes> replies;
    bool everyWriteStored = true;
};

// Sends numbered writes to one controller with chaos and sorts the events. Writes left alone are
// checked here on the spot; the disturbed ones are only counted and named, for the caller to
// judge.
ChaosRun RunChaos(std::uint32_t seed, unsigned percent, unsigned count) {
    sim::Bus bus;
    sim::Faults faults;
    faults.chaos = sim::Chaos{seed, percent};
    bus.SetFaults(1, faults);
    ChaosRun run;
    for (unsigned i = 0; i < count; ++i) {
        // Sixteen blocks, at 0, 16 and so on to 240, are used in turn. A block is written again
        // after 16 writes with a fill that differs by 16, so a write that was not stored leaves a
        // wrong value behind.
        const auto location = static_cast<std::uint8_t>(16 * (i % 16));
        const auto fill = static_cast<std::uint8_t>(i);
        const sim::BusEvent event = bus.Feed(WriteBlock(1, location, fill)).at(0);
        run.everyWriteStored &= bus.Find(1)->memory[location] == fill;
        run.replies.push_back(event.reply);
        // Without a disturbance the reply must be exactly the sound one, so chaos cannot alter a
        // reply and fail to say so.
        if (!event.chaos) {
            EXPECT_EQ(event.outcome, sim::Outcome::Answered);
            EXPECT_EQ(event.reply, sim::BuildReply(*bus.Find(1), WriteBlock(1, location, fill)));
            continue;
        }
        ++run.disturbed;
        const sim::Faults& f = event.faults;
        // The first match names the fault, so the order matters: a reply in pieces with a delay
        // under 300 ms counts as pieces, with a longer one as late. A draw that fits nothing
        // becomes "none", which the expected set does not contain.
        run.kinds.insert(f.silent           ? "silent"
                         : f.truncate       ? "truncate"
                         : f.garble         ? "garble"
                         : f.extra > 0      ? "extra"
                         : f.delayMs >= 300 ? "late"
                         : f.pieceSize > 0  ? "pieces"
                                            : "none");
    }
    return run;
}

TEST(BusChaos, NoRateDisturbsNothingAndAFullRateEveryReplyWithEveryKind) {
    const ChaosRun none = RunChaos(5, 0, 300);
    EXPECT_EQ(none.disturbed, 0u);
    // 300 draws are enough for all six kinds to turn up, and as the seed is fixed, the test gives
    // the same result on each run.
    const ChaosRun all = RunChaos(5, 100, 300);
    EXPECT_EQ(all.disturbed, 300u);
    EXPECT_EQ(all.kinds,
              (std::set<std::string>{"silent", "truncate", "garble", "extra", "late", "pieces"}));
    EXPECT_TRUE(all.everyWriteStored) << "a disturbed reply is still acted on";
}

TEST(BusChaos, TheRateIsAPercentageAndTheSeedRepeatsTheDraws) {
    const ChaosRun first = RunChaos(42, 20, 1000);
    // 20 percent of 1000 is about 200. The wide bounds leave room for chance when the seed is
    // changed.
    EXPECT_GT(first.disturbed, 100u);
    EXPECT_LT(first.disturbed, 300u);
    // Compares the replies byte for byte. Delays and pieces leave no trace in them, so it is the
    // changed contents and lengths that must repeat with the seed and differ with another.
    EXPECT_EQ(RunChaos(42, 20, 1000).replies, first.replies);
    EXPECT_NE(RunChaos(43, 20, 1000).replies, first.replies);
}

// The delays that late replies drew for `count` reader queries (0: on time).
std::vector<unsigned> LateDelays(std::uint32_t seed, unsigned percent, unsigned count) {
    sim::Bus bus;
    sim::Faults faults;
    // Seed and percentage as for chaos, then the shortest and longest delay in milliseconds.
    faults.late = sim::LateReplies{seed, percent, 250, 400};
    bus.SetFaults(1, faults);
    std::vector<unsigned> delays;
    for (unsigned i = 0; i < count; ++i) {
        const sim::BusEvent event = bus.Feed(kReaderQuery).at(0);
        EXPECT_EQ(event.outcome, sim::Outcome::Answered);
        EXPECT_EQ(event.reply, sim::BuildReply(*bus.Find(1), kReaderQuery)) << "only late";
        // The event carries the faults as drawn for this one reply, so its flag and its delay must
        // agree.
        EXPECT_EQ(event.late, event.faults.delayMs > 0);
        delays.push_back(event.faults.delayMs);
    }
    return delays;
}

TEST(BusLateReplies, AShareOfTheRepliesIsLateWithinTheRangeAndTheSeedRepeatsThem) {
    const std::vector<unsigned> delays = LateDelays(9, 10, 1000);
    const auto late = std::count_if(delays.begin(), delays.end(), [](unsigned d) { return d > 0; });
    // 10 percent of 1000 is about 100, with half of that allowed either way.
    EXPECT_GT(late, 50);
    EXPECT_LT(late, 150);
    for (const unsigned delay : delays) {
        // Both ends of the range are allowed, and a delay between 1 and 249 ms would be an error.
        EXPECT_TRUE(delay == 0 || (delay >= 250 && delay <= 400)) << delay;
    }
    EXPECT_EQ(LateDelays(9, 10, 1000), delays);
    EXPECT_NE(LateDelays(10, 10, 1000), delays);
    const std::vector<unsigned> none = LateDelays(9, 0, 200);
    // At a rate of 0 every one of the 200 delays must be 0.
    EXPECT_EQ(std::count(none.begin(), none.end(), 0u), 200);
}

TEST(BusChaos, EachControllerDrawsItsOwn) {
    sim::Bus bus({1, 2});
    sim::Faults faults;
    // Both controllers get the same seed and the same rate of 50 percent, so if the seed alone
    // decided the draws, the two lists would be equal.
    faults.chaos = sim::Chaos{9, 50};
    bus.SetFaults(1, faults);
    bus.SetFaults(2, faults);
    std::vector<bool> first;
    std::vector<bool> second;
    for (int i = 0; i < 64; ++i) {
        // The writes alternate between the controllers, so each list holds that controller's own
        // 64 draws in order.
        first.push_back(bus.Feed(WriteBlock(1, 0, 1)).at(0).chaos);
        second.push_back(bus.Feed(WriteBlock(2, 0, 1)).at(0).chaos);
    }
    EXPECT_NE(first, second);
}

} // namespace
