#pragma once
// An INI document's file: read whole before anything uses it, written atomically.
// File names are UTF-8.

#include "ini_document.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The file's document, or nullopt when the file does not exist, is not a regular
// file, is larger than kMaxIniFileBytes or cannot be read whole.
std::optional<IniDocument> ReadIniFile(const std::string& utf8Path);

// The values of the entries (as IniDocument::Values gives them) from one read of the
// file a piece at a time, never holding it whole; nullopt as for ReadIniFile.
std::optional<std::vector<std::optional<std::string>>>
ReadIniValues(const std::string& utf8Path, std::span<const IniName> names);

// Writes the document to a temporary file in the same folder and then puts it in
// the file's place, so a failed write leaves the old file as it was. False on any
// failure.
bool WriteIniFile(const std::string& utf8Path, const IniDocument& document);

// A configuration file is under a kilobyte; a file larger than this is refused
// rather than read into memory.
inline constexpr std::size_t kMaxIniFileBytes = 4 * 1024 * 1024;
