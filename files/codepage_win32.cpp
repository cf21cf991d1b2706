// windows-1250 through kernel32's MultiByteToWideChar and WideCharToMultiByte.

#include "codepage.h"

#include "utf8_text.h"

#include <windows.h>

#include <climits>
#include <stdexcept>

namespace {

constexpr UINT kCodePage = 1250;

// Windows reads each byte that windows-1250 leaves undefined as the C1 control of the
// same value; windows-1250 has no C1 control of its own.
bool IsC1Control(char32_t codePoint) {
    return codePoint >= 0x80 && codePoint <= 0x9F;
}

int Length(std::size_t size) {
    if (size > static_cast<std::size_t>(INT_MAX)) {
        throw std::runtime_error("text too long for the code page converter");
    }
    return static_cast<int>(size);
}

} // namespace

std::string Windows1250ToUtf8(std::string_view bytes) {
    if (bytes.empty()) {
        return {};
    }
    // A single-byte code page: one UTF-16 unit per byte.
    std::wstring wide(bytes.size(), L'\0');
    const int converted = MultiByteToWideChar(kCodePage, 0, bytes.data(), Length(bytes.size()),
                                              wide.data(), Length(wide.size()));
    if (converted != Length(bytes.size())) {
        throw std::runtime_error("no windows-1250 converter");
    }
    std::string text;
    text.reserve(bytes.size());
    for (const wchar_t unit : wide) {
        const char32_t codePoint = static_cast<char32_t>(unit);
        const bool undefined =
            IsC1Control(codePoint) || (codePoint >= 0xD800 && codePoint <= 0xDFFF);
        utf8::AppendCodePoint(text, undefined ? 0xFFFD : codePoint);
    }
    return text;
}

std::string Utf8ToWindows1250(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    // One UTF-16 unit per character: windows-1250 has nothing outside the BMP, so such
    // a character, like a byte that is not UTF-8, is "?" before the conversion.
    std::wstring wide;
    wide.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t codePoint = utf8::NextCodePoint(text, pos);
        const bool lacking =
            codePoint == utf8::kInvalid || codePoint > 0xFFFF || IsC1Control(codePoint);
        wide.push_back(lacking ? L'?' : static_cast<wchar_t>(codePoint));
    }
    // No best fit: a character without its own byte becomes "?", never a look-alike.
    std::string bytes(wide.size(), '\0');
    BOOL usedDefault = FALSE;
    const int converted =
        WideCharToMultiByte(kCodePage, WC_NO_BEST_FIT_CHARS, wide.data(), Length(wide.size()),
                            bytes.data(), Length(bytes.size()), "?", &usedDefault);
    if (converted != Length(wide.size())) {
        throw std::runtime_error("no windows-1250 converter");
    }
    return bytes;
}
