// The site window against a simulated bus: what each action shows, writes and sends.

#include "site_window_fixture.h"

#include "config_file.h"
#include "file_access.h"
#include "serial_port.h"
#include "site_folder.h"
#include "site_texts.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#ifndef _WIN32
#include "ser2net_server.h"
#include "test_certificates.h"
#include <atomic>
#include <thread>
#endif

namespace {

std::string AddressFile(const std::string& folder, int address) {
    char name[16];
    std::snprintf(name, sizeof name, "/addr-%02d.tvk", address);
    return folder + name;
}

// Sets one entry of a controller's file in the site folder.
void SetFileEntry(const std::string& folder, int address, const std::string& control,
                  const std::string& text) {
    std::optional<ConfigValues> values = LoadConfigFile(AddressFile(folder, address));
    ASSERT_TRUE(values.has_value());
    values->texts[control] = text;
    ASSERT_TRUE(SaveConfigFile(AddressFile(folder, address), *values));
}

std::string Entry(const std::string& folder, int address, const std::string& control) {
    const std::optional<ConfigValues> values = LoadConfigFile(AddressFile(folder, address));
    return values ? values->texts.at(control) : "(no file)";
}

// Gives a door time of the file another value than it holds (under Wine the bus is one
// for every test, so what a controller holds depends on the tests before); the new value.
std::string ChangeDoorTime(const std::string& folder, int address) {
    const std::string next = Entry(folder, address, "Edit20") == "77" ? "78" : "77";
    SetFileEntry(folder, address, "Edit20", next);
    return next;
}

bool Holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace

TEST_F(SiteWindowTest, ScanListsExactlyThePresentControllersWhileTheWindowAnswers) {
    Open("1-5");
    int ticksWhileBusy = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ticksWhileBusy += window->Busy() ? 1 : 0; });
    ticker.start(20);
    Run(QStringLiteral("Skanuj"));
    ticker.stop();

    EXPECT_EQ(Rows(), (std::vector<int>{1, 2, 3}));
    for (const std::uint8_t address : {1, 2, 3}) {
        EXPECT_EQ(Cell(address, kColumnPresent), "tak") << int(address);
        EXPECT_EQ(Cell(address, kColumnFolder), "brak pliku") << int(address);
    }
    EXPECT_EQ(Cell(1, kColumnStatus), "10000001");
    EXPECT_EQ(Cell(1, kColumnCode), "5A17E0C0DE");
    // The scan waits out two empty addresses and a late one: the window's own thread
    // went on with its events meanwhile.
    EXPECT_GE(ticksWhileBusy, 5);
    // The port is held only while an action runs.
    EXPECT_EQ(PortHandle, InvalidPortHandle());
}

TEST_F(SiteWindowTest, BackupThenCompareMarksExactlyTheChangedController) {
    Run(QStringLiteral("Skanuj"));
    Run(QStringLiteral("Odczytaj do folderu"));
    for (const std::uint8_t address : {1, 2, 3}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(AddressFile(Folder(), address)));
        EXPECT_EQ(Cell(address, kColumnFolder), "zgodny") << Cell(address, kColumnResult);
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(SiteSettingsPath(Folder())));

    ChangeDoorTime(Folder(), 2);
    Run(QStringLiteral("Porównaj z folderem"));
    EXPECT_EQ(Cell(1, kColumnFolder), "zgodny");
    EXPECT_EQ(Cell(2, kColumnFolder), "różni się");
    EXPECT_EQ(Cell(3, kColumnFolder), "zgodny");
    // The entry by the main window's caption of door TL's time.
    EXPECT_TRUE(Holds(Cell(2, kColumnResult), "Czas otwarcia TL [0,1s]: "))
        << Cell(2, kColumnResult);
}

