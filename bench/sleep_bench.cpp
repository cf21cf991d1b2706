// The platform's 1 ms sleep, as the reply poll uses it, measured while the program
// holds its 1 ms timer resolution: on Windows without it, a sleep lasts a timer tick of
// 15.6 ms. (Wine sleeps 1 ms either way: under Wine this shows only that the calls work.)

#include "bench_table.h"
#include "serial_port.h"
#include "timer_resolution.h"

#include <chrono>

int main() {
    const FineTimerResolution fineTimer;
    constexpr int kSleeps = 500;
    PlatformSleepMs(1); // the first wakes the timer
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kSleeps; ++i) {
        PlatformSleepMs(1);
    }
    const double meanMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count() /
        kSleeps;
    const TimerRequest request = fineTimer.Request();
    PrintRow({"the backend's 1 ms sleep, Windows program under Wine",
              Format("%.3f ms mean", meanMs) + " (n=" + std::to_string(kSleeps) + "; 1 ms " +
                  (request.periodGranted ? "granted" : "not granted") +
                  (request.throttlingOptedOut ? ", throttling opt-out taken)"
                                              : ", no throttling opt-out)"),
              "1 ms asked", Format("%.3f", meanMs), "-", std::nullopt});
    return 0;
}
