// The configuration file's reader on any bytes, walked with the loader's entry table:
// no crash, and a file the tool writes loads back unchanged. The input is read as a
// file; its own lines then serve as the values the tool saves into it.

#include "codepage.h"
#include "config_file.h"
#include "ini_document.h"
#include "utf8_text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// What the loader takes from the document: one text or state per entry.
ConfigValues Load(const IniDocument& document) {
    ConfigValues values;
    for (const ConfigFileEntry& entry : kConfigFileEntries) {
        if (entry.kind == ConfigEntryKind::Text) {
            values.texts.emplace(entry.control,
                                 document.ReadText(entry.section, entry.key, entry.defaultText));
        } else {
            values.checks.emplace(entry.control,
                                  document.ReadBool(entry.section, entry.key, false));
        }
    }
    return values;
}

std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) {
            return lines;
        }
        start = end + 1;
    }
}

// The first `count` characters of a text, without its CRs.
std::string FieldText(std::string_view line, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t n = 0; n < count && end < line.size(); ++n) {
        utf8::NextCodePoint(line, end);
    }
    std::string text(line.substr(0, end));
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// Values to save, taken from the input's lines (a value is one line, as a field's text).
ConfigValues ValuesFrom(std::string_view text) {
    const std::vector<std::string_view> lines = Lines(text);
    ConfigValues values;
    std::size_t next = 0;
    for (const ConfigFileEntry& entry : kConfigFileEntries) {
        const std::string_view line = lines[next++ % lines.size()];
        if (entry.kind == ConfigEntryKind::Text) {
            values.texts.emplace(entry.control, FieldText(line, IniDocument::kMaxTextLength));
        } else {
            values.checks.emplace(entry.control, line.size() % 2 == 1);
        }
    }
    return values;
}

IniDocument Saved(IniDocument document, const ConfigValues& values) {
    for (const ConfigFileEntry& entry : kConfigFileEntries) {
        if (entry.kind == ConfigEntryKind::Text) {
            document.WriteText(entry.section, entry.key, values.texts.at(entry.control));
        } else {
            document.WriteBool(entry.section, entry.key, values.checks.at(entry.control));
        }
    }
    return document;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const IniDocument file = IniDocument::FromBytes(std::string(bytes));
    (void)Load(file);

    const std::string text = Windows1250ToUtf8(bytes);
    const ConfigValues values = ValuesFrom(text);
    const IniDocument updated = Saved(file, values);
    // What was saved loads back as it was, in the document and through its bytes; a
    // byte that windows-1250 leaves undefined (U+FFFD in a value) is saved as "?".
    ConfigValues expected = values;
    for (auto& [control, value] : expected.texts) {
        for (std::size_t at; (at = value.find("\xEF\xBF\xBD")) != std::string::npos;) {
            value.replace(at, 3, "?");
        }
    }
    if (Load(updated) != expected || Load(IniDocument::FromBytes(updated.ToBytes())) != expected) {
        std::abort();
    }
    return 0;
}
