#pragma once
// Number text: a field's text read as a signed 32-bit integer.
//   leading spaces, then [+|-]decimal digits, or one of "$" "x" "X" "0x" "0X" and
//   hexadecimal digits (at most 8 significant, taken as a signed 32-bit value);
//   nothing may follow the last digit.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// The value, or nullopt when the text is not a number. Text is UTF-8.
std::optional<std::int32_t> ParseNumberText(std::string_view text);

// The value, or `fallback` when the text is not a number.
std::int32_t NumberFromText(std::string_view text, std::int32_t fallback);

// Raised when a number is read without a default and the text is not a number.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The value; throws EConvertError("'<text>' is not a valid integer value") otherwise.
std::int32_t NumberFromTextStrict(std::string_view text);
