/*
 * Asks Windows for 1 ms timer ticks and an exemption from timer throttling while an object lives,
 * and gives both back in its destructor. The constructor works through a table of function
 * pointers, skips the null ones and notes in request_ what was granted, so the destructor undoes
 * just that. A count shared by the objects decides when the program-wide record changes: the
 * object that raises it from 0 writes the record, the one that brings it back to 0 clears it.
 */
#include "timer_resolution.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, whose types it uses.
#include <mmsystem.h>
#endif

namespace {
TimerRequest programRequest;
int alive = 0;

#ifdef _WIN32
unsigned BeginPeriod(unsigned milliseconds) {
    return timeBeginPeriod(milliseconds);
}

unsigned EndPeriod(unsigned milliseconds) {
    return timeEndPeriod(milliseconds);
}

// PROCESS_POWER_THROTTLING_STATE and ProcessPowerThrottling, spelt out: older mingw
// headers lack them, as older Windows lacks the call.
struct PowerThrottlingState {
    // Three ULONGs in this order are the layout Windows expects; the call gets the struct's
    // address and size.
    ULONG Version;
    ULONG ControlMask;
    ULONG StateMask;
};
constexpr int kProcessPowerThrottling = 4;
constexpr ULONG kPowerThrottlingVersion = 1;
using SetProcessInformationCall = BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD);

SetProcessInformationCall FindSetProcessInformation() {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<SetProcessInformationCall>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetProcessInformation")));
}

// PlatformTimerCalls fills this before it hands out a table with SetPowerThrottling in it, which
// therefore calls through it without a null test.
SetProcessInformationCall setProcessInformation = nullptr;

bool SetPowerThrottling(unsigned long controlMask, unsigned long stateMask) {
    PowerThrottlingState state{kPowerThrottlingVersion, controlMask, stateMask};
    return setProcessInformation(GetCurrentProcess(), kProcessPowerThrottling, &state,
                                 sizeof state) != FALSE;
}
#endif
} // namespace

const TimerCalls& PlatformTimerCalls() {
#ifdef _WIN32
    static const TimerCalls calls = [] {
        setProcessInformation = FindSetProcessInformation();
        return TimerCalls{BeginPeriod, EndPeriod,
                          setProcessInformation != nullptr ? SetPowerThrottling : nullptr};
    }();
#else
    static const TimerCalls calls{nullptr, nullptr, nullptr};
#endif
    return calls;
}

FineTimerResolution::FineTimerResolution(const TimerCalls& calls) : calls_(calls) {
    if (calls_.beginPeriod != nullptr) {
        request_.asked = true;
        request_.periodGranted = calls_.beginPeriod(kFineTimerPeriodMs) == 0;
    }
    if (calls_.setPowerThrottling != nullptr) {
        request_.asked = true;
        // Control of the bit taken, the bit itself clear: requests are not ignored.
        request_.throttlingOptedOut = calls_.setPowerThrottling(kIgnoreTimerResolutionBit, 0);
    }
    if (alive++ == 0) {
        programRequest = request_;
    }
}

FineTimerResolution::~FineTimerResolution() {
    if (request_.throttlingOptedOut) {
        // Both masks clear: the system manages the process again.
        (void)calls_.setPowerThrottling(0, 0);
    }
    // timeEndPeriod has to be given the same value as the timeBeginPeriod it answers, once for
    // each grant.
    if (request_.periodGranted && calls_.endPeriod != nullptr) {
        (void)calls_.endPeriod(kFineTimerPeriodMs);
    }
    if (--alive == 0) {
        programRequest = TimerRequest{};
    }
}

TimerRequest ProgramTimerRequest() {
    return programRequest;
}
