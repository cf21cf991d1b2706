#include "checked_operations.h"

#include "exchange.h"
#include "frame.h"

#include <algorithm>
#include <span>
#include <string>

namespace {

// ExchangeFrame says why it failed on the status line; a session keeps the last
// text to tell the failures apart.
class FailureCapture : public ExchangeStatus {
public:
    void ShowStatus(std::string_view text) override { last = std::string(text); }
    std::string last;
};

FailureCapture& Capture() {
    static FailureCapture capture;
    return capture;
}

ExchangeFault FaultOfStatus(std::string_view text) {
    if (text == kNoPortText) {
        return ExchangeFault::NoPort;
    }
    if (text == kNoReplyText) {
        return ExchangeFault::NoReply;
    }
    return ExchangeFault::PortError;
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
    }
    return "unknown fault";
}

bool ReplyAnswersRequest(const std::uint8_t* request, const std::uint8_t* reply,
                         std::size_t replyLength) {
    return replyLength >= kFrameHeaderSize &&
           std::equal(request, request + kFrameHeaderSize, reply) &&
           ChecksumHolds(std::span(reply, replyLength));
}

CheckedBus::CheckedBus(unsigned retries) : retries_(retries) {
    SetExchangeStatus(&Capture());
}

CheckedBus::~CheckedBus() {
    SetExchangeStatus(nullptr);
}

FrameExchange CheckedBus::Repeating() {
    return [this](std::size_t request, std::size_t reply) {
        return Exchange(request, reply, retries_);
    };
}

FrameExchange CheckedBus::Once() {
    return [this](std::size_t request, std::size_t reply) { return Exchange(request, reply, 0); };
}

ExchangeFault CheckedBus::TryOnce(std::size_t requestLength, std::size_t replyLength) {
    Capture().last.clear();
    if (!SingleExchange(requestLength, replyLength)) {
        return FaultOfStatus(Capture().last);
    }
    if (TxFrame[0] != kBroadcastAddress &&
        !ReplyAnswersRequest(TxFrame.data(), RxFrame.data(), replyLength)) {
        return ExchangeFault::BadReply;
    }
    return ExchangeFault::None;
}

bool CheckedBus::Exchange(std::size_t requestLength, std::size_t replyLength, unsigned retries) {
    lastFault_ = TryOnce(requestLength, replyLength);
    for (unsigned repeat = 0; repeat < retries && IsRepeatable(lastFault_); ++repeat) {
        lastFault_ = TryOnce(requestLength, replyLength);
    }
    return lastFault_ == ExchangeFault::None;
}
