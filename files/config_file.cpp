#include "config_file.h"

#include "ini_file.h"

#include <QFileInfo>

namespace {

QString Name(const char* text) {
    return QString::fromLatin1(text);
}

IniDocument ApplyValues(IniDocument document, const ConfigValues& values) {
    const ConfigValues defaults = DefaultConfigValues();
    for (const ConfigFileEntry& entry : kConfigFileEntries) {
        const QString control = Name(entry.control);
        if (entry.kind == ConfigEntryKind::Text) {
            document.WriteText(Name(entry.section), Name(entry.key),
                               values.texts.value(control, defaults.texts.value(control)));
        } else {
            document.WriteBool(Name(entry.section), Name(entry.key),
                               values.checks.value(control, defaults.checks.value(control)));
        }
    }
    return document;
}

} // namespace

ConfigValues DefaultConfigValues() {
    ConfigValues values;
    for (const ConfigFileEntry& entry : kConfigFileEntries) {
        if (entry.kind == ConfigEntryKind::Text) {
            values.texts.insert(Name(entry.control), Name(entry.defaultText));
        } else {
            values.checks.insert(Name(entry.control), false);
        }
    }
    return values;
}

bool SaveConfigFile(const QString& path, const ConfigValues& values) {
    IniDocument existing;
    if (QFileInfo::exists(path)) {
        std::optional<IniDocument> read = ReadIniFile(path);
        if (!read) {
            return false; // updating in place needs the old content
        }
        existing = std::move(*read);
    }
    return WriteIniFile(path, ApplyValues(std::move(existing), values));
}

std::optional<ConfigValues> LoadConfigFile(const QString& path) {
    const std::optional<IniDocument> document = ReadIniFile(path);
    if (!document) {
        return std::nullopt;
    }
    ConfigValues values;
    for (const ConfigFileEntry& entry : kConfigFileEntries) {
        const QString section = Name(entry.section);
        const QString key = Name(entry.key);
        const QString control = Name(entry.control);
        if (entry.kind == ConfigEntryKind::Text) {
            values.texts.insert(control, document->ReadText(section, key, Name(entry.defaultText)));
        } else {
            values.checks.insert(control, document->ReadBool(section, key, false));
        }
    }
    return values;
}
