#pragma once
// GoogleTest shows these values as readable text in its failure messages.

#include "config_file.h"

#include <ostream>

inline void PrintTo(const ConfigValues& values, std::ostream* out) {
    for (const auto& [control, text] : values.texts) {
        *out << control << "=\"" << text << "\" ";
    }
    for (const auto& [control, checked] : values.checks) {
        *out << control << '=' << checked << ' ';
    }
}
