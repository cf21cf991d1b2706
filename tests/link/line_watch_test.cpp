// Watching the port's input through a real pseudo-terminal, with the simulator's side
// sending bytes on its own schedule: a line that falls quiet, one that keeps talking,
// and a reply that comes whole, in part or not at all.

#include "bus_link.h"
#include "line_watch.h"
#include "pty_simulator.h"
#include "serial_port.h"
#include "sim_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace simtest;
using namespace std::chrono_literals;

class LineWatchTest : public testing::Test {
protected:
    void SetUp() override {
        sim::SimulatorOptions options;
        options.linkPath = home.PortLink("1");
        simulator = std::make_unique<sim::PtySimulator>(std::move(options));
        ASSERT_EQ(OpenPort("1"), PortResult::Ok);
    }
    void TearDown() override {
        if (talker.joinable()) {
            talker.join();
        }
        ClosePort();
        simulator.reset();
    }
    // `count` bursts of `size` bytes from the other side, `gap` apart, from now on.
    void Talk(int count, std::size_t size, std::chrono::milliseconds gap) {
        talker = std::thread([this, count, size, gap] {
            for (int i = 0; i < count; ++i) {
                simulator->SendRaw(Bytes(size, static_cast<std::uint8_t>(i)));
                std::this_thread::sleep_for(gap);
            }
        });
    }
    std::uint32_t Waiting() const {
        std::uint32_t waiting = 0;
        EXPECT_EQ(MainBus().BytesWaiting(&waiting), PortResult::Ok);
        return waiting;
    }

    TemporaryHome home;
    std::unique_ptr<sim::PtySimulator> simulator;
    std::thread talker;
};

TEST_F(LineWatchTest, AQuietWaitDropsWhatComesUntilTheLineFallsQuiet) {
    Talk(6, 20, 10ms); // 120 bytes over about 60 ms, then nothing
    for (int i = 0; i < 1000 && Waiting() == 0; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    const QuietWait wait = WaitForQuietLine(MainBus(), 200, 5000);
    EXPECT_EQ(wait.result, PortResult::Ok);
    EXPECT_TRUE(wait.quiet);
    talker.join();
    EXPECT_EQ(wait.discarded, 120u);
    EXPECT_EQ(Waiting(), 0u);
}

// Asked to keep them, the wait reads the first bytes that come (to tell whose late
// reply they were) and drops the rest.
TEST_F(LineWatchTest, AQuietWaitKeepsTheFirstBytesWhenAsked) {
    Talk(3, 20, 10ms);
    for (int i = 0; i < 1000 && Waiting() == 0; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    const QuietWait wait = WaitForQuietLine(MainBus(), 200, 5000, 45);
    EXPECT_TRUE(wait.quiet);
    EXPECT_EQ(wait.discarded, 60u);
    ASSERT_EQ(wait.bytes.size(), 45u);
    for (std::size_t i = 0; i < wait.bytes.size(); ++i) {
        EXPECT_EQ(wait.bytes[i], i / 20) << i; // the bursts in the order they came
    }
    EXPECT_EQ(Waiting(), 0u);
}

TEST_F(LineWatchTest, AQuietWaitOnAQuietLineFindsItQuiet) {
    const QuietWait wait = WaitForQuietLine(MainBus(), 20, 2000);
    EXPECT_TRUE(wait.quiet);
    EXPECT_EQ(wait.discarded, 0u);
}

TEST_F(LineWatchTest, ALineThatKeepsTalkingEndsTheQuietWaitAtItsLimit) {
    Talk(100, 4, 10ms); // a byte burst every 10 ms for about a second
    const auto start = std::chrono::steady_clock::now();
    const QuietWait wait = WaitForQuietLine(MainBus(), 50, 300);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(wait.quiet);
    EXPECT_GT(wait.discarded, 0u);
    EXPECT_LT(took, 3s) << "bounded by its limit, not by the talking";
}

TEST_F(LineWatchTest, AnArrivalIsCompleteInPartOrNothing) {
    struct Case {
        const char* name;
        int bursts;
        std::size_t size;
        ArrivalEnd end;
        std::uint32_t waiting; // at least
    };
    const Case cases[] = {
        {"whole, in pieces", 4, 5, ArrivalEnd::Complete, 16},
        {"a part, then nothing", 2, 5, ArrivalEnd::FellQuiet, 10},
        {"nothing", 0, 0, ArrivalEnd::NothingCame, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Talk(c.bursts, c.size, 15ms);
        const Arrival arrival = AwaitArrival(MainBus(), 16, 1000, 200);
        talker.join();
        EXPECT_EQ(arrival.end, c.end);
        EXPECT_GE(arrival.waiting, c.waiting);
        EXPECT_GE(Waiting(), arrival.waiting) << "nothing is read";
        (void)MainBus().Purge();
    }
}

} // namespace