TEST_F(SiteWindowTest, WriteFromFolderWritesOnlyTheDifferingControllersOnceConfirmed) {
    Run(QStringLiteral("Skanuj"));
    Run(QStringLiteral("Odczytaj do folderu"));
    const std::string before = Entry(Folder(), 2, "Edit20");
    const std::string after = ChangeDoorTime(Folder(), 2);
    for (const bool confirmed : {false, true}) {
        SCOPED_TRACE(confirmed ? "Zapisz" : "Anuluj");
        dialogs.confirmAnswers = {confirmed};
        dialogs.confirmTexts.clear();
        Run(QStringLiteral("Zapisz z folderu"));
        ASSERT_EQ(dialogs.confirmTexts.size(), 1);
        const std::string shown = dialogs.confirmTexts.front().toStdString();
        EXPECT_TRUE(Holds(shown, "Adres 2: zmieni się 1")) << shown;
        EXPECT_TRUE(Holds(shown, "Czas otwarcia TL [0,1s]: " + before + " → " + after)) << shown;
        EXPECT_TRUE(Holds(shown, "Adres 1: bez zmian")) << shown;
        EXPECT_TRUE(Holds(shown, "Adres 3: bez zmian")) << shown;
        EXPECT_EQ(Cell(2, kColumnResult),
                  confirmed ? "zapisano i sprawdzono" : "anulowano, nic nie wysłano");
        Run(QStringLiteral("Porównaj z folderem"));
        EXPECT_EQ(Cell(2, kColumnFolder), confirmed ? "zgodny" : "różni się");
    }
    // The memory the write replaced is kept.
    int kept = 0;
    for (const auto& file :
         std::filesystem::directory_iterator(historyFolder.path().toStdString())) {
        kept += file.path().extension() == ".kept" ? 1 : 0;
    }
    EXPECT_EQ(kept, 1);
#ifndef _WIN32
    std::uint8_t written = 0;
    simulator->WithController(2, [&](sim::Controller& c) { written = c.memory[2]; });
    EXPECT_EQ(std::to_string(written), after);
#endif
}

TEST_F(SiteWindowTest, AFileThatIsNoConfigurationOrLacksEntriesRefusesItsController) {
    Run(QStringLiteral("Skanuj"));
    Run(QStringLiteral("Odczytaj do folderu"));
    ASSERT_TRUE(ReplaceFileContent(AddressFile(Folder(), 1), "not a configuration\r\n"));
    ASSERT_TRUE(ReplaceFileContent(AddressFile(Folder(), 2), "[CZASY]\r\nOutput1=40\r\n"));
#ifndef _WIN32
    simulator->ClearRequests();
#endif
    Run(QStringLiteral("Zapisz z folderu"));
    EXPECT_TRUE(dialogs.confirmTexts.isEmpty()); // nothing to write: controller 3 holds its file
    EXPECT_TRUE(Holds(Cell(1, kColumnResult), "nie jest plik")) << Cell(1, kColumnResult);
    EXPECT_TRUE(Holds(Cell(2, kColumnResult), "brakuje wpisów")) << Cell(2, kColumnResult);
    EXPECT_EQ(Cell(3, kColumnResult), "bez zmian");
#ifndef _WIN32
    for (const auto& request : simulator->Requests()) {
        EXPECT_EQ(request[0], 3) << "a request went to a refused controller";
    }
#endif
}

TEST_F(SiteWindowTest, ChangeEntriesChangesOnlyItsEntriesOnEachController) {
    Run(QStringLiteral("Skanuj"));
    Select({1, 2});
    Run(QStringLiteral("Odczytaj do folderu"));
    std::map<int, ConfigValues> before;
    for (const int address : {1, 2}) {
        before[address] = *LoadConfigFile(AddressFile(Folder(), address));
    }
    ConfigValues entries;
    entries.texts["Edit21"] = "45";
    dialogs.entriesAnswer = entries;
    dialogs.confirmAnswers = {true};
    Select({1, 2});
    Run(QStringLiteral("Zmień wpisy…"));
    EXPECT_EQ(Cell(1, kColumnResult), "zapisano i sprawdzono");
    EXPECT_EQ(Cell(2, kColumnResult), "zapisano i sprawdzono");
    Select({1, 2});
    Run(QStringLiteral("Odczytaj do folderu"));
    for (const int address : {1, 2}) {
        ConfigValues expected = before[address];
        expected.texts["Edit21"] = "45";
        EXPECT_EQ(*LoadConfigFile(AddressFile(Folder(), address)), expected) << address;
    }
#ifndef _WIN32
    // Each keeps its own cards and its address.
    for (const std::uint8_t address : {1, 2}) {
        simulator->WithController(address, [&](sim::Controller& c) {
            EXPECT_EQ(c.memory[1], address);
            EXPECT_EQ(c.memory[11], address);
            EXPECT_EQ(c.memory[3], 45);
        });
    }
#endif
}

