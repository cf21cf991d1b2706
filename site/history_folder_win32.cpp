// The history's folder on Windows: %LOCALAPPDATA%\Trevik4\history, from the
// environment or else from the shell's known folder.

#include "history.h"
#include "utf8_file.h"

#include <windows.h>

#include <shlobj.h> // after windows.h

std::optional<std::string> DefaultHistoryFolder() {
    std::string local;
    if (const wchar_t* variable = _wgetenv(L"LOCALAPPDATA"); variable != nullptr) {
        local = Utf8FromWide(variable);
    }
    if (local.empty()) {
        PWSTR known = nullptr;
        if (SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known) == S_OK) {
            local = Utf8FromWide(known);
        }
        CoTaskMemFree(known);
    }
    if (local.empty()) {
        return std::nullopt;
    }
    return local + "\\Trevik4\\history";
}
