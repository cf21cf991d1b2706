// The run of a site: each bus worked by its own thread, its events and results told as
// they come, a stop that every bus obeys between controllers, a bus that does not open or
// is lost half way failing only its own controllers, and the ends merged once.

#include "config_sources.h"
#include "pty_simulator.h"
#include "sim_test_support.h"
#include "site_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace simtest;

// What a sink saw, in the order it saw it.
struct Seen {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> events; // "start 1/3", "done 1/3"
    std::map<SitePlace, ControllerResult> results;
    std::vector<std::size_t> doneCounts;
    std::vector<BusEnd> busEnds;
    std::optional<SiteEnd> end;
    std::size_t endsCalled = 0;

    SiteRunSink Sink(std::function<void(const ControllerResult&)> onResult = {}) {
        SiteRunSink sink;
        sink.started = [this](SitePlace place, std::size_t, std::size_t) {
            const std::lock_guard guard(lock);
            events.push_back("start " + Key(place));
        };
        sink.finished = [this, onResult](const ControllerResult& result, std::size_t done,
                                         std::size_t) {
            {
                const std::lock_guard guard(lock);
                events.push_back("done " + Key(result.place));
                results[result.place] = result;
                doneCounts.push_back(done);
            }
            if (onResult) {
                onResult(result);
            }
        };
        sink.busEnded = [this](const BusEnd& busEnd) {
            const std::lock_guard guard(lock);
            busEnds.push_back(busEnd);
        };
        sink.ended = [this](const SiteEnd& siteEnd) {
            const std::lock_guard guard(lock);
            end = siteEnd;
            ++endsCalled;
            changed.notify_all();
        };
        return sink;
    }
    ControllerResult Result(std::size_t bus, std::uint8_t address) {
        const std::lock_guard guard(lock);
        return results[SitePlace{bus, address}];
    }
    static std::string Key(SitePlace place) {
        return std::to_string(place.bus) + "/" + std::to_string(place.address);
    }
};

class SiteRunTest : public testing::Test {
protected:
    // A bus on COM(index + 1) with controllers at `addresses`, each memory its own.
    sim::PtySimulator& AddBus(const std::vector<std::uint8_t>& addresses, bool pace = false) {
        sim::SimulatorOptions options;
        options.linkPath = home.PortLink(std::to_string(simulators.size() + 1));
        options.addresses = addresses;
        options.pace = pace;
        simulators.push_back(std::make_unique<sim::PtySimulator>(std::move(options)));
        return *simulators.back();
    }

    BusJob Backup(std::size_t bus, const std::vector<std::uint8_t>& addresses,
                  const std::string& port = {}) {
        BusJob job;
        job.action = SiteAction::Backup;
        job.bus = bus;
        job.port = port.empty() ? std::to_string(bus + 1) : port;
        job.addresses = addresses;
        job.folder = home.File("bus" + std::to_string(bus));
        std::filesystem::create_directories(job.folder);
        return job;
    }

    bool Saved(std::size_t bus, std::uint8_t address) const {
        return std::filesystem::exists(
            AddressFileName(home.File("bus" + std::to_string(bus)), address));
    }

    std::size_t RequestsTo(std::size_t bus, std::uint8_t address) const {
        std::size_t count = 0;
        for (const auto& request : simulators[bus]->Requests()) {
            count += !request.empty() && request[0] == address ? 1 : 0;
        }
        return count;
    }

    TemporaryHome home;
    std::vector<std::unique_ptr<sim::PtySimulator>> simulators;
};

TEST_F(SiteRunTest, EveryBusIsWorkedAndABusThatDoesNotOpenFailsOnlyItself) {
    AddBus({1, 2, 3});
    AddBus({1, 2});
    Seen seen;
    SiteRun run;
    // The third bus names a port that no device answers to.
    run.Start({Backup(0, {1, 2, 3}), Backup(1, {1, 2, 4}), Backup(2, {1, 2}, "29")}, seen.Sink());
    run.Wait();

    ASSERT_EQ(seen.endsCalled, 1u);
    const SiteEnd& end = *seen.end;
    ASSERT_EQ(end.buses.size(), 3u);
    for (std::size_t bus = 0; bus < end.buses.size(); ++bus) {
        EXPECT_EQ(end.buses[bus].bus, bus); // in the site's order, whichever ended first
    }
    EXPECT_EQ(end.count, 8u);
    EXPECT_EQ(end.done, 6u);   // the unopened bus did nothing
    EXPECT_EQ(end.failed, 1u); // Brama's address 4 is empty
    EXPECT_EQ(end.unopened, std::vector<std::size_t>{2});
    EXPECT_FALSE(end.NoneOpened());
    EXPECT_FALSE(end.buses[2].portError.empty());
    EXPECT_EQ(end.ExitCode(), kExitFailed);
    EXPECT_EQ(seen.busEnds.size(), 3u);

    // Each result is its own bus's, at its place; the same address on two buses is two.
    for (const std::uint8_t address : {1, 2, 3}) {
        EXPECT_EQ(seen.Result(0, address).outcome, ControllerOutcome::Ok);
        EXPECT_TRUE(Saved(0, address));
    }
    EXPECT_EQ(seen.Result(1, 1).outcome, ControllerOutcome::Ok);
    EXPECT_EQ(seen.Result(1, 4).outcome, ControllerOutcome::Failed);
    EXPECT_EQ(seen.Result(1, 4).backup->outcome, BackupOutcome::ReadFailed);
    EXPECT_FALSE(Saved(1, 4));
    EXPECT_EQ(seen.results.count(SitePlace{2, 1}), 0u);

    // Every controller's turn begins before its result, and the site's count climbs by one.
    for (const auto& [place, result] : seen.results) {
        const auto start =
            std::find(seen.events.begin(), seen.events.end(), "start " + Seen::Key(place));
        const auto done =
            std::find(seen.events.begin(), seen.events.end(), "done " + Seen::Key(place));
        EXPECT_LT(start, done) << Seen::Key(place);
    }
    for (std::size_t i = 0; i < seen.doneCounts.size(); ++i) {
        EXPECT_EQ(seen.doneCounts[i], i + 1);
    }
}

