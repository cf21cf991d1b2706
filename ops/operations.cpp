/*
 * Runs the controller operations as request and reply pairs: a builder from requests.h fills the
 * bus's transmit frame and returns its length, the FrameExchange sends it and waits for a reply of
 * the given length, and the data is then taken from the receive frame. Both frames belong to the
 * bus and are reused by the next exchange, so each result is copied out before another request
 * goes out.
 */
#include "operations.h"

#include "bus_link.h"
#include "code_text.h"
#include "exchange.h"
#include "frame.h"
#include "number_text.h"
#include "requests.h"

#include <algorithm>

namespace {

void Report(const ProgressReport& progress, std::size_t position) {
    // Calling an empty std::function throws, so this test is what lets a caller pass no progress
    // report.
    if (progress) {
        progress(static_cast<int>(position));
    }
}

std::span<const std::uint8_t> ReplyData(const FrameExchange& exchange, std::size_t length) {
    // A view into the receive frame, not a copy: it must be used before the next exchange.
    return std::span<const std::uint8_t>(exchange.bus->rx).subspan(kFrameHeaderSize, length);
}

} // namespace

FrameExchange SingleExchange(BusLink& bus) {
    // The lambda holds a reference, so the bus must outlive the returned FrameExchange.
    return {&bus, [&bus](std::size_t requestLength, std::size_t replyLength) {
                return ExchangeFrame(bus, static_cast<std::uint32_t>(requestLength),
                                     static_cast<std::uint32_t>(replyLength)) != 0;
            }};
}

FrameExchange SingleExchange() {
    return SingleExchange(MainBus());
}

std::optional<ConfigImage> ReadConfigMemory(std::uint8_t address, const ProgressReport& progress,
                                            const FrameExchange& exchange) {
    ConfigImage image{};
    for (std::size_t half = 0; half < kMemoryHalfCount; ++half) {
        const std::size_t length = BuildMemoryReadRequest(exchange.bus->tx, address, half);
        if (!exchange(length, kMemoryReadReplyLength)) {
            return std::nullopt;
        }
        Report(progress, (half + 1) * kMemoryHalfSize);
        const auto data = ReplyData(exchange, kMemoryHalfSize);
        std::copy(data.begin(), data.end(), image.begin() + half * kMemoryHalfSize);
    }
    return image;
}

bool WriteConfigMemory(std::uint8_t address, const ConfigImage& image,
                       const ProgressReport& progress, const FrameExchange& exchange) {
    for (std::size_t block = 0; block < kMemoryBlockCount; ++block) {
        const std::size_t length = BuildMemoryWriteRequest(exchange.bus->tx, address, image, block);
        // Stopping here does not undo anything: after a failure at block 5, blocks 0 to 4 have
        // already been acknowledged.
        if (!exchange(length, kAcknowledgeLength)) {
            return false;
        }
        Report(progress, (block + 1) * kMemoryBlockSize);
    }
    return true;
}

std::string StatusBitsText(std::uint8_t status) {
    std::string bits;
    // Counting down puts bit 7 at the left, so status 0x05 becomes "00000101".
    for (int bit = 7; bit >= 0; --bit) {
        bits += (status >> bit & 1) != 0 ? '1' : '0';
    }
    return bits;
}

ReaderReading ReaderReadingFromReply(std::span<const std::uint8_t> reply) {
    // The reply must hold at least the header and six data bytes, since subspan does not check its
    // bounds. Data byte 0 is the status and the code starts at byte 1.
    const auto data = reply.subspan(kFrameHeaderSize, kReaderDataLength);
    return {CodeToText(&data[1]), StatusBitsText(data[0])};
}

std::optional<ReaderReading> QueryReader(std::uint8_t address, const FrameExchange& exchange) {
    const std::size_t length = BuildReaderQuery(exchange.bus->tx, address);
    if (!exchange(length, kReaderReplyLength)) {
        return std::nullopt;
    }
    return ReaderReadingFromReply(exchange.bus->rx);
}

const DoorCommand* FindDoorCommand(std::string_view button) {
    const auto it =
        std::find_if(kDoorCommands.begin(), kDoorCommands.end(),
                     [button](const DoorCommand& door) { return door.button == button; });
    return it == kDoorCommands.end() ? nullptr : &*it;
}

std::optional<std::uint8_t> DoorTimeByte(std::string_view timeText) {
    const auto value = ParseNumberText(timeText);
    // Judged before the cast, which would otherwise turn 256 into 0 and -1 into 255.
    if (!value || *value < 0 || *value > 0xFF) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(*value);
}

bool OpenOutputs(std::uint8_t address, const DoorCommand& door, std::uint8_t tenths,
                 const FrameExchange& exchange) {
    const std::size_t length = BuildOpenOutputsRequest(exchange.bus->tx, address, door.firstOutput,
                                                       door.outputCount, tenths);
    return exchange(length, kAcknowledgeLength);
}
