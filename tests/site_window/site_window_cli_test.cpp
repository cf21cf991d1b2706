// The site window beside the command-line tool: the same files for the same bus, and the
// program's own command line.

#include "cli_process.h"
#include "site_folder.h"
#include "site_window_fixture.h"

#include <QLineEdit>
#include <filesystem>

// Sets the window beside the command-line tool on one bus and one folder, then checks the
// program's own arguments. In the first two tests the window acts through its widgets, the tool
// runs as a separate process, and the files both leave are compared. The last test needs neither
// window nor bus: RunSite starts the program once for each case and returns its exit code and
// printed text.
TEST_F(SiteWindowTest, TheBackupsFilesEqualTheCommandLineToolsByteForByte) {
    Run(QStringLiteral("Skanuj"));
    Run(QStringLiteral("Odczytaj do folderu"));
    const std::string cliFolder = home.File("cli-backup");
    const clitest::CliRun run = clitest::RunCli(
        {"--port", "1", "read", "--address", "1-3", "--output", cliFolder}, home.File(""));
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    for (const int address : {1, 2, 3}) {
        char name[16];
        std::snprintf(name, sizeof name, "/addr-%02d.tvk", address);
        const std::string window = clitest::FileText(Folder() + name);
        EXPECT_FALSE(window.empty()) << name;
        EXPECT_EQ(window, clitest::FileText(cliFolder + name)) << name;
    }
    // The command-line tool passes over the window's site.ini and never changes it.
    const std::string settings = clitest::FileText(Folder() + "/site.ini");
    const clitest::CliRun again = clitest::RunCli(
        {"--port", "1", "read", "--address", "1-3", "--output", Folder()}, home.File(""));
    ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
    EXPECT_EQ(clitest::FileText(Folder() + "/site.ini"), settings);
}

// Names given while the window is open, a card's by the command line and a controller's
// by another installer's program, stay when the window then saves a name of its own and
// its buses ("Magistrale…", an address list changed, "Zapisz").
TEST_F(SiteWindowTest, NamesGivenElsewhereWhileItIsOpenStayWhenItSaves) {
    Run(QStringLiteral("Skanuj"));
    window->Table()->item(window->RowOf(1), kColumnName)->setText(QStringLiteral("Wejście"));
    // Given in lower case, while the lookup below finds the code in upper case.
    const clitest::CliRun card = clitest::RunCli(
        {"cards", "name", "0a0b0c0d0e", "Jan Kowalski", "--folder", Folder()}, home.File(""));
    ASSERT_EQ(card.exitCode, 0) << card.out << card.err;
    // An empty text means that the edit was saved; the empty bus name stands for the first bus.
    ASSERT_EQ(EditSiteIni(Folder(), {ControllerNameEdit{"", 2, "Magazyn"}}), "");

    // This save comes after both outside edits. Writing back only the names known when the window
    // opened would lose "Magazyn" and the card's name.
    window->Table()->item(window->RowOf(3), kColumnName)->setText(QStringLiteral("Kasa"));
    // Has to be set before the click below, as it works the dialog while that is open. Row 0 is
    // the first bus and column 2 its addresses.
    dialogs.workBusesDialog = [this](QWidget* dialog) {
        ASSERT_NE(dialog, nullptr);
        auto* table = dialog->findChild<QTableWidget*>();
        table->item(0, 2)->setText(QStringLiteral("1-4"));
        QTest::mouseClick(Button(QStringLiteral("Zapisz"), dialog), Qt::LeftButton);
    };
    QTest::mouseClick(Button(QStringLiteral("Magistrale…")), Qt::LeftButton);

    EXPECT_TRUE(dialogs.warned.isEmpty()) << dialogs.warned.join(' ').toStdString();
    EXPECT_EQ(LoadCardNames(Folder()).at("0A0B0C0D0E"), "Jan Kowalski");
    const SiteSettings settings = LoadSiteSettings(Folder());
    EXPECT_EQ(settings.addresses, std::optional<std::string>("1-4"));
    // The whole map is compared, so a lost name and an unexpected one both fail.
    const std::map<std::uint8_t, std::string> names{{1, "Wejście"}, {2, "Magazyn"}, {3, "Kasa"}};
    EXPECT_EQ(settings.names, names);
}

namespace {

// The output needs only to occur somewhere in what the program prints, so the rest of a message
// may change.
struct CommandLineCase {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    const char* output; // on stdout or stderr
};

// Both output streams go into one file, so the result's first text holds everything and the second
// stays empty. The test's process id in the name keeps test processes running at once apart; calls
// within one process share the file and must follow one another.
clitest::CliRun RunSite(const std::vector<std::string>& arguments, const std::string& folder) {
    const std::string out = folder + "/trevik4-site-" + std::to_string(getpid()) + ".out";
    const pid_t pid = clitest::SpawnProgram(TREVIK4_SITE_PROGRAM, arguments, out, out);
    int status = 0;
    // The file is read only after the program has ended, when its output is complete.
    waitpid(pid, &status, 0);
    // A program ended by a signal gives -1, which no case expects.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, clitest::FileText(out), {}};
}

} // namespace

TEST(SiteProgram, CommandLine) {
    // Help and version end with 0, refused arguments with 2. The fingerprint "12:AB" is two bytes
    // where SHA-256 has 32.
    const CommandLineCase cases[] = {
        {"help",
         {"--help"},
         0,
         "Usage: trevik4-site [--port N|URL] [--address LIST] [--tls-... FILE|HEX] [FOLDER]"},
        {"version", {"--version"}, 0, "trevik4-site (Trevik4 Obiekt) "},
        {"unknown option", {"--bogus"}, 2, "unknown option '--bogus'"},
        {"bad address list", {"--address", "0-40"}, 2, "--address"},
        {"missing value", {"--port"}, 2, "--port needs a value"},
        {"malformed port URL", {"--port", "tcp://bus-gate:0"}, 2, "--port: the port in"},
        {"unknown port scheme", {"--port", "telnet://bus-gate:23"}, 2, "--port: unknown scheme"},
        {"malformed fingerprint", {"--tls-fingerprint", "12:AB"}, 2, "is not a SHA-256"},
        {"key without certificate", {"--tls-key", "/etc/hostname"}, 2, "needs its certificate"},
    };
    const std::string folder = std::filesystem::temp_directory_path().string();
    for (const CommandLineCase& c : cases) {
        // Names the case in a failure; the checks do not stop the loop, so the later cases still
        // run.
        SCOPED_TRACE(c.name);
        const clitest::CliRun run = RunSite(c.arguments, folder);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
        EXPECT_NE(run.out.find(c.output), std::string::npos) << run.out;
    }
}
