// trevik4-cli report against the simulator's bus and against a site folder's files: a
// row per controller with what it holds, codes masked, names escaped, bad output refused,
// and nothing ever written to a controller.

#include "cli_bus_fixture.h"
#include "file_access.h"
#include "operations.h"
#include "report_cells.h"
#include "site_folder.h"
#include "site_report.h"

#include <filesystem>

namespace {

using namespace clitest;
using nlohmann::json;
using reporttest::SummaryCells;

constexpr const char* kHtmlName = "<b>Kasa</b> & \"Biuro\"";

// Four controllers, each with values of its own: address N has door TL N+40 tenths and
// master card 0A1B2C3DN0; 3 has the lock off and signalling on.
ConfigValues ValuesOf(std::uint8_t address) {
    ConfigValues values = SiteValues();
    values.texts["Edit20"] = std::to_string(40 + address);
    values.texts["Edit5"] = "0A1B2C3D" + std::to_string(address) + "0";
    if (address == 3) {
        values.checks["CheckBox1"] = false;
        values.texts["Edit28"] = "12";
    }
    return values;
}

class CliReportTest : public CliBusTest {
protected:
    void StartSite(const std::vector<std::uint8_t>& addresses) {
        StartBus(addresses);
        for (const std::uint8_t address : addresses) {
            SetMemory(address, Expected(ValuesOf(address), address));
        }
        folder = home.File("Biurowiec");
        std::filesystem::create_directories(folder);
    }
    // The folder's copy of each controller, and names (one with HTML characters).
    void BackUpWithNames() {
        ASSERT_EQ(Cli({"read", "--address", "1-4", "--output", folder}).exitCode, 0);
        SiteSettings settings;
        settings.names[1] = "Wejście główne";
        settings.names[2] = kHtmlName;
        ASSERT_TRUE(SaveSiteSettings(folder, settings));
        ASSERT_TRUE(SaveCardName(folder, "04A1B2C3D4", "Portier <nocny>"));
    }
    std::string Html() { return FileText(home.File("site.html")); }
    // Without --port: a report of the folder's files.
    CliRun CliWithoutPort(const std::vector<std::string>& arguments) {
        return RunCli(arguments, home.File(""));
    }

