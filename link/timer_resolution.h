#pragma once
// Windows sleeps in timer ticks of 15.6 ms unless a process asks for 1 ms, and on
// Windows 11 a process whose window is hidden or minimised loses that unless it opts out
// of the timer-resolution throttling. A reply poll of 200 sleeps of 1 ms would then last
// about 3 s. Every Windows program holds one FineTimerResolution for its life. Elsewhere
// (and where a call is missing: older Windows, Wine) nothing is asked and nothing fails.

// The platform's calls, one table, so that a test can record them.
struct TimerCalls {
    // timeBeginPeriod / timeEndPeriod (winmm): 0 when granted.
    unsigned (*beginPeriod)(unsigned milliseconds);
    unsigned (*endPeriod)(unsigned milliseconds);
    // SetProcessInformation(ProcessPowerThrottling) on this process with these masks;
    // true on success. nullptr where the system has no such call.
    bool (*setPowerThrottling)(unsigned long controlMask, unsigned long stateMask);
};

// PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION: in the control mask with a clear
// state bit, the process keeps its timer resolution while hidden.
inline constexpr unsigned long kIgnoreTimerResolutionBit = 0x4;
inline constexpr unsigned kFineTimerPeriodMs = 1;

// Windows: winmm's and kernel32's calls, SetProcessInformation looked up at run time.
// Elsewhere: all nullptr.
const TimerCalls& PlatformTimerCalls();

struct TimerRequest {
    bool asked = false;              // a platform with these calls
    bool periodGranted = false;      // 1 ms granted
    bool throttlingOptedOut = false; // kept while hidden (false where the call is missing)
};

// Asks for 1 ms and opts out of the throttling; releases both when it ends.
class FineTimerResolution {
public:
    explicit FineTimerResolution(const TimerCalls& calls = PlatformTimerCalls());
    ~FineTimerResolution();
    FineTimerResolution(const FineTimerResolution&) = delete;
    FineTimerResolution& operator=(const FineTimerResolution&) = delete;

    const TimerRequest& Request() const { return request_; }

private:
    const TimerCalls& calls_;
    TimerRequest request_;
};

// What the program's FineTimerResolution obtained while one is alive; all false otherwise.
TimerRequest ProgramTimerRequest();
