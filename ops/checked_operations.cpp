#include "checked_operations.h"

#include "bus_link.h"
#include "exchange.h"
#include "frame.h"
#include "line_echo.h"
#include "line_watch.h"
#include "network_port.h"
#include "serial_port.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <string>

namespace {

ExchangeFault FaultOfLink(LinkFault fault) {
    switch (fault) {
    case LinkFault::NoPort:
        return ExchangeFault::NoPort;
    case LinkFault::NoReply:
        return ExchangeFault::NoReply;
    case LinkFault::EchoMissing:
        return ExchangeFault::NoEcho;
    case LinkFault::EchoMismatch:
        return ExchangeFault::BadReply; // a collision or a garbled line: worth a repeat
    case LinkFault::None:
    case LinkFault::PortError:
        break;
    }
    return ExchangeFault::PortError;
}

// A reply that is the request's own bytes (as far as both reach): the line echoes
// while the echo is switched off. (With auto, such a reply is a damaged one behind an
// echo not yet found: repeated, the exchange finds the echo.)
bool IsOwnEcho(const BusLink& bus, std::size_t requestLength, std::size_t replyLength) {
    const std::size_t overlap = std::min(requestLength, replyLength);
    return bus.echoMode == EchoMode::Off && overlap > kFrameHeaderSize &&
           std::equal(bus.tx.begin(), bus.tx.begin() + overlap, bus.rx.begin());
}

// The request in bus_.tx only asks (it carries no data: a reader query, a memory read):
// sending it twice changes nothing.
bool ChangesNothing(const BusLink& bus) {
    const CommandShape* shape = FindCommand(bus.tx[1]);
    return shape != nullptr && !shape->dataInRequest;
}

bool IsRepeatable(ExchangeFault fault) {
    return fault == ExchangeFault::NoReply || fault == ExchangeFault::BadReply;
}

} // namespace

std::string_view ExchangeFaultText(ExchangeFault fault) {
    switch (fault) {
    case ExchangeFault::None:
        return "ok";
    case ExchangeFault::NoPort:
        return "no port open";
    case ExchangeFault::NoReply:
        return "no reply";
    case ExchangeFault::BadReply:
        return "damaged reply (header or checksum)";
    case ExchangeFault::PortError:
        return "serial port error";
    case ExchangeFault::Echoed:
        return "the line echoes each request back, and --echo off expects no echo";
    case ExchangeFault::NoEcho:
        return "no echo of the request came back, and --echo on expects one";
    }
    return "unknown fault";
}

bool ReplyAnswersRequest(const std::uint8_t* request, const std::uint8_t* reply,
                         std::size_t replyLength) {
    return replyLength >= kFrameHeaderSize &&
           std::equal(request, request + kFrameHeaderSize, reply) &&
           ChecksumHolds(std::span(reply, replyLength));
}

// The faults come back as values: nothing goes to a status line meanwhile.
CheckedBus::CheckedBus(BusLink& bus, unsigned retries)
    : bus_(bus), statusBefore_(bus.status), retries_(retries) {
    bus_.status = nullptr;
}

CheckedBus::CheckedBus(unsigned retries) : CheckedBus(MainBus(), retries) {}

CheckedBus::~CheckedBus() {
    bus_.status = statusBefore_;
}

FrameExchange CheckedBus::Repeating() {
    return {&bus_, [this](std::size_t request, std::size_t reply) {
                return Exchange(request, reply, retries_, retries_ > 0);
            }};
}

FrameExchange CheckedBus::Once() {
    return {&bus_, [this](std::size_t request, std::size_t reply) {
                return Exchange(request, reply, 0, false);
            }};
}

FrameExchange CheckedBus::OnceAwaitingLate() {
    return {&bus_, [this](std::size_t request, std::size_t reply) {
                return Exchange(request, reply, 0, true);
            }};
}

namespace {

bool BytesWaiting(BusLink& bus) {
    std::uint32_t waiting = 0;
    return bus.handle != InvalidPortHandle() && bus.BytesWaiting(&waiting) == PortResult::Ok &&
           waiting > 0;
}

unsigned MsSince(std::chrono::steady_clock::time_point start) {
    return static_cast<unsigned>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count());
}

} // namespace

