#include "ini_document.h"

#include "codepage.h"
#include "number_text.h"
#include "utf8_text.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// The blanks trimmed from names, as windows-1250 bytes: ASCII white space and the
// no-break space (0xA0); the code page holds no other Unicode space.
constexpr std::array<bool, 256> kBlankBytes = [] {
    std::array<bool, 256> blank{};
    for (int byte = 0x09; byte <= 0x0D; ++byte) {
        blank[byte] = true;
    }
    blank[0x20] = true;
    blank[0xA0] = true;
    return blank;
}();

bool IsBlank(char c) {
    return kBlankBytes[static_cast<unsigned char>(c)];
}

std::string_view Trimmed(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && IsBlank(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

char FoldedByte(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Names fold the letters A to Z only; any other byte matches itself alone.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldedByte(a[i]) != FoldedByte(b[i])) {
            return false;
        }
    }
    return true;
}

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A name's windows-1250 bytes, or nullopt for a name with a character the code page
// lacks: no name in a file can match it.
std::optional<std::string> NameBytes(std::string_view utf8Name) {
    if (IsAscii(utf8Name)) {
        return std::string(utf8Name);
    }
    std::string bytes = Utf8ToWindows1250(utf8Name);
    if (Windows1250ToUtf8(bytes) != utf8Name) {
        return std::nullopt;
    }
    return bytes;
}

std::string TextOf(std::string_view bytes) {
    return IsAscii(bytes) ? std::string(bytes) : Windows1250ToUtf8(bytes);
}

std::string BytesOf(std::string_view text) {
    return IsAscii(text) ? std::string(text) : Utf8ToWindows1250(text);
}

std::string OneLine(std::string_view value) {
    std::string line(value);
    for (char& c : line) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return line;
}

// One line of the text: [begin, end) without its LF or CRLF; next is where the
// following line starts (the text's size after the last line).
struct LineSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t next = 0;
};

LineSpan LineFrom(std::string_view text, std::size_t begin) {
    const void* found = std::memchr(text.data() + begin, '\n', text.size() - begin);
    const std::size_t lineFeed =
        found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data())
                         : text.size();
    std::size_t end = lineFeed;
    if (end > begin && text[end - 1] == '\r') {
        --end;
    }
    return {begin, end, found != nullptr ? lineFeed + 1 : text.size()};
}

// Calls visit(line, text of the line) for each line that holds more than blanks, in
// order, until it returns false. A line's begin is its first byte that is no blank:
// blank lines, and blanks that start a line, are passed over in one tight loop, so a
// file of empty lines costs no more than one look at each byte.
template <class Visit> void ForEachLine(std::string_view text, Visit visit) {
    std::size_t begin = 0;
    for (;;) {
        while (begin < text.size() && IsBlank(text[begin])) {
            ++begin;
        }
        if (begin == text.size()) {
            return;
        }
        const LineSpan line = LineFrom(text, begin);
        if (!visit(line, text.substr(line.begin, line.end - line.begin))) {
            return;
        }
        begin = line.next;
    }
}

enum class LineKind { Other, Section, Entry };

struct LineParts {
    LineKind kind = LineKind::Other;
    std::string_view name;  // the section's or the entry's, trimmed
    std::size_t equals = 0; // of an entry: the position of its "=" in the line
};

// "[name]" with blanks allowed around (anything after "]" is ignored); a comment
// (";" or "#" first); "key=value"; anything else.
LineParts PartsOf(std::string_view line) {
    const std::string_view trimmed = Trimmed(line);
    if (trimmed.empty()) {
        return {};
    }
    if (trimmed.front() == '[') {
        const std::size_t close = trimmed.find(']');
        if (close != std::string_view::npos) {
            return {LineKind::Section, Trimmed(trimmed.substr(1, close - 1)), 0};
        }
    }
    if (trimmed.front() == ';' || trimmed.front() == '#') {
        return {};
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
        return {};
    }
    return {LineKind::Entry, Trimmed(line.substr(0, equals)), equals};
}

