#include "exchange.h"

#include "frame.h"
#include "line_echo.h"
#include "serial_port.h"

#include <algorithm>
#include <span>

namespace {
ExchangeStatus* statusLine = nullptr;
LinkFault lastFault = LinkFault::None;

void Report(std::string_view text) {
    if (statusLine != nullptr) {
        statusLine->ShowStatus(text);
    }
}

void Fail(LinkFault fault, std::string_view text) {
    lastFault = fault;
    Report(text);
}

enum class Wait { Arrived, TimedOut, QueryFailed };

// Polls until `wanted` bytes wait: at most kPollLimit queries, kPollIntervalMs apart.
Wait AwaitBytes(const SerialBackend& port, std::uint32_t wanted) {
    for (unsigned polls = 0; polls < kPollLimit; ++polls) {
        std::uint32_t waiting = 0;
        if (port.bytesWaiting(PortHandle, &waiting) != PortResult::Ok) {
            return Wait::QueryFailed;
        }
        if (waiting >= wanted) {
            return Wait::Arrived;
        }
        port.sleepMs(kPollIntervalMs);
    }
    return Wait::TimedOut;
}

// Polls until bytesToRead bytes wait; false after the poll limit or a failed query.
bool AwaitReply(const SerialBackend& port, std::uint32_t bytesToRead) {
    switch (AwaitBytes(port, bytesToRead)) {
    case Wait::Arrived:
        return true;
    case Wait::QueryFailed:
        Fail(LinkFault::PortError, kPortErrorText);
        return false;
    case Wait::TimedOut:
        break;
    }
    Fail(LinkFault::NoReply, kNoReplyText);
    return false;
}

bool IsRequestEcho(std::span<const std::uint8_t> bytes, std::size_t offset = 0) {
    return std::equal(bytes.begin(), bytes.end(), TxFrame.begin() + offset);
}

// On a line known to echo: the request's own bytes come back first, whole and unchanged.
bool TakeEchoBack(const SerialBackend& port, std::uint32_t bytesToWrite) {
    switch (AwaitBytes(port, bytesToWrite)) {
    case Wait::Arrived:
        break;
    case Wait::QueryFailed:
        Fail(LinkFault::PortError, kPortErrorText);
        return false;
    case Wait::TimedOut:
        Fail(LinkFault::EchoMissing, kNoReplyText);
        return false;
    }
    FrameBuffer echo{};
    if (port.read(PortHandle, echo.data(), bytesToWrite) != PortResult::Ok) {
        Fail(LinkFault::PortError, kPortErrorText);
        return false;
    }
    if (!IsRequestEcho(std::span(echo.data(), bytesToWrite))) {
        Fail(LinkFault::EchoMismatch, kNoReplyText);
        return false;
    }
    return true;
}

// A reply that answers the request: its header repeats the request's, its checksum holds.
bool LooksLikeReply(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= kFrameHeaderSize && IsRequestEcho(bytes.first(kFrameHeaderSize)) &&
           ChecksumHolds(bytes);
}

// Auto mode, echo not yet seen: the first bytesToRead bytes were read as the reply. They
// are the start of the request's echo when they repeat the request and do not make a
// reply. Then the line echoes once the rest (bytesToWrite more bytes: the echo's rest and
// the reply) comes within a fresh poll limit; the reply is what follows the echo.
// Returns the exchange's result; `reply` holds what goes to RxFrame.
enum class Candidate { NotEcho, Echo, EchoWithoutReply, Failed };

Candidate FollowPossibleEcho(const SerialBackend& port, FrameBuffer& reply,
                             std::uint32_t bytesToWrite, std::uint32_t bytesToRead) {
    const std::size_t overlap = std::min(bytesToWrite, bytesToRead);
    const std::span<const std::uint8_t> taken(reply.data(), bytesToRead);
    if (!IsRequestEcho(taken.first(overlap)) || LooksLikeReply(taken)) {
        return Candidate::NotEcho;
    }
    const Wait wait = AwaitBytes(port, bytesToWrite);
    if (wait == Wait::QueryFailed) {
        Fail(LinkFault::PortError, kPortErrorText);
        return Candidate::Failed;
    }
    std::array<std::uint8_t, 2 * kFrameCapacity> whole{};
    std::copy_n(reply.begin(), bytesToRead, whole.begin());
    if (wait == Wait::TimedOut) {
        // A whole echo with nothing behind it: no controller answered. Anything less
        // is left as the reply the line gave.
        std::uint32_t waiting = 0;
        const std::uint32_t echoRest = bytesToWrite - static_cast<std::uint32_t>(overlap);
        if (echoRest == 0 || port.bytesWaiting(PortHandle, &waiting) != PortResult::Ok ||
            waiting < echoRest ||
            port.read(PortHandle, whole.data() + bytesToRead, echoRest) != PortResult::Ok ||
            !IsRequestEcho(std::span(whole.data(), bytesToWrite))) {
            return Candidate::NotEcho;
        }
        return Candidate::EchoWithoutReply;
    }
    if (port.read(PortHandle, whole.data() + bytesToRead, bytesToWrite) != PortResult::Ok) {
        Fail(LinkFault::PortError, kPortErrorText);
        return Candidate::Failed;
    }
    if (!IsRequestEcho(std::span(whole.data(), bytesToWrite))) {
        return Candidate::NotEcho;
    }
    std::copy_n(whole.begin() + bytesToWrite, bytesToRead, reply.begin());
    return Candidate::Echo;
}

// Auto mode, echo not yet seen, after a broadcast's pause: what waits then is no reply
// (none is sent to a broadcast); the request's own bytes show an echoing line.
void NoteBroadcastEcho(const SerialBackend& port, std::uint32_t bytesToWrite) {
    std::uint32_t waiting = 0;
    if (port.bytesWaiting(PortHandle, &waiting) != PortResult::Ok || waiting != bytesToWrite) {
        return;
    }
    FrameBuffer echo{};
    if (port.read(PortHandle, echo.data(), bytesToWrite) == PortResult::Ok &&
        IsRequestEcho(std::span(echo.data(), bytesToWrite))) {
        NoteLineEcho(EchoFinding::Echoes);
    }
}
} // namespace

