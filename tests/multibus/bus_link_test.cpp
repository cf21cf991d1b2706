// Buses worked side by side: each thread holds its own bus link (port, frames, echo
// finding, fault, network connection, trace) and nothing of one bus reaches another,
// even when the same address lives on both.

#include "bus_link.h"
#include "checked_operations.h"
#include "configuration.h"
#include "frame_trace.h"
#include "operations.h"
#include "serial_port.h"
#include "side_by_side_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace sidebyside;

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
    // One element a bus (vector<bool> would pack them into words that threads share).
    std::vector<char> read(buses.size(), 0);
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
} // namespace
