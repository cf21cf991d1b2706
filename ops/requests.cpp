/*
 * Builds each request in the caller's buffer in the same order: header, data if there is any, then
 * the checksum over the length written so far. The returned length is what the exchange has to
 * send. The buffer must have room for all three parts, because the copies do not check it.
 */
#include "requests.h"

#include "number_text.h"

#include <algorithm>

namespace {

std::size_t FinishRequest(std::span<std::uint8_t> frame, const FrameHeader& header,
                          std::span<const std::uint8_t> data) {
    PutHeader(frame, header);
    std::copy(data.begin(), data.end(), frame.begin() + kFrameHeaderSize);
    return AppendChecksum(frame, kFrameHeaderSize + data.size());
}

} // namespace

std::uint8_t AddressByteFromText(std::string_view addressText) {
    // The cast keeps the low byte, so "257" gives address 1 and "-1" gives 255.
    return static_cast<std::uint8_t>(NumberFromText(addressText, 0));
}

std::size_t BuildMemoryReadRequest(std::span<std::uint8_t> frame, std::uint8_t address,
                                   std::size_t half) {
    // The size here is the number of bytes asked for; the request itself carries no data.
    const FrameHeader header{address, CMD_READ_MEMORY, kMemoryHalfSize,
                             static_cast<std::uint32_t>(half * kMemoryHalfSize)};
    return FinishRequest(frame, header, {});
}

std::size_t BuildMemoryWriteRequest(std::span<std::uint8_t> frame, std::uint8_t address,
                                    const ConfigImage& image, std::size_t block) {
    // Block 31 starts at 496 and ends at 511, the last image byte; a higher block would run past
    // the image.
    const std::size_t offset = block * kMemoryBlockSize;
    const FrameHeader header{address, CMD_WRITE_MEMORY, kMemoryBlockSize,
                             static_cast<std::uint32_t>(offset)};
    return FinishRequest(frame, header, std::span(image).subspan(offset, kMemoryBlockSize));
}

std::size_t BuildReaderQuery(std::span<std::uint8_t> frame, std::uint8_t address) {
    const FrameHeader header{address, CMD_READ_READER, kReaderDataLength, 0};
    return FinishRequest(frame, header, {});
}

std::size_t BuildOpenOutputsRequest(std::span<std::uint8_t> frame, std::uint8_t address,
                                    std::uint8_t firstOutput, std::uint8_t outputCount,
                                    std::uint8_t tenths) {
    const FrameHeader header{address, CMD_OPEN_OUTPUTS, outputCount, firstOutput};
    PutHeader(frame, header);
    // One time byte goes out per output, all alike: the service command with time 30 sends 30 four
    // times, for outputs 6 to 9.
    std::fill_n(frame.begin() + kFrameHeaderSize, outputCount, tenths);
    return AppendChecksum(frame, kFrameHeaderSize + outputCount);
}
