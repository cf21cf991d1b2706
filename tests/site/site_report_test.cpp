// The site report's HTML from values: a row per controller with what its memory holds,
// codes masked unless asked for whole, names escaped, the gaps and the last change said.

#include "config_sources.h"
#include "configuration.h"
#include "file_access.h"
#include "site_report.h"

#include "report_cells.h"
#include "sim_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

using reporttest::SummaryCells;

// Ten-digit hexadecimal codes with different last four digits (3D4E, C3D4, DE01), so the tests can
// still tell the cards apart once masked. In ascending order kUserKey comes first, then kMaster,
// then kLockCard, which is the row order the card matrix test expects.
constexpr const char* kMaster = "0A1B2C3D4E";
constexpr const char* kUserKey = "04A1B2C3D4";
constexpr const char* kLockCard = "7E57C0DE01";

// The address goes into the build as well as the values, so images are comparable only for the
// same address. value() gives no empty image to go on with if the build fails.
ConfigImage ImageOf(const ConfigValues& values, std::uint8_t address) {
    return BuildImageFromValues(values, address).image.value();
}

// Times are entered in tenths of a second: "45" in Edit20 is reported as 4,5 and "7" in Edit23 as
// 0,7, while the untouched times keep the default 3,0. Four slots are filled but the report counts
// 3 cards, because kUserKey fills two of them.
ConfigValues SiteValues() {
    ConfigValues values = DefaultConfigValues();
    values.texts["Edit5"] = kMaster;
    values.texts["Edit1"] = kUserKey;
    values.texts["Edit2"] = kUserKey; // the same card in two slots is one card
    values.texts["Edit20"] = "45";
    values.texts["Edit23"] = "7";
    values.texts["Edit18"] = kLockCard;
    values.texts["Edit19"] = "1200";
    values.checks["CheckBox1"] = true;
    values.checks["CheckBox2"] = true;
    values.texts["Edit28"] = "70";
    return values;
}

// The address is set twice, in the row and in the image, and the two must agree. The controller's
// name is not part of the row: the report looks it up in its names by this address.
ReportController Row(std::uint8_t address, const ConfigValues& values) {
    ReportController row;
    row.address = address;
    row.memory = ImageOf(values, address);
    return row;
}

// Three kinds of row in one report: 1 has a name and filled values, 2 has defaults and no name, 3
// has no memory, only a gap and its fault. Tests change their own copy, so the positions 0 to 2 in
// controllers match addresses 1 to 3.
SiteReport Report(bool fullCodes = false) {
    SiteReport report;
    report.head.site = "Biurowiec";
    report.head.time = "2026-12-17 01:05";
    report.head.program = "trevik4-cli 5.0";
    report.head.port = "7";
    report.head.addresses = "1-3";
    report.head.fullCodes = fullCodes;
    report.controllers.push_back(Row(1, SiteValues()));
    report.controllers.push_back(Row(2, DefaultConfigValues()));
    ReportController silent;
    silent.address = 3;
    silent.gap = ReportGap::NoAnswer;
    silent.fault = ExchangeFault::NoReply;
    report.controllers.push_back(silent);
    report.names[1] = "Wejście główne";
    return report;
}

