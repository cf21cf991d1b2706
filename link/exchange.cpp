#include "exchange.h"

#include "frame.h"
#include "line_echo.h"
#include "serial_port.h"

#include <algorithm>
#include <span>

namespace {

// True when the bus's exchange takes an echo back before the reply: On, or Auto once found.
bool EchoExpected(const BusLink& bus) {
    return bus.echoMode == EchoMode::On ||
           (bus.echoMode == EchoMode::Auto && bus.echoFinding == EchoFinding::Echoes);
}

void Fail(BusLink& bus, LinkFault fault, std::string_view text) {
    bus.lastFault = fault;
    if (bus.status != nullptr) {
        bus.status->ShowStatus(text);
    }
}

enum class Wait { Arrived, TimedOut, QueryFailed };

// Polls until `wanted` bytes wait: at most kPollLimit queries, kPollIntervalMs apart.
Wait AwaitBytes(BusLink& bus, std::uint32_t wanted) {
    for (unsigned polls = 0; polls < kPollLimit; ++polls) {
        std::uint32_t waiting = 0;
        if (bus.BytesWaiting(&waiting) != PortResult::Ok) {
            return Wait::QueryFailed;
        }
        if (waiting >= wanted) {
            return Wait::Arrived;
        }
        bus.SleepMs(kPollIntervalMs);
    }
    return Wait::TimedOut;
}

// Polls until bytesToRead bytes wait; false after the poll limit or a failed query.
bool AwaitReply(BusLink& bus, std::uint32_t bytesToRead) {
    switch (AwaitBytes(bus, bytesToRead)) {
    case Wait::Arrived:
        return true;
    case Wait::QueryFailed:
        Fail(bus, LinkFault::PortError, kPortErrorText);
        return false;
    case Wait::TimedOut:
        break;
    }
    Fail(bus, LinkFault::NoReply, kNoReplyText);
    return false;
}

bool IsRequestEcho(const BusLink& bus, std::span<const std::uint8_t> bytes,
                   std::size_t offset = 0) {
    return std::equal(bytes.begin(), bytes.end(), bus.tx.begin() + offset);
}

// On a line known to echo: the request's own bytes come back first, whole and unchanged.
bool TakeEchoBack(BusLink& bus, std::uint32_t bytesToWrite) {
    switch (AwaitBytes(bus, bytesToWrite)) {
    case Wait::Arrived:
        break;
    case Wait::QueryFailed:
        Fail(bus, LinkFault::PortError, kPortErrorText);
        return false;
    case Wait::TimedOut:
        Fail(bus, LinkFault::EchoMissing, kNoReplyText);
        return false;
    }
    FrameBuffer echo{};
    if (bus.Read(echo.data(), bytesToWrite) != PortResult::Ok) {
        Fail(bus, LinkFault::PortError, kPortErrorText);
        return false;
    }
    if (!IsRequestEcho(bus, std::span(echo.data(), bytesToWrite))) {
        Fail(bus, LinkFault::EchoMismatch, kNoReplyText);
        return false;
    }
    return true;
}

// A reply that answers the request: its header repeats the request's, its checksum holds.
bool LooksLikeReply(const BusLink& bus, std::span<const std::uint8_t> bytes) {
    return bytes.size() >= kFrameHeaderSize && IsRequestEcho(bus, bytes.first(kFrameHeaderSize)) &&
           ChecksumHolds(bytes);
}

// Auto mode, echo not yet seen: the first bytesToRead bytes were read as the reply. They
// are the start of the request's echo when they repeat the request and do not make a
// reply. Then the line echoes once the rest (bytesToWrite more bytes: the echo's rest and
// the reply) comes within a fresh poll limit; the reply is what follows the echo.
// Returns the exchange's result; `reply` holds what goes to RxFrame.
enum class Candidate { NotEcho, Echo, EchoWithoutReply, Failed };

Candidate FollowPossibleEcho(BusLink& bus, FrameBuffer& reply, std::uint32_t bytesToWrite,
                             std::uint32_t bytesToRead) {
    const std::size_t overlap = std::min(bytesToWrite, bytesToRead);
    const std::span<const std::uint8_t> taken(reply.data(), bytesToRead);
    if (!IsRequestEcho(bus, taken.first(overlap)) || LooksLikeReply(bus, taken)) {
        return Candidate::NotEcho;
    }
    const Wait wait = AwaitBytes(bus, bytesToWrite);
    if (wait == Wait::QueryFailed) {
        Fail(bus, LinkFault::PortError, kPortErrorText);
        return Candidate::Failed;
    }
    std::array<std::uint8_t, 2 * kFrameCapacity> whole{};
    std::copy_n(reply.begin(), bytesToRead, whole.begin());
    if (wait == Wait::TimedOut) {
        // A whole echo with nothing behind it: no controller answered. Anything less
        // is left as the reply the line gave.
        std::uint32_t waiting = 0;
        const std::uint32_t echoRest = bytesToWrite - static_cast<std::uint32_t>(overlap);
        if (echoRest == 0 || bus.BytesWaiting(&waiting) != PortResult::Ok || waiting < echoRest ||
            bus.Read(whole.data() + bytesToRead, echoRest) != PortResult::Ok ||
            !IsRequestEcho(bus, std::span(whole.data(), bytesToWrite))) {
            return Candidate::NotEcho;
        }
        return Candidate::EchoWithoutReply;
    }
    if (bus.Read(whole.data() + bytesToRead, bytesToWrite) != PortResult::Ok) {
        Fail(bus, LinkFault::PortError, kPortErrorText);
        return Candidate::Failed;
    }
    if (!IsRequestEcho(bus, std::span(whole.data(), bytesToWrite))) {
        return Candidate::NotEcho;
    }
    std::copy_n(whole.begin() + bytesToWrite, bytesToRead, reply.begin());
    return Candidate::Echo;
}

// Auto mode, echo not yet seen, after a broadcast's pause: what waits then is no reply
// (none is sent to a broadcast); the request's own bytes show an echoing line.
void NoteBroadcastEcho(BusLink& bus, std::uint32_t bytesToWrite) {
    std::uint32_t waiting = 0;
    if (bus.BytesWaiting(&waiting) != PortResult::Ok || waiting != bytesToWrite) {
        return;
    }
    FrameBuffer echo{};
    if (bus.Read(echo.data(), bytesToWrite) == PortResult::Ok &&
        IsRequestEcho(bus, std::span(echo.data(), bytesToWrite))) {
        bus.echoFinding = EchoFinding::Echoes;
    }
}
} // namespace

