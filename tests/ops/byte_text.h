/*
 * Parses spaced hexadecimal words into bytes and prints bytes back in the same form, except that
 * printing spells out repeats instead of using the star.
 */
#pragma once
// Byte sequences written as hexadecimal text in tests: "01 06 FF*16 10 18".

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

inline std::vector<std::uint8_t> Bytes(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    std::istringstream words{std::string(text)};
    std::string word;
    while (words >> word) {
        const auto star = word.find('*');
        // The count is decimal though the value is hexadecimal: "FF*16" gives sixteen FF bytes.
        const int repeat = star == std::string::npos ? 1 : std::stoi(word.substr(star + 1));
        // Without a star, npos makes substr take the whole word; a value above FF keeps its low
        // eight bits.
        const auto value = static_cast<std::uint8_t>(std::stoi(word.substr(0, star), nullptr, 16));
        bytes.insert(bytes.end(), static_cast<std::size_t>(repeat), value);
    }
    return bytes;
}

inline std::string HexText(const std::uint8_t* bytes, std::size_t length) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        if (i > 0) {
            text += ' ';
        }
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

// Needs contiguous std::uint8_t storage, such as a vector or array.
template <typename Container> std::string HexText(const Container& bytes) {
    return HexText(bytes.data(), bytes.size());
}
