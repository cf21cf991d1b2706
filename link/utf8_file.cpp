/*
 * Opens files by UTF-8 path: on Windows both path and mode are widened to UTF-16 for _wfopen,
 * elsewhere they go to fopen as they are.
 */
#include "utf8_file.h"

#ifdef _WIN32
#include <windows.h>

std::wstring WideFromUtf8(const std::string& utf8) {
    if (utf8.empty()) {
        return {};
    }
    const int size = static_cast<int>(utf8.size());
    // The first call only measures. MB_ERR_INVALID_CHARS makes malformed UTF-8 give 0 instead of
    // substituted characters, so OpenUtf8File sees an empty path and returns nullptr.
    const int length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (length <= 0) {
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), length);
    return wide;
}

std::string Utf8FromWide(const wchar_t* wide) {
    // With -1 the length counts the terminating zero: 1 is empty text, 0 a failure. The resize
    // cuts that zero off.
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) {
        return {};
    }
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), length, nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(length - 1));
    return utf8;
}

std::FILE* OpenUtf8File(const std::string& utf8Path, const char* mode) {
    const std::wstring path = WideFromUtf8(utf8Path);
    const std::wstring wideMode = WideFromUtf8(mode);
    return path.empty() ? nullptr : _wfopen(path.c_str(), wideMode.c_str());
}
#else
std::FILE* OpenUtf8File(const std::string& utf8Path, const char* mode) {
    return std::fopen(utf8Path.c_str(), mode);
}
#endif
