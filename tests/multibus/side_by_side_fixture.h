#pragma once
// Buses side by side in one process: a simulator per bus (behind a pseudo-terminal, or
// behind ser2net as well), each with the same address holding a memory of its own, and a
// thread per bus with its own link.

#include "bus_link.h"
#include "configuration.h"
#include "pty_simulator.h"
#include "ser2net_server.h"
#include "serial_port.h"
#include "sim_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sidebyside {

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

} // namespace sidebyside
