#pragma once
// Watching the open port's input between and after exchanges: letting the line fall
// quiet after a fault, and waiting out a reply that is still on its way after the poll
// limit. Built on the bus's port calls (input-queue query, read, purge, sleep), so every
// backend serves it unchanged and the bus's trace sees its calls.

#include "serial_port.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct BusLink;

// At 19200 bit/s with 10 bits a byte, the bytes of one reply follow each other about
// 0.5 ms apart; adapters and schedulers hand them over in bursts a few ms apart (a USB
// adapter at most 16 ms). No byte for this long means no reply is in flight.
inline constexpr unsigned kQuietGapMs = 50;
// A babbling line cannot hold a quiet wait longer than this.
inline constexpr unsigned kQuietLimitMs = 1000;

struct QuietWait {
    PortResult result = PortResult::Ok; // IoError: the input-queue query failed
    bool quiet = false;                 // false: still busy at the limit
    std::uint32_t discarded = 0;        // bytes dropped meanwhile
    std::vector<std::uint8_t> bytes;    // the first of them, when asked to keep them
};

// Drops every byte that arrives until none has come for gapMs, or limitMs have passed.
// With keepBytes, the first keepBytes of them are read and kept instead of purged (to
// tell whose late reply they were); the rest are dropped as before.
QuietWait WaitForQuietLine(BusLink& bus, unsigned gapMs = kQuietGapMs,
                           unsigned limitMs = kQuietLimitMs, std::size_t keepBytes = 0);

enum class ArrivalEnd {
    Complete,    // at least `wanted` bytes wait
    FellQuiet,   // some bytes came, then none for the gap
    NothingCame, // no byte at all before the first-byte limit
    QueryFailed, // the input-queue query failed
};

struct Arrival {
    ArrivalEnd end = ArrivalEnd::NothingCame;
    std::uint32_t waiting = 0; // bytes in the input queue at the end
};

// Polls the input queue (1 ms apart) without reading it: until `wanted` bytes wait,
// or bytes came and then none for gapMs, or none came within firstByteMs. Counts that
// grow keep it waiting, so it lasts at most firstByteMs plus the wire time of `wanted`
// bytes plus the gap (and never beyond firstByteMs + kQuietLimitMs).
Arrival AwaitArrival(BusLink& bus, std::uint32_t wanted, unsigned firstByteMs,
                     unsigned gapMs = kQuietGapMs);
