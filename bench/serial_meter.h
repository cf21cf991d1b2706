#pragma once
// A meter in front of the main bus's port that counts the bytes of every
// exchange and measures its wait for the reply: the span from the end of the
// request's write to the start of the reply's read, in wall time and in CPU time
// of the thread that waits.

#include <chrono>
#include <cstddef>

struct SerialMeterTotals {
    std::size_t exchanges = 0; // requests written
    std::size_t bytesWritten = 0;
    std::size_t bytesRead = 0;
    std::chrono::nanoseconds waitWall{};
    std::chrono::nanoseconds waitCpu{};
    std::chrono::nanoseconds portCalls{}; // in the purge, the write and the read
    std::chrono::nanoseconds between{};   // from a reply's read to the next purge
};

// Puts the meter in front of the main bus's port, the open one and each it opens later;
// every later exchange is counted.
void InstallSerialMeter();
void ResetSerialMeter();
SerialMeterTotals SerialMeterReading();

// CPU time of the calling thread.
std::chrono::nanoseconds ThreadCpuTime();
