// The site window on a site of three buses: the fixture's COM1, "Brama" and "Hala B" (here
// a second simulator and one behind ser2net raw; under Wine, scripts/test-windows names
// the two in TREVIK4_SITE_BRAMA_PORT and TREVIK4_SITE_HALA_PORT). Address 1 is on every
// bus with a memory of its own: each action works every bus side by side, and a
// controller is never given another bus's file.

#include "site_window_fixture.h"

#include "cards.h"
#include "cards_dialog.h"
#include "code_text.h"
#include "config_file.h"
#include "site_folder.h"

#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#ifndef _WIN32
#include "ser2net_server.h"
using simtest::Ser2netServer;
using simtest::ServerMode;
#endif

namespace {

// Works the window over three buses where address 1 has a different door time on each, so a value
// taken from the wrong bus shows as a wrong number. SetUp brings up the further buses, writes
// kMemories into the controllers over each port, closes it, then writes site.ini and opens the
// window. The tests press the window's buttons and compare the table, the recorded dialogs, the
// files in the folder and, after a write, the controllers themselves. One bus number runs through
// it all: 0 is OBIEKT, 1 Brama, 2 Hala B.
constexpr const char* kSharedCard = "5A5A5A5A01"; // held by address 1 of OBIEKT and Brama

// The bus number indexes the ports and File's folder names and is the first part of a SitePlace.
// The door time is in tenths of a second, as the preview's label says: 41 is 4,1 s.
struct BusMemory {
    std::size_t bus;
    std::uint8_t address;
    std::uint8_t doorTime; // Edit20
    const char* master;    // Master1
};

// The tests pick entries by index, so the order matters: [1] is Brama/1 and [3] is Hala B/1. No
// two door times are equal, and the shared card is in just two entries, which the revoke test
// counts on.
constexpr std::array<BusMemory, 4> kMemories{{
    {0, 1, 31, kSharedCard},
    {1, 1, 41, kSharedCard},
    {1, 2, 42, "4242424202"},
    {2, 1, 51, "5151515101"},
}};

#ifdef _WIN32
// A variable that is set but empty counts as missing, so SetUp's check for empty ports catches
// both.
std::string EnvOr(const char* name, const std::string& otherwise) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : otherwise;
}
#endif

// A file that cannot be loaded gives a text that equals no expected value, so the comparison fails
// and shows why. A control missing from a loaded file throws from at() and fails the test too.
std::string FileEntry(const std::string& file, const std::string& control) {
    const std::optional<ConfigValues> values = LoadConfigFile(file);
    return values ? values->texts.at(control) : "(no file)";
}

