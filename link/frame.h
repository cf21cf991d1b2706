#pragma once
// Frame layout shared by every request and reply on the bus: address, command,
// 16-bit count, 32-bit location (both big-endian), data, 16-bit checksum.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

inline constexpr std::size_t kFrameCapacity = 266; // 8 header + 256 data + 2 checksum
inline constexpr std::size_t kFrameHeaderSize = 8;
inline constexpr std::size_t kFrameChecksumSize = 2;
inline constexpr std::uint8_t kBroadcastAddress = 0;

using FrameBuffer = std::array<std::uint8_t, kFrameCapacity>;

enum Command : std::uint8_t {
    CMD_READ_READER = 1,
    CMD_OPEN_OUTPUTS = 2,
    CMD_READ_MEMORY = 5,
    CMD_WRITE_MEMORY = 6,
};

// Where a command's `count` data bytes travel: in the request or in the reply.
struct CommandShape {
    Command code;
    const char* name;
    bool dataInRequest;
    bool dataInReply;
};

inline constexpr std::array<CommandShape, 4> kCommandTable{{
    {CMD_READ_READER, "CMD_READ_READER", false, true},
    {CMD_OPEN_OUTPUTS, "CMD_OPEN_OUTPUTS", true, false},
    {CMD_READ_MEMORY, "CMD_READ_MEMORY", false, true},
    {CMD_WRITE_MEMORY, "CMD_WRITE_MEMORY", true, false},
}};

// nullptr for a code outside the table.
const CommandShape* FindCommand(std::uint8_t code);

struct FrameHeader {
    std::uint8_t address = 0;
    std::uint8_t command = 0;
    std::uint16_t count = 0;
    std::uint32_t location = 0;
};

void PutHeader(std::span<std::uint8_t> frame, const FrameHeader& header);
FrameHeader GetHeader(std::span<const std::uint8_t> frame);

// (1 + sum of the bytes) modulo 65536.
std::uint16_t FrameChecksum(std::span<const std::uint8_t> bytes);

// The bytes as uppercase hexadecimal pairs separated by spaces: "01 05 01 00".
std::string BytesAsHex(std::span<const std::uint8_t> bytes);

// True when the frame's last two bytes are the checksum of the bytes before them (a
// frame too short to hold a checksum has none that holds).
bool ChecksumHolds(std::span<const std::uint8_t> frame);

// Stores the checksum of frame[0 .. length-1] at frame[length], high byte first;
// returns the frame length including the checksum.
std::size_t AppendChecksum(std::span<std::uint8_t> frame, std::size_t length);

// Lengths of a whole request or reply with this header; a command outside the
// table carries no data either way.
std::size_t RequestLength(const FrameHeader& header);
std::size_t ReplyLength(const FrameHeader& header);
