/*
 * Two polling loops over a bus's input queue, both timed by the steady clock and sleeping 1 ms
 * between queries. WaitForQuietLine empties the queue until the line falls silent, while
 * AwaitArrival only watches the count grow and leaves the bytes for the caller to read.
 */
#include "line_watch.h"

#include "bus_link.h"

#include <algorithm>
#include <chrono>

namespace {
using Clock = std::chrono::steady_clock;

unsigned MsSince(Clock::time_point start) {
    return static_cast<unsigned>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}
} // namespace

QuietWait WaitForQuietLine(BusLink& bus, unsigned gapMs, unsigned limitMs, std::size_t keepBytes) {
    const Clock::time_point start = Clock::now();
    Clock::time_point lastByte = start;
    QuietWait wait;
    for (;;) {
        std::uint32_t waiting = 0;
        if (bus.BytesWaiting(&waiting) != PortResult::Ok) {
            wait.result = PortResult::IoError;
            return wait;
        }
        if (waiting > 0) {
            // The inner min stops the unsigned subtraction at 0. With keepBytes 16, 10 bytes kept
            // and 9 waiting, room is 6: six are read, and the purge drops the other three.
            const std::size_t room = keepBytes - std::min(keepBytes, wait.bytes.size());
            const std::size_t keep = std::min<std::size_t>(room, waiting);
            if (keep > 0) {
                const std::size_t kept = wait.bytes.size();
                wait.bytes.resize(kept + keep);
                if (bus.Read(wait.bytes.data() + kept, keep) != PortResult::Ok) {
                    // Takes back the space added for the failed read, so bytes holds only data
                    // that was really read.
                    wait.bytes.resize(kept);
                    wait.result = PortResult::IoError;
                    return wait;
                }
            }
            if (keep < waiting) {
                // Dropped at once, so a full input queue can never look like a quiet line.
                (void)bus.Purge();
            }
            // Counts the kept bytes as well as the purged ones.
            wait.discarded += waiting;
            lastByte = Clock::now();
        } else if (MsSince(lastByte) >= gapMs) {
            wait.quiet = true;
            return wait;
        }
        // Checked after bytes were handled too, so constant traffic cannot prolong the loop; quiet
        // stays false.
        if (MsSince(start) >= limitMs) {
            return wait;
        }
        bus.SleepMs(1);
    }
}

Arrival AwaitArrival(BusLink& bus, std::uint32_t wanted, unsigned firstByteMs, unsigned gapMs) {
    const Clock::time_point start = Clock::now();
    Clock::time_point lastGrowth = start;
    Arrival arrival;
    for (;;) {
        std::uint32_t waiting = 0;
        if (bus.BytesWaiting(&waiting) != PortResult::Ok) {
            arrival.end = ArrivalEnd::QueryFailed;
            return arrival;
        }
        // Only growth restarts the gap; an unchanged count lets it run out.
        if (waiting > arrival.waiting) {
            lastGrowth = Clock::now();
        }
        arrival.waiting = waiting;
        // Tested before the time limits, so a reply that is complete just as time runs out still
        // counts.
        if (waiting >= wanted) {
            arrival.end = ArrivalEnd::Complete;
            return arrival;
        }
        if (waiting == 0 && MsSince(start) >= firstByteMs) {
            arrival.end = ArrivalEnd::NothingCame;
            return arrival;
        }
        // The second limit ends a slow trickle: with firstByteMs 200 it strikes at 200 + 1000 =
        // 1200 ms.
        if (waiting > 0 &&
            (MsSince(lastGrowth) >= gapMs || MsSince(start) >= firstByteMs + kQuietLimitMs)) {
            arrival.end = ArrivalEnd::FellQuiet;
            return arrival;
        }
        bus.SleepMs(1);
    }
}
