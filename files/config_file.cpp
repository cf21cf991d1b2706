#include "config_file.h"

#include "file_access.h"
#include "ini_file.h"

namespace {

template <class Value>
Value ValueOr(const std::map<std::string, Value>& values, const std::string& control,
              const Value& fallback) {
    const auto found = values.find(control);
    return found == values.end() ? fallback : found->second;
}

IniDocument ApplyValues(IniDocument document, const ConfigValues& values) {
    const ConfigValues defaults = DefaultConfigValues();
    for (const ConfigFileEntry& entry : kConfigFileEntries) {
        const std::string control = entry.control;
        if (entry.kind == ConfigEntryKind::Text) {
            document.WriteText(entry.section, entry.key,
                               ValueOr(values.texts, control, defaults.texts.at(control)));
        } else {
            document.WriteBool(entry.section, entry.key,
                               ValueOr(values.checks, control, defaults.checks.at(control)));
        }
    }
    return document;
}

} // namespace

ConfigValues DefaultConfigValues() {
    ConfigValues values;
    for (const ConfigFileEntry& entry : kConfigFileEntries) {
        if (entry.kind == ConfigEntryKind::Text) {
            values.texts.emplace(entry.control, entry.defaultText);
        } else {
            values.checks.emplace(entry.control, false);
        }
    }
    return values;
}

bool SaveConfigFile(const std::string& utf8Path, const ConfigValues& values) {
    IniDocument existing;
    if (PathExists(utf8Path)) {
        std::optional<IniDocument> read = ReadIniFile(utf8Path);
        if (!read) {
            return false; // updating in place needs the old content
        }
        existing = std::move(*read);
    }
    return WriteIniFile(utf8Path, ApplyValues(std::move(existing), values));
}

std::optional<ConfigValues> LoadConfigFile(const std::string& utf8Path) {
    const std::optional<IniDocument> document = ReadIniFile(utf8Path);
    if (!document) {
        return std::nullopt;
    }
    ConfigValues values;
    for (const ConfigFileEntry& entry : kConfigFileEntries) {
        if (entry.kind == ConfigEntryKind::Text) {
            values.texts.emplace(entry.control,
                                 document->ReadText(entry.section, entry.key, entry.defaultText));
        } else {
            values.checks.emplace(entry.control,
                                  document->ReadBool(entry.section, entry.key, false));
        }
    }
    return values;
}