// The real "Zmień wpisy…" dialog names each entry by the main window's caption, with the
// file's key as its tooltip; its refusal, the preview and the "Wynik" column say the same.
TEST_F(SiteWindowTest, TheEntriesDialogAndThePreviewUseTheMainWindowsCaptions) {
    struct Named {
        const char* caption;
        const char* key;
    };
    const Named kNamed[] = {
        {"Master1", "[KARTY_MASTER] Master1"},
        {"Obsługa3", "[KARTY_SERVICE] Service3"},
        {"Klucz1 BL", "[KARTY_USER] User1"},
        {"Czas blokady [h]", "[CZASY] Blokada"},
        {"Włącz blokade", "[CZY_BLOKADA] Blokowac"},
        {"Czas otwarcia TL [0,1s]", "[CZASY] Output1"},
        {"Czas otwarcia TR [0,1s]", "[CZASY] Output2"},
        {"Czas otwarcia BL [0,1s]", "[CZASY] Output3"},
        {"Czas otwarcia BR [0,1s]", "[CZASY] Output4"},
        {"Czas otwarcia S [0,1s]", "[CZASY] OutputS"},
        {"Sygnalizacja", "[CZY_SYGNALIZACJA] Sygnalizowac"},
        {"Sygnalizacja (wartość)", "[CZASY] Sygnalizacja"},
    };
    Run(QStringLiteral("Skanuj"));
    // Under Wine the bus is one for every test: the new values differ from what it holds.
    Select({1});
    Run(QStringLiteral("Odczytaj do folderu"));
    const std::string timeBefore = Entry(Folder(), 1, "Edit20");
    const std::string timeAfter = timeBefore == "45" ? "46" : "45";
    const auto chosenBox = [](QWidget* dialog, const QString& caption) -> QCheckBox* {
        for (QCheckBox* box : dialog->findChildren<QCheckBox*>()) {
            if (box->text() == caption) {
                return box;
            }
        }
        return nullptr;
    };
    const auto valueEdit = [](QWidget* dialog, const QString& caption) -> QLineEdit* {
        for (QLineEdit* edit : dialog->findChildren<QLineEdit*>()) {
            if (edit->accessibleName() == caption + QStringLiteral(" wartość")) {
                return edit;
            }
        }
        return nullptr;
    };
    QStringList refusals;
    dialogs.fillEntriesDialog = [&](QWidget* dialog) {
        ASSERT_NE(dialog, nullptr);
        const auto pressOnEnd = qScopeGuard([dialog] {
            if (dialog->isVisible()) {
                QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
            }
        });
        QStringList captions; // of the 26 entries, each once, none a file key
        for (QCheckBox* box : dialog->findChildren<QCheckBox*>()) {
            if (!box->toolTip().isEmpty()) {
                captions << box->text();
                EXPECT_FALSE(box->text().startsWith(QLatin1Char('['))) << box->text().toStdString();
                EXPECT_EQ(box->accessibleName(), box->text());
            }
        }
        EXPECT_EQ(captions.size(), 26);
        captions.removeDuplicates();
        EXPECT_EQ(captions.size(), 26);
        for (const Named& named : kNamed) {
            QCheckBox* box = chosenBox(dialog, QString::fromUtf8(named.caption));
            ASSERT_NE(box, nullptr) << named.caption;
            EXPECT_EQ(box->toolTip().toStdString(), named.key) << named.caption;
        }
        const QString timeTL = QStringLiteral("Czas otwarcia TL [0,1s]");
        chosenBox(dialog, timeTL)->setChecked(true);
        QLineEdit* edit = valueEdit(dialog, timeTL);
        ASSERT_NE(edit, nullptr);
        QPushButton* next = nullptr;
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            next = button->text() == QStringLiteral("Dalej") ? button : next;
        }
        ASSERT_NE(next, nullptr);
        edit->setText(QStringLiteral("abc"));
        QTest::mouseClick(next, Qt::LeftButton);
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            if (!label->text().isEmpty()) {
                refusals << label->text();
            }
        }
        edit->setText(QString::fromStdString(timeAfter));
        QTest::mouseClick(next, Qt::LeftButton);
    };
    dialogs.confirmAnswers = {true};
    Select({1});
    Run(QStringLiteral("Zmień wpisy…"));
    EXPECT_TRUE(
        refusals.contains(QStringLiteral("Niepoprawna wartość Czas otwarcia TL [0,1s]=abc")))
        << refusals.join(QLatin1Char('|')).toStdString();
    ASSERT_EQ(dialogs.confirmTexts.size(), 1);
    const std::string shown = dialogs.confirmTexts.front().toStdString();
    EXPECT_TRUE(Holds(shown, "Czas otwarcia TL [0,1s]: " + timeBefore + " → " + timeAfter))
        << shown;
    EXPECT_FALSE(Holds(shown, "Output1")) << shown;
    EXPECT_EQ(Cell(1, kColumnResult), "zapisano i sprawdzono");
    // The history keeps the file's key (the command line reads it).
    std::string command;
    for (const auto& file :
         std::filesystem::directory_iterator(historyFolder.path().toStdString())) {
        const std::optional<std::string> bytes = ReadWholeFile(file.path().string(), 1 << 20);
        command += bytes.value_or("");
    }
    EXPECT_TRUE(Holds(command, "CZASY.Output1=" + timeAfter)) << command;

    // Compare with the folder: the "Wynik" column by captions, a check box as on/off.
    Select({1});
    Run(QStringLiteral("Odczytaj do folderu"));
    std::optional<ConfigValues> values = LoadConfigFile(AddressFile(Folder(), 1));
    ASSERT_TRUE(values.has_value());
    const std::string otherBefore = values->texts["Edit21"];
    const std::string otherAfter = otherBefore == "46" ? "47" : "46";
    values->texts["Edit21"] = otherAfter;
    // The signalling switch, whose entries follow the door times: the column shows the first
    // three differences, and a lock switched on or off (the Wine leg's controller 1 holds a
    // lock card) would be three on its own, ahead of the door times.
    values->checks["CheckBox2"] = !values->checks["CheckBox2"];
    ASSERT_TRUE(SaveConfigFile(AddressFile(Folder(), 1), *values));
    Select({1});
    Run(QStringLiteral("Porównaj z folderem"));
    EXPECT_TRUE(Holds(Cell(1, kColumnResult),
                      "Czas otwarcia TR [0,1s]: " + otherBefore + " → " + otherAfter))
        << Cell(1, kColumnResult);
    const std::string signalling = Cell(1, kColumnResult);
    EXPECT_TRUE(Holds(signalling, "Sygnalizacja: wyłączone → włączone") ||
                Holds(signalling, "Sygnalizacja: włączone → wyłączone"))
        << signalling;
}

