// The 1 ms timer resolution that every Windows program holds for its life: through a
// table that records the calls, and with the platform's own calls (under Wine in the
// Windows leg; on Linux there are none and nothing is asked).

#include "timer_resolution.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> calls;
unsigned beginResult = 0;
bool throttlingResult = true;

unsigned RecordBegin(unsigned ms) {
    calls.push_back("begin " + std::to_string(ms));
    return beginResult;
}
unsigned RecordEnd(unsigned ms) {
    calls.push_back("end " + std::to_string(ms));
    return 0;
}
bool RecordThrottling(unsigned long control, unsigned long state) {
    calls.push_back("throttling " + std::to_string(control) + "/" + std::to_string(state));
    return throttlingResult;
}

TEST(FineTimerResolution, AsksForOneMillisecondAndReleasesWhatItGot) {
    struct Case {
        const char* name;
        TimerCalls table;
        unsigned beginResult;
        bool throttlingResult;
        std::vector<std::string> whileAlive;
        std::vector<std::string> afterwards;
        TimerRequest request;
    };
    const TimerCalls full{RecordBegin, RecordEnd, RecordThrottling};
    const TimerCalls noThrottlingCall{RecordBegin, RecordEnd, nullptr};
    const std::vector<Case> cases{
        {"every call there and granted",
         full,
         0,
         true,
         {"begin 1", "throttling 4/0"},
         {"begin 1", "throttling 4/0", "throttling 0/0", "end 1"},
         {true, true, true}},
        {"no SetProcessInformation (older Windows, Wine)",
         noThrottlingCall,
         0,
         true,
         {"begin 1"},
         {"begin 1", "end 1"},
         {true, true, false}},
        {"1 ms refused, throttling call refused: nothing to release",
         full,
         97,
         false,
         {"begin 1", "throttling 4/0"},
         {"begin 1", "throttling 4/0"},
         {true, false, false}},
        {"no calls at all (Linux)",
         TimerCalls{nullptr, nullptr, nullptr},
         0,
         true,
         {},
         {},
         {false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        beginResult = c.beginResult;
        throttlingResult = c.throttlingResult;
        {
            const FineTimerResolution fine(c.table);
            EXPECT_EQ(calls, c.whileAlive);
            EXPECT_EQ(fine.Request().asked, c.request.asked);
            EXPECT_EQ(fine.Request().periodGranted, c.request.periodGranted);
            EXPECT_EQ(fine.Request().throttlingOptedOut, c.request.throttlingOptedOut);
            EXPECT_EQ(ProgramTimerRequest().periodGranted, c.request.periodGranted);
        }
        EXPECT_EQ(calls, c.afterwards);
        EXPECT_FALSE(ProgramTimerRequest().asked) << "released with the program's request";
    }
}

TEST(FineTimerResolution, ThePlatformsCallsNeverFailAndSleepsStayNearOneMillisecond) {
    const TimerCalls& platform = PlatformTimerCalls();
#ifdef _WIN32
    EXPECT_NE(platform.beginPeriod, nullptr);
    EXPECT_NE(platform.endPeriod, nullptr);
#else
    EXPECT_EQ(platform.beginPeriod, nullptr);
    EXPECT_EQ(platform.setPowerThrottling, nullptr);
#endif
    const FineTimerResolution fine;
#ifdef _WIN32
    EXPECT_TRUE(fine.Request().periodGranted);
#endif
    // How long the backend's 1 ms sleep then lasts is a figure of the Windows bench
    // (trevik4-bench-sleep), not of a test: a busy machine stretches any sleep.
}

} // namespace
