// trevik4-cli on a bus whose controllers answer late: a late reply is taken or costs
// its own address a repeat, never a run of failures at the addresses after it.

#include "checked_operations.h"
#include "cli_bus_fixture.h"
#include "line_watch.h"

#include <atomic>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

namespace {

using namespace clitest;

sim::Faults Late(unsigned milliseconds) {
    sim::Faults faults;
    faults.delayMs = milliseconds;
    return faults;
}

class CliLateReplyTest : public CliBusTest {
protected:
    // Paced at wire speed, as a real bus: a reply takes its time on the line, and the
    // replies of one bus follow each other on it, so a late one delays what comes next.
    void StartPacedBus(const std::vector<std::uint8_t>& addresses,
                       std::function<void(const sim::BusEvent&)> onEvent = {}) {
        sim::SimulatorOptions options;
        options.linkPath = home.PortLink(kPort);
        options.addresses = addresses;
        options.pace = true;
        options.onEvent = std::move(onEvent);
        simulator = std::make_unique<sim::PtySimulator>(std::move(options));
    }

    // Requests received, by bus address.
    std::map<std::uint8_t, std::size_t> RequestsByAddress() const {
        std::map<std::uint8_t, std::size_t> counts;
        for (const Bytes& request : simulator->Requests()) {
            ++counts[request.at(0)];
        }
        return counts;
    }
};

// One write with verify of a controller: two halves read first (its memory is kept),
// 32 blocks and two halves read back.
constexpr std::size_t kWriteRequests = 36;
// Read requests to a controller before its read-back's first half.
constexpr int kReadsBeforeReadBack = 2;

// The last request to address 2 (the second half of its read-back) is answered late,
// so a reply crossing into the next exchange would land in address 3's first write.
TEST_F(CliLateReplyTest, ALateReplyCostsItsAddressAtMostOneRepeatAndNoOtherAddressAnything) {
    struct Case {
        const char* name;
        unsigned delayMs;
        std::vector<std::string> retries;
    };
    const Case cases[] = {
        {"past the poll limit", 300, {}},
        {"near the end of the wait for a late reply", 650, {}},
        {"past the poll limit, one retry", 300, {"--retries", "1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> lateDone{0};
        StartPacedBus({1, 2, 3}, [&](const sim::BusEvent& event) {
            if (event.kind != sim::EventKind::Request || event.header.address != 2 ||
                event.header.command != CMD_READ_MEMORY) {
                return;
            }
            // After the first half of the read-back, the next request is answered late.
            const int step = lateDone.fetch_add(1);
            simulator->SetFaults(2, step == kReadsBeforeReadBack ? Late(c.delayMs) : sim::Faults{});
        });
        std::vector<std::string> arguments = c.retries;
        arguments.insert(arguments.end(),
                         {"write", "--address", "1-3", SaveSiteFile(SiteValues())});
        const CliRun run = Cli(arguments);
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("3 of 3 controllers ok"), std::string::npos) << run.out;
        const auto counts = RequestsByAddress();
        EXPECT_EQ(counts.at(1), kWriteRequests);
        EXPECT_LE(counts.at(2), kWriteRequests + 1);
        EXPECT_EQ(counts.at(3), kWriteRequests);
        for (const std::uint8_t address : {1, 2, 3}) {
            EXPECT_EQ(Image(MemoryOf(address)), Expected(SiteValues(), address)) << int{address};
        }
        simulator.reset();
    }
}

TEST_F(CliLateReplyTest, AControllerThatIsAlwaysLateIsWaitedForOrFailsWithinItsRetries) {
    struct Case {
        const char* name;
        unsigned delayMs;
        std::vector<std::string> retries;
        int exitCode;
        std::size_t requests; // read requests the controller received
    };
    const Case cases[] = {
        // Within the wait for a late reply: each reply is taken, nothing is repeated.
        {"late within the wait", 400, {}, 0, 2},
        // Later than that: every try fails, and the read ends after its retries.
        {"later than the wait", 5000, {}, 1, 4},
        {"later than the wait, one retry", 5000, {"--retries", "1"}, 1, 2},
        // Tried once, a reply past the poll limit is a fault at once, as in the window,
        // although the wait for a late reply would have taken it. Well past the poll
        // limit: on a busy machine the 200 polls of 1 ms last twice as long or more.
        {"late, no retries", 700, {"--retries", "0"}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartBus({1});
        simulator->SetFaults(1, Late(c.delayMs));
        std::vector<std::string> arguments = c.retries;
        arguments.insert(arguments.end(), {"read", "--address", "1"});
        const auto start = std::chrono::steady_clock::now();
        const CliRun run = Cli(arguments);
        const auto seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_EQ(RequestsWithCommand(CMD_READ_MEMORY).size(), c.requests);
        if (c.exitCode != 0) {
            EXPECT_NE(run.out.find("address 1: FAILED"), std::string::npos) << run.out;
            EXPECT_NE(run.out.find("no reply"), std::string::npos) << run.out;
        }
        // An order of magnitude only, so that a busy machine passes too: a try costs at
        // most the late-reply wait and a quiet-line wait; ten times that for each try
        // still tells a read that ends after its retries from one that goes on.
        const double triesBudgetSeconds =
            (c.requests + 1) * (kLateReplyMs + kQuietLimitMs) / 1000.0;
        EXPECT_LT(seconds.count(), 10.0 * triesBudgetSeconds);
        simulator.reset();
    }
}

// A damaged reply that goes on past its length, at the end of one address's work: the
// next address is asked only once the line has fallen quiet, so its reply is its own.
TEST_F(CliLateReplyTest, TheNextAddressIsAskedOnlyOnceADamagedReplyHasEnded) {
    sim::Faults babble;
    babble.garble = true;
    babble.extra = 60;
    StartPacedBus({1, 2});
    simulator->SetFaults(1, babble);
    const CliRun run = Cli({"scan", "--address", "1-2"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("address 1: damaged reply"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("1 of 2 addresses answered: 2"), std::string::npos) << run.out;
    const auto counts = RequestsByAddress();
    EXPECT_EQ(counts.at(1), 1u);
    EXPECT_EQ(counts.at(2), 1u);
}

// A scan asks each address within the poll limit and still lists the controllers that
// answer late, in the middle of the range and at its last address; the addresses after
// a late one are not taken for damaged, and no empty address is asked more than twice.
TEST_F(CliLateReplyTest, AScanListsControllersThatAnswerLateAnywhereInTheRange) {
    StartPacedBus({2, 5, 8});
    simulator->SetFaults(5, Late(600));
    simulator->SetFaults(8, Late(600));
    const CliRun run = Cli({"--json", "scan", "--address", "1-8"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const nlohmann::json results = nlohmann::json::parse(run.out);
    ASSERT_EQ(results.size(), 8u);
    std::vector<int> present;
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i]["address"], i + 1);
        EXPECT_FALSE(results[i].contains("error")) << results[i].dump();
        if (results[i]["present"] == true) {
            present.push_back(results[i]["address"]);
        }
    }
    EXPECT_EQ(present, (std::vector<int>{2, 5, 8}));
    EXPECT_TRUE(results[4]["code"].is_string() && results[7]["code"].is_string()) << run.out;
    for (const auto& [address, count] : RequestsByAddress()) {
        EXPECT_LE(count, 2u) << int{address};
    }
}

} // namespace
