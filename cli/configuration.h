#pragma once
// A controller's configuration seen three ways: the 512-byte memory, the window's
// fields, and the file's values. The command-line tool does what a freshly started
// window would: a read shows the memory in the fields and saves them; a write loads
// a file into the fields and builds the memory from them.

#include "config_file.h"
#include "config_image.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A file entry (section and key) and its value as text; check boxes as "0" / "1".
struct ConfigEntryText {
    std::string section;
    std::string key;
    std::string text;
};

// The fields of a freshly started window.
ConfigFields FreshWindowFields();

// What a fresh window's save writes after reading this memory.
ConfigValues ValuesOfImage(const ConfigImage& image);

// The file's 26 entries in file order, with their texts.
std::vector<ConfigEntryText> EntryTexts(const ConfigValues& values);

// Why a file's values cannot be written, naming the file entry.
struct ValueRefusal {
    std::string section;
    std::string key;
    std::string text;
    std::string reason;
};

struct ImageBuild {
    std::optional<ConfigImage> image;
    std::optional<ValueRefusal> refusal; // set when image is not
};

// The memory a fresh window writes after loading these values, with `busAddress` as
// the controller's own address (image byte 1). A value that the write would refuse,
// or a number field that is not a number, gives a refusal instead.
ImageBuild BuildImageFromValues(const ConfigValues& values, std::uint8_t busAddress);

// One entry whose value differs between two memories.
struct EntryDifference {
    std::string section; // "(controller)" for the bus address, "(memory)" for other bytes
    std::string key;
    std::string left;
    std::string right;
};

// The entries that differ, in file order, as a fresh window would show them; the bus
// address (byte 1) first unless `compareAddress` is false; last, one line for bytes
// outside every entry (0 and 89 to 504) that differ, by offset.
std::vector<EntryDifference> DiffImages(const ConfigImage& left, const ConfigImage& right,
                                        bool compareAddress);

// Offsets whose bytes differ, as "5, 7-9".
std::vector<std::size_t> DifferingOffsets(const ConfigImage& left, const ConfigImage& right);
std::string OffsetRanges(const std::vector<std::size_t>& offsets);
