// The history's folder on Linux: $XDG_DATA_HOME/trevik4/history, or
// ~/.local/share/trevik4/history when XDG_DATA_HOME is unset or not an absolute path.

#include "history.h"

#include <cstdlib>

std::optional<std::string> DefaultHistoryFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/') {
        return std::string(data) + "/trevik4/history";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.local/share/trevik4/history";
    }
    return std::nullopt;
}
