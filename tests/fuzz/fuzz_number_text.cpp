// NumberFromText on any bytes: no crash, no undefined behaviour, and the value it
// gives is stable: written back as decimal text it reads as the same number.

#include "number_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::int32_t> parsed = ParseNumberText(text);
    if (NumberFromText(text, -1) != parsed.value_or(-1) ||
        NumberFromText(text, 0) != parsed.value_or(0)) {
        std::abort(); // the default is given exactly when the text is not a number
    }
    if (!parsed) {
        return 0;
    }
    if (ParseNumberText(std::to_string(*parsed)) != parsed) {
        std::abort();
    }
    // Nothing may follow the last digit.
    if (ParseNumberText(std::string(text) + "!").has_value()) {
        std::abort();
    }
    return 0;
}
