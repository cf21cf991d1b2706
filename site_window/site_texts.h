#pragma once
// The site window's Polish texts for what the site core reports: faults and outcomes
// arrive as enums with their details, and become the words of the "Wynik" column here,
// in one place. UTF-8.

#include "checked_operations.h"
#include "config_file.h"
#include "config_sources.h"
#include "controller_change.h"
#include "site_words.h"
#include "site_work.h"

#include <string>
#include <string_view>
#include <vector>

// An entry of the configuration file by the main window's caption of its control
// ("Obsługa3", "Czas otwarcia TL [0,1s]", "Włącz blokade"); "[SECTION] Key" for a
// section and key that name no entry.
std::string EntryCaption(const ConfigFileEntry& entry);
std::string EntryCaption(std::string_view section, std::string_view key);

// A kept memory's command as "Przywróć…" lists it: each SECTION.Key=value of a file entry
// by its caption ("trevik4-site: Zmień wpisy Czas otwarcia TL [0,1s]=45"); the rest, and
// the history itself, as recorded.
std::string CommandWords(const std::string& command);

// "niepoprawna wartość Czas otwarcia TL [0,1s]=abc: to nie jest liczba"
std::string ValueRefusalWords(const ValueRefusal& refusal);

// Why a file refuses its controller: "plik nie jest konfiguracją (addr-03.tvk)", ...
std::string SourceRefusalWords(const PlannedChange& plan);

// The "Wynik" text of a finished change (a write from the folder, entries, a restore).
std::string ChangeWords(const ChangeResult& change);

// One difference: "Czas otwarcia TL [0,1s]: 30 → 40", "Włącz blokade: wyłączone →
// włączone", "adres sterownika: 3 → 5".
std::string DifferenceLine(const EntryDifference& difference);

// The entries that differ, "Czas otwarcia TL [0,1s]: 30 → 40; ..." or their count when
// many.
std::string DifferenceWords(const std::vector<EntryDifference>& differences, std::size_t named = 3);

// "addr-03.tvk" of a path.
std::string FileNameOf(const std::string& path);
