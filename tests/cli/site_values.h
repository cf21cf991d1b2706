#pragma once
// A site's configuration whose every controller-visible value differs from an erased
// memory: the lock and signalling on, a master card, a user key, changed times.

#include "config_file.h"

namespace clitest {

inline ConfigValues SiteValues() {
    ConfigValues values = DefaultConfigValues();
    values.texts["Edit5"] = "0A1B2C3D4E";
    values.texts["Edit1"] = "04A1B2C3D4";
    values.texts["Edit20"] = "45";
    values.texts["Edit18"] = "7E57C0DE01";
    values.texts["Edit19"] = "1200";
    values.checks["CheckBox1"] = true;
    values.checks["CheckBox2"] = true;
    values.texts["Edit28"] = "70";
    return values;
}

} // namespace clitest