// "Przywróć…" lists each kept memory's command with the entries by their captions.
TEST(SiteTexts, AKeptCommandNamesItsEntriesByTheirCaptions) {
    const std::pair<const char*, const char*> kCases[] = {
        {"trevik4-site: Zmień wpisy CZASY.Output1=45 CZY_BLOKADA.Blokowac=1",
         "trevik4-site: Zmień wpisy Czas otwarcia TL [0,1s]=45 Włącz blokade=1"},
        {"trevik4-cli set --address 2 karty_service.service3=0102030405",
         "trevik4-cli set --address 2 Obsługa3=0102030405"},
        {"trevik4-site: Zapisz z folderu /home/a.b/obiekt",
         "trevik4-site: Zapisz z folderu /home/a.b/obiekt"},
        {"trevik4-cli set OTHER.Key=1 ", "trevik4-cli set OTHER.Key=1 "},
        {"", ""},
    };
    for (const auto& [recorded, shown] : kCases) {
        EXPECT_EQ(CommandWords(recorded), shown) << recorded;
    }
}

TEST_F(SiteWindowTest, EntriesThatAWriteWouldRefuseSendNothing) {
    Run(QStringLiteral("Skanuj"));
    ConfigValues entries;
    entries.texts["Edit20"] = "abc";
    dialogs.entriesAnswer = entries;
#ifndef _WIN32
    simulator->ClearRequests();
#endif
    Select({1, 2});
    Run(QStringLiteral("Zmień wpisy…"));
    EXPECT_TRUE(dialogs.confirmTexts.isEmpty());
    for (const std::uint8_t address : {1, 2}) {
        EXPECT_EQ(Cell(address, kColumnResult),
                  "odrzucono, nic nie wysłano: niepoprawna wartość Czas otwarcia TL [0,1s]=abc: "
                  "to nie jest liczba");
    }
#ifndef _WIN32
    EXPECT_TRUE(simulator->Requests().empty());
#endif
}