    std::string folder;
};

TEST_F(CliReportTest, ABusOfFourControllersGivesARowEachWithItsValues) {
    StartSite({1, 2, 3, 4});
    BackUpWithNames();
    // A change after the backup: the folder differs and the history has its last change.
    ASSERT_EQ(Cli({"set", "--address", "2", "CZASY.Output2=60"}).exitCode, 0);
    const std::size_t writes = RequestsWithCommand(CMD_WRITE_MEMORY).size();

    const CliRun run = Cli({"report", "--folder", folder, "--output", home.File("site.html")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("report of 4 controllers written to"), std::string::npos) << run.out;
    const std::string html = Html();
    // Address, name, present, TL TR BL BR S [s], lock, signalling, cards, folder, change.
    const std::vector<std::vector<std::string>> expected{
        {"1", "Wejście główne", "tak", "4,1", "3,0", "3,0", "3,0", "3,0", "tak, 1200 h", "tak, 70",
         "3", "zgodny", "—"},
        {"2", kHtmlName, "tak", "4,2", "6,0", "3,0", "3,0", "3,0", "tak, 1200 h", "tak, 70", "3",
         "różni się: Czas otwarcia TR"},
        {"3", "", "tak", "4,3", "3,0", "3,0", "3,0", "3,0", "nie", "tak, 12", "2", "zgodny", "—"},
        {"4", "", "tak", "4,4", "3,0", "3,0", "3,0", "3,0", "tak, 1200 h", "tak, 70", "3", "zgodny",
         "—"},
    };
    for (const std::vector<std::string>& row : expected) {
        std::vector<std::string> cells = SummaryCells(html, std::stoi(row[0]));
        ASSERT_EQ(cells.size(), 13u) << row[0];
        if (row.size() == 12) { // the last change: its time varies
            EXPECT_NE(cells[12].find("zapisano i sprawdzono"), std::string::npos) << cells[12];
            EXPECT_NE(cells[12].find("set --address 2 CZASY.Output2=60"), std::string::npos);
            cells.pop_back();
        }
        EXPECT_EQ(cells, row);
    }
    // Codes masked: none whole anywhere, each by its last four digits.
    for (std::uint8_t address = 1; address <= 4; ++address) {
        const std::string master = ValuesOf(address).texts.at("Edit5");
        EXPECT_EQ(html.find(master), std::string::npos) << master;
        EXPECT_NE(html.find(MaskedCode(master)), std::string::npos) << master;
    }
    EXPECT_EQ(html.find("04A1B2C3D4"), std::string::npos);
    EXPECT_NE(html.find("&lt;b&gt;Kasa&lt;/b&gt; &amp; &quot;Biuro&quot;"), std::string::npos);
    EXPECT_EQ(html.find(kHtmlName), std::string::npos);
    // The cards matrix: the user key of every controller, by its name from site.ini.
    EXPECT_NE(html.find("<tr><td class=\"code\">••••••C3D4</td><td>Portier &lt;nocny&gt;</td>"
                        "<td>Klucz1 BL</td><td>Klucz1 BL</td><td>Klucz1 BL</td><td>Klucz1 BL</td>"
                        "</tr>"),
              std::string::npos);
    // A report reads; it never writes.
    EXPECT_EQ(RequestsWithCommand(CMD_WRITE_MEMORY).size(), writes);

    const CliRun full =
        Cli({"report", "--address", "3", "--full-codes", "--output", home.File("site.html")});
    ASSERT_EQ(full.exitCode, 0) << full.err;
    EXPECT_NE(Html().find("0A1B2C3D30"), std::string::npos);
    EXPECT_NE(Html().find("PEŁNE KODY KART"), std::string::npos);
}

TEST_F(CliReportTest, AControllerThatDoesNotAnswerIsARowThatSaysSo) {
    StartSite({1, 2});
    const CliRun run =
        Cli({"--json", "report", "--address", "1-3", "--output", home.File("site.html")});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const json result = json::parse(run.out);
    EXPECT_EQ(result["source"], "bus");
    ASSERT_EQ(result["controllers"].size(), 3u);
    EXPECT_EQ(result["controllers"][2]["ok"], false);
    EXPECT_EQ(SummaryCells(Html(), 3),
              (std::vector<std::string>{"3", "", "nie", "nie odpowiada (brak odpowiedzi)", "—"}));
    // Without a list, only those that answer (and those the folder knows) have rows.
    ASSERT_EQ(Cli({"report", "--output", home.File("site.html")}).exitCode, 0);
    EXPECT_FALSE(SummaryCells(Html(), 2).empty());
    EXPECT_TRUE(SummaryCells(Html(), 3).empty());
}

TEST_F(CliReportTest, AFolderWithoutABusGivesTheFilesValues) {
    StartSite({1, 2, 3, 4});
    BackUpWithNames();
    simulator.reset(); // no bus from here on
    const CliRun run =
        CliWithoutPort({"report", "--folder", folder, "--output", home.File("site.html")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string html = Html();
    EXPECT_NE(html.find("pliki folderu obiektu"), std::string::npos);
    EXPECT_NE(html.find("Raport obiektu: Biurowiec"), std::string::npos);
    // No "Obecny" column and no comparison: address, name, five times, lock, signalling,
    // cards, last change.
    EXPECT_EQ(SummaryCells(html, 3), (std::vector<std::string>{"3", "", "4,3", "3,0", "3,0", "3,0",
                                                               "3,0", "nie", "tak, 12", "2", "—"}));
    EXPECT_EQ(html.find("0A1B2C3D30"), std::string::npos);
}

TEST_F(CliReportTest, BadOutputOrAnEmptyFolderIsRefusedAndChangesNothing) {
    StartSite({1});
    const std::string empty = home.File("empty");
    std::filesystem::create_directories(empty);
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"report", "--output", home.File("no/such/folder/site.html")}, "no such folder"},
        {{"report", "--output", empty}, "is a folder"},
        {{"report", "--folder", empty, "--output", home.File("site.html")}, "no controller files"},
        {{"report", "--folder", home.File("missing"), "--output", home.File("site.html")},
         "not a folder"},
    };
    for (const auto& [arguments, message] : cases) {
        const CliRun run = CliWithoutPort(arguments);
        EXPECT_EQ(run.exitCode, 2) << arguments.back();
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    }
    // The same with the bus: refused before any controller is read.
    EXPECT_EQ(Cli({"report", "--output", home.File("no/such/folder/site.html")}).exitCode, 2);
    EXPECT_FALSE(PathExists(home.File("site.html")));
    EXPECT_TRUE(std::filesystem::is_empty(empty));
    EXPECT_TRUE(simulator->Requests().empty()); // refused before the bus was asked
}

} // namespace
