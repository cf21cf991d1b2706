#pragma once
// The simulator's output: each bus event in plain words, one line per request and
// one per fault, optionally with the raw frames.

#include "sim_bus.h"

#include <span>
#include <string>
#include <vector>

namespace sim {

// Output 6 to 9 are the doors TL, TR, BL, BR; nullptr for another output.
const char* DoorOfOutput(std::uint32_t output);

// "read memory, 256 bytes at 0", "open door TL (output 6) for 3.0 s", ...
std::string DescribeRequest(std::span<const std::uint8_t> request);

// The lines for one event: what was asked and what happened, then one line per
// fault injected; with `hex`, the request (">") and reply ("<") bytes as well.
std::vector<std::string> DescribeEvent(const BusEvent& event, bool hex);

} // namespace sim
