/*
 * Moves INI text between files and memory, turning a runtime_error from the conversion into the
 * same nullopt or false that a failed file access gives.
 */
#include "ini_file.h"

#include "file_access.h"

#include <stdexcept>
#include <utility>

// The code page converter throws only when the platform has none; the file then
// counts as unreadable or unwritable.

std::optional<IniDocument> ReadIniFile(const std::string& utf8Path) {
    const std::optional<std::string> bytes = ReadWholeFile(utf8Path, kMaxIniFileBytes);
    if (!bytes) {
        return std::nullopt;
    }
    try {
        return IniDocument::FromBytes(std::move(*bytes));
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

std::optional<std::vector<std::optional<std::string>>>
ReadIniValues(const std::string& utf8Path, std::span<const IniName> names) {
    try {
        IniValueFinder finder(names);
        const bool read = ReadFileInPieces(utf8Path, kMaxIniFileBytes, [&](std::string_view piece) {
            // Once every entry is found the remaining pieces are passed over, but the read itself
            // is not stopped from here.
            if (!finder.Done()) {
                finder.Feed(piece);
            }
        });
        // A failed read discards even values already found.
        if (!read) {
            return std::nullopt;
        }
        return finder.Finish();
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

bool WriteIniFile(const std::string& utf8Path, const IniDocument& document) {
    std::string bytes;
    try {
        // Converted before the file is touched, so a throw here leaves it as it was.
        bytes = document.ToBytes();
    } catch (const std::runtime_error&) {
        return false;
    }
    return ReplaceFileContent(utf8Path, bytes);
}
