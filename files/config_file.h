#pragma once
// The configuration file (*.tvk): the texts of 24 fields and the states of the two
// check boxes of the window, as an INI file of seven sections. The window glue
// walks kConfigFileEntries; this core works on plain values keyed by control name.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class ConfigEntryKind { Text, Check };

struct ConfigFileEntry {
    const char* section;
    const char* key;
    const char* control; // the window's control that holds the value
    ConfigEntryKind kind;
    const char* defaultText; // the field's initial text; unused for a check box
};

// In the order in which a save writes them and a load reads them. Check boxes
// default to unchecked.
inline constexpr std::array<ConfigFileEntry, 26> kConfigFileEntries{{
    {"KARTY_MASTER", "Master1", "Edit5", ConfigEntryKind::Text, "FFFFFFFFFF"},
    {"KARTY_MASTER", "Master2", "Edit6", ConfigEntryKind::Text, "FFFFFFFFFF"},
    {"KARTY_SERVICE", "Service1", "Edit7", ConfigEntryKind::Text, "FFFFFFFFFF"},
    {"KARTY_SERVICE", "Service2", "Edit8", ConfigEntryKind::Text, "FFFFFFFFFF"},
    {"KARTY_SERVICE", "Service3", "Edit9", ConfigEntryKind::Text, "FFFFFFFFFF"},
    {"KARTY_SERVICE", "Service4", "Edit10", ConfigEntryKind::Text, "FFFFFFFFFF"},
    {"KARTY_SERVICE", "Service5", "Edit11", ConfigEntryKind::Text, "FFFFFFFFFF"},
    {"KARTY_SERVICE", "Service6", "Edit12", ConfigEntryKind::Text, "FFFFFFFFFF"},
    {"KARTY_SERVICE", "Service7", "Edit13", ConfigEntryKind::Text, "FFFFFFFFFF"},
    {"KARTY_SERVICE", "Service8", "Edit14", ConfigEntryKind::Text, "FFFFFFFFFF"},
    {"KARTY_SERVICE", "Service9", "Edit15", ConfigEntryKind::Text, "FFFFFFFFFF"},
    {"KARTY_SERVICE", "Service10", "Edit16", ConfigEntryKind::Text, "FFFFFFFFFF"},
    {"KARTY_USER", "User1", "Edit1", ConfigEntryKind::Text, "FFFFFFFFFF"},
    {"KARTY_USER", "User2", "Edit2", ConfigEntryKind::Text, "FFFFFFFFFF"},
    {"KARTY_USER", "User3", "Edit3", ConfigEntryKind::Text, "FFFFFFFFFF"},
    {"KARTY_USER", "User4", "Edit4", ConfigEntryKind::Text, "FFFFFFFFFF"},
    {"KARTY_BLOKADA", "Blokada1", "Edit18", ConfigEntryKind::Text, "FFFFFFFFFF"},
    {"CZASY", "Blokada", "Edit19", ConfigEntryKind::Text, "2400"},
    {"CZY_BLOKADA", "Blokowac", "CheckBox1", ConfigEntryKind::Check, ""},
    {"CZASY", "Output1", "Edit20", ConfigEntryKind::Text, "30"},
    {"CZASY", "Output2", "Edit21", ConfigEntryKind::Text, "30"},
    {"CZASY", "Output3", "Edit22", ConfigEntryKind::Text, "30"},
    {"CZASY", "Output4", "Edit23", ConfigEntryKind::Text, "30"},
    {"CZASY", "OutputS", "Edit24", ConfigEntryKind::Text, "30"},
    {"CZY_SYGNALIZACJA", "Sygnalizowac", "CheckBox2", ConfigEntryKind::Check, ""},
    {"CZASY", "Sygnalizacja", "Edit28", ConfigEntryKind::Text, "50"},
}};

// The values of the file's controls, keyed by control name ("Edit5", "CheckBox1");
// texts in UTF-8. Where the values are a file's entries as it holds them, a control
// missing from both maps is an entry the file lacks.
struct ConfigValues {
    std::map<std::string, std::string> texts;
    std::map<std::string, bool> checks;

    friend bool operator==(const ConfigValues&, const ConfigValues&) = default;
};

// Every entry at its default: what a file without the tool's entries loads.
ConfigValues DefaultConfigValues();

// Writes the 26 entries into the file: an existing file is updated in place, a new
// one created. A value missing from `values` is written as its default. False when
// the existing file cannot be read or the new content cannot be written; the old
// file is then left whole. The file name is UTF-8.
bool SaveConfigFile(const std::string& utf8Path, const ConfigValues& values);

// Reads the whole file and gives every entry's value (absent entries take their
// defaults), or nullopt when the file does not exist or cannot be read.
std::optional<ConfigValues> LoadConfigFile(const std::string& utf8Path);

// Reads the whole file and gives the entries it holds, and only those; nullopt as for
// LoadConfigFile. A check box entry reads as LoadConfigFile reads it.
std::optional<ConfigValues> LoadConfigFileEntries(const std::string& utf8Path);

// The entries of the table whose control `values` lacks, in file order.
std::vector<const ConfigFileEntry*> LackedEntries(const ConfigValues& values);

// The entry of a section and key, their letters A to Z in any case as in the file;
// nullptr when the table has none.
const ConfigFileEntry* FindConfigFileEntry(std::string_view section, std::string_view key);

// "[CZASY] Output1"
std::string EntryName(const ConfigFileEntry& entry);
