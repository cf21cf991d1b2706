#pragma once
// What a row of the site window shows for one controller's result of a run: the core's
// result worded in Polish.

#include "site_report.h"
#include "site_run.h"

#include <cstdint>
#include <optional>
#include <string>

struct RowReport {
    std::uint8_t address = 0;
    std::size_t bus = 0;
    std::optional<bool> present;       // Scan
    std::string status;                // Scan, when present
    std::string code;                  // Scan, when present
    std::optional<std::string> folder; // the "Folder" column's new text, when known
    std::string result;                // the "Wynik" column
    bool failed = false;
};

// The row of a controller's result; `fromFolder`: the folder's files are what a change
// writes (its "Folder" column follows), `door`: the door command an OpenOutput sent.
RowReport RowOfResult(const ControllerResult& result, SiteAction action, bool fromFolder,
                      std::size_t door);
