#pragma once
// The rows that the benchmark programs print: one Markdown table row per measure,
// its last column "met" or "missed"; scripts/bench adds the header and the verdict.

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

struct BenchRow {
    std::string measure;   // short name, repeated in the verdict line when missed
    std::string tool;      // what the tool took
    std::string reference; // what it is compared with
    std::string ratio;     // tool / reference, or "-"
    std::string target;    // "-" for a row that only informs
    std::optional<bool> met{};
};

inline void PrintRow(const BenchRow& row) {
    std::printf("| %s | %s | %s | %s | %s | %s |\n", row.measure.c_str(), row.tool.c_str(),
                row.reference.c_str(), row.ratio.c_str(), row.target.c_str(),
                !row.met ? "-" : (*row.met ? "met" : "missed"));
    std::fflush(stdout);
}

inline std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The median of the values (the lower middle one of an even count).
inline double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    return values[(values.size() - 1) / 2];
}

inline double Minimum(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

inline double Maximum(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}