// Where a write puts an entry: the first section of the name, its first entry of the
// key, and the end of its last entry line (or of its header line).
struct EntrySpot {
    std::optional<LineSpan> header;
    std::optional<LineSpan> entry;
    std::size_t afterLastEntry = 0;
};

EntrySpot FindSpot(std::string_view text, std::string_view section, std::string_view key) {
    EntrySpot spot;
    ForEachLine(text, [&](const LineSpan& line, std::string_view lineText) {
        const LineParts parts = PartsOf(lineText);
        if (parts.kind == LineKind::Section) {
            if (spot.header) {
                return false; // the section ends here
            }
            if (SameName(parts.name, section)) {
                spot.header = line;
                spot.afterLastEntry = line.next;
            }
        } else if (parts.kind == LineKind::Entry && spot.header) {
            spot.afterLastEntry = line.next;
            if (!spot.entry && SameName(parts.name, key)) {
                spot.entry = line;
            }
        }
        return true;
    });
    return spot;
}

} // namespace

IniDocument IniDocument::FromBytes(std::string bytes) {
    IniDocument document;
    document.bytes_ = std::move(bytes);
    return document;
}

std::string IniDocument::ToBytes() const {
    std::string bytes;
    bytes.reserve(bytes_.size() + bytes_.size() / 8 + 2);
    for (std::size_t begin = 0; begin < bytes_.size();) {
        const LineSpan line = LineFrom(bytes_, begin);
        bytes.append(bytes_, line.begin, line.end - line.begin);
        bytes += "\r\n";
        begin = line.next;
    }
    return bytes;
}

IniValueFinder::IniValueFinder(std::span<const IniName> names)
    : values_(names.size()), left_(names.size()) {
    wanted_.reserve(names.size());
    for (const IniName& name : names) {
        wanted_.push_back({NameBytes(name.section), NameBytes(name.key)});
    }
}

void IniValueFinder::Line(std::string_view line) {
    const LineParts parts = PartsOf(line);
    if (parts.kind == LineKind::Section) {
        open_ = 0;
        for (Wanted& w : wanted_) {
            w.open = w.section && !w.sectionSeen && SameName(parts.name, *w.section);
            w.sectionSeen = w.sectionSeen || w.open;
            open_ += w.open ? 1 : 0;
        }
    } else if (parts.kind == LineKind::Entry && open_ > 0) {
        for (std::size_t i = 0; i < wanted_.size(); ++i) {
            const Wanted& w = wanted_[i];
            if (w.open && !values_[i] && w.key && SameName(parts.name, *w.key)) {
                values_[i] = TextOf(line.substr(parts.equals + 1));
                --left_;
            }
        }
    }
}

void IniValueFinder::Feed(std::string_view piece) {
    std::size_t begin = 0;
    if (!carry_.empty()) {
        const LineSpan rest = LineFrom(piece, 0);
        if (rest.next == piece.size() && (piece.empty() || piece.back() != '\n')) {
            carry_.append(piece); // the line goes on in the next piece
            return;
        }
        carry_.append(piece.substr(0, rest.next - 1));
        const bool crlf = carry_.ends_with('\r');
        Line(std::string_view(carry_).substr(0, carry_.size() - (crlf ? 1 : 0)));
        carry_.clear();
        begin = rest.next;
    }
    // Blank lines, and the blanks that start a line, are passed over in one tight
    // loop, so a file of empty lines costs no more than one look at each byte.
    for (;;) {
        while (begin < piece.size() && IsBlank(piece[begin])) {
            ++begin;
        }
        if (begin == piece.size() || Done()) {
            return;
        }
        const LineSpan line = LineFrom(piece, begin);
        if (line.next == piece.size() && piece.back() != '\n') {
            carry_.assign(piece.substr(begin));
            return;
        }
        Line(piece.substr(line.begin, line.end - line.begin));
        begin = line.next;
    }
}

std::vector<std::optional<std::string>> IniValueFinder::Finish() {
    if (!carry_.empty()) {
        const bool cr = carry_.ends_with('\r');
        Line(std::string_view(carry_).substr(0, carry_.size() - (cr ? 1 : 0)));
        carry_.clear();
    }
    return std::move(values_);
}

