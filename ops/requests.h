#pragma once
// The request frames of the four controller operations, built into a caller's buffer
// (TxFrame in the program). Each builder returns the request length, checksum included.

#include "config_image.h"
#include "frame.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// Address byte of every request: the low 8 bits of the address field's number, 0 for
// text that is not a number (0 is the broadcast address).
std::uint8_t AddressByteFromText(std::string_view addressText);

// The memory travels as two halves of 256 bytes when read and 32 blocks of 16 when written.
inline constexpr std::size_t kMemoryHalfSize = 256;
inline constexpr std::size_t kMemoryHalfCount = kConfigImageSize / kMemoryHalfSize;
inline constexpr std::size_t kMemoryBlockSize = 16;
inline constexpr std::size_t kMemoryBlockCount = kConfigImageSize / kMemoryBlockSize;

inline constexpr std::size_t kReaderDataLength = 6; // status byte, then the five code bytes
inline constexpr std::size_t kReaderReplyLength =
    kFrameHeaderSize + kReaderDataLength + kFrameChecksumSize;
inline constexpr std::size_t kMemoryReadReplyLength =
    kFrameHeaderSize + kMemoryHalfSize + kFrameChecksumSize;
inline constexpr std::size_t kAcknowledgeLength = kFrameHeaderSize + kFrameChecksumSize;

// Read request for half 0 (bytes 0..255) or half 1 (bytes 256..511).
std::size_t BuildMemoryReadRequest(std::span<std::uint8_t> frame, std::uint8_t address,
                                   std::size_t half);

// Write request for block k (image bytes 16k .. 16k+15), k = 0..31.
std::size_t BuildMemoryWriteRequest(std::span<std::uint8_t> frame, std::uint8_t address,
                                    const ConfigImage& image, std::size_t block);

// Status and reader code query.
std::size_t BuildReaderQuery(std::span<std::uint8_t> frame, std::uint8_t address);

// Opens `outputCount` outputs from `firstOutput`, each for `tenths` tenths of a second.
std::size_t BuildOpenOutputsRequest(std::span<std::uint8_t> frame, std::uint8_t address,
                                    std::uint8_t firstOutput, std::uint8_t outputCount,
                                    std::uint8_t tenths);