bool Holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class SiteBusesTest : public SiteWindowTest {
protected:
    void SetUp() override {
        SiteWindowTest::SetUp();
#ifdef _WIN32
        ports = {"1", EnvOr("TREVIK4_SITE_BRAMA_PORT", ""), EnvOr("TREVIK4_SITE_HALA_PORT", "")};
        // A fatal failure in SetUp keeps the test body from running, so no test works on a site
        // with a port missing.
        ASSERT_FALSE(ports[1].empty() || ports[2].empty())
            << "scripts/test-windows names the site's further buses";
#else
        sim::SimulatorOptions brama;
        // The link is made under port 2's name, and "2" is what ports[1] then opens.
        brama.linkPath = home.PortLink("2");
        brama.addresses = {1, 2};
        bramaSim = std::make_unique<sim::PtySimulator>(std::move(brama));
        sim::SimulatorOptions hala;
        hala.linkPath = home.PortLink("3");
        hala.addresses = {1};
        halaSim = std::make_unique<sim::PtySimulator>(std::move(hala));
        // The server sits in front of the simulator's slave side, so the simulator has to exist
        // first. The window reaches this bus by the server's URL and not by a local port.
        halaServer =
            std::make_unique<Ser2netServer>(home.File(""), halaSim->SlavePath(), ServerMode::Raw);
        ports = {"1", "2", halaServer->Url()};
#endif
        // An ASSERT inside SetMemory returns only from SetMemory; the wrapper makes SetUp stop as
        // well.
        for (const BusMemory& m : kMemories) {
            ASSERT_NO_FATAL_FAILURE(SetMemory(m));
        }
        // The file has to be there before Open, so that the window starts with all three buses.
        WriteSiteIni("");
        Open("1-3");
    }

    // Gives a controller its door time and Master1 card, through the bus as a commissioned
    // controller would hold them.
    void SetMemory(const BusMemory& m) {
        // OpenBusPort gives back a value when it fails, so no value means that the port is open.
        ASSERT_FALSE(OpenBusPort(ports[m.bus]).has_value()) << ports[m.bus];
        {
            CheckedBus bus(3);
            // The whole memory is read, changed in three places and written back, so the other
            // settings stay as the controller had them.
            std::optional<ConfigImage> image = ReadConfigMemory(m.address, {}, bus.Repeating());
            ASSERT_TRUE(image.has_value()) << ports[m.bus] << " address " << int(m.address);
            (*image)[1] = m.address;
            (*image)[2] = m.doorTime;
            // Slot 0 is Master1; the code goes in at that slot's offset as the controller stores
            // it, not as text.
            CodeFromText(m.master, image->data() + CardSlots()[0].offset);
            ASSERT_TRUE(WriteConfigMemory(m.address, *image, {}, bus.Repeating()));
        }
        ClosePort();
    }

    // Asks the controller directly, past the window and its files. A port that does not open or a
    // read that fails gives 0, which no test expects, so it shows as a mismatch. Only the bus and
    // address of the entry are used, not its door time.
    std::uint8_t DoorTimeOnBus(const BusMemory& m) {
        std::optional<ConfigImage> image;
        if (!OpenBusPort(ports[m.bus])) {
            CheckedBus bus(3);
            image = ReadConfigMemory(m.address, {}, bus.Repeating());
        }
        ClosePort();
        return image ? (*image)[2] : 0;
    }

    // Replaces the whole file. A bus section passed in the extra text comes after Hala B and so
    // becomes bus 3. Binary mode keeps the line ends as written here on Windows too, and the
    // stream is closed on return, before a test opens the window.
    void WriteSiteIni(const std::string& more) {
        std::ofstream ini(SiteSettingsPath(Folder()), std::ios::binary);
        ini << "[OBIEKT]\r\nPort=1\r\nAdresy=1-3\r\n[MAGISTRALA Brama]\r\nPort=" << ports[1]
            << "\r\nAdresy=1-2\r\n[MAGISTRALA Hala B]\r\nPort=" << ports[2] << "\r\nAdresy=1\r\n"
            << more;
    }

    // Files of bus 0 lie in the site folder itself, those of the others in a folder with the bus's
    // name: (1, 1) gives "/Brama/addr-01.tvk" under the site folder. The bus has to be 0 to 2.
    std::string File(std::size_t bus, std::uint8_t address) const {
        const char* names[] = {"", "/Brama", "/Hala B"};
        char name[16];
        std::snprintf(name, sizeof name, "/addr-%02d.tvk", address);
        return Folder() + names[bus] + name;
    }

    // Read from the top row down, so a comparison checks the order of the rows as well as their
    // labels.
    std::vector<std::string> Places() const {
        std::vector<std::string> places;
        for (int row = 0; row < window->Table()->rowCount(); ++row) {
            places.push_back(window->Table()->item(row, kColumnAddress)->text().toStdString());
        }
        return places;
    }

    // Hides the fixture's Cell that takes a bare address, which would not say which bus is meant
    // here.
    std::string Cell(SitePlace place, SiteColumn column) const {
        return window->Cell(place, column).toStdString();
    }

    // Found by its accessible name. Without such a label the text is empty, and the checks on its
    // start or end fail.
    QString Status() const {
        for (QLabel* label : window->findChildren<QLabel*>()) {
            if (label->accessibleName() == QStringLiteral("Stan")) {
                return label->text();
            }
        }
        return {};
    }

    std::vector<std::string> ports;
#ifndef _WIN32
    // Members are destroyed in reverse order, so the server goes before the simulator it serves.
    std::unique_ptr<sim::PtySimulator> bramaSim;
    std::unique_ptr<sim::PtySimulator> halaSim;
    std::unique_ptr<Ser2netServer> halaServer;
#endif
};

} // namespace