TEST_F(SiteWindowTest, StopEndsTheWriteAfterTheControllerBeingWritten) {
    Run(QStringLiteral("Skanuj"));
    Run(QStringLiteral("Odczytaj do folderu"));
    for (const int address : {1, 2, 3}) {
        ChangeDoorTime(Folder(), address);
    }
    dialogs.confirmAnswers = {true};
    // "Przerwij" is clicked once the write of the first controller has begun, as the window
    // says so (not queued behind the next controller's start on a busy machine).
    QMetaObject::Connection stopOnce;
    dialogs.onConfirmed = [&] {
        stopOnce = QObject::connect(
            window.get(), &SiteWindow::ControllerStarted, window.get(),
            [&](std::uint8_t) {
                QObject::disconnect(stopOnce);
                QTest::mouseClick(Button(QStringLiteral("Przerwij")), Qt::LeftButton);
            },
            Qt::DirectConnection);
    };
    Run(QStringLiteral("Zapisz z folderu"));
    EXPECT_EQ(Cell(1, kColumnResult), "zapisano i sprawdzono");
    EXPECT_EQ(Cell(2, kColumnResult), "przerwano, nic nie wysłano");
    EXPECT_EQ(Cell(3, kColumnResult), "przerwano, nic nie wysłano");
    Run(QStringLiteral("Porównaj z folderem"));
    EXPECT_EQ(Cell(1, kColumnFolder), "zgodny");
    EXPECT_EQ(Cell(2, kColumnFolder), "różni się");
    EXPECT_EQ(Cell(3, kColumnFolder), "różni się");
}

TEST_F(SiteWindowTest, ClosingDuringAWriteAsksAndWaitsForTheControllerBeingWritten) {
    Run(QStringLiteral("Skanuj"));
    Select({1});
    Run(QStringLiteral("Odczytaj do folderu"));
    ChangeDoorTime(Folder(), 1);
    dialogs.confirmAnswers = {true};
    // The window is closed once the write of the controller has begun: at once, as the
    // window says so, not queued behind a write that a busy machine may finish first.
    dialogs.onConfirmed = [&] {
        QObject::connect(
            window.get(), &SiteWindow::ControllerStarted, window.get(),
            [&](std::uint8_t) { window->close(); }, Qt::DirectConnection);
    };
    Select({1});
    QTest::mouseClick(Button(QStringLiteral("Zapisz z folderu")), Qt::LeftButton);
    for (int waited = 0; window->isVisible() && waited < 120000; waited += 50) {
        QTest::qWait(50);
    }
    EXPECT_FALSE(window->isVisible());
    EXPECT_GE(dialogs.closeQuestions, 1);
    EXPECT_EQ(Cell(1, kColumnResult), "zapisano i sprawdzono");
}

TEST_F(SiteWindowTest, RestoreWritesTheChosenKeptMemoryBack) {
    Run(QStringLiteral("Skanuj"));
    Select({2});
    Run(QStringLiteral("Odczytaj do folderu"));
    const std::string original = Entry(Folder(), 2, "Edit20");
    ChangeDoorTime(Folder(), 2);
    dialogs.confirmAnswers = {true, true};
    Select({2});
    Run(QStringLiteral("Zapisz z folderu"));
    ASSERT_EQ(Cell(2, kColumnResult), "zapisano i sprawdzono");
    Select({2});
    Run(QStringLiteral("Przywróć…"));
    ASSERT_EQ(dialogs.keptOffered.size(), 1u);
    EXPECT_EQ(dialogs.keptOffered[0].size(), 1u);
    EXPECT_EQ(Cell(2, kColumnResult), "zapisano i sprawdzono");
    Select({2});
    Run(QStringLiteral("Odczytaj do folderu"));
    EXPECT_EQ(Entry(Folder(), 2, "Edit20"), original);
}

TEST_F(SiteWindowTest, NamesAreKeptInTheFoldersSiteIni) {
    Run(QStringLiteral("Skanuj"));
    EXPECT_EQ(window->windowTitle(),
              QStringLiteral("Trevik4 Obiekt – ") + QDir(siteFolder.path()).dirName());
    const int row = window->RowOf(2);
    window->Table()->item(row, kColumnName)->setText(QStringLiteral("Wejście główne"));
    const std::optional<std::string> bytes = ReadWholeFile(SiteSettingsPath(Folder()), 4096);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_TRUE(Holds(*bytes, "2=Wej\x9c"
                              "cie g\xb3\xf3wne"))
        << *bytes; // windows-1250
    Open("1-3");
    EXPECT_EQ(Cell(2, kColumnName), "Wejście główne");
}

