// The history's folder on Windows: %LOCALAPPDATA%\Trevik4\history, from the
// environment or else from the shell's known folder.

#include "history.h"

#include <windows.h>

#include <shlobj.h> // after windows.h

namespace {

std::string Utf8Of(const wchar_t* wide) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) {
        return {};
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(length - 1));
    return text;
}

} // namespace

std::optional<std::string> DefaultHistoryFolder() {
    std::string local;
    if (const wchar_t* variable = _wgetenv(L"LOCALAPPDATA"); variable != nullptr) {
        local = Utf8Of(variable);
    }
    if (local.empty()) {
        PWSTR known = nullptr;
        if (SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known) == S_OK) {
            local = Utf8Of(known);
        }
        CoTaskMemFree(known);
    }
    if (local.empty()) {
        return std::nullopt;
    }
    return local + "\\Trevik4\\history";
}
