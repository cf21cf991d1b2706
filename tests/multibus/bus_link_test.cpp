// Buses worked side by side: each thread holds its own bus link (port, frames, echo
// finding, fault, network connection, trace) and nothing of one bus reaches another,
// even when the same address lives on both.

#include "bus_link.h"
#include "checked_operations.h"
#include "commands.h"
#include "configuration.h"
#include "frame_trace.h"
#include "operations.h"
#include "pty_simulator.h"
#include "ser2net_server.h"
#include "serial_port.h"
#include "sim_test_support.h"
#include "site_buses.h"
#include "site_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace simtest;

constexpr std::uint8_t kAddress = 5; // on every bus: the same address, other memories
constexpr int kRounds = 4;

ConfigImage MemoryOfBus(int bus) {
    ConfigImage image{};
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(bus * 40 + i % 37);
    }
    return image;
}

// One bus of the test: a simulator, and the port text that reaches it (a COM number or,
// through ser2net, a URL).
struct TestBus {
    std::unique_ptr<sim::PtySimulator> simulator;
    std::unique_ptr<Ser2netServer> server;
    std::string port;
};

class SideBySideTest : public testing::Test {
protected:
    TestBus& AddBus(std::optional<ServerMode> network = std::nullopt) {
        const int index = static_cast<int>(buses.size());
        sim::SimulatorOptions options;
        options.linkPath = home.PortLink(std::to_string(index + 1));
        options.addresses = {kAddress};
        TestBus bus;
        bus.simulator = std::make_unique<sim::PtySimulator>(std::move(options));
        bus.simulator->WithController(kAddress, [index](sim::Controller& controller) {
            const ConfigImage image = MemoryOfBus(index);
            std::copy(image.begin(), image.end(), controller.memory.begin());
        });
        bus.port = std::to_string(index + 1);
        if (network) {
            bus.server = std::make_unique<Ser2netServer>(home.File(""), bus.simulator->SlavePath(),
                                                         *network);
            bus.port = bus.server->Url();
        }
        buses.push_back(std::move(bus));
        return buses.back();
    }