TEST_F(SiteWindowTest, AFolderOfSeveralBusesShowsTheirControllersAndKeepsTheirNames) {
    {
        std::ofstream ini(SiteSettingsPath(Folder()), std::ios::binary);
        ini << "[OBIEKT]\r\nPort=1\r\nAdresy=1-3\r\n[MAGISTRALA Brama]\r\nPort=2\r\n"
               "[MAGISTRALA Hala B]\r\nPort=tcp://127.0.0.1:4011\r\n[NAZWY]\r\nBrama/2=Szlaban\r\n";
    }
    Open("1-3");
    // A further bus's controller known by its name has a row at its place.
    const int named = window->RowOf(SitePlace{1, 2});
    ASSERT_GE(named, 0);
    EXPECT_EQ(window->Table()->item(named, kColumnAddress)->text(), QStringLiteral("Brama/2"));
    EXPECT_EQ(window->Cell(SitePlace{1, 2}, kColumnName), QStringLiteral("Szlaban"));
    // The first bus's names are written without touching the other buses' entries.
    Run(QStringLiteral("Skanuj"));
    window->Table()->item(window->RowOf(2), kColumnName)->setText(QStringLiteral("Wejście"));
    const std::optional<std::string> bytes = ReadWholeFile(SiteSettingsPath(Folder()), 4096);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_TRUE(Holds(*bytes, "Brama/2=Szlaban")) << *bytes;
    EXPECT_TRUE(Holds(*bytes, "[MAGISTRALA Hala B]")) << *bytes;
    EXPECT_TRUE(Holds(*bytes, "2=Wej\x9c"
                              "cie"))
        << *bytes;
}

#ifndef _WIN32
TEST_F(SiteWindowTest, OpenOutputSendsTheDoorCommandToEachSelectedController) {
    Run(QStringLiteral("Skanuj"));
    dialogs.outputAnswer = OutputRequest{0, 25};
    Select({1, 2});
    Run(QStringLiteral("Otwórz wyjście…"));
    for (const std::uint8_t address : {1, 2}) {
        EXPECT_EQ(Cell(address, kColumnResult), "Wysłany rozkaz otwarcia TL");
        simulator->WithController(
            address, [&](sim::Controller& c) { ASSERT_EQ(c.openings.size(), 1u) << int(address); });
    }
    simulator->WithController(3, [](sim::Controller& c) { EXPECT_TRUE(c.openings.empty()); });
}
#endif