TEST_F(SiteBusesTest, EveryBusIsScannedBackedUpAndWrittenFromItsOwnFiles) {
    Run(QStringLiteral("Skanuj"));
    EXPECT_EQ(Places(),
              (std::vector<std::string>{"1", "2", "3", "Brama/1", "Brama/2", "Hala B/1"}));
    EXPECT_EQ(window->findChild<QProgressBar*>()->maximum(), 6); // the whole site's controllers
    Run(QStringLiteral("Odczytaj do folderu"));
    // The same address in a wrong folder would show here: Brama/1 has to read 41, not OBIEKT's 31
    // or Hala B's 51.
    for (const BusMemory& m : kMemories) {
        EXPECT_EQ(FileEntry(File(m.bus, m.address), "Edit20"), std::to_string(m.doorTime))
            << File(m.bus, m.address);
    }
    // Only Brama/1's file changes: it alone is written, with its own file.
    std::optional<ConfigValues> values = LoadConfigFile(File(1, 1));
    // Changed on disk between the two actions, from 41 to 44, so the write has exactly one
    // difference to find.
    ASSERT_TRUE(values.has_value());
    values->texts["Edit20"] = "44";
    ASSERT_TRUE(SaveConfigFile(File(1, 1), *values));
    // The answer is set beforehand because the preview asks while the action runs.
    dialogs.confirmAnswers = {true};
    Run(QStringLiteral("Zapisz z folderu"));
    ASSERT_EQ(dialogs.confirmTexts.size(), 1);
    const std::string shown = dialogs.confirmTexts.front().toStdString();
    EXPECT_TRUE(Holds(shown, "Do zapisu: 1 z 6")) << shown;
    EXPECT_TRUE(Holds(shown, "Adres Brama/1: zmieni się 1")) << shown;
    EXPECT_TRUE(Holds(shown, "Czas otwarcia TL [0,1s]: 41 → 44")) << shown;
    EXPECT_TRUE(Holds(shown, "Adres 1: bez zmian")) << shown;
    EXPECT_TRUE(Holds(shown, "Adres Hala B/1: bez zmian")) << shown;
    EXPECT_EQ(Cell({1, 1}, kColumnResult), "zapisano i sprawdzono");
    // Address 1 of the other two buses still has its own time, so Brama's file reached Brama
    // alone.
    EXPECT_EQ(DoorTimeOnBus(kMemories[0]), 31);
    EXPECT_EQ(DoorTimeOnBus(kMemories[1]), 44);
    EXPECT_EQ(DoorTimeOnBus(kMemories[3]), 51);
}

