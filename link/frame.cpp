/*
 * Converts between FrameHeader values and the bytes of a bus frame, and checks and describes those
 * bytes. AppendChecksum stores the sum that ChecksumHolds later recomputes, so both rely on
 * FrameChecksum. RequestLength and ReplyLength share one helper that looks the command up in
 * kCommandTable, so a new command needs its table row before its data bytes count.
 */
#include "frame.h"

#include <algorithm>

const CommandShape* FindCommand(std::uint8_t code) {
    auto it = std::find_if(kCommandTable.begin(), kCommandTable.end(),
                           [code](const CommandShape& shape) { return shape.code == code; });
    return it == kCommandTable.end() ? nullptr : &*it;
}

void PutHeader(std::span<std::uint8_t> frame, const FrameHeader& header) {
    frame[0] = header.address;
    frame[1] = header.command;
    frame[2] = static_cast<std::uint8_t>(header.count >> 8);
    frame[3] = static_cast<std::uint8_t>(header.count);
    for (int i = 0; i < 4; ++i) {
        // Shifts run 24, 16, 8, 0: location 0x00012345 is stored as 00 01 23 45.
        frame[4 + i] = static_cast<std::uint8_t>(header.location >> (8 * (3 - i)));
    }
}

FrameHeader GetHeader(std::span<const std::uint8_t> frame) {
    FrameHeader header;
    header.address = frame[0];
    header.command = frame[1];
    header.count = static_cast<std::uint16_t>(frame[2] << 8 | frame[3]);
    for (int i = 0; i < 4; ++i) {
        header.location = header.location << 8 | frame[4 + i];
    }
    return header;
}

std::uint16_t FrameChecksum(std::span<const std::uint8_t> bytes) {
    // Starting from 1 gives an all-zero frame the checksum 1, so a run of zero bytes does not pass
    // ChecksumHolds.
    std::uint32_t sum = 1;
    for (std::uint8_t byte : bytes) {
        sum += byte;
    }
    return static_cast<std::uint16_t>(sum);
}

std::string BytesAsHex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t byte : bytes) {
        if (!text.empty()) {
            text += ' ';
        }
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

bool ChecksumHolds(std::span<const std::uint8_t> frame) {
    // Also keeps the unsigned subtraction below from wrapping.
    if (frame.size() <= kFrameChecksumSize) {
        return false;
    }
    const std::size_t body = frame.size() - kFrameChecksumSize;
    const std::uint16_t sum = FrameChecksum(frame.first(body));
    return frame[body] == (sum >> 8) && frame[body + 1] == (sum & 0xFF);
}

std::size_t AppendChecksum(std::span<std::uint8_t> frame, std::size_t length) {
    // The caller's span must reach at least two bytes past length.
    const std::uint16_t checksum = FrameChecksum(frame.first(length));
    frame[length] = static_cast<std::uint8_t>(checksum >> 8);
    frame[length + 1] = static_cast<std::uint8_t>(checksum);
    return length + kFrameChecksumSize;
}

static std::size_t FrameLength(const FrameHeader& header, bool dataInRequest) {
    const CommandShape* shape = FindCommand(header.command);
    const bool carriesData =
        shape != nullptr && (dataInRequest ? shape->dataInRequest : shape->dataInReply);
    // CMD_READ_MEMORY with count 6 gives a request of 8 + 0 + 2 = 10 bytes and a reply of 8 + 6 +
    // 2 = 16.
    return kFrameHeaderSize + (carriesData ? header.count : 0) + kFrameChecksumSize;
}

std::size_t RequestLength(const FrameHeader& header) {
    return FrameLength(header, true);
}
std::size_t ReplyLength(const FrameHeader& header) {
    return FrameLength(header, false);
}
