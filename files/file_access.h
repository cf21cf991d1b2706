#pragma once
// Whole-file reads and atomic replacement for the configuration file. File names are
// UTF-8; on Windows they are opened through the wide functions.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// True when something exists under the name (a symbolic link is followed).
bool PathExists(const std::string& utf8Path);

// The file's bytes, or nullopt when it does not exist, is not a regular file, is
// larger than maxBytes or cannot be read whole.
std::optional<std::string> ReadWholeFile(const std::string& utf8Path, std::size_t maxBytes);

// Hands the file's bytes to `piece` in order, a buffer at a time, without holding the
// file whole. False, as for ReadWholeFile, when it does not exist, is not a regular
// file, is larger than maxBytes or cannot be read whole: what was handed over is then
// to be dropped.
bool ReadFileInPieces(const std::string& utf8Path, std::size_t maxBytes,
                      const std::function<void(std::string_view piece)>& piece);

// Puts `bytes` in the file's place in one step: a temporary file in the same folder
// gets every byte (written and counted), is flushed to disk and then renamed over the
// file. An existing file keeps its permissions; a symbolic link is followed to the
// file it names. False, with the temporary file removed and the old file whole, when
// the name is a folder, the existing file is not writable or any step fails.
bool ReplaceFileContent(const std::string& utf8Path, std::string_view bytes);

// Puts `bytes` under a new name in one step, never over an existing file: a temporary
// file in the same folder gets every byte, is flushed to disk and then takes the name
// only if nothing holds it yet. The file is readable by its owner only. False, with
// the reason in `reason` and no file left behind, when the name exists (reason empty)
// or any step fails (no space, no permission, no such folder).
bool CreateNewFile(const std::string& utf8Path, std::string_view bytes, std::string& reason);
