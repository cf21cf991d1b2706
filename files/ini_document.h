#pragma once
// An INI text (named sections of key=value lines) held as the bytes it was read with,
// so that an update changes only the bytes it must and keeps every other section,
// entry, comment and blank line as it stood. The bytes are windows-1250; names and
// values cross this interface in UTF-8. Section and key names match without regard to
// the case of the letters A to Z; the first section, and in it the first entry, of a
// name counts.
//
// Nothing is built per line: a lookup walks the bytes once, and Values() answers many
// entries in that one walk, so a large file loads in time proportional to its size and
// in hardly more memory than its bytes.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A section and key, UTF-8.
struct IniName {
    std::string_view section;
    std::string_view key;
};

// Finds the values of many entries in one walk over a text handed over in pieces (a
// line may span pieces), so a file can be searched without holding it whole. The same
// rules as IniDocument's lookups: the first section of a name, in it the first entry.
class IniValueFinder {
public:
    explicit IniValueFinder(std::span<const IniName> names);

    // The next piece of the text, windows-1250.
    void Feed(std::string_view piece);
    // True once every entry is found: the rest of the text changes nothing.
    bool Done() const { return left_ == 0; }
    // Ends the text: the values in the order asked, as IniDocument::Value gives them.
    std::vector<std::optional<std::string>> Finish();

private:
    void Line(std::string_view line);

    struct Wanted {
        std::optional<std::string> section; // windows-1250; none for a name the code
        std::optional<std::string> key;     // page cannot hold
        bool sectionSeen = false;           // only the first section of the name counts
        bool open = false;                  // the current section is that first one
    };
    std::vector<Wanted> wanted_;
    std::vector<std::optional<std::string>> values_;
    std::size_t open_ = 0;
    std::size_t left_ = 0;
    std::string carry_; // a line begun in an earlier piece, from its first byte but blanks
};

class IniDocument {
public:
    // A text read from its bytes: windows-1250, lines ending in LF or CRLF. The
    // document keeps the bytes themselves (moved in, not copied).
    static IniDocument FromBytes(std::string bytes);

    // The bytes of the text: windows-1250, every line ending in CRLF. A character
    // that windows-1250 lacks is written as "?"; a line that no write changed keeps
    // the bytes it was read with (a byte that windows-1250 leaves undefined too).
    std::string ToBytes() const;

    // The entry's value exactly as it follows "=", or nullopt when the entry (or
    // its section) is absent. A byte that windows-1250 leaves undefined reads as
    // U+FFFD.
    std::optional<std::string> Value(std::string_view section, std::string_view key) const;

    // The values of many entries, in the order asked, from one walk over the text.
    std::vector<std::optional<std::string>> Values(std::span<const IniName> names) const;

    // The keys of the first section of the name, in the order they stand, each once (as
    // written in the text, UTF-8); empty when the section is absent.
    std::vector<std::string> Keys(std::string_view section) const;

    // The entry's value cut to its first kMaxTextLength characters; `fallback` only
    // when the entry is absent (a present, empty entry gives an empty text).
    std::string ReadText(std::string_view section, std::string_view key,
                         std::string_view fallback) const;

    // The entry read as number text, default 0: any value but 0 is true. An absent
    // entry gives `fallback`.
    bool ReadBool(std::string_view section, std::string_view key, bool fallback) const;

    // Sets an entry where it stands; a missing entry goes to the end of its
    // section, a missing section to the end of the text. Line breaks in the value
    // become spaces, since a value is one line.
    void WriteText(std::string_view section, std::string_view key, std::string_view value);

    // Writes "1" for true, "0" for false.
    void WriteBool(std::string_view section, std::string_view key, bool value);

    // Removes the entry's line (the first entry of the key in the first section of the
    // name); nothing when it is absent. The section's header stays.
    void Remove(std::string_view section, std::string_view key);

    static constexpr std::size_t kMaxTextLength = 2047;

    // A text entry's value cut as ReadText cuts it; the reading of a boolean value.
    static std::string CutText(std::string_view value);
    static bool BoolOfText(std::string_view value);

private:
    std::string bytes_; // windows-1250, the line ends as read
};