TEST_F(SiteBusesTest, ABusThatCannotBeOpenedFailsItsOwnRowsAndTheOthersFinish) {
    // The fourth section makes Zapas bus 3. Its port is one on this machine where the test counts
    // on nothing listening.
    WriteSiteIni("[MAGISTRALA Zapas]\r\nPort=tcp://127.0.0.1:1\r\nAdresy=1\r\n"
                 "[NAZWY]\r\nZapas/1=Rezerwa\r\n");
    // Opened again, since SetUp's window started from the file without Zapas.
    Open("1-3");
    ASSERT_EQ(window->RowOf(SitePlace{3, 1}), 0 + window->Table()->rowCount() - 1);
    Run(QStringLiteral("Skanuj"));
    EXPECT_TRUE(dialogs.informed.isEmpty()) << dialogs.informed.join("\n").toStdString();
    // Only the start is compared, as the reason after the colon comes from the system.
    EXPECT_TRUE(Cell({3, 1}, kColumnResult)
                    .starts_with("BŁĄD: nie można otworzyć portu tcp://127.0.0.1:1: "))
        << Cell({3, 1}, kColumnResult);
    EXPECT_EQ(window->Table()->item(window->RowOf(SitePlace{3, 1}), kColumnResult)->foreground(),
              QColor(0xb0, 0, 0));
    for (const SitePlace place : {SitePlace{0, 1}, SitePlace{1, 2}, SitePlace{2, 1}}) {
        EXPECT_EQ(Cell(place, kColumnResult), "obecny") << place.bus;
    }
    EXPECT_TRUE(Status().endsWith(QStringLiteral("; nie otwarto portu magistrali Zapas")))
        << Status().toStdString();
}

TEST_F(SiteBusesTest, TheCardsDialogHasAColumnPerControllerOfEveryBusAndRevokesOnEach) {
    Run(QStringLiteral("Skanuj"));
    Run(QStringLiteral("Karty…"));
    CardsDialog* dialog = window->Cards();
    ASSERT_NE(dialog, nullptr);
    QStringList titles;
    // The first two columns are the code and the name, so controllers start at column 2: Brama/1
    // is column 5 and Hala B/1 column 7.
    for (int column = 2; column < dialog->Table()->columnCount(); ++column) {
        titles << dialog->Table()->horizontalHeaderItem(column)->text();
    }
    EXPECT_EQ(titles, (QStringList{"Adres 1", "Adres 2", "Adres 3", "Adres Brama/1",
                                   "Adres Brama/2", "Adres Hala B/1"}));
    const int row = dialog->RowOf(kSharedCard);
    ASSERT_GE(row, 0);
    EXPECT_EQ(dialog->Table()->item(row, 2)->text(), QStringLiteral("Master1"));
    EXPECT_EQ(dialog->Table()->item(row, 5)->text(), QStringLiteral("Master1"));
    EXPECT_EQ(dialog->Table()->item(row, 7)->text(), QString());

    dialog->Table()->selectRow(row);
    dialogs.confirmAnswers = {true};
    QSignalSpy ended(window.get(), &SiteWindow::ActionEnded);
    QTest::mouseClick(Button(QStringLiteral("Unieważnij kartę"), dialog), Qt::LeftButton);
    ASSERT_TRUE(ended.wait(120000));
    ASSERT_EQ(dialogs.confirmTexts.size(), 1);
    const std::string shown = dialogs.confirmTexts.front().toStdString();
    // The count covers only the two controllers that hold the card; Hala B/1 is not among them.
    EXPECT_TRUE(Holds(shown, "Do zapisu: 2 z 2")) << shown;
    EXPECT_TRUE(Holds(shown, "Adres 1: zmieni się")) << shown;
    EXPECT_TRUE(Holds(shown, "Adres Brama/1: zmieni się")) << shown;
    EXPECT_LT(dialog->RowOf(kSharedCard), 0); // read again: no controller holds it now
    // Another card is still listed, so the missing row is not just an empty table.
    EXPECT_GE(dialog->RowOf("5151515101"), 0);
}