void SetExchangeStatus(ExchangeStatus* status) {
    statusLine = status;
}

LinkFault LastLinkFault() {
    return lastFault;
}

int ExchangeFrame(std::uint32_t bytesToWrite, std::uint32_t bytesToRead) {
    lastFault = LinkFault::None;
    if (bytesToWrite > kFrameCapacity || bytesToRead > kFrameCapacity) {
        return 0;
    }
    if (PortHandle == InvalidPortHandle()) {
        Fail(LinkFault::NoPort, kNoPortText);
        return 0;
    }
    const SerialBackend& port = ActiveSerialBackend();
    // Drops every late or surplus byte that an earlier exchange left behind.
    (void)port.purge(PortHandle);
    // A write the port refuses (its adapter pulled out) fails the exchange: a
    // broadcast, which awaits no reply, would otherwise report a success.
    if (port.write(PortHandle, TxFrame.data(), bytesToWrite) != PortResult::Ok) {
        Fail(LinkFault::PortError, kPortErrorText);
        return 0;
    }
    const bool echoExpected = EchoExpected();
    const bool findingEcho =
        CurrentEchoMode() == EchoMode::Auto && LineEchoFinding() != EchoFinding::Echoes;
    if (echoExpected && !TakeEchoBack(port, bytesToWrite)) {
        return 0;
    }
    if (TxFrame[0] == kBroadcastAddress) {
        port.sleepMs(kBroadcastPauseMs);
        if (findingEcho && LineEchoFinding() == EchoFinding::Unknown) {
            NoteBroadcastEcho(port, bytesToWrite);
        }
        return 1;
    }
    if (!AwaitReply(port, bytesToRead)) {
        return 0;
    }
    // Read aside first, so that a failed read leaves RxFrame as it was.
    FrameBuffer reply{};
    if (port.read(PortHandle, reply.data(), bytesToRead) != PortResult::Ok) {
        Fail(LinkFault::PortError, kPortErrorText);
        return 0;
    }
    if (findingEcho) {
        switch (FollowPossibleEcho(port, reply, bytesToWrite, bytesToRead)) {
        case Candidate::NotEcho:
            if (LooksLikeReply(std::span(reply.data(), bytesToRead))) {
                NoteLineEcho(EchoFinding::Silent);
            }
            break;
        case Candidate::Echo:
            NoteLineEcho(EchoFinding::Echoes);
            break;
        case Candidate::EchoWithoutReply:
            Fail(LinkFault::NoReply, kNoReplyText);
            return 0;
        case Candidate::Failed:
            return 0;
        }
    }
    std::copy_n(reply.begin(), bytesToRead, RxFrame.begin());
    return 1;
}
