/*
 * Gathers the facts of a site report and renders them as one HTML page. ReportFromBus or
 * ReportFromFile fills a ReportController for an address with either a memory image or the gap
 * that explains its absence, and AddLastChanges then adds the newest matching history entry.
 * SiteReportHtml passes one Html builder through the sections of each bus in turn: heading,
 * summary table, card matrix and a card table per controller. Card codes are masked by Code or
 * MaskedCodesIn unless the report head asks for full codes.
 */
#include "site_report.h"

#include "site_buses.h"

#include "cards.h"
#include "config_sources.h"
#include "configuration.h"
#include "operations.h"
#include "site_words.h"
#include "window_layout.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <set>

namespace {

constexpr std::string_view kNone = "—";

// --- The facts the report shows, each from its table.

std::string Caption(std::string_view control) {
    // CaptionOfControl takes a C string and a string_view need not end in a null character, hence
    // the copy.
    return CaptionOfControl(std::string(control).c_str());
}

// A door's short name from its time field's caption: "Czas otwarcia TL [0,1s]" gives TL.
std::string DoorName(std::string_view timeField) {
    std::string caption = Caption(timeField);
    // Without a unit, find gives npos and substr keeps the whole caption. The name is then what
    // follows the last space, or the whole caption when it has none.
    caption = caption.substr(0, caption.find(" ["));
    const std::size_t space = caption.rfind(' ');
    return space == std::string::npos ? caption : caption.substr(space + 1);
}

// The caption of a door time field without its unit: "Czas otwarcia".
std::string DoorTimeTitle() {
    // The first door's caption serves as the title over all the door columns, which relies on the
    // captions differing only in their last word. "Czas otwarcia TL [0,1s]" loses its unit first
    // and then " TL".
    std::string caption = Caption(kDoorCommands.front().timeField);
    caption = caption.substr(0, caption.find(" ["));
    const std::size_t space = caption.rfind(' ');
    return space == std::string::npos ? caption : caption.substr(0, space);
}

// Finds the byte by field name through the kImageFields table. The name must be one that
// ImageFieldIndex knows: value() throws for an unknown one, so no wrong offset is read.
std::uint8_t ImageByte(const ConfigImage& image, std::string_view field) {
    return image[kImageFields[ImageFieldIndex(field).value()].offset];
}

// Tenths of a second as seconds with a decimal comma: 45 gives "4,5".
std::string Seconds(unsigned tenths) {
    // Whole-number division and remainder keep the digits exact and independent of the locale: 5
    // gives "0,5" and 120 gives "12,0".
    return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10);
}

std::string Code(std::string_view code, bool full) {
    return full ? std::string(code) : MaskedCode(std::string(code));
}