TEST_F(SiteBusesTest, TheReportHasASectionPerBus) {
    Run(QStringLiteral("Skanuj"));
    const QString path = QString::fromStdString(Folder() + "/raport.html");
    dialogs.reportAnswer = ReportTarget{path, ReportFormat::Html};
    Run(QStringLiteral("Raport…"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << Status().toStdString();
    const std::string html = file.readAll().toStdString();
    const std::size_t first = html.find("OBIEKT");
    const std::size_t brama = html.find("Brama");
    const std::size_t hala = html.find("Hala B");
    ASSERT_NE(first, std::string::npos) << html;
    EXPECT_LT(first, brama);
    EXPECT_LT(brama, hala);
    // npos is the largest value, so the order checks above would pass even with Hala B missing.
    EXPECT_NE(hala, std::string::npos);
}

// "Magistrale…" offers every bus, the first with the fields' port and addresses, and
// what it gives back is written to site.ini: the rows follow, the names stay.
TEST_F(SiteBusesTest, TheBusesDialogsListIsSavedAndTheRowsFollowIt) {
    Run(QStringLiteral("Skanuj"));
    window->Table()->item(window->RowOf(SitePlace{1, 2}), kColumnName)->setText("Szlaban");
    std::vector<SiteBus> buses = window->Buses();
    ASSERT_EQ(buses.size(), 3u);
    // Taking out the last bus leaves Brama at index 1, so SitePlace{1, 2} means the same
    // controller before and after.
    buses.erase(buses.begin() + 2); // Hala B goes
    buses[1].name = "Brama Główna"; // Brama renamed keeps its names
    dialogs.busesAnswer = buses;
    QTest::mouseClick(Button(QStringLiteral("Magistrale…")), Qt::LeftButton);
    ASSERT_EQ(dialogs.busesOffered.size(), 1u);
    EXPECT_EQ(dialogs.busesOffered.front()[0].port, std::optional<std::string>("1"));
    EXPECT_EQ(dialogs.busesOffered.front()[0].addresses, std::optional<std::string>("1-3"));
    // Loaded afresh from the folder, to check what was saved and not what the window remembers.
    const SiteLoad site = LoadSite(Folder());
    ASSERT_TRUE(site.error.empty()) << site.error;
    ASSERT_EQ(site.site.buses.size(), 2u);
    EXPECT_EQ(site.site.buses[1].name, "Brama Główna");
    EXPECT_EQ(site.site.buses[1].names.at(2), "Szlaban");
    EXPECT_EQ(Cell({1, 2}, kColumnName), "Szlaban");
    EXPECT_EQ(window->RowOf(SitePlace{2, 1}), -1);
    EXPECT_EQ(window->Table()->item(window->RowOf(SitePlace{1, 2}), kColumnAddress)->text(),
              QStringLiteral("Brama Główna/2"));
}

// "Przerwij" stops every bus after the controller each is on; their other rows say so.
TEST_F(SiteBusesTest, StopEndsEveryBusAfterItsCurrentController) {
    Run(QStringLiteral("Skanuj"));
    bool asked = false;
    // The buses run side by side and several may announce a controller, so the flag lets only the
    // first one press the button. With the window as context the click runs in the window's
    // thread.
    QObject::connect(window.get(), &SiteWindow::ControllerStarted, window.get(), [&] {
        if (!asked) {
            asked = true;
            QTest::mouseClick(Button(QStringLiteral("Przerwij")), Qt::LeftButton);
        }
    });
    Run(QStringLiteral("Odczytaj do folderu"));
    EXPECT_TRUE(Status().startsWith(QStringLiteral("Przerwano po "))) << Status().toStdString();
    // Which controllers each bus had reached depends on the buses' pace: every row is
    // either read into its file or left alone, and some were left.
    int left = 0;
    for (const SitePlace place : {SitePlace{0, 1}, SitePlace{0, 2}, SitePlace{0, 3},
                                  SitePlace{1, 1}, SitePlace{1, 2}, SitePlace{2, 1}}) {
        const std::string result = Cell(place, kColumnResult);
        const bool read = std::filesystem::exists(File(place.bus, place.address));
        // The row's text and the file on disk have to agree: a row reported as stopped must have
        // left no file behind.
        if (result == "przerwano, nic nie wysłano") {
            ++left;
            EXPECT_FALSE(read) << place.bus << "/" << int(place.address);
        } else {
            EXPECT_TRUE(result.starts_with("odczytano do ") && read)
                << place.bus << "/" << int(place.address) << ": " << result;
        }
    }
    EXPECT_GT(left, 0);
}
