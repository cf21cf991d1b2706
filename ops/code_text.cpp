/*
 * Converts codes between bytes and uppercase hexadecimal text; reading and checking share one
 * parser, so IsCodeText accepts just what CodeFromText reads in full.
 */
#include "code_text.h"

namespace {
// Gives -1 past the end as well as for a bad character, so CodeFromText needs no length check.
int UpperHexValue(std::string_view text, std::size_t index) {
    if (index >= text.size()) {
        return -1;
    }
    const auto code = static_cast<unsigned char>(text[index]);
    if (code >= '0' && code <= '9') {
        return code - '0';
    }
    if (code >= 'A' && code <= 'F') {
        return code - 'A' + 10;
    }
    return -1;
}
} // namespace

int CodeFromText(std::string_view text, std::uint8_t* destination) {
    for (std::size_t k = 0; k < kCodeLength; ++k) {
        const int high = UpperHexValue(text, 2 * k);
        if (high < 0) {
            return 0;
        }
        const int low = UpperHexValue(text, 2 * k + 1);
        if (low < 0) {
            return 0;
        }
        // The pair "3A" gives 3 << 4 | 10 = 58, which is 0x3A.
        destination[k] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return 1;
}

std::string CodeToText(const std::uint8_t* code) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t k = 0; k < kCodeLength; ++k) {
        text += kDigits[code[k] >> 4];
        text += kDigits[code[k] & 0x0F];
    }
    return text;
}

bool IsCodeText(std::string_view text) {
    // The parser writes as it goes, so it gets a scratch buffer.
    CodeBytes scratch{};
    return CodeFromText(text, scratch.data()) == 1;
}
