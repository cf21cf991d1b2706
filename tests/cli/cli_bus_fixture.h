/*
 * Runs the command-line program as a child process against a simulated bus and gives the tests
 * both ends to inspect. A test calls StartBus first, since the helpers that read or set controller
 * memory or list requests use the simulator it creates. It may then preset memories, run Cli, and
 * compare the resulting memory, the recorded requests or the program's output with images built by
 * Expected.
 */
#pragma once
// trevik4-cli against the controller simulator over a real pseudo-terminal, in a
// temporary HOME whose port folder links COM 7 to the simulator.

#include "cli_process.h"
#include "config_sources.h"
#include "configuration.h"
#include "pty_simulator.h"
#include "sim_test_support.h"
#include "site_values.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

namespace clitest {

using simtest::Bytes;

inline constexpr const char* kPort = "7";

// Expects two digits and one separator per byte, hence the step of three: "01 02" gives 1 and 2.
inline Bytes HexBytesOf(const std::string& text) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 3) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

class CliBusTest : public testing::Test {
protected:
    void StartBus(const std::vector<std::uint8_t>& addresses,
                  std::function<void(const sim::BusEvent&)> onEvent = {}) {
        sim::SimulatorOptions options;
        options.linkPath = home.PortLink(kPort);
        options.addresses = addresses;
        options.onEvent = std::move(onEvent);
        simulator = std::make_unique<sim::PtySimulator>(std::move(options));
    }

    CliRun Cli(std::vector<std::string> arguments) {
        // The port option goes in front of the caller's arguments, before the subcommand.
        arguments.insert(arguments.begin(), {"--port", kPort});
        return clitest::RunCli(arguments, home.File(""));
    }

    sim::Memory MemoryOf(std::uint8_t address) {
        sim::Memory memory{};
        simulator->WithController(address, [&](sim::Controller& c) { memory = c.memory; });
        return memory;
    }
    void SetMemory(std::uint8_t address, const ConfigImage& image) {
        simulator->WithController(address, [&](sim::Controller& c) {
            std::copy(image.begin(), image.end(), c.memory.begin());
        });
    }

    std::vector<Bytes> RequestsWithCommand(std::uint8_t command) const {
        std::vector<Bytes> matching;
        for (const Bytes& request : simulator->Requests()) {
            // Byte 0 of a request is the address and byte 1 the command; shorter requests cannot
            // match.
            if (request.size() > 1 && request[1] == command) {
                matching.push_back(request);
            }
        }
        return matching;
    }

    std::string SaveSiteFile(const ConfigValues& values, const std::string& name = "site.tvk") {
        const std::string path = home.File(name);
        // EXPECT, not ASSERT, because ASSERT needs a function that returns void.
        EXPECT_TRUE(SaveConfigFile(path, values));
        return path;
    }

    static ConfigImage Image(const sim::Memory& memory) {
        ConfigImage image{};
        std::copy(memory.begin(), memory.end(), image.begin());
        return image;
    }
    static ConfigImage Expected(const ConfigValues& values, std::uint8_t address) {
        return BuildImageFromValues(values, address).image.value();
    }

    // Declared before simulator so that the folder holding its link outlives it.
    simtest::TemporaryHome home;
    std::unique_ptr<sim::PtySimulator> simulator;
};

} // namespace clitest
