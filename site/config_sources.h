#pragma once
// The configuration files that site work reads and writes: a .tvk file (the window's
// configuration file) or a .bin file (the raw 512-byte memory).

#include "config_file.h"
#include "config_image.h"
#include "configuration.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <variant>

// True for a name ending in ".bin" (any case).
bool IsRawImageName(const std::string& path);

// A .tvk file's content is the entries it holds (some may be lacking); a .bin file's
// is the memory.
struct ConfigSource {
    std::string path;
    std::variant<ConfigValues, ConfigImage> content;
};

// Why a file cannot give a controller its memory; the text beside it names the file.
enum class SourceFault {
    None,
    Unreadable,              // missing, not a file, too large, or unreadable
    WrongSize,               // a .bin file that is not 512 bytes
    NotConfiguration,        // it holds none of the configuration's entries
    LacksEntries,            // a whole write of a file that lacks entries
    MergeNeedsConfiguration, // a merge of a .bin file
    BadValue,                // a value that cannot be written
};

struct SourceLoad {
    std::optional<ConfigSource> source;
    std::string error;                     // set when source is not
    SourceFault fault = SourceFault::None; // set when source is not
};

// A file that holds none of the configuration's entries (empty, another program's
// INI file, binary junk, text in UTF-16) is refused: written as it is, it would reset
// every value of a controller to a fresh window's.
SourceLoad LoadConfigSource(const std::string& path);

// "site.tvk lacks [CZASY] Output1, [CZASY] Output2; ..." with what --merge does; empty
// when the source lacks nothing.
std::string LackText(const ConfigSource& source);

// The memory to write to a controller: the file's memory with byte 1 set to
// `busAddress` (a file stores no address; one file written to many controllers must
// not give them all one address).
ImageBuild ImageForController(const ConfigSource& source, std::uint8_t busAddress);

// Writes a controller's memory: raw for .bin, else the configuration file a freshly
// started window saves after reading it. False when the file cannot be written.
bool SaveControllerMemory(const std::string& path, const ConfigImage& image);

// A UTF-8 name as a path (wide on Windows).
std::filesystem::path PathFromUtf8(const std::string& utf8Path);

// The memory that writing a loaded file gives the controller at `busAddress`, or why
// not, in one line that names the file (and the refused entry).
struct FileImage {
    std::optional<ConfigImage> image;
    std::string error;            // set when image is not
    std::set<std::string> lacked; // the controls of the entries the file lacks
    SourceFault fault = SourceFault::None;
    std::optional<ValueRefusal> refusal; // BadValue: the refused entry
};
FileImage ImageFromSource(const SourceLoad& load, std::uint8_t busAddress);
FileImage ImageFromFile(const std::string& path, std::uint8_t busAddress);

// "site.tvk: [CZASY] Output1=abc is not a number"
std::string RefusalText(const std::string& path, const ValueRefusal& refusal);

// "addr-07.tvk" in `folder`.
std::string AddressFileName(const std::string& folder, std::uint8_t address);