TEST(SiteReport, EachControllerHasARowWithItsValues) {
    const std::string html = SiteReportHtml(Report());
    // Address, name, present, TL TR BL BR S, lock, signalling, cards, last change.
    EXPECT_EQ(SummaryCells(html, 1),
              (std::vector<std::string>{"1", "Wejście główne", "tak", "4,5", "3,0", "3,0", "0,7",
                                        "3,0", "tak, 1200 h", "tak, 70", "3", "—"}));
    EXPECT_EQ(SummaryCells(html, 2),
              (std::vector<std::string>{"2", "", "tak", "3,0", "3,0", "3,0", "3,0", "3,0", "nie",
                                        "nie", "0", "—"}));
    // Without a memory there is nothing to put in the value columns, so one cell with the reason
    // replaces them and the row has 5 cells instead of 12.
    EXPECT_EQ(SummaryCells(html, 3),
              (std::vector<std::string>{"3", "", "nie", "nie odpowiada (brak odpowiedzi)", "—"}));
    // The Polish texts of the window: its captions for the slots and the door times.
    for (const char* text : {"Master1", "Obsługa10", "Klucz2 BR", "Blokada", "Czas otwarcia [s]",
                             "Sygnalizacja", "Raport obiektu: Biurowiec",
                             "Sterownik 1 – Wejście "
                             "główne"}) {
        EXPECT_NE(html.find(text), std::string::npos) << text;
    }
    // A bare number as port is printed with COM in front, so "7" becomes COM7; a server's port,
    // checked next, is printed as it was given.
    EXPECT_NE(html.find("<td>COM7</td>"), std::string::npos);
    SiteReport network = Report();
    network.head.port = "tcp://10.0.0.5:4001";
    EXPECT_NE(SiteReportHtml(network).find("<td>tcp://10.0.0.5:4001</td>"), std::string::npos);
    EXPECT_NE(html.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
}

TEST(SiteReport, CodesAreMaskedUnlessAskedForWhole) {
    const std::string masked = SiteReportHtml(Report());
    for (const char* code : {kMaster, kUserKey, kLockCard}) {
        // Both checks are needed: the whole code must be absent, and its masked form present, or a
        // report that dropped the card altogether would pass.
        EXPECT_EQ(masked.find(code), std::string::npos) << code;
        EXPECT_NE(masked.find(MaskedCode(code)), std::string::npos) << code;
    }
    // A literal masked code, so that the expectation does not rest on MaskedCode alone, which the
    // loop above uses to compute what it looks for.
    EXPECT_NE(masked.find("••••••C3D4"), std::string::npos);
    EXPECT_EQ(masked.find("PEŁNE KODY KART"), std::string::npos);

    const std::string whole = SiteReportHtml(Report(true));
    for (const char* code : {kMaster, kUserKey, kLockCard}) {
        EXPECT_NE(whole.find(code), std::string::npos) << code;
    }
    // Whole codes come with a warning in the report itself; the masked report above must not have
    // it. The style rule is checked too, since the class has no colour without it.
    EXPECT_NE(whole.find("<td class=\"warning\">PEŁNE KODY KART"), std::string::npos);
    EXPECT_NE(whole.find(".warning { color: #c00000"), std::string::npos);
}

TEST(SiteReport, MaskingLeavesTheLastFourDigitsOfEveryCodeRun) {
    // Ten digits become six dots and the last four, with letter case kept. The comma ends a run,
    // so two codes in a list are masked separately. Short runs such as ABC, the addresses 1-32 and
    // the digits in addr-07.tvk stay readable.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"0A1B2C3D4E", "••••••3D4E"},
        {"set KARTY_MASTER.Master1=0a1b2c3d4e --address 3", "set KARTY_MASTER.Master1=••••••3d4e "
                                                            "--address 3"},
        {"write --address 1-32 addr-07.tvk", "write --address 1-32 addr-07.tvk"},
        {"0A1B2C3D4E,7E57C0DE01", "••••••3D4E,••••••DE01"},
        {"ABC", "ABC"},
    };
    for (const auto& [text, masked] : cases) {
        EXPECT_EQ(MaskedCodesIn(text), masked) << text;
    }
}

TEST(SiteReport, NamesWithHtmlCharactersPrintAsThemselves) {
    SiteReport report = Report();
    report.names[1] = "<b>Kasa</b> & \"Biuro\"";
    report.head.site = "Hala <A&B>";
    const std::string html = SiteReportHtml(report);
    EXPECT_EQ(html.find("<b>Kasa"), std::string::npos);
    EXPECT_EQ(html.find("<A&B>"), std::string::npos);
    EXPECT_NE(html.find("&lt;b&gt;Kasa&lt;/b&gt; &amp; &quot;Biuro&quot;"), std::string::npos);
    EXPECT_NE(html.find("Hala &lt;A&amp;B&gt;"), std::string::npos);
    // The cell read back as text equals the original name, which shows the escaping is applied
    // once: escaped twice, it would read back with entities in it.
    EXPECT_EQ(SummaryCells(html, 1)[1], "<b>Kasa</b> & \"Biuro\"");
}

