#pragma once
// The controller behind a COM port of the window's tests. Here each test starts the
// simulator on a pseudo-terminal of its own, linked as COM<number> in a temporary HOME.
// Under Wine, scripts/test-windows has already mapped one simulator as COM1 and COM3 in
// the Wine prefix (and nothing as COM7), so there is nothing to start.

#include <memory>

#ifdef _WIN32

class SimulatedPorts {
public:
    struct Peer {};
    std::unique_ptr<Peer> At(int) { return std::make_unique<Peer>(); }
};

#else

#include "pty_simulator.h"
#include "sim_test_support.h"

#include <string>

class SimulatedPorts {
public:
    using Peer = sim::PtySimulator;
    std::unique_ptr<Peer> At(int number) {
        sim::SimulatorOptions options;
        options.linkPath = home_.PortLink(std::to_string(number));
        return std::make_unique<Peer>(std::move(options));
    }

private:
    simtest::TemporaryHome home_;
};

#endif
