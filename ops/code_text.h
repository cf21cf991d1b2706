#pragma once
// Code text: ten uppercase hexadecimal digits, two per byte, byte 0 first.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::size_t kCodeLength = 5;
using CodeBytes = std::array<std::uint8_t, kCodeLength>;

// Reads the first ten characters pair by pair, writing byte k as soon as pair k is
// valid; stops at the first bad character (or the end of a short text) and returns
// 0, leaving the later bytes untouched. Returns 1 once all five bytes are written.
// Text is UTF-8: a byte of 128 or above is bad, as is any lowercase letter.
int CodeFromText(std::string_view text, std::uint8_t* destination);

// Each byte as two uppercase hexadecimal digits, byte 0 first.
std::string CodeToText(const std::uint8_t* code);

// True when the text is a valid code text.
bool IsCodeText(std::string_view text);
