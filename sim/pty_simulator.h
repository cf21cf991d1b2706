#pragma once
// The simulated bus behind a pseudo-terminal, served on a background thread. The
// slave side is linked at a path (e.g. ~/.trevik4/ports/com1) that the tool opens
// as its serial port.

#include "sim_bus.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace sim {

struct SimulatorOptions {
    std::string linkPath{};                 // replaced if it is already a symbolic link
    std::vector<std::uint8_t> addresses{1}; // controllers on the bus
    bool pace = false;                      // every byte costs 10 bits at 19200 bit/s
    bool echo = false;                      // every byte received goes back at once
    // The bytes for the tool wait in the adapter until 62 have gathered or this long
    // has passed since the last one, as a USB adapter's latency timer holds them; 0: none.
    unsigned usbLatencyMs = 0;
    unsigned frameGapMs = 100;           // an incomplete request older than this is dropped
    bool keepRecord = true;              // keep Requests() and ReceivedBytes()
    std::uint32_t seed = 1;              // of the garbled and extra bytes
    std::function<void(Bus&)> prepare{}; // runs once on the new bus, before serving
    // Called on the simulator thread, outside its lock, for every event in order.
    std::function<void(const BusEvent&)> onEvent{};
    // Called on the simulator thread, outside its lock, after a request changed this
    // controller's memory (a copy of the controller).
    std::function<void(const Controller&)> onMemoryWritten{};
};

// A USB adapter (FTDI) passes received bytes on when this many wait.
inline constexpr std::size_t kUsbPacketBytes = 62;

// 10 bits (start, 8 data, stop) at 19200 bit/s, in microseconds.
inline constexpr double kByteTimeUs = 10.0 * 1e6 / 19200.0;

class PtySimulator {
public:
    // Opens the pty, links linkPath to its slave (creating the parent folders) and
    // starts the thread; throws std::runtime_error on failure.
    explicit PtySimulator(SimulatorOptions options);
    // Handles every byte received so far (reporting it through onEvent, sending no
    // reply), stops the thread, removes the link if it is still ours.
    ~PtySimulator();

    PtySimulator(const PtySimulator&) = delete;
    PtySimulator& operator=(const PtySimulator&) = delete;

    std::string SlavePath() const;
    const std::string& LinkPath() const;

    // Every complete request frame received, in order.
    std::vector<std::vector<std::uint8_t>> Requests() const;
    // Every byte received, valid or not, in order.
    std::vector<std::uint8_t> ReceivedBytes() const;
    void ClearRequests(); // both of the above

    // Runs `change` on the controller under the simulator's lock; throws
    // std::out_of_range for an address with no controller.
    void WithController(std::uint8_t address, const std::function<void(Controller&)>& change);
    void SetFaults(std::uint8_t address, const Faults& faults);

    // Writes bytes to the tool's side now (before any reply still waiting to go).
    void SendRaw(std::span<const std::uint8_t> bytes);

    // Closes the simulator's side and removes the link, as if the USB adapter were
    // pulled out. The object stays valid; the calls above then do nothing on the line.
    void Vanish();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace sim
