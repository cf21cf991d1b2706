#include "checked_operations.h"

#include "exchange.h"
#include "frame.h"
#include "requests.h"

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

void Report(const ProgressReport& progress, std::size_t position) {
    if (progress) {
        progress(static_cast<int>(position));
    }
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

bool ReplyChecksumHolds(const std::uint8_t* reply, std::size_t length) {
    if (length < kFrameHeaderSize + kFrameChecksumSize) {
        return false;
    }
    const std::size_t body = length - kFrameChecksumSize;
    const std::uint16_t sum = FrameChecksum(std::span(reply, body));
    return reply[body] == (sum >> 8) && reply[body + 1] == (sum & 0xFF);
}

bool ReplyAnswersRequest(const std::uint8_t* request, const std::uint8_t* reply,
                         std::size_t replyLength) {
    return replyLength >= kFrameHeaderSize &&
           std::equal(request, request + kFrameHeaderSize, reply) &&
           ReplyChecksumHolds(reply, replyLength);
}

CheckedBus::CheckedBus(unsigned retries) : retries_(retries) {
    SetExchangeStatus(&Capture());
}

CheckedBus::~CheckedBus() {
    SetExchangeStatus(nullptr);
}

ExchangeFault CheckedBus::TryOnce(std::size_t requestLength, std::size_t replyLength) {
    ++counters_.exchanges;
    Capture().last.clear();
    if (ExchangeFrame(static_cast<std::uint32_t>(requestLength),
                      static_cast<std::uint32_t>(replyLength)) == 0) {
        const ExchangeFault fault = FaultOfStatus(Capture().last);
        counters_.noReply += fault == ExchangeFault::NoReply ? 1 : 0;
        return fault;
    }
    if (TxFrame[0] != kBroadcastAddress &&
        !ReplyAnswersRequest(TxFrame.data(), RxFrame.data(), replyLength)) {
        ++counters_.badReply;
        return ExchangeFault::BadReply;
    }
    return ExchangeFault::None;
}

ExchangeFault CheckedBus::Exchange(std::size_t requestLength, std::size_t replyLength) {
    ExchangeFault fault = TryOnce(requestLength, replyLength);
    for (unsigned repeat = 0; repeat < retries_ && IsRepeatable(fault); ++repeat) {
        ++counters_.repeats;
        fault = TryOnce(requestLength, replyLength);
    }
    return fault;
}

ExchangeFault CheckedBus::ExchangeOnce(std::size_t requestLength, std::size_t replyLength) {
    return TryOnce(requestLength, replyLength);
}

Checked<ConfigImage> ReadMemoryChecked(CheckedBus& bus, std::uint8_t address,
                                       const ProgressReport& progress) {
    ConfigImage image{};
    for (std::size_t half = 0; half < kMemoryHalfCount; ++half) {
        const std::size_t length = BuildMemoryReadRequest(TxFrame, address, half);
        if (const ExchangeFault fault = bus.Exchange(length, kMemoryReadReplyLength);
            fault != ExchangeFault::None) {
            return {std::nullopt, fault};
        }
        const auto data = std::span(RxFrame).subspan(kFrameHeaderSize, kMemoryHalfSize);
        std::copy(data.begin(), data.end(), image.begin() + half * kMemoryHalfSize);
        Report(progress, (half + 1) * kMemoryHalfSize);
    }
    return {image, ExchangeFault::None};
}

ExchangeFault WriteMemoryChecked(CheckedBus& bus, std::uint8_t address, const ConfigImage& image,
                                 const ProgressReport& progress) {
    for (std::size_t block = 0; block < kMemoryBlockCount; ++block) {
        const std::size_t length = BuildMemoryWriteRequest(TxFrame, address, image, block);
        if (const ExchangeFault fault = bus.Exchange(length, kAcknowledgeLength);
            fault != ExchangeFault::None) {
            return fault;
        }
        Report(progress, (block + 1) * kMemoryBlockSize);
    }
    return ExchangeFault::None;
}

Checked<ReaderReading> QueryReaderChecked(CheckedBus& bus, std::uint8_t address) {
    const std::size_t length = BuildReaderQuery(TxFrame, address);
    if (const ExchangeFault fault = bus.Exchange(length, kReaderReplyLength);
        fault != ExchangeFault::None) {
        return {std::nullopt, fault};
    }
    return {ReaderReadingFromReply(RxFrame), ExchangeFault::None};
}

ExchangeFault OpenOutputsChecked(CheckedBus& bus, std::uint8_t address, const DoorCommand& door,
                                 std::uint8_t tenths) {
    const std::size_t length =
        BuildOpenOutputsRequest(TxFrame, address, door.firstOutput, door.outputCount, tenths);
    return bus.ExchangeOnce(length, kAcknowledgeLength);
}