// The rows of a table of the given class, each as its cells' text.
std::vector<std::vector<std::string>> TableRows(const std::string& html, const std::string& cls) {
    // Finds the first table of the class, so with several controllers "cards" gives the first
    // one's slots. If there is no such table, substr throws on the npos position and the test
    // fails there.
    const std::size_t table = html.find("class=\"" + cls + "\"");
    const std::string body = html.substr(table, html.find("</table>", table) - table);
    std::vector<std::vector<std::string>> rows;
    // The lazy match ends at the nearest closing tag, so rows do not run together. A dot does not
    // match a line break, so a row must be on one line, and its tr tag must have no attributes.
    const std::regex row("<tr>(.*?)</tr>");
    const std::regex cell("<t[dh][^>]*>(.*?)</t[dh]>");
    // The iterators refer to the text and the regex without copying them, so body, row, line and
    // cell must be named objects that outlive their loops.
    for (auto r = std::sregex_iterator(body.begin(), body.end(), row); r != std::sregex_iterator();
         ++r) {
        const std::string line = (*r)[1].str();
        rows.emplace_back();
        for (auto c = std::sregex_iterator(line.begin(), line.end(), cell);
             c != std::sregex_iterator(); ++c) {
            rows.back().push_back(reporttest::WithoutTags((*c)[1].str()));
        }
    }
    return rows;
}

TEST(SiteReport, CardsByControllerWithTheirNames) {
    SiteReport report = Report();
    ConfigValues other = DefaultConfigValues();
    // The same code in different slots of two controllers must give one matrix row with an entry
    // under each of them.
    other.texts["Edit9"] = kMaster; // the master card of 1 is a service card of 4
    report.controllers.push_back(Row(4, other));
    // Card names are keyed by the whole code even when the report shows it masked.
    report.cardNames[kMaster] = "Jan <Kowalski> & syn";
    const std::string html = SiteReportHtml(report);
    const auto matrix = TableRows(html, "matrix");
    // Code, name, then controllers 1, 2 and 4 (3 did not answer); cards by code.
    ASSERT_EQ(matrix.size(), 4u);
    EXPECT_EQ(matrix[0], (std::vector<std::string>{"Kod", "Nazwa karty", "1", "2", "4"}));
    // One card in two slots of one controller is one row, with both slots listed in the same cell.
    EXPECT_EQ(matrix[1],
              (std::vector<std::string>{"••••••C3D4", "", "Klucz1 BL, Klucz2 BR", "", ""}));
    EXPECT_EQ(matrix[2], (std::vector<std::string>{"••••••3D4E", "Jan <Kowalski> & syn", "Master1",
                                                   "", "Obsługa3"}));
    EXPECT_EQ(matrix[3], (std::vector<std::string>{"••••••DE01", "", "Blokada", "", ""}));
    EXPECT_NE(html.find("Jan &lt;Kowalski&gt; &amp; syn"), std::string::npos);
    // The first controller's: a title row and its 17 slots in two halves side by side.
    const auto slots = TableRows(html, "cards");
    // 17 slots in two halves take 9 rows, 9 on the left and 8 on the right, and the title row
    // makes 10.
    ASSERT_EQ(slots.size(), 10u);
    EXPECT_EQ(slots[0], (std::vector<std::string>{"Karta", "Kod", "Nazwa karty", "Karta", "Kod",
                                                  "Nazwa karty"}));
    EXPECT_EQ(slots[1], (std::vector<std::string>{"Master1", "••••••3D4E", "Jan <Kowalski> & syn",
                                                  "Obsługa8", "pusta", ""}));
    EXPECT_EQ(slots[2][0], "Master2");
    EXPECT_EQ(slots[8][3], "Blokada");
    // The odd slot out: the left half is filled, and a single blank cell stands for the right
    // half.
    EXPECT_EQ(slots[9], (std::vector<std::string>{"Obsługa7", "pusta", "", ""}));
}

