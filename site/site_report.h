#pragma once
// The site report: what every controller of a site holds, as one self-contained HTML
// document to hand over (inline CSS, no script, prints on A4 from any browser; the site
// window turns the same HTML into PDF). A head (site, time, program, port, addresses,
// where the values come from), a summary row per controller, and per controller its 17
// card slots. Card codes are keys: they are masked to their last four digits unless the
// user asks for them whole, and the head then says so in red. Texts are Polish, UTF-8.
//
// The front ends gather one ReportController per address (from the bus, or from the
// site folder's files) with the functions below, add the last change from the history,
// and write SiteReportHtml's text. Nothing here writes to a controller.

#include "cards.h"
#include "checked_operations.h"
#include "config_image.h"
#include "history.h"
#include "site_work.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where a report's values come from.
enum class ReportSource {
    Bus,   // each controller read now
    Files, // the site folder's addr-NN.tvk files, as writing them would give each controller
};

// Why a controller's row holds no memory.
enum class ReportGap {
    None,
    NoAnswer,    // the bus: the controller was not read (fault says why)
    NoFile,      // the files: the folder holds no file for it
    FileRefused, // the files: its file gives no memory (fileError says why)
};

struct ReportController {
    std::uint8_t address = 0;
    std::optional<ConfigImage> memory; // what it holds, or what its file gives it
    ReportGap gap = ReportGap::None;
    ExchangeFault fault = ExchangeFault::None; // NoAnswer: why
    std::string fileError;                     // FileRefused: why, naming the file
    std::optional<CompareResult> comparison;   // the bus with a site folder: against its file
    std::optional<KeptMemory> lastChange;      // the newest kept memory of its address
};

struct ReportHead {
    std::string site;      // the site folder's name; empty without one
    std::string time;      // when the report was made, local: "2026-12-17 01:05"
    std::string program;   // "trevik4-cli 5.0"
    std::string port;      // the COM number text, or a network port
    std::string addresses; // "1-4, 7"
    std::string bus;       // a site of several buses: this bus's name ("OBIEKT": the first)
    ReportSource source = ReportSource::Bus;
    bool fullCodes = false; // card codes whole instead of masked
};

struct SiteReport {
    ReportHead head;
    std::vector<ReportController> controllers;    // one row each, in this order
    std::map<std::uint8_t, std::string> names;    // site.ini's controller names, UTF-8
    std::map<std::string, std::string> cardNames; // card code text -> name, UTF-8
};

// The whole document, UTF-8.
std::string SiteReportHtml(const SiteReport& report);

// One document for a site of several buses: a section per bus, in order, each as the
// document of one bus has it (its port and addresses, its controllers and their cards).
std::string SiteReportHtml(const std::vector<SiteReport>& buses);

// A text with each run of ten or more hexadecimal digits (a card code in a command
// line) masked as MaskedCode (cards.h) masks a code.
std::string MaskedCodesIn(std::string_view text);

// "&lt;b&gt; &amp; &quot;" for text inside HTML.
std::string HtmlEscaped(std::string_view text);

// --- Gathering the rows.

// One controller read from the bus now; with a site folder, compared with its file.
ReportController ReportFromBus(std::uint8_t address, const std::string& folder, CheckedBus& bus);

// One controller as its file in the site folder gives it (its address byte set to the
// address, as writing the file would).
ReportController ReportFromFile(std::uint8_t address, const std::string& folder);

// The addresses (1 to 32) for which the folder holds an addr-NN.tvk file, rising.
std::vector<std::uint8_t> FolderControllerFiles(const std::string& folder);

// Sets each row's last change: the newest memory the history kept of its address on this
// port. Nothing when the history has none.
void AddLastChanges(std::vector<ReportController>& controllers, const HistoryStore& history,
                    const std::string& port);

// The local time now, "2026-12-17 01:05".
std::string LocalTimeNow();

// The site's name in a report: the folder's last part ("Biurowiec" of /obiekty/Biurowiec/).
std::string SiteNameOfFolder(const std::string& folder);

// "1-4, 7"
std::string AddressRangesText(const std::vector<std::uint8_t>& addresses);
