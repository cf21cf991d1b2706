#pragma once
// The history of a site: before a controller's memory is changed, the 512 bytes it
// held are kept in a file of their own, so that nothing a write replaces is lost and
// one command can write it back. No front end here: the command-line tool and a
// window both keep, list and load kept memories through this.
//
// A kept memory is a small text file, <id>.kept, written whole before the first
// block of the change is sent (temporary file, flushed to disk, then given its name;
// an existing name is never replaced). One "key=value" line each:
//
//   trevik4 kept memory 1                 the format and its version (first line)
//   time=2026-12-16T15:26:13.123Z         when it was kept, UTC
//   port=7                                the COM number of the bus
//   bus=Brama                             a further bus of a site: its name (optional)
//   address=3                             the controller's bus address
//   command=write --address 1-3 site.tvk  what replaced it
//   program=trevik4-cli 5.0               the program and its version
//   result=verified                       pending, verified, written or failed
//   memory=FFFF01...                      the 512 bytes held before, 1024 hex digits
//   memory-crc32=1A2B3C4D                 CRC-32 of those 512 bytes
//   written=FFFF01...                     the 512 bytes the change wrote (optional)
//   end
//
// A file without its last line, with a memory that is not 512 bytes or whose CRC
// does not hold is not a kept memory and is never written back. Lines of unknown keys
// are skipped, so a later version may add some. `result` starts as pending and is
// rewritten (atomically) once the change has ended; pending means the program ended
// before it knew. The memory of a file can be had with
// `sed -n 's/^memory=//p' FILE | xxd -r -p > memory.bin`.

#include "config_image.h"
#include "configuration.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How the change that replaced a kept memory ended.
enum class ChangeEnd {
    Pending,  // under way, or the program ended before it knew
    Verified, // written and read back the same
    Written,  // written, not read back
    Failed,   // cut off or not verified: the controller may hold a mix of both
};

std::string_view ChangeEndName(ChangeEnd end); // "pending", "verified", ...

struct KeptMemory {
    std::string id;   // the file name without ".kept"; unique in its folder
    std::string time; // UTC, 2026-12-16T15:26:13.123Z
    std::string port;
    std::string bus; // a further bus of a site: its name; empty for a lone or first bus
    std::uint8_t address = 0;
    std::string command;
    std::string program;
    ChangeEnd end = ChangeEnd::Pending;
    ConfigImage memory{};               // what the controller held before the change
    std::optional<ConfigImage> written; // what the change wrote, when known
};

// The entries that the change altered: kept memory against what was written, when the
// change is known to have written it (verified or written); nullopt otherwise.
std::optional<std::vector<EntryDifference>> ChangesMade(const KeptMemory& kept);

enum class HistoryFault {
    None,
    NoLocation,   // no folder is known (no home folder) and none was given
    FolderFailed, // the folder cannot be made or is not a folder
    SaveFailed,   // the file cannot be written whole (no space, no permission)
    NotFound,     // no kept memory of that id, or of that address
    Damaged,      // the file is not a complete kept memory
};

std::string_view HistoryFaultText(HistoryFault fault);

struct HistoryResult {
    HistoryFault fault = HistoryFault::None;
    std::string detail; // the system's reason, or the file's name
    std::string id;     // of the memory kept, on success
    std::string path;   // its file
    bool Ok() const { return fault == HistoryFault::None; }
    // "cannot save a file in FOLDER (No space left on device)": the fault, the detail.
    std::string Text() const;
};

// The history's default folder: $XDG_DATA_HOME/trevik4/history (or
// ~/.local/share/trevik4/history) on Linux, %LOCALAPPDATA%\Trevik4\history on
// Windows; nullopt when the platform gives none.
std::optional<std::string> DefaultHistoryFolder();

struct HistoryListing {
    std::vector<KeptMemory> kept;   // newest first
    std::vector<std::string> other; // files named .kept that are not complete kept memories
};

class HistoryStore {
public:
    explicit HistoryStore(std::string folder) : folder_(std::move(folder)) {}

    const std::string& Folder() const { return folder_; }

    // Saves a new kept memory, making the folder if needed; the id, the time (when
    // empty) and the file come from here. Durable and whole before it returns Ok.
    HistoryResult Keep(KeptMemory& kept);
    // Records how the change ended: the file is replaced whole.
    HistoryResult Settle(KeptMemory& kept, ChangeEnd end);

    // Every kept memory in the folder; an empty listing when there is no folder.
    HistoryListing List() const;
    // One kept memory by its id, or NotFound / Damaged.
    std::optional<KeptMemory> Load(const std::string& id, HistoryResult* fault = nullptr) const;
    // The newest kept memory of this address on this port.
    std::optional<KeptMemory> Latest(const std::string& port, std::uint8_t address) const;

    std::string PathOf(const std::string& id) const;

private:
    std::string folder_;
};

// The text of a kept memory's file, and back (nullopt when it is not complete).
std::string KeptMemoryText(const KeptMemory& kept);
std::optional<KeptMemory> KeptMemoryFromText(std::string_view text);

// The UTC time now as 2026-12-16T15:26:13.123Z.
std::string UtcTimeNow();
