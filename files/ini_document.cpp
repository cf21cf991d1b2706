#include "ini_document.h"

#include "codepage.h"
#include "number_text.h"
#include "utf8_text.h"

namespace {

// The blanks trimmed from names: ASCII white space and the Unicode space and line
// separators (a windows-1250 file can hold U+00A0, the no-break space).
bool IsBlank(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view Trimmed(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!IsBlank(utf8::NextCodePoint(text, next))) {
            break;
        }
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1; // the last code point's first byte
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0u) == 0x80u &&
               end - start < 4) {
            --start;
        }
        std::size_t next = start;
        const char32_t last = utf8::NextCodePoint(text, next);
        if (next != end || !IsBlank(last)) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

// "[name]" with blanks allowed around; anything after "]" is ignored.
std::optional<std::string_view> SectionNameOf(std::string_view line) {
    const std::string_view trimmed = Trimmed(line);
    const std::size_t close = trimmed.find(']');
    if (!trimmed.starts_with('[') || close == std::string_view::npos) {
        return std::nullopt;
    }
    return Trimmed(trimmed.substr(1, close - 1));
}

bool IsComment(std::string_view line) {
    const std::string_view trimmed = Trimmed(line);
    return trimmed.starts_with(';') || trimmed.starts_with('#');
}

// Position of the "=" of an entry line, or npos for any other line.
std::size_t EqualsOf(std::string_view line) {
    if (IsComment(line) || SectionNameOf(line)) {
        return std::string_view::npos;
    }
    return line.find('=');
}

char FoldedByte(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Names fold the letters A to Z only; any other character matches itself alone.
std::string Folded(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) {
        c = FoldedByte(c);
    }
    return folded;
}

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

std::string_view KeyOf(std::string_view line, std::size_t equals) {
    return Trimmed(line.substr(0, equals));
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

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD"; // U+FFFD

// The line that starts at `start`, without its LF or CRLF; `start` moves to the next.
std::string_view LineAt(std::string_view text, std::size_t& start) {
    std::size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end;
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    start = end + 1;
    return line;
}

// The first `count` characters of a text.
std::string_view FirstCharacters(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t n = 0; n < count && end < text.size(); ++n) {
        utf8::NextCodePoint(text, end);
    }
    return text.substr(0, end);
}

} // namespace

IniDocument IniDocument::FromBytes(std::string_view bytes) {
    const std::string text = Windows1250ToUtf8(bytes);
    IniDocument document;
    // One pass, each line copied once without its CR; a line end at the very end of
    // the text ends the last line rather than starting an empty one. The bytes and
    // the text have the same line ends, so their lines are walked side by side.
    std::size_t byteStart = 0;
    for (std::size_t start = 0; start < text.size();) {
        const std::string_view line = LineAt(text, start);
        const std::string_view lineBytes = LineAt(bytes, byteStart);
        Line& added = document.lines_.emplace_back(Line{std::string(line), std::nullopt});
        if (line.find(kReplacementCharacter) != std::string_view::npos) {
            added.bytesRead.emplace(lineBytes); // windows-1250 has no U+FFFD of its own
        }
    }
    return document;
}

std::string IniDocument::ToBytes() const {
    std::string bytes;
    std::string text; // the lines since the last one kept as read
    for (const Line& line : lines_) {
        if (line.bytesRead) {
            bytes += Utf8ToWindows1250(text) + *line.bytesRead + "\r\n";
            text.clear();
        } else {
            text += line.text;
            text += "\r\n";
        }
    }
    return bytes + Utf8ToWindows1250(text);
}

std::optional<std::size_t> IniDocument::FindSection(std::string_view section) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const std::optional<std::string_view> name = SectionNameOf(lines_[i].text);
        if (name && SameName(*name, section)) {
            return i;
        }
    }
    return std::nullopt;
}

std::size_t IniDocument::SectionEnd(std::size_t header) const {
    std::size_t end = header + 1;
    while (end < lines_.size() && !SectionNameOf(lines_[end].text)) {
        ++end;
    }
    return end;
}

std::optional<std::size_t> IniDocument::FindEntry(std::size_t header, std::string_view key) const {
    const std::size_t end = SectionEnd(header);
    for (std::size_t i = header + 1; i < end; ++i) {
        const std::size_t equals = EqualsOf(lines_[i].text);
        if (equals != std::string::npos && SameName(KeyOf(lines_[i].text, equals), key)) {
            return i;
        }
    }
    return std::nullopt;
}

std::size_t IniDocument::LastEntryOrHeader(std::size_t header) const {
    std::size_t last = header;
    const std::size_t end = SectionEnd(header);
    for (std::size_t i = header + 1; i < end; ++i) {
        if (EqualsOf(lines_[i].text) != std::string::npos) {
            last = i;
        }
    }
    return last;
}

// Only the first section of a name counts, and in it the first entry of a key, as
// for FindSection and FindEntry.
const IniDocument::EntryIndex& IniDocument::Index() const {
    if (index_) {
        return *index_;
    }
    EntryIndex& index = index_.emplace();
    std::optional<std::size_t> header; // none: no section yet, or a repeated one
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (const std::optional<std::string_view> name = SectionNameOf(lines_[i].text)) {
            const bool first = index.sections.try_emplace(Folded(*name), i).second;
            header = first ? std::optional(i) : std::nullopt;
            continue;
        }
        const std::size_t equals = EqualsOf(lines_[i].text);
        if (header && equals != std::string::npos) {
            index.entries.try_emplace({*header, Folded(KeyOf(lines_[i].text, equals))}, i);
        }
    }
    return index;
}

std::optional<std::string> IniDocument::Value(std::string_view section,
                                              std::string_view key) const {
    const EntryIndex& index = Index();
    const auto header = index.sections.find(Folded(section));
    if (header == index.sections.end()) {
        return std::nullopt;
    }
    const auto entry = index.entries.find({header->second, Folded(key)});
    if (entry == index.entries.end()) {
        return std::nullopt;
    }
    const std::string& line = lines_[entry->second].text;
    return line.substr(EqualsOf(line) + 1);
}

std::string IniDocument::ReadText(std::string_view section, std::string_view key,
                                  std::string_view fallback) const {
    const std::optional<std::string> value = Value(section, key);
    return std::string(value ? FirstCharacters(*value, kMaxTextLength) : fallback);
}

bool IniDocument::ReadBool(std::string_view section, std::string_view key, bool fallback) const {
    const std::optional<std::string> value = Value(section, key);
    if (!value) {
        return fallback;
    }
    return NumberFromText(FirstCharacters(*value, kMaxTextLength), 0) != 0;
}

void IniDocument::WriteText(std::string_view section, std::string_view key,
                            std::string_view value) {
    index_.reset();
    const std::string oneLine = OneLine(value);
    const std::optional<std::size_t> header = FindSection(section);
    if (!header) {
        lines_.push_back(Line{'[' + std::string(section) + ']', std::nullopt});
        lines_.push_back(Line{std::string(key) + '=' + oneLine, std::nullopt});
        return;
    }
    if (const std::optional<std::size_t> entry = FindEntry(*header, key)) {
        Line& line = lines_[*entry];
        // The key keeps its spelling.
        line = Line{line.text.substr(0, EqualsOf(line.text) + 1) + oneLine, std::nullopt};
        return;
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(LastEntryOrHeader(*header) + 1),
                  Line{std::string(key) + '=' + oneLine, std::nullopt});
}

void IniDocument::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteText(section, key, value ? "1" : "0");
}
