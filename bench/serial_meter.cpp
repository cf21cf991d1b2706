/*
 * Splits each bus exchange into time inside the port and time outside it. Purge, write and read
 * run through one timing helper, while two optional marks carry the open spans from one call to
 * the next: write to read, and read to purge. Totals and marks are shared by the whole file
 * without a lock.
 */
#include "serial_meter.h"

#include "bus_link.h"
#include "serial_port.h"

#include <ctime>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

struct WaitStart {
    Clock::time_point wall;
    std::chrono::nanoseconds cpu;
};

SerialMeterTotals totals;
std::optional<WaitStart> waiting; // set by a write, closed by the read that follows
std::optional<Clock::time_point> lastReadEnd;

// Runs a port call and adds its wall time to the totals.
template <class Call> auto Timed(Call call) {
    const auto start = Clock::now();
    const auto result = call();
    totals.portCalls += Clock::now() - start;
    return result;
}

// The main bus's port with the meter in front of it.
class MeteredPort final : public PortInFront {
public:
    using PortInFront::PortInFront;

    PortResult Write(const std::uint8_t* bytes, std::size_t count) override {
        const PortResult result = Timed([&] { return PortInFront::Write(bytes, count); });
        ++totals.exchanges;
        totals.bytesWritten += count;
        // Marked after the port call returns, so the write's own time goes to portCalls and not to
        // the wait.
        waiting = WaitStart{Clock::now(), ThreadCpuTime()};
        return result;
    }

    PortResult Read(std::uint8_t* bytes, std::size_t count) override {
        if (waiting) {
            // CPU is sampled inside the wall span, last at its start and first at its end. Both
            // samples must come from one thread, as the clock is per thread.
            totals.waitCpu += ThreadCpuTime() - waiting->cpu;
            totals.waitWall += Clock::now() - waiting->wall;
            // A second read of the same reply finds no mark and adds no wait.
            waiting.reset();
        }
        totals.bytesRead += count;
        const PortResult result = Timed([&] { return PortInFront::Read(bytes, count); });
        lastReadEnd = Clock::now();
        return result;
    }

    PortResult Purge() override {
        if (lastReadEnd) {
            totals.between += Clock::now() - *lastReadEnd;
            lastReadEnd.reset();
        }
        return Timed([&] { return PortInFront::Purge(); });
    }
};

} // namespace

void InstallSerialMeter() {
    PutInFront(MainBus(), [](std::unique_ptr<PortBackend> port) -> std::unique_ptr<PortBackend> {
        return std::make_unique<MeteredPort>(std::move(port));
    });
}

void ResetSerialMeter() {
    totals = {};
    // Dropping open marks keeps a span begun before the reset out of the new totals.
    waiting.reset();
    lastReadEnd.reset();
}

SerialMeterTotals SerialMeterReading() {
    return totals;
}

std::chrono::nanoseconds ThreadCpuTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // For example, 2 s and 5 ns give 2000000005 ns.
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}
