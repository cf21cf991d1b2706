#pragma once
// An INI text (named sections of key=value lines) held line by line, so that an
// update changes only the lines it must and keeps every other section, entry,
// comment and blank line as it stood. Texts are UTF-8. Section and key names match
// without regard to the case of the letters A to Z; the first section, and in it the
// first entry, of a name counts.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class IniDocument {
public:
    // A text read from its bytes: windows-1250, lines ending in LF or CRLF.
    static IniDocument FromBytes(std::string_view bytes);

    // The bytes of the text: windows-1250, every line ending in CRLF. A character
    // that windows-1250 lacks is written as "?". A line read with a byte that
    // windows-1250 leaves undefined (U+FFFD in its text) is written back with the
    // bytes it was read with, as long as no write has changed it.
    std::string ToBytes() const;

    // The entry's value exactly as it follows "=", or nullopt when the entry (or
    // its section) is absent.
    std::optional<std::string> Value(std::string_view section, std::string_view key) const;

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

    static constexpr std::size_t kMaxTextLength = 2047;

private:
    std::optional<std::size_t> FindSection(std::string_view section) const;
    std::size_t SectionEnd(std::size_t header) const;
    std::optional<std::size_t> FindEntry(std::size_t header, std::string_view key) const;
    std::size_t LastEntryOrHeader(std::size_t header) const;

    // The line of each looked-up entry, by folded section and key name, built in one
    // pass on the first lookup and dropped by every write: a load asks for 26
    // entries, and walking a large file once per entry is too slow.
    struct HeaderAndKeyHash {
        std::size_t operator()(const std::pair<std::size_t, std::string>& entry) const {
            return std::hash<std::string>{}(entry.second) ^ (entry.first * 0x9E3779B97F4A7C15u);
        }
    };
    struct EntryIndex {
        std::unordered_map<std::string, std::size_t> sections; // name -> header line
        std::unordered_map<std::pair<std::size_t, std::string>, std::size_t, HeaderAndKeyHash>
            entries; // (header, key) -> line
    };
    const EntryIndex& Index() const;

    struct Line {
        std::string text;
        std::optional<std::string> bytesRead; // only for a line with undefined bytes
    };
    std::vector<Line> lines_;
    mutable std::optional<EntryIndex> index_;
};
