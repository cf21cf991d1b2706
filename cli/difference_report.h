#pragma once
// How differences between two memories and refused file values are shown.

#include "configuration.h"
#include "output.h"

#include <string>
#include <vector>

// One line per difference: "  [CZASY] Output1: 30 -> 45".
void PrintDifferences(Output& out, const std::vector<EntryDifference>& differences);

// [{"section", "key", <leftName>, <rightName>}, ...]
nlohmann::ordered_json DifferencesJson(const std::vector<EntryDifference>& differences,
                                       const char* leftName, const char* rightName);