std::vector<std::optional<std::string>> IniDocument::Values(std::span<const IniName> names) const {
    IniValueFinder finder(names);
    finder.Feed(bytes_);
    return finder.Finish();
}

std::vector<std::string> IniDocument::Keys(std::string_view section) const {
    std::vector<std::string> keys;
    const std::optional<std::string> sectionBytes = NameBytes(section);
    if (!sectionBytes) {
        return keys;
    }
    bool inSection = false;
    bool seen = false;
    ForEachLine(bytes_, [&](const LineSpan&, std::string_view lineText) {
        const LineParts parts = PartsOf(lineText);
        if (parts.kind == LineKind::Section) {
            if (inSection) {
                return false; // only the first section of the name counts
            }
            inSection = !seen && SameName(parts.name, *sectionBytes);
            seen = seen || inSection;
        } else if (parts.kind == LineKind::Entry && inSection && !parts.name.empty()) {
            const bool known = std::any_of(keys.begin(), keys.end(), [&](const std::string& k) {
                return SameName(BytesOf(k), parts.name);
            });
            if (!known) {
                keys.push_back(TextOf(parts.name));
            }
        }
        return true;
    });
    return keys;
}

std::optional<std::string> IniDocument::Value(std::string_view section,
                                              std::string_view key) const {
    const IniName name{section, key};
    return std::move(Values(std::span(&name, 1)).front());
}

std::string IniDocument::CutText(std::string_view value) {
    std::size_t end = 0;
    for (std::size_t n = 0; n < kMaxTextLength && end < value.size(); ++n) {
        utf8::NextCodePoint(value, end);
    }
    return std::string(value.substr(0, end));
}

bool IniDocument::BoolOfText(std::string_view value) {
    return NumberFromText(CutText(value), 0) != 0;
}

std::string IniDocument::ReadText(std::string_view section, std::string_view key,
                                  std::string_view fallback) const {
    const std::optional<std::string> value = Value(section, key);
    return value ? CutText(*value) : std::string(fallback);
}

bool IniDocument::ReadBool(std::string_view section, std::string_view key, bool fallback) const {
    const std::optional<std::string> value = Value(section, key);
    return value ? BoolOfText(*value) : fallback;
}

void IniDocument::WriteText(std::string_view section, std::string_view key,
                            std::string_view value) {
    const std::string sectionBytes = BytesOf(section);
    const std::string keyBytes = BytesOf(key);
    const std::string valueBytes = BytesOf(OneLine(value));
    const EntrySpot spot = FindSpot(bytes_, sectionBytes, keyBytes);
    if (spot.entry) {
        // The key keeps its spelling and the line its end.
        const std::size_t valueBegin =
            spot.entry->begin +
            PartsOf(std::string_view(bytes_).substr(spot.entry->begin,
                                                    spot.entry->end - spot.entry->begin))
                .equals +
            1;
        bytes_.replace(valueBegin, spot.entry->end - valueBegin, valueBytes);
        return;
    }
    const std::size_t at = spot.header ? spot.afterLastEntry : bytes_.size();
    std::string added;
    if (at == bytes_.size() && !bytes_.empty() && bytes_.back() != '\n') {
        // The last line had no line end, or only the CR of one: a CR of its own would
        // be read back as part of its value.
        added += bytes_.back() == '\r' ? "\n" : "\r\n";
    }
    if (!spot.header) {
        added += '[' + sectionBytes + "]\r\n";
    }
    added += keyBytes + '=' + valueBytes + "\r\n";
    bytes_.insert(at, added);
}

void IniDocument::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteText(section, key, value ? "1" : "0");
}

void IniDocument::Remove(std::string_view section, std::string_view key) {
    const EntrySpot spot = FindSpot(bytes_, BytesOf(section), BytesOf(key));
    if (!spot.entry) {
        return;
    }
    std::size_t start = spot.entry->begin; // after the blanks that start the line
    while (start > 0 && bytes_[start - 1] != '\n') {
        --start;
    }
    bytes_.erase(start, spot.entry->next - start);
}