// The port field takes a serial server's URL: the same bus through ser2net in RFC 2217
// mode (its line started at 9600 bit/s, set to 19200 by the window), and site.ini keeps
// the URL for the next start. Here the test starts ser2net; under Wine scripts/test-windows
// has started it in front of COM1's simulator and names it in TREVIK4_SITE_SERVER_URL.
TEST_F(SiteWindowTest, ScansAndBacksUpThroughASerialServerNamedInThePortField) {
#ifdef _WIN32
    const char* named = std::getenv("TREVIK4_SITE_SERVER_URL");
    ASSERT_NE(named, nullptr) << "TREVIK4_SITE_SERVER_URL names no ser2net in front of COM1";
    const std::string url = named;
#else
    const simtest::Ser2netServer server(home.File(""), simulator->SlavePath(),
                                        simtest::ServerMode::Rfc2217, "9600n81");
    const std::string url = server.Url();
#endif
    QLineEdit* port = nullptr;
    for (QLineEdit* edit : window->findChildren<QLineEdit*>()) {
        port = edit->accessibleName() == QStringLiteral("Port COM") ? edit : port;
    }
    ASSERT_NE(port, nullptr);
    port->setText(QString::fromStdString(url));
    Run(QStringLiteral("Skanuj"));
    EXPECT_EQ(Rows(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(Cell(1, kColumnCode), "5A17E0C0DE");
    Run(QStringLiteral("Odczytaj do folderu"));
    for (const std::uint8_t address : {1, 2, 3}) {
        EXPECT_EQ(Cell(address, kColumnFolder), "zgodny") << Cell(address, kColumnResult);
    }
    EXPECT_EQ(LoadSiteSettings(Folder()).port, url);

    // A server that is not there (nothing listens on TCP port 1): the reason, in the
    // window's message.
    port->setText(QStringLiteral("tcp://127.0.0.1:1"));
    dialogs.informed.clear();
    Run(QStringLiteral("Skanuj"));
    ASSERT_EQ(dialogs.informed.size(), 1);
    EXPECT_TRUE(
        dialogs.informed.front().contains(QStringLiteral("Nie można otworzyć portu tcp://")))
        << dialogs.informed.front().toStdString();
    EXPECT_TRUE(dialogs.informed.front().contains(QStringLiteral("refused the connection")))
        << dialogs.informed.front().toStdString();
}

#ifndef _WIN32
// A bus inside TLS: site.ini names the CA file by its name in the site folder (or pins
// the certificate); a wrong pin and a malformed one are the window's message, and nothing
// of the bus is sent.
TEST_F(SiteWindowTest, ABusInsideTlsIsTrustedThroughTheFoldersSiteIni) {
    const simtest::TestCertificates& certs = simtest::TestCertificates::Get();
    const simtest::Ser2netServer server(
        home.File(""), simulator->SlavePath(), simtest::ServerMode::Rfc2217Tls, "19200n81",
        {certs.File("server.key"), certs.File("server.crt"), "", "installer"});
    std::filesystem::copy_file(certs.File("ca.crt"), Folder() + "/ca.crt");
    QLineEdit* port = nullptr;
    for (QLineEdit* edit : window->findChildren<QLineEdit*>()) {
        port = edit->accessibleName() == QStringLiteral("Port COM") ? edit : port;
    }
    ASSERT_NE(port, nullptr);
    port->setText(QString::fromStdString(server.Url()));
    const auto scanWith = [&](const std::string& setting) {
        { std::ofstream(Folder() + "/site.ini") << "[OBIEKT]\r\n" << setting << "\r\n"; }
        dialogs.informed.clear();
        simulator->ClearRequests();
        Run(QStringLiteral("Skanuj"));
    };
    scanWith("TlsFingerprint=" + std::string(64, '0'));
    ASSERT_EQ(dialogs.informed.size(), 1);
    EXPECT_TRUE(dialogs.informed.front().contains(QStringLiteral("not the pinned one")))
        << dialogs.informed.front().toStdString();
    EXPECT_TRUE(simulator->Requests().empty());

    scanWith("TlsFingerprint=12:AB");
    ASSERT_EQ(dialogs.informed.size(), 1);
    EXPECT_TRUE(dialogs.informed.front().contains(QStringLiteral("is not a SHA-256")))
        << dialogs.informed.front().toStdString();

    scanWith("TlsCa=ca.crt");
    EXPECT_TRUE(dialogs.informed.empty()) << dialogs.informed.join('\n').toStdString();
    EXPECT_EQ(Rows(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(Cell(1, kColumnCode), "5A17E0C0DE");
}
#endif

#ifndef _WIN32
// The server restarts while controller 2 is asked: the scan connects again, asks again and
// finds every controller; the status line says the connection was lost and made again.
TEST_F(SiteWindowTest, AScanGoesOnAfterTheServerRestartsAndSaysSo) {
    simtest::Ser2netServer server(home.File(""), simulator->SlavePath(), simtest::ServerMode::Raw);
    QLineEdit* port = nullptr;
    for (QLineEdit* edit : window->findChildren<QLineEdit*>()) {
        port = edit->accessibleName() == QStringLiteral("Port COM") ? edit : port;
    }
    ASSERT_NE(port, nullptr);
    port->setText(QString::fromStdString(server.Url()));
    simulator->ClearRequests();
    std::atomic<bool> done{false};
    std::thread restart([&] {
        const auto asked = [&] {
            for (const auto& request : simulator->Requests()) {
                if (!request.empty() && request[0] == 2) {
                    return true;
                }
            }
            return false;
        };
        while (!done && !asked()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!done) {
            server.Stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            server.Start();
        }
    });
    Run(QStringLiteral("Skanuj"));
    done = true;
    restart.join();
    EXPECT_EQ(Rows(), (std::vector<int>{1, 2, 3}));
    QLabel* status = nullptr;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        status = label->text().startsWith(QStringLiteral("Gotowe")) ? label : status;
    }
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->text().contains(QStringLiteral("połączenie zerwane i nawiązane ponownie")))
        << status->text().toStdString();
}
#endif
