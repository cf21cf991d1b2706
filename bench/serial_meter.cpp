#include "serial_meter.h"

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

PortResult MeteredWrite(NativePortHandle handle, const std::uint8_t* bytes, std::size_t count) {
    const PortResult result =
        Timed([&] { return PlatformSerialBackend().write(handle, bytes, count); });
    ++totals.exchanges;
    totals.bytesWritten += count;
    waiting = WaitStart{Clock::now(), ThreadCpuTime()};
    return result;
}

PortResult MeteredRead(NativePortHandle handle, std::uint8_t* bytes, std::size_t count) {
    if (waiting) {
        totals.waitCpu += ThreadCpuTime() - waiting->cpu;
        totals.waitWall += Clock::now() - waiting->wall;
        waiting.reset();
    }
    totals.bytesRead += count;
    const PortResult result =
        Timed([&] { return PlatformSerialBackend().read(handle, bytes, count); });
    lastReadEnd = Clock::now();
    return result;
}

PortResult PlatformOpen(std::string_view text, NativePortHandle* handle) {
    return PlatformSerialBackend().open(text, handle);
}
void PlatformClose(NativePortHandle handle) {
    PlatformSerialBackend().close(handle);
}
PortResult MeteredPurge(NativePortHandle handle) {
    if (lastReadEnd) {
        totals.between += Clock::now() - *lastReadEnd;
        lastReadEnd.reset();
    }
    return Timed([&] { return PlatformSerialBackend().purge(handle); });
}
PortResult PlatformBytesWaiting(NativePortHandle handle, std::uint32_t* count) {
    return PlatformSerialBackend().bytesWaiting(handle, count);
}
void PlatformSleepMs(unsigned milliseconds) {
    PlatformSerialBackend().sleepMs(milliseconds);
}

constexpr SerialBackend kMeteredBackend{PlatformOpen,   PlatformClose,        MeteredPurge,
                                        MeteredWrite,   PlatformBytesWaiting, MeteredRead,
                                        PlatformSleepMs};

} // namespace

void InstallSerialMeter() {
    UseSerialBackend(&kMeteredBackend);
}

void ResetSerialMeter() {
    totals = {};
    waiting.reset();
    lastReadEnd.reset();
}

SerialMeterTotals SerialMeterReading() {
    return totals;
}

std::chrono::nanoseconds ThreadCpuTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}
