/*
 * Turns a list of entry differences into indented text lines or a JSON array, keeping the order of
 * the list.
 */
#include "difference_report.h"

void PrintDifferences(Output& out, const std::vector<EntryDifference>& differences) {
    for (const EntryDifference& d : differences) {
        out.Line("  [" + d.section + "] " + d.key + ": " + d.left + " -> " + d.right);
    }
}

nlohmann::ordered_json DifferencesJson(const std::vector<EntryDifference>& differences,
                                       const char* leftName, const char* rightName) {
    // Made an array explicitly so that no differences print as [] and not as null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const EntryDifference& d : differences) {
        list.push_back(
            {{"section", d.section}, {"key", d.key}, {leftName, d.left}, {rightName, d.right}});
    }
    return list;
}
