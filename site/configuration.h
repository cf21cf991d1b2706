#pragma once
// A controller's configuration seen three ways: the 512-byte memory, the window's
// fields, and the file's values. The command-line tool does what a freshly started
// window would: a read shows the memory in the fields and saves them; a write loads
// a file into the fields and builds the memory from them.

#include "config_file.h"
#include "config_image.h"

#include <cstdint>
#include <optional>
#include <set>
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

// Why a value cannot be written: not a number, a number that does not fit its byte, a
// lock time out of its range, or a code text that is not a card code.
enum class ValueFault { NotNumber, OutOfRange, NotLockTime, NotCode };

// Why a card cannot be added to a controller (cards.h): none, or
enum class CardFault {
    None,
    NoFreeSlot, // every slot of the kind holds another card
    SlotTaken,  // the named slot holds another card
    LockOff,    // the lock card's slot while the lock is off
};

// Why a file's values cannot be written, naming the file entry.
struct ValueRefusal {
    std::string section;
    std::string key;
    std::string text;
    std::string reason; // the fault in English: "is not a number", ...
    ValueFault fault = ValueFault::NotNumber;
    CardFault cardFault = CardFault::None; // a card change refused: this, not `fault`
};

struct ImageBuild {
    std::optional<ConfigImage> image;
    std::optional<ValueRefusal> refusal; // set when image is not
};

// The memory a fresh window writes after loading these values, with `busAddress` as
// the controller's own address (image byte 1). A value that the write would refuse,
// or a number field that is not a number, gives a refusal instead.
ImageBuild BuildImageFromValues(const ConfigValues& values, std::uint8_t busAddress);

// The memory that a controller holding `current` gets when only `entries` (a file's or
// the command line's, by control name; the ones absent are not touched) are applied,
// as the window gives it after reading `current`, taking those values and writing:
// only the bytes of the fields those entries govern are built anew, every other byte
// stays as the controller holds it, and byte 1 becomes `busAddress`. A value that the
// write would refuse gives a refusal instead.
ImageBuild MergeIntoImage(const ConfigImage& current, const ConfigValues& entries,
                          std::uint8_t busAddress);

// The first value among `entries` that MergeIntoImage refuses on some controller (with
// the lock and signalling on, every value is read), or nullopt: what can be said of a
// set of entries before any controller is read.
std::optional<ValueRefusal> RefusalOfEntries(const ConfigValues& entries);

// An entry of the command line, SECTION.KEY=VALUE, into `entries`: a text as given, a
// check box from 0 or 1. The error names what is wrong (an unknown section or key with
// the list of valid ones); empty when it was taken.
std::string TakeEntryAssignment(const std::string& text, ConfigValues& entries);

// The controls of the entries that a file lacks: for DiffImages.
std::set<std::string> LackedControls(const ConfigValues& held);

// One entry whose value differs between two memories.
struct EntryDifference {
    std::string section; // "(controller)" for the bus address, "(memory)" for other bytes
    std::string key;
    std::string left;
    std::string right;
};

// The entries that differ, in file order, as a fresh window would show them; the bus
// address (byte 1) first unless `compareAddress` is false; last, one line for bytes
// outside every entry (0 and 89 to 504) that differ, by offset. An entry that one side
// lacks (a file's, by control name) shows as kMissingText there; one that both lack,
// not at all.
std::vector<EntryDifference> DiffImages(const ConfigImage& left, const ConfigImage& right,
                                        bool compareAddress,
                                        const std::set<std::string>& leftLacks = {},
                                        const std::set<std::string>& rightLacks = {});

inline constexpr const char* kMissingText = "(missing)";

// Offsets whose bytes differ, as "5, 7-9".
std::vector<std::size_t> DifferingOffsets(const ConfigImage& left, const ConfigImage& right);
std::string OffsetRanges(const std::vector<std::size_t>& offsets);