// The cast is needed because isxdigit is undefined for negative values, and the bytes of Polish
// letters in UTF-8 are negative where char is signed.
bool IsHexDigit(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// The entry that a difference names, by the window's caption.
std::string DifferenceName(const EntryDifference& difference) {
    // The two names in parentheses mark differences that belong to no single entry, so they get
    // fixed words before the table is searched.
    if (difference.section == "(controller)") {
        return "adres sterownika";
    }
    if (difference.section == "(memory)") {
        return "inne bajty pamięci";
    }
    const ConfigFileEntry* entry = FindConfigFileEntry(difference.section, difference.key);
    // The caption without its unit: "Czas otwarcia TL".
    std::string caption = entry != nullptr ? Caption(entry->control) : std::string();
    caption = caption.substr(0, caption.find(" ["));
    // An entry that is not in the table, or whose control has no caption, is still named, as
    // "section.key".
    return caption.empty() ? difference.section + "." + difference.key : caption;
}

std::string ComparisonText(const CompareResult& comparison) {
    switch (comparison.match) {
    case FileMatch::Same:
        return std::string(kFolderSame);
    case FileMatch::Differs: {
        std::string text = std::string(kFolderDiffers) + ": ";
        // The separator goes before each name but the first, so two differences read as "A, B"
        // with no trailing comma.
        for (std::size_t i = 0; i < comparison.differences.size(); ++i) {
            text += (i > 0 ? ", " : "") + DifferenceName(comparison.differences[i]);
        }
        return text;
    }
    case FileMatch::NoFile:
        return std::string(kFolderNoFile);
    case FileMatch::FileRefused:
        return "plik odrzucony";
    case FileMatch::ReadFailed:
        return std::string(kNone);
    }
    // Reached only by a value outside the enumerators, which then shows the same dash as a failed
    // read.
    return std::string(kNone);
}

// A value outside the enumerators reads as an unknown result, like Pending, so it cannot pass for
// a successful write.
std::string_view ChangeEndWords(ChangeEnd end) {
    switch (end) {
    case ChangeEnd::Verified:
        return "zapisano i sprawdzono";
    case ChangeEnd::Written:
        return "zapisano bez sprawdzenia";
    case ChangeEnd::Failed:
        return "nieudana";
    case ChangeEnd::Pending:
        return "wynik nieznany";
    }
    return "wynik nieznany";
}

// Explains why a controller has no memory image; SummarySection and CardsSection call it only in
// that case. The fault is used for NoAnswer alone and fileError for FileRefused alone, so whoever
// sets the gap must set the matching field as well.
std::string GapText(const ReportController& controller, bool fullCodes) {
    switch (controller.gap) {
    case ReportGap::None:
        return {};
    case ReportGap::NoAnswer:
        return "nie odpowiada (" + ExchangeFaultWords(controller.fault) + ")";
    case ReportGap::NoFile:
        return std::string(kFolderNoFile);
    case ReportGap::FileRefused:
        // The refusal may quote a code the file holds.
        return "plik odrzucony: " +
               (fullCodes ? controller.fileError : MaskedCodesIn(controller.fileError));
    }
    return {};
}

// A history time (UTC, 2026-12-16T15:26:13.123Z) as local time, "2026-12-16 16:26".
std::string LocalTimeOf(const std::string& utc) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // All six numbers must be read. The fraction and the Z after them are ignored, and text of
    // another shape is returned unchanged, so the report still shows something.
    if (std::sscanf(utc.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &year, &month, &day, &hour, &minute,
                    &second) != 6) {
        return utc;
    }
    // Days from 1970-01-01 of a civil date (proleptic Gregorian).
    const int y = year - (month <= 2 ? 1 : 0);
    // An era is a block of 400 years, which has 146097 days. Years here begin in March, so January
    // and February belong to the year before and a leap day comes last. Subtracting 399 makes the
    // division round down for negative years.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yearOfEra = y - era * 400;
    // Days since 1 March. For 16 December the month term is 9, (153 * 9 + 2) / 5 is 275, and
    // adding 16 - 1 gives 290.
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 719468 is the count for 1970-01-01, so that date gives 0. For 2026-12-16 the era is 5,
    // yearOfEra 26 and dayOfEra 9786, and 5 * 146097 + 9786 - 719468 is day 20803.
    const long long days = static_cast<long long>(era) * 146097 + dayOfEra - 719468;
    // The day count is a long long because days * 86400 leaves the range of a 32-bit int from day
    // 24856, in January 2038.
    const std::time_t seconds =
        static_cast<std::time_t>(days * 86400 + hour * 3600 + minute * 60 + second);
    std::tm local{};
#ifdef _WIN32
    // The two platform calls take their arguments in opposite order and report failure
    // differently. Either way a failed conversion leaves the UTC text as it was.
    if (localtime_s(&local, &seconds) != 0) {
        return utc;
    }
#else
    if (localtime_r(&seconds, &local) == nullptr) {
        return utc;
    }
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

// --- HTML.

constexpr const char* kStyle = R"(@page { size: A4; margin: 14mm 12mm; }
body { font-family: "Liberation Sans", Arial, Helvetica, sans-serif; font-size: 9pt; color: #000; }
h1 { font-size: 15pt; margin: 0 0 6pt 0; }
h2 { font-size: 11pt; margin: 14pt 0 4pt 0; }
table { border-collapse: collapse; margin: 0 0 6pt 0; }
th, td { border: 1px solid #808080; padding: 2px 4px; text-align: left; vertical-align: top; }
th { background-color: #e6e6e6; font-weight: bold; white-space: nowrap; }
table.head th, table.head td { border: none; background-color: #ffffff; padding: 1px 8px 1px 0; }
td.number { text-align: right; white-space: nowrap; }
td.code { font-family: "Liberation Mono", "Courier New", monospace; }
td.gap { color: #a00000; }
table.matrix td, table.matrix th { font-size: 8pt; }
.empty { color: #808080; }
.warning { color: #c00000; font-weight: bold; }
.note { color: #404040; font-size: 8pt; }
@media print { h2 { page-break-after: avoid; } table { page-break-inside: avoid; } })";

// Collects the page in one string, each adding call returning the object so that calls chain. Raw
// adds markup unchanged, while Text and Cell escape their text, so names, codes and messages must
// go through those two. The tag, class and span kind given to Cell are not escaped and have to be
// fixed words.
class Html {
public:
    Html& Raw(std::string_view text) {
        text_ += text;
        return *this;
    }
    Html& Text(std::string_view text) {
        text_ += HtmlEscaped(text);
        return *this;
    }
    // <tag class="..."...>text</tag>
    Html& Cell(std::string_view tag, std::string_view text, std::string_view cls = {}, int span = 1,
               std::string_view spanKind = "colspan") {
        text_.append("<").append(tag);
        if (!cls.empty()) {
            text_.append(" class=\"").append(cls).append("\"");
        }
        // A span of 1 is what HTML assumes anyway, so the attribute is written only above that.
        if (span > 1) {
            text_.append(" ").append(spanKind).append("=\"").append(std::to_string(span));
            text_.append("\"");
        }
        text_.append(">").append(HtmlEscaped(text)).append("</").append(tag).append(">");
        return *this;
    }
    // The reference is valid only while the builder lives; SiteReportHtml returns a string by
    // value and so copies it in time.
    const std::string& Done() const { return text_; }

private:
    std::string text_;
};

// The attributes that Qt's rich text needs for a ruled table (a browser takes the CSS).
constexpr std::string_view kTable = "<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\"";

void Title(Html& html, const ReportHead& head) {
    html.Raw("<h1>").Text(head.site.empty() ? "Raport obiektu" : "Raport obiektu: " + head.site);
    html.Raw("</h1>\n");
}

void HeadSection(Html& html, const SiteReport& report) {
    const ReportHead& head = report.head;
    // A report without a bus name gets no bus heading, only the table below.
    if (!head.bus.empty()) {
        html.Raw("<h2>").Text("Magistrala " + head.bus).Raw("</h2>\n");
    }
    html.Raw("<table class=\"head\" cellspacing=\"0\" cellpadding=\"1\">\n");
    const auto row = [&](std::string_view name, std::string_view value, std::string_view cls = {}) {
        html.Raw("<tr>").Cell("th", name).Cell("td", value, cls).Raw("</tr>\n");
    };
    if (!head.site.empty()) {
        row("Obiekt", head.site);
    }
    row("Data", head.time);
    row("Program", head.program);
    // A COM number, or a network port as given (tcp://HOST:PORT).
    const bool comNumber =
        !head.port.empty() && std::all_of(head.port.begin(), head.port.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        });
    // A port of digits alone gets the prefix, "3" becoming "COM3", and other text is shown as
    // given. The test for an empty port in comNumber is needed because all_of is true for an empty
    // range.
    row("Port", head.port.empty() ? std::string(kNone) : comNumber ? "COM" + head.port : head.port);
    row("Adresy", head.addresses.empty() ? std::string(kNone) : head.addresses);
    row("Źródło", head.source == ReportSource::Bus
                      ? "odczyt sterowników z magistrali"
                      : "pliki folderu obiektu (addr-NN.tvk), bez odczytu sterowników");
    if (head.fullCodes) {
        row("Kody kart",
            "PEŁNE KODY KART: ten dokument pozwala skopiować karty. Nie przekazuj go dalej.",
            "warning");
    } else {
        row("Kody kart", "ukryte, widać 4 ostatnie cyfry");
    }
    html.Raw("</table>\n");
}

void SummarySection(Html& html, const SiteReport& report) {
    const bool bus = report.head.source == ReportSource::Bus;
    // One compared controller is enough to add the Folder column. A controller that was read but
    // not compared then shows a dash in it.
    const bool compared = std::any_of(report.controllers.begin(), report.controllers.end(),
                                      [](const ReportController& c) { return c.comparison; });
    html.Raw("<h2>Sterowniki</h2>\n").Raw(kTable).Raw(" width=\"100%\" class=\"summary\">\n<tr>");
    // The header has two rows. Cells with a rowspan of 2 cover both, while the door time title
    // spans one column per door and leaves the second row to the door names.
    html.Cell("th", "Adres", {}, 2, "rowspan").Cell("th", "Nazwa", {}, 2, "rowspan");
    if (bus) {
        html.Cell("th", "Obecny", {}, 2, "rowspan");
    }
    html.Cell("th", DoorTimeTitle() + " [s]", {}, static_cast<int>(kDoorCommands.size()));
    html.Cell("th", "Blokada", {}, 2, "rowspan");
    html.Cell("th", Caption(kSignallingBox), {}, 2, "rowspan");
    html.Cell("th", "Karty", {}, 2, "rowspan");
    if (compared) {
        html.Cell("th", "Folder", {}, 2, "rowspan");
    }
    html.Cell("th", "Ostatnia zmiana", {}, 2, "rowspan").Raw("</tr>\n<tr>");
    for (const DoorCommand& door : kDoorCommands) {
        html.Cell("th", DoorName(door.timeField));
    }
    html.Raw("</tr>\n");
    for (const ReportController& controller : report.controllers) {
        html.Raw("<tr>").Cell("td", std::to_string(controller.address), "number");
        const auto name = report.names.find(controller.address);
        html.Cell("td", name != report.names.end() ? name->second : std::string());
        if (bus) {
            html.Cell("td", controller.memory ? "tak" : "nie");
        }
        if (!controller.memory) {
            // The gap text covers the door columns, the three for lock, signalling and cards, and
            // the Folder column when shown. A column added to that part of the table must be added
            // to this sum, or the last change slips out of its place.
            html.Cell("td", GapText(controller, report.head.fullCodes), "gap",
                      static_cast<int>(kDoorCommands.size()) + 3 + (compared ? 1 : 0));
        } else {
            const ConfigImage& image = *controller.memory;
            const ConfigValues values = ValuesOfImage(image);
            for (const DoorCommand& door : kDoorCommands) {
                html.Cell("td", Seconds(ImageByte(image, door.timeField)), "number");
            }
            // ValuesOfImage has to supply these entries: at() throws std::out_of_range for a
            // missing one.
            const bool lockOn = values.checks.at(std::string(kLockBox));
            const bool signallingOn = values.checks.at(std::string(kSignallingBox));
            html.Cell("td", lockOn ? "tak, " + values.texts.at("Edit19") + " h" : "nie");
            html.Cell("td", signallingOn ? "tak, " + values.texts.at("Edit28") : "nie");
            // MapCards gets this controller alone and lists cards with their places, so a card
            // that sits in two slots counts once.
            const std::size_t cards = MapCards({{controller.address, image}}).size();
            html.Cell("td", std::to_string(cards), "number");
            if (compared) {
                html.Cell("td", controller.comparison ? ComparisonText(*controller.comparison)
                                                      : std::string(kNone));
            }
        }
        // This stands outside the branch on memory, so a controller that did not answer still
        // shows its last change.
        if (controller.lastChange) {
            const KeptMemory& kept = *controller.lastChange;
            // A kept command can quote card codes, so it is masked under the same setting as the
            // code cells.
            const std::string command =
                report.head.fullCodes ? kept.command : MaskedCodesIn(kept.command);
            html.Raw("<td>")
                .Text(LocalTimeOf(kept.time) + ", " + std::string(ChangeEndWords(kept.end)))
                .Raw("<br><span class=\"note\">")
                .Text(command)
                .Raw("</span></td>");
        } else {
            html.Cell("td", kNone, "empty");
        }
        html.Raw("</tr>\n");
    }
    html.Raw("</table>\n");
}

// Card by controller: every card of the site, and in which slots each controller holds it.
void CardMatrixSection(Html& html, const SiteReport& report) {
    // Only controllers with a memory image get a column. An empty cell therefore means that the
    // controller was read and does not hold the card, not that nothing is known.
    std::vector<ControllerMemory> memories;
    for (const ReportController& controller : report.controllers) {
        if (controller.memory) {
            memories.push_back({controller.address, *controller.memory});
        }
    }
    const std::vector<CardHolding> cards = MapCards(memories);
    html.Raw("<h2>Karty w sterownikach</h2>\n");
    if (cards.empty()) {
        html.Raw("<p>").Text("Żaden sterownik nie ma kart.").Raw("</p>\n");
        return;
    }
    // The name column, here and in the card tables, is left out when the report has no card names
    // at all.
    const bool named = !report.cardNames.empty();
    html.Raw(kTable).Raw(" class=\"matrix\">\n<tr>").Cell("th", "Kod");
    if (named) {
        html.Cell("th", "Nazwa karty");
    }
    for (const ControllerMemory& memory : memories) {
        html.Cell("th", std::to_string(memory.address));
    }
    html.Raw("</tr>\n");
    for (const CardHolding& card : cards) {
        html.Raw("<tr>").Cell("td", Code(card.code, report.head.fullCodes), "code");
        if (named) {
            // The name is looked up by the whole code, even when the cell before it shows the
            // masked one.
            const auto name = report.cardNames.find(card.code);
            html.Cell("td", name != report.cardNames.end() ? name->second : std::string());
        }
        for (const ControllerMemory& memory : memories) {
            // Gathers the labels of the slots in which this controller holds the card, separated
            // by commas. The slot number of a place is an index into CardSlots().
            std::string slots;
            for (const CardPlace& place : card.places) {
                if (place.address == memory.address) {
                    slots += (slots.empty() ? "" : ", ") + CardSlots()[place.slot].label;
                }
            }
            html.Cell("td", slots);
        }
        html.Raw("</tr>\n");
    }
    html.Raw("</table>\n");
}

void CardsSection(Html& html, const SiteReport& report, const ReportController& controller) {
    const auto name = report.names.find(controller.address);
    // A further bus's controller by its place ("Brama/3"); the first bus's by its address.
    const bool furtherBus = !report.head.bus.empty() && report.head.bus != kFirstBusName;
    std::string title = "Sterownik " + (furtherBus ? report.head.bus + "/" : std::string()) +
                        std::to_string(controller.address);
    if (name != report.names.end()) {
        title += " – " + name->second;
    }
    html.Raw("<h2>").Text(title).Raw("</h2>\n");
    // Without a memory image there are no slots to list, so the reason stands in place of the
    // table.
    if (!controller.memory) {
        html.Raw("<p class=\"warning\">")
            .Text(GapText(controller, report.head.fullCodes))
            .Raw("</p>\n");
        return;
    }
    // The 17 slots in two halves side by side, so that a controller takes half the height.
    const bool named = !report.cardNames.empty();
    const std::vector<CardSlot>& slots = CardSlots();
    // Rounded up so that the left half takes the odd slot: 17 slots give 9 rows, with slots 0 to 8
    // on the left and 9 to 16 on the right.
    const std::size_t half = (slots.size() + 1) / 2;
    html.Raw(kTable).Raw(" class=\"cards\">\n<tr>");
    for (int side = 0; side < 2; ++side) {
        html.Cell("th", "Karta").Cell("th", "Kod");
        if (named) {
            html.Cell("th", "Nazwa karty");
        }
    }
    html.Raw("</tr>\n");
    // Writes two cells for a slot, or three with card names, matching the header of each half and
    // the filler cell at the end of the last row.
    const auto slotCells = [&](const CardSlot& slot) {
        const std::string code = CodeInSlot(*controller.memory, slot);
        html.Cell("td", slot.label);
        // An empty slot has a code text of its own; without this test it would be printed as if it
        // were a card.
        if (code == kEmptyCodeText) {
            html.Cell("td", "pusta", "empty");
        } else {
            html.Cell("td", Code(code, report.head.fullCodes), "code");
        }
        if (named) {
            const auto card = report.cardNames.find(code);
            html.Cell("td", card != report.cardNames.end() ? card->second : std::string());
        }
    };
    for (std::size_t row = 0; row < half; ++row) {
        html.Raw("<tr>");
        slotCells(slots[row]);
        if (row + half < slots.size()) {
            slotCells(slots[row + half]);
        } else {
            // In the ninth of 9 rows the right half would need slot 17, which does not exist, so
            // one blank cell fills its two or three columns.
            html.Cell("td", "", {}, named ? 3 : 2);
        }
        html.Raw("</tr>\n");
    }
    html.Raw("</table>\n");
}

} // namespace

// Masks each run of ten or more hexadecimal digits and keeps the rest of the text. Runs are taken
// at full length, so a longer one goes to MaskedCode whole and not in pieces of ten. In "K1
// 0123456789" the single 1 stays and the ten digits are masked.
std::string MaskedCodesIn(std::string_view text) {
    constexpr std::size_t kCodeDigits = 10;
    std::string masked;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = i;
        while (end < text.size() && IsHexDigit(text[end])) {
            ++end;
        }
        // No digit at this position: one byte is copied and the scan moves on, so the loop always
        // advances. Letters of several bytes come through unchanged, byte by byte.
        if (end == i) {
            masked += text[i++];
            continue;
        }
        const std::string_view run = text.substr(i, end - i);
        masked += run.size() >= kCodeDigits ? MaskedCode(std::string(run)) : std::string(run);
        i = end;
    }
    return masked;
}

// Both kinds of quote are replaced too, so the result also fits inside a quoted attribute. Working
// byte by byte suits UTF-8, where no byte of a longer character equals one of these signs. Text
// must be escaped once only: a second pass would turn "&lt;" into "&amp;lt;".
std::string HtmlEscaped(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// One bus is a list of one, so both forms produce the same page layout.
std::string SiteReportHtml(const SiteReport& report) {
    return SiteReportHtml(std::vector<SiteReport>{report});
}

std::string SiteReportHtml(const std::vector<SiteReport>& buses) {
    Html html;
    // The list must hold at least one report, since front() on an empty vector is undefined. The
    // page title and main heading take the site name from this first one.
    const ReportHead& first = buses.front().head;
    html.Raw("<!DOCTYPE html>\n<html lang=\"pl\">\n<head>\n<meta charset=\"utf-8\">\n<title>");
    html.Text(first.site.empty() ? "Raport obiektu" : "Raport obiektu: " + first.site);
    html.Raw("</title>\n<style>\n").Raw(kStyle).Raw("\n</style>\n</head>\n<body>\n");
    Title(html, first);
    for (const SiteReport& report : buses) {
        HeadSection(html, report);
        SummarySection(html, report);
        CardMatrixSection(html, report);
        for (const ReportController& controller : report.controllers) {
            CardsSection(html, report, controller);
        }
    }
    html.Raw("</body>\n</html>\n");
    return html.Done();
}

// Reads one controller over the bus and, given a folder, compares what it read with the folder's
// file for that address. With an empty folder the comparison stays unset, which is what
// SummarySection tests for its Folder column.
ReportController ReportFromBus(std::uint8_t address, const std::string& folder, CheckedBus& bus) {
    ReportController controller;
    controller.address = address;
    controller.memory = ReadConfigMemory(address, {}, bus.Repeating());
    if (!controller.memory) {
        controller.gap = ReportGap::NoAnswer;
        // The fault is kept along with the gap, before a later read on the same bus can replace
        // it.
        controller.fault = bus.LastFault();
        return controller;
    }
    if (!folder.empty()) {
        controller.comparison = CompareMemoryWithPlan(
            PlanComparison(address, AddressFileName(folder, address)), *controller.memory);
    }
    return controller;
}

// Takes the memory image from the folder's file for the address instead of from the bus. No
// comparison is made, as there would be nothing else to compare the file with.
ReportController ReportFromFile(std::uint8_t address, const std::string& folder) {
    ReportController controller;
    controller.address = address;
    const std::string file = AddressFileName(folder, address);
    std::error_code error;
    // With an error_code the check returns false instead of throwing, so a folder that cannot be
    // reached, or a directory bearing the file's name, also counts as no file.
    if (!std::filesystem::is_regular_file(PathFromUtf8(file), error)) {
        controller.gap = ReportGap::NoFile;
        return controller;
    }
    FileImage image = ImageFromFile(file, address);
    if (!image.image) {
        controller.gap = ReportGap::FileRefused;
        // The refusal is stored as it came, codes included; GapText masks it when the page is
        // written.
        controller.fileError = std::move(image.error);
        return controller;
    }
    controller.memory = image.image;
    return controller;
}

// Gives the addresses in rising order. Only the presence of a file is checked, so ReportFromFile
// may still refuse one that is listed here.
std::vector<std::uint8_t> FolderControllerFiles(const std::string& folder) {
    std::vector<std::uint8_t> addresses;
    for (unsigned address = 1; address <= 32; ++address) {
        std::error_code error;
        const auto a = static_cast<std::uint8_t>(address);
        if (std::filesystem::is_regular_file(PathFromUtf8(AddressFileName(folder, a)), error)) {
            addresses.push_back(a);
        }
    }
    return addresses;
}

void AddLastChanges(std::vector<ReportController>& controllers, const HistoryStore& history,
                    const std::string& port) {
    // The history is listed once and searched again for each controller.
    const HistoryListing listing = history.List();
    for (ReportController& controller : controllers) {
        for (const KeptMemory& kept : listing.kept) { // newest first
            // Address alone is not enough, because another port can have a controller with the
            // same one. The search stops at the first match, which is the latest change only as
            // long as the list stays newest first. Without a match lastChange is left as it was.
            if (kept.port == port && kept.address == controller.address) {
                controller.lastChange = kept;
                break;
            }
        }
    }
}

// Uses the same pattern as LocalTimeOf, so times from the two read alike.
std::string LocalTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

std::string AddressRangesText(const std::vector<std::uint8_t>& addresses) {
    // OffsetRanges works on std::size_t values, so the byte-sized addresses are copied into a
    // wider list first.
    return OffsetRanges(std::vector<std::size_t>(addresses.begin(), addresses.end()));
}

std::string SiteNameOfFolder(const std::string& folder) {
    // Normalising works on the text of the path alone and keeps a trailing separator, which leaves
    // the file name empty. "/sites/Brama/" therefore needs the step to its parent, "/sites/Brama",
    // to give "Brama". A root folder has no name even then and gives an empty string.
    std::filesystem::path path = PathFromUtf8(folder).lexically_normal();
    if (!path.has_filename()) {
        path = path.parent_path();
    }
    // u8string gives char8_t characters, which a std::string does not accept directly, so the
    // bytes are copied one by one.
    const std::u8string name = path.filename().u8string();
    return std::string(name.begin(), name.end());
}
