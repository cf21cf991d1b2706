/*
 * Turns field text into a signed 32-bit integer: leading spaces are skipped, then the prefix
 * decides between the hexadecimal and the decimal parser. NumberFromText and NumberFromTextStrict
 * both go through ParseNumberText and differ only when the text is not a number, where one returns
 * the caller's fallback and the other throws.
 */
#include "number_text.h"

namespace {

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

std::optional<std::int32_t> ParseHex(std::string_view digits) {
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    int significant = 0;
    for (char c : digits) {
        const int digit = HexDigitValue(c);
        if (digit < 0) {
            return std::nullopt;
        }
        // Leading zeros do not count towards the eight digits that fit 32 bits: "$00000000FF"
        // reads as 255, while "$100000000" has nine and is refused. "$FFFFFFFF" fits and becomes
        // -1.
        if (significant > 0 || digit != 0) {
            if (++significant > 8) {
                return std::nullopt;
            }
        }
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> ParseDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
        // Tested after each digit, so the 64-bit value cannot overflow however long the text is.
        // "-2147483648" passes, "2147483648" does not.
        if (value > limit) {
            return std::nullopt;
        }
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

} // namespace

std::optional<std::int32_t> ParseNumberText(std::string_view text) {
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    // No sign is taken before a prefix: "-$10" matches none of these and fails in ParseDecimal at
    // the "$".
    for (std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
        if (text.starts_with(prefix)) {
            // "0x" alone is not "0" followed by "x": it is a lone prefix.
            return ParseHex(text.substr(prefix.size()));
        }
    }
    return ParseDecimal(text);
}

std::int32_t NumberFromText(std::string_view text, std::int32_t fallback) {
    return ParseNumberText(text).value_or(fallback);
}

std::int32_t NumberFromTextStrict(std::string_view text) {
    if (const auto value = ParseNumberText(text)) {
        return *value;
    }
    throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}