TEST(SiteReport, FolderComparisonAndLastChangeAreSaid) {
    SiteReport report = Report();
    CompareResult same;
    same.match = FileMatch::Same;
    CompareResult differs;
    differs.match = FileMatch::Differs;
    // The first difference is reported by its caption, Output1 as "Czas otwarcia TL". The second
    // has two empty values and must still be listed.
    differs.differences = {{"CZASY", "Output1", "45", "30"}, {"KARTY_MASTER", "Master1", "", ""}};
    report.controllers[0].comparison = differs;
    report.controllers[1].comparison = same;
    KeptMemory kept;
    kept.time = "2026-12-16T15:26:13.123Z";
    // The kept command line holds a whole card code, so the last change is another place where a
    // code could get into a masked report.
    kept.command = std::string("trevik4-cli set --address 1 KARTY_MASTER.Master1=") + kMaster;
    kept.end = ChangeEnd::Verified;
    report.controllers[0].lastChange = kept;
    const std::string html = SiteReportHtml(report);
    const std::vector<std::string> first = SummaryCells(html, 1);
    // The comparison adds a column before the last change: 13 cells instead of 12, with the
    // comparison at index 11 and the last change at 12.
    ASSERT_EQ(first.size(), 13u);
    EXPECT_EQ(first[11], "różni się: Czas otwarcia TL, Master1");
    EXPECT_NE(first[12].find("zapisano i sprawdzono"), std::string::npos) << first[12];
    EXPECT_NE(first[12].find("Master1=••••••3D4E"), std::string::npos) << first[12];
    EXPECT_NE(first[12].find("2026-12-16 "), std::string::npos) << first[12];
    EXPECT_EQ(html.find(kMaster), std::string::npos);
    EXPECT_EQ(SummaryCells(html, 2)[11], "zgodny");
    EXPECT_EQ(SummaryCells(html, 3)[3], "nie odpowiada (brak odpowiedzi)");
}

TEST(SiteReport, FilesOfAFolderGiveTheRowsWithoutABus) {
    simtest::TemporaryHome home;
    const std::string folder = home.File("Biurowiec");
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(SaveConfigFile(AddressFileName(folder, 2), SiteValues()));
    ASSERT_TRUE(SaveConfigFile(AddressFileName(folder, 5), DefaultConfigValues()));
    ASSERT_TRUE(ReplaceFileContent(AddressFileName(folder, 7), "not a configuration"));
    const ReportController two = ReportFromFile(2, folder);
    // Must stop the test here, since the next check dereferences the memory.
    ASSERT_TRUE(two.memory);
    EXPECT_EQ(*two.memory, ImageOf(SiteValues(), 2));
    EXPECT_EQ(ReportFromFile(7, folder).gap, ReportGap::FileRefused);
    // A refused file's reason names its value: a code in it is masked too.
    ConfigValues lower = SiteValues();
    // The lower case code can be saved but is refused when the file is read back, and the refusal
    // quotes it.
    lower.texts["Edit5"] = "0a1b2c3d4e";
    ASSERT_TRUE(SaveConfigFile(AddressFileName(folder, 8), lower));
    SiteReport report;
    report.controllers = {ReportFromFile(8, folder)};
    ASSERT_EQ(report.controllers[0].gap, ReportGap::FileRefused);
    // Makes sure the code really is in the error text; otherwise its absence from the HTML below
    // would prove nothing.
    ASSERT_NE(report.controllers[0].fileError.find("0a1b2c3d4e"), std::string::npos);
    const std::string html = SiteReportHtml(report);
    EXPECT_EQ(html.find("0a1b2c3d4e"), std::string::npos);
    EXPECT_NE(html.find("plik odrzucony: "), std::string::npos);
    EXPECT_EQ(ReportFromFile(9, folder).gap, ReportGap::NoFile);
    // Files are listed by being there, not by being readable: the refused 7 and 8 are included. A
    // folder that does not exist gives an empty list.
    EXPECT_EQ(FolderControllerFiles(folder), (std::vector<std::uint8_t>{2, 5, 7, 8}));
    EXPECT_TRUE(FolderControllerFiles(home.File("none")).empty());
    // Consecutive addresses join into a range and a lone one stands by itself: 1, 2, 3, 4 become
    // 1-4, then 7.
    EXPECT_EQ(AddressRangesText({1, 2, 3, 4, 7}), "1-4, 7");
}

} // namespace
