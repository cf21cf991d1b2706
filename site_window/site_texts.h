#pragma once
// The site window's Polish texts for what the site core reports: faults and outcomes
// arrive as enums with their details, and become the words of the "Wynik" column here,
// in one place. UTF-8.

#include "checked_operations.h"
#include "config_sources.h"
#include "controller_change.h"
#include "site_words.h"
#include "site_work.h"

#include <string>
#include <string_view>
#include <vector>

// "niepoprawna wartość [CZASY] Output1=abc: to nie jest liczba"
std::string ValueRefusalWords(const ValueRefusal& refusal);

// Why a file refuses its controller: "plik nie jest konfiguracją (addr-03.tvk)", ...
std::string SourceRefusalWords(const PlannedChange& plan);

// The "Wynik" text of a finished change (a write from the folder, entries, a restore).
std::string ChangeWords(const ChangeResult& change);

// One difference: "[CZASY] Output1: 30 → 40", "adres sterownika: 3 → 5".
std::string DifferenceLine(const EntryDifference& difference);

// The entries that differ, "[CZASY] Output1: 30 → 40; ..." or their count when many.
std::string DifferenceWords(const std::vector<EntryDifference>& differences, std::size_t named = 3);

// "addr-03.tvk" of a path.
std::string FileNameOf(const std::string& path);