    // Runs `work` for every bus at once, each on its own thread with its own link.
    void OnEveryBus(const std::function<void(int index, BusLink& link)>& work) {
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < buses.size(); ++i) {
            threads.emplace_back([&, i] {
                BusLink link;
                work(static_cast<int>(i), link);
                ClosePort(link);
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }

    TemporaryHome home;
    std::vector<TestBus> buses;
};

TEST_F(SideBySideTest, EachBusReadsAndWritesItsOwnControllerWithTheSameAddress) {
    AddBus();
    AddBus();
    AddBus(ServerMode::Raw);
    AddBus(ServerMode::Rfc2217);
    std::vector<std::string> faults(buses.size());
    OnEveryBus([&](int index, BusLink& link) {
        if (OpenPort(link, buses[index].port) != PortResult::Ok) {
            faults[index] = "open: " + link.networkOpen.text;
            return;
        }
        CheckedBus bus(link, 3);
        for (int round = 0; round < kRounds; ++round) {
            const std::optional<ConfigImage> read = ReadConfigMemory(kAddress, {}, bus.Repeating());
            if (!read || *read != MemoryOfBus(index + round * 10)) {
                faults[index] = "round " + std::to_string(round) + ": another memory read";
                return;
            }
            // The next round expects what this one writes.
            if (!WriteConfigMemory(kAddress, MemoryOfBus(index + (round + 1) * 10), {},
                                   bus.Repeating())) {
                faults[index] = "round " + std::to_string(round) + ": write failed: " +
                                std::string(ExchangeFaultText(bus.LastFault()));
                return;
            }
        }
    });
    for (std::size_t i = 0; i < buses.size(); ++i) {
        EXPECT_EQ(faults[i], "") << "bus " << i << " (" << buses[i].port << ")";
    }
}

TEST_F(SideBySideTest, AFaultOnOneBusStaysOnThatBus) {
    AddBus();
    AddBus();
    sim::Faults silent;
    silent.silent = true;
    buses[1].simulator->SetFaults(kAddress, silent);
    std::vector<LinkFault> faults(buses.size(), LinkFault::None);
    std::vector<bool> read(buses.size(), false);
    OnEveryBus([&](int index, BusLink& link) {
        ASSERT_EQ(OpenPort(link, buses[index].port), PortResult::Ok);
        for (int round = 0; round < kRounds; ++round) {
            read[index] = ReadConfigMemory(kAddress, {}, SingleExchange(link)).has_value();
            faults[index] = link.lastFault;
        }
    });
    EXPECT_TRUE(read[0]);
    EXPECT_EQ(faults[0], LinkFault::None);
    EXPECT_FALSE(read[1]);
    EXPECT_EQ(faults[1], LinkFault::NoReply);
    EXPECT_EQ(MainBus().lastFault, LinkFault::None); // no bus here is the main one
}

std::string FileText(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST_F(SideBySideTest, EachBusTracesIntoItsOwnFileOnlyItsOwnFrames) {
    AddBus();
    AddBus(ServerMode::Raw);
    OnEveryBus([&](int index, BusLink& link) {
        ASSERT_TRUE(StartFrameTrace(link, home.File("trace-" + std::to_string(index))));
        ASSERT_EQ(OpenPort(link, buses[index].port), PortResult::Ok);
        EXPECT_TRUE(ReadConfigMemory(kAddress, {}, SingleExchange(link)).has_value());
        ClosePort(link);
        StopFrameTrace(link);
    });
    for (std::size_t i = 0; i < buses.size(); ++i) {
        const std::string text = FileText(home.File("trace-" + std::to_string(i)));
        EXPECT_NE(text.find("open " + PortDisplayName(buses[i].port)), std::string::npos) << text;
        // Both halves of the memory, and nothing of the other bus.
        std::size_t frames = 0;
        for (std::size_t at = text.find(" TX "); at != std::string::npos;
             at = text.find(" TX ", at + 1)) {
            ++frames;
        }
        EXPECT_EQ(frames, 2u) << text;
        EXPECT_EQ(text.find("open " + PortDisplayName(buses[1 - i].port)), std::string::npos);
    }
}

// The command line's site work in this process, so that the thread checker sees every
// bus's thread: a backup of every bus, then a change with history on every bus.
TEST_F(SideBySideTest, ASiteIsBackedUpAndChangedOnEveryBusAtOnce) {
    AddBus();
    AddBus();
    AddBus(ServerMode::Raw);
    SiteModel site;
    site.buses.resize(buses.size());
    for (std::size_t i = 0; i < buses.size(); ++i) {
        site.buses[i].name = i == 0 ? "" : "B" + std::to_string(i);
        site.buses[i].port = buses[i].port;
        site.buses[i].addresses = "4-5";
    }
    const std::string folder = home.File("site");
    std::filesystem::create_directories(folder);
    ASSERT_EQ(SaveSiteBuses(folder, site), "");
    SiteTarget target;
    ASSERT_EQ(ChooseSiteBuses(folder, {}, std::nullopt, target), std::nullopt);
    GlobalOptions options;
    options.history.folder = home.File("history");
    Output out(true);
    const int read = RunOnSite(options, out, target, [](BusWork& work) {
        const std::vector<std::uint8_t> controllers = work.Controllers();
        EXPECT_EQ(EnsureBusFolder(work.target.folder, work.bus.name), "");
        return RunRead(work.options, work.out, controllers, work.folder);
    });
    EXPECT_EQ(read, kExitOk);
    for (std::size_t i = 0; i < buses.size(); ++i) {
        EXPECT_TRUE(
            std::filesystem::exists(ControllerFilePath(folder, site.buses[i].name, kAddress)))
            << i;
    }
    WriteOptions change;
    ConfigValues entries;
    ASSERT_EQ(TakeEntryAssignment("CZASY.Output1=60", entries), "");
    change.entries = entries;
    const int set = RunOnSite(options, out, target, [&change](BusWork& work) {
        return RunWrite(work.options, work.out, work.Controllers(), change);
    });
    EXPECT_EQ(set, kExitOk);
    std::size_t kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(home.File("history"))) {
        kept += entry.path().extension() == ".kept" ? 1 : 0;
    }
    EXPECT_EQ(kept, buses.size());
}

} // namespace
