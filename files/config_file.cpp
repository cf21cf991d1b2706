/*
 * Carries the values of the window's controls to and from an INI file, with kConfigFileEntries
 * deciding which section and key belong to which control. A save reads the existing document first
 * and sets the table's entries in it, so lines the table does not name stay. A load asks for the
 * table's names in one call and matches the answers by index. LoadConfigFileEntries leaves absent
 * entries out, and LoadConfigFile lays that result over the defaults.
 */
#include "config_file.h"

#include "file_access.h"
#include "ini_file.h"

#include <algorithm>

namespace {

template <class Value>
Value ValueOr(const std::map<std::string, Value>& values, const std::string& control,
              const Value& fallback) {
    const auto found = values.find(control);
    return found == values.end() ? fallback : found->second;
}

// The at() calls cannot throw: the defaults come from the same table, split by the same test on
// kind, so each control is in the map asked for.
IniDocument ApplyValues(IniDocument document, const ConfigValues& values) {
    const ConfigValues defaults = DefaultConfigValues();
    for (const ConfigFileEntry& entry : kConfigFileEntries) {
        const std::string control = entry.control;
        if (entry.kind == ConfigEntryKind::Text) {
            // An entry joins its section even when others were written in between: in a new file
            // Output1 follows CZY_BLOKADA in the table but lands under [CZASY], after Blokada.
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
    // A missing file starts from an empty document; one that exists but cannot be read must fail
    // the save, or the entries alone would replace its content.
    if (PathExists(utf8Path)) {
        std::optional<IniDocument> read = ReadIniFile(utf8Path);
        if (!read) {
            return false; // updating in place needs the old content
        }
        existing = std::move(*read);
    }
    return WriteIniFile(utf8Path, ApplyValues(std::move(existing), values));
}

std::optional<ConfigValues> LoadConfigFileEntries(const std::string& utf8Path) {
    std::array<IniName, kConfigFileEntries.size()> names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Index i is the only link between a name, its answer and its table entry, so the three
        // must keep the same order.
        names[i] = {kConfigFileEntries[i].section, kConfigFileEntries[i].key};
    }
    // One walk over the file as it is read: a load holds no more than a buffer of it.
    const std::optional<std::vector<std::optional<std::string>>> found =
        ReadIniValues(utf8Path, names);
    if (!found) {
        return std::nullopt;
    }
    ConfigValues values;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const ConfigFileEntry& entry = kConfigFileEntries[i];
        const std::optional<std::string>& value = (*found)[i];
        // Only an absent entry is skipped; an empty text is a value and is stored. LackedEntries
        // depends on this difference.
        if (!value) {
            continue;
        }
        if (entry.kind == ConfigEntryKind::Text) {
            values.texts.emplace(entry.control, IniDocument::CutText(*value));
        } else {
            values.checks.emplace(entry.control, IniDocument::BoolOfText(*value));
        }
    }
    return values;
}

std::optional<ConfigValues> LoadConfigFile(const std::string& utf8Path) {
    std::optional<ConfigValues> held = LoadConfigFileEntries(utf8Path);
    if (!held) {
        return std::nullopt;
    }
    ConfigValues values = DefaultConfigValues();
    for (auto& [control, text] : held->texts) {
        // Assigned, not emplaced: the default already holds the key, and emplace would leave it
        // there.
        values.texts[control] = std::move(text);
    }
    for (const auto& [control, checked] : held->checks) {
        values.checks[control] = checked;
    }
    return values;
}

// The pointers lead into the constant table, so they stay valid after `values` is gone.
std::vector<const ConfigFileEntry*> LackedEntries(const ConfigValues& values) {
    std::vector<const ConfigFileEntry*> lacked;
    for (const ConfigFileEntry& entry : kConfigFileEntries) {
        const bool held = entry.kind == ConfigEntryKind::Text
                              ? values.texts.count(entry.control) > 0
                              : values.checks.count(entry.control) > 0;
        if (!held) {
            lacked.push_back(&entry);
        }
    }
    return lacked;
}

const ConfigFileEntry* FindConfigFileEntry(std::string_view section, std::string_view key) {
    const auto same = [](std::string_view a, std::string_view b) {
        // With both ends given, std::equal also compares lengths, so "Service1" does not match
        // "Service10".
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            const auto fold = [](char c) {
                return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            };
            return fold(x) == fold(y);
        });
    };
    for (const ConfigFileEntry& entry : kConfigFileEntries) {
        if (same(entry.section, section) && same(entry.key, key)) {
            return &entry;
        }
    }
    return nullptr;
}

std::string EntryName(const ConfigFileEntry& entry) {
    return std::string("[") + entry.section + "] " + entry.key;
}