TEST_F(SiteRunTest, NoBusOpenedIsTheExitCodeOfAPortThatDoesNotOpen) {
    Seen seen;
    SiteRun run;
    run.Start({Backup(0, {1, 2}, "27"), Backup(1, {1}, "28")}, seen.Sink());
    run.Wait();
    ASSERT_TRUE(seen.end);
    EXPECT_TRUE(seen.end->NoneOpened());
    EXPECT_EQ(seen.end->ExitCode(), kExitNoPort);
    EXPECT_TRUE(seen.events.empty());
}

// A stop asked while the buses work: each bus ends after the controller it is on, and the
// controllers after it are never asked.
TEST_F(SiteRunTest, AStopIsObeyedByEveryBusBetweenControllers) {
    const std::vector<std::uint8_t> addresses{1, 2, 3, 4, 5, 6, 7, 8};
    AddBus(addresses, true);
    AddBus(addresses, true);
    Seen seen;
    SiteRun run;
    run.Start({Backup(0, addresses), Backup(1, addresses)},
              seen.Sink([&run](const ControllerResult&) { run.RequestStop(); }));
    run.Wait();
    ASSERT_TRUE(seen.end);
    EXPECT_TRUE(seen.end->stopped);
    EXPECT_LT(seen.end->done, seen.end->count);
    for (const BusEnd& busEnd : seen.end->buses) {
        ASSERT_LE(busEnd.done, 2u) << "bus " << busEnd.bus; // the one it was on when asked
        for (std::size_t i = 0; i < busEnd.done; ++i) {
            EXPECT_TRUE(Saved(busEnd.bus, addresses[i]));
        }
        for (std::size_t i = busEnd.done; i < addresses.size(); ++i) {
            EXPECT_EQ(RequestsTo(busEnd.bus, addresses[i]), 0u)
                << "bus " << busEnd.bus << " address " << int(addresses[i]);
        }
    }
}

// A bus whose adapter is pulled out half way: its later controllers fail with the port's
// fault; the other bus is not touched by it.
TEST_F(SiteRunTest, ABusLostHalfWayFailsItsLaterControllersOnly) {
    const std::vector<std::uint8_t> addresses{1, 2, 3, 4};
    AddBus(addresses);
    sim::PtySimulator& lost = AddBus(addresses);
    Seen seen;
    SiteRun run;
    run.Start({Backup(0, addresses), Backup(1, addresses)},
              seen.Sink([&lost](const ControllerResult& result) {
                  if (result.place == SitePlace{1, 2}) {
                      lost.Vanish();
                  }
              }));
    run.Wait();
    ASSERT_TRUE(seen.end);
    EXPECT_EQ(seen.end->buses[0].failed, 0u);
    EXPECT_EQ(seen.end->buses[1].done, addresses.size());
    EXPECT_EQ(seen.end->buses[1].failed, 2u);
    for (const std::uint8_t address : addresses) {
        EXPECT_TRUE(Saved(0, address));
        const ControllerResult& result = seen.Result(1, address);
        EXPECT_EQ(result.outcome, address <= 2 ? ControllerOutcome::Ok : ControllerOutcome::Failed)
            << int(address);
        if (address > 2) {
            EXPECT_NE(result.fault, ExchangeFault::None);
            EXPECT_FALSE(Saved(1, address));
        }
    }
    EXPECT_EQ(seen.end->ExitCode(), kExitFailed);
}

// One rule for a site's exit code, from each bus's own.
TEST(SiteExitCodeTest, NoPortOnlyWhenNoBusOpenedThenARefusalThenAFailure) {
    const std::vector<std::pair<std::vector<int>, int>> cases{
        {{kExitOk, kExitOk}, kExitOk},         {{kExitNoPort, kExitNoPort}, kExitNoPort},
        {{kExitNoPort, kExitOk}, kExitFailed}, {{kExitFailed, kExitUsage}, kExitUsage},
        {{kExitOk, kExitFailed}, kExitFailed}, {{}, kExitOk},
    };
    for (const auto& [codes, expected] : cases) {
        EXPECT_EQ(SiteExitCode(codes), expected) << ::testing::PrintToString(codes);
    }
}

} // namespace