void SetExchangeStatus(ExchangeStatus* status) {
    MainBus().status = status;
}

int ExchangeFrame(std::uint32_t bytesToWrite, std::uint32_t bytesToRead) {
    return ExchangeFrame(MainBus(), bytesToWrite, bytesToRead);
}

int ExchangeFrame(BusLink& bus, std::uint32_t bytesToWrite, std::uint32_t bytesToRead) {
    bus.lastFault = LinkFault::None;
    if (bytesToWrite > kFrameCapacity || bytesToRead > kFrameCapacity) {
        return 0;
    }
    if (bus.handle == InvalidPortHandle()) {
        Fail(bus, LinkFault::NoPort, kNoPortText);
        return 0;
    }
    // Drops every late or surplus byte that an earlier exchange left behind.
    (void)bus.Purge();
    // A write the port refuses (its adapter pulled out) fails the exchange: a
    // broadcast, which awaits no reply, would otherwise report a success.
    if (bus.Write(bus.tx.data(), bytesToWrite) != PortResult::Ok) {
        Fail(bus, LinkFault::PortError, kPortErrorText);
        return 0;
    }
    const bool echoExpected = EchoExpected(bus);
    const bool findingEcho =
        bus.echoMode == EchoMode::Auto && bus.echoFinding != EchoFinding::Echoes;
    if (echoExpected && !TakeEchoBack(bus, bytesToWrite)) {
        return 0;
    }
    if (bus.tx[0] == kBroadcastAddress) {
        bus.SleepMs(kBroadcastPauseMs);
        if (findingEcho && bus.echoFinding == EchoFinding::Unknown) {
            NoteBroadcastEcho(bus, bytesToWrite);
        }
        return 1;
    }
    if (!AwaitReply(bus, bytesToRead)) {
        return 0;
    }
    // Read aside first, so that a failed read leaves RxFrame as it was.
    FrameBuffer reply{};
    if (bus.Read(reply.data(), bytesToRead) != PortResult::Ok) {
        Fail(bus, LinkFault::PortError, kPortErrorText);
        return 0;
    }
    if (findingEcho) {
        switch (FollowPossibleEcho(bus, reply, bytesToWrite, bytesToRead)) {
        case Candidate::NotEcho:
            if (LooksLikeReply(bus, std::span(reply.data(), bytesToRead))) {
                bus.echoFinding = EchoFinding::Silent;
            }
            break;
        case Candidate::Echo:
            bus.echoFinding = EchoFinding::Echoes;
            break;
        case Candidate::EchoWithoutReply:
            Fail(bus, LinkFault::NoReply, kNoReplyText);
            return 0;
        case Candidate::Failed:
            return 0;
        }
    }
    std::copy_n(reply.begin(), bytesToRead, bus.rx.begin());
    return 1;
}
