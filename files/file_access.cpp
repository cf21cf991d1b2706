// What the file calls of both platforms give in common.

#include "file_access.h"

std::optional<std::string> ReadWholeFile(const std::string& utf8Path, std::size_t maxBytes) {
    std::string bytes;
    const bool read =
        ReadFileInPieces(utf8Path, maxBytes, [&bytes](std::string_view piece) { bytes += piece; });
    return read ? std::optional(std::move(bytes)) : std::nullopt;
}
