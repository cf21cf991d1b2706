#pragma once
// An INI document's file: read whole before anything uses it, written atomically.

#include "ini_document.h"

#include <QString>

#include <optional>

// The file's document, or nullopt when the file does not exist, is not a regular
// file, is larger than kMaxIniFileBytes or cannot be read whole.
std::optional<IniDocument> ReadIniFile(const QString& path);

// Writes the document to a temporary file in the same folder and then puts it in
// the file's place, so a failed write leaves the old file as it was. False on any
// failure.
bool WriteIniFile(const QString& path, const IniDocument& document);

// A configuration file is under a kilobyte; a file larger than this is refused
// rather than read into memory.
inline constexpr qint64 kMaxIniFileBytes = 4 * 1024 * 1024;
