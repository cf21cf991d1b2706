#include "exchange.h"

#include "frame.h"
#include "serial_port.h"

#include <algorithm>

namespace {
ExchangeStatus* statusLine = nullptr;

void Report(std::string_view text) {
    if (statusLine != nullptr) {
        statusLine->ShowStatus(text);
    }
}

// Polls until bytesToRead bytes wait; false after the poll limit or a failed query.
bool AwaitReply(const SerialBackend& port, std::uint32_t bytesToRead) {
    for (unsigned polls = 0; polls < kPollLimit; ++polls) {
        std::uint32_t waiting = 0;
        if (port.bytesWaiting(PortHandle, &waiting) != PortResult::Ok) {
            Report(kPortErrorText);
            return false;
        }
        if (waiting >= bytesToRead) {
            return true;
        }
        port.sleepMs(kPollIntervalMs);
    }
    Report(kNoReplyText);
    return false;
}
} // namespace

void SetExchangeStatus(ExchangeStatus* status) {
    statusLine = status;
}

int ExchangeFrame(std::uint32_t bytesToWrite, std::uint32_t bytesToRead) {
    if (bytesToWrite > kFrameCapacity || bytesToRead > kFrameCapacity) {
        return 0;
    }
    if (PortHandle == InvalidPortHandle()) {
        Report(kNoPortText);
        return 0;
    }
    const SerialBackend& port = ActiveSerialBackend();
    // Drops every late or surplus byte that an earlier exchange left behind.
    (void)port.purge(PortHandle);
    // A write the port refuses (its adapter pulled out) fails the exchange: a
    // broadcast, which awaits no reply, would otherwise report a success.
    if (port.write(PortHandle, TxFrame.data(), bytesToWrite) != PortResult::Ok) {
        Report(kPortErrorText);
        return 0;
    }
    if (TxFrame[0] == kBroadcastAddress) {
        port.sleepMs(kBroadcastPauseMs);
        return 1;
    }
    if (!AwaitReply(port, bytesToRead)) {
        return 0;
    }
    // Read aside first, so that a failed read leaves RxFrame as it was.
    FrameBuffer reply{};
    if (port.read(PortHandle, reply.data(), bytesToRead) != PortResult::Ok) {
        Report(kPortErrorText);
        return 0;
    }
    std::copy_n(reply.begin(), bytesToRead, RxFrame.begin());
    return 1;
}
