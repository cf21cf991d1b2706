// CodeFromText on any bytes: it writes exactly the bytes of the valid leading pairs
// (the same whatever the destination held), leaves the rest untouched, and succeeds
// exactly when the first ten characters are uppercase hexadecimal digits.

#include "code_text.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool IsUpperHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

std::size_t ValidLeadingPairs(std::string_view text) {
    std::size_t pairs = 0;
    while (pairs < kCodeLength && 2 * pairs + 1 < text.size() && IsUpperHex(text[2 * pairs]) &&
           IsUpperHex(text[2 * pairs + 1])) {
        ++pairs;
    }
    return pairs;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CodeBytes zeros{};
    CodeBytes ones;
    ones.fill(0xFF);
    const int result = CodeFromText(text, zeros.data());
    if (CodeFromText(text, ones.data()) != result || IsCodeText(text) != (result == 1)) {
        std::abort();
    }
    const std::size_t written = ValidLeadingPairs(text);
    if ((result == 1) != (written == kCodeLength)) {
        std::abort();
    }
    for (std::size_t k = 0; k < kCodeLength; ++k) {
        const bool same = zeros[k] == ones[k];
        if (same != (k < written) || (k >= written && (zeros[k] != 0 || ones[k] != 0xFF))) {
            std::abort(); // a byte written past the first bad pair, or one left out
        }
    }
    if (result == 1 && CodeToText(zeros.data()) != text.substr(0, 2 * kCodeLength)) {
        std::abort();
    }
    return 0;
}