ExchangeFault CheckedBus::TryOnce(std::size_t requestLength, std::size_t replyLength,
                                  bool awaitLate) {
    // Free of every earlier reply before the request goes out; on a sound bus nothing
    // waits and this costs one query of the input queue.
    if (lineUnsettled_ || BytesWaiting(bus_)) {
        if (WaitForQuietLine(bus_).result != PortResult::Ok) {
            return ExchangeFault::PortError;
        }
        lineUnsettled_ = false;
    }
    const auto sent = std::chrono::steady_clock::now();
    if (ExchangeFrame(bus_, static_cast<std::uint32_t>(requestLength),
                      static_cast<std::uint32_t>(replyLength)) == 0) {
        const ExchangeFault fault = FaultOfLink(bus_.lastFault);
        if (fault != ExchangeFault::NoReply) {
            return fault;
        }
        if (!awaitLate) {
            // Bytes of a short reply may still be coming; the line settles before the
            // next request. (Nothing at all: waiting a gap would not catch a late reply
            // any more surely than the next request's own check of the input queue.)
            lineUnsettled_ = BytesWaiting(bus_);
            return fault;
        }
        return AwaitLateReply(replyLength, MsSince(sent));
    }
    if (bus_.tx[0] == kBroadcastAddress) {
        return ExchangeFault::None;
    }
    if (!ReplyAnswersRequest(bus_.tx.data(), bus_.rx.data(), replyLength)) {
        lineUnsettled_ = true; // the rest of whatever that was may still be coming
        return IsOwnEcho(bus_, requestLength, replyLength) ? ExchangeFault::Echoed
                                                           : ExchangeFault::BadReply;
    }
    lineUnsettled_ = BytesWaiting(bus_); // bytes beyond the reply
    return ExchangeFault::None;
}

// The poll limit passed with fewer than replyLength bytes. The reply may be late or
// still arriving: the line was quiet when the request went out, so whatever comes now
// answers it, and it counts when it begins with the first byte that came.
ExchangeFault CheckedBus::AwaitLateReply(std::size_t replyLength, unsigned elapsedMs) {
    const auto wanted = static_cast<std::uint32_t>(replyLength);
    const unsigned firstByteMs = elapsedMs < kLateReplyMs ? kLateReplyMs - elapsedMs : 0;
    const Arrival arrival = AwaitArrival(bus_, wanted, firstByteMs);
    if (arrival.end == ArrivalEnd::QueryFailed) {
        return ExchangeFault::PortError;
    }
    if (arrival.end != ArrivalEnd::Complete) {
        // Nothing came, or a short reply came and the line has been quiet since: either
        // way the line is quiet now, and what came is dropped.
        if (arrival.waiting > 0) {
            (void)bus_.Purge();
        }
        lineUnsettled_ = false;
        return ExchangeFault::NoReply;
    }
    FrameBuffer reply{};
    if (bus_.Read(reply.data(), replyLength) != PortResult::Ok) {
        return ExchangeFault::PortError;
    }
    if (!ReplyAnswersRequest(bus_.tx.data(), reply.data(), replyLength)) {
        lineUnsettled_ = true;
        return ExchangeFault::BadReply;
    }
    std::copy_n(reply.begin(), replyLength, bus_.rx.begin());
    lineUnsettled_ = arrival.waiting > wanted || BytesWaiting(bus_);
    return ExchangeFault::None;
}

// Only an exchange that would be repeated waits past the poll limit unless asked: tried
// once, it keeps the window's timing (the command line's scan: an empty address costs one
// poll limit).
bool CheckedBus::Exchange(std::size_t requestLength, std::size_t replyLength, unsigned retries,
                          bool awaitLate) {
    lastFault_ = TryOnce(requestLength, replyLength, awaitLate);
    for (unsigned repeat = 0; repeat < retries && IsRepeatable(lastFault_); ++repeat) {
        lastFault_ = TryOnce(requestLength, replyLength, awaitLate);
    }
    // A network connection lost on the way (a reply cut short by its end, too) is made
    // again; a request that only asks is then sent again, one that changes something is
    // not (its caller finds out what became of it).
    if (lastFault_ != ExchangeFault::None && bus_.ConnectionLost()) {
        lastFault_ = ExchangeFault::PortError;
    }
    if (lastFault_ == ExchangeFault::PortError && Reconnected() && ChangesNothing(bus_)) {
        lastFault_ = TryOnce(requestLength, replyLength, awaitLate);
        for (unsigned repeat = 0; repeat < retries && IsRepeatable(lastFault_); ++repeat) {
            lastFault_ = TryOnce(requestLength, replyLength, awaitLate);
        }
    }
    return lastFault_ == ExchangeFault::None;
}

bool CheckedBus::Reconnected() {
    if (!bus_.Reconnect(kReconnectWithinMs)) {
        return false;
    }
    ++bus_.reconnects;
    // The server may still hand over a reply that was on its way when the connection was
    // lost: the line settles before the next request.
    lineUnsettled_ = true;
    return true;
}
