// The file buttons of the real window: dialogs answered through the dialog seam,
// files on disk, controls read back as the user would see them.

#include "Unit1.h"
#include "config_file.h"
#include "qt_file_helpers.h"
#include "test_printers.h"
#include "unprivileged_user.h"
#include "window_fixture.h"
#include "write_limit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace {

// The four constants are the whole texts Label18 shows after a save or a load. They are compared
// as full strings, so the spaces before the dots and the exclamation mark count too.
const QString kSaved = QStringLiteral("Zapisano dane do pliku ...");
const QString kSaveFailed = QStringLiteral("Błąd zapisu pliku !");
const QString kLoaded = QStringLiteral("Odczytano dane do pliku ...");
const QString kLoadFailed = QStringLiteral("Błąd odczytu pliku !");

// Latin-1 maps each byte to one character, which is right for the ASCII control and file names
// passed here. Polish letters in a UTF-8 literal would come out garbled.
QString Name(const char* text) {
    return QString::fromLatin1(text);
}

// Everything of the window that a file operation could touch.
struct WindowState {
    // The text of EditN sits at index N - 1, so Edit17 is texts[16].
    QStringList texts; // Edit1 .. Edit28
    bool lockOn = false;
    bool signallingOn = false;
    // State() appends the names in one fixed order, and the comparison depends on that order.
    QStringList enabled; // names of the enabled lock and signalling controls
    QString status;

    // The defaulted comparison takes in a new member by itself, but State() and PrintTo must be
    // extended by hand, or the member is compared unfilled or missing from the failure message.
    friend bool operator==(const WindowState&, const WindowState&) = default;
};

// GoogleTest finds this overload through the argument's namespace when a comparison fails, so it
// has to stay in the same namespace as WindowState.
void PrintTo(const WindowState& state, std::ostream* out) {
    PrintTo(state.texts, out);
    *out << " lock " << state.lockOn << " signalling " << state.signallingOn << " enabled ";
    PrintTo(state.enabled, out);
    *out << " status ";
    PrintTo(state.status, out);
}

// The real window with its file buttons pressed and its dialogs answered.
class WindowFileTest : public WindowTest {
protected:
    // The answer is put in place before the click because click() runs the button's handler before
    // it returns. Assigning a new list also drops an answer left over from an earlier press. An
    // empty path plays the user cancelling the dialog.
    void PressSave(const QString& path) {
        dialogs.saveAnswers = QStringList{path};
        form->SpeedButton1->click();
    }
    void PressLoad(const QString& path) {
        dialogs.openAnswers = QStringList{path};
        form->SpeedButton2->click();
    }
    // Only builds a path inside the temporary folder and creates nothing, so it can also name a
    // file or subfolder that is meant to be missing.
    QString PathOf(const char* name) const { return folder.filePath(Name(name)); }

    // Every field gets a text of its own, both boxes ticked.
    void ChangeEveryField() {
        // The number in the text ties it to its field: Edit7 gets "zmiana7". Two fields swapped on
        // the way to the file or back would therefore show up in a comparison.
        for (int n = 1; n <= 28; ++n) {
            form->Field(QStringLiteral("Edit%1").arg(n))
                ->setText(QStringLiteral("zmiana%1").arg(n));
        }
        form->CheckBox1->setChecked(true);
        form->CheckBox2->setChecked(true);
    }

    // Copies the values out of the live controls, so a state taken before an operation can be
    // compared with one taken after it.
    WindowState State() const {
        WindowState state;
        for (int n = 1; n <= 28; ++n) {
            state.texts << form->Field(QStringLiteral("Edit%1").arg(n))->text();
        }
        state.lockOn = form->CheckBox1->isChecked();
        state.signallingOn = form->CheckBox2->isChecked();
        // The casts give the braced list a single element type; without them pointers to different
        // control classes could not share it.
        for (QWidget* control :
             {static_cast<QWidget*>(form->Edit18), static_cast<QWidget*>(form->Edit19),
              static_cast<QWidget*>(form->BitBtn22), static_cast<QWidget*>(form->Edit28)}) {
            if (control->isEnabled()) {
                state.enabled << control->objectName();
            }
        }
        state.status = form->Label18->text();
        return state;
    }

    QString TextOf(const char* control) const { return form->Field(Name(control))->text(); }

    // GoogleTest builds a new fixture for each test, so each one starts with an empty folder of
    // its own, which is deleted with its content when the fixture goes.
    QTemporaryDir folder;
};

TEST_F(WindowFileTest, SavingTheInitialWindowGivesTheFixtureByteForByte) {
    PressSave(PathOf("initial.tvk"));
    // Comparing raw bytes also pins line endings, entry order and encoding. The fixtures macro has
    // to expand to a string literal, since it is joined to the file name at compile time.
    EXPECT_EQ(ReadBytes(PathOf("initial.tvk")),
              ReadBytes(QStringLiteral(TREVIK4_FILES_FIXTURES "/initial_window.tvk")));
    EXPECT_EQ(form->Label18->text(), kSaved);
}

TEST_F(WindowFileTest, DialogsAskWithTheirFilterAndOfferTheNameLastChosen) {
    PressSave(PathOf("a.tvk"));
    PressSave(PathOf("b.tvk"));
    // The first load is still offered an empty name although two saves came before it: each dialog
    // remembers its own last choice. The names offered are "" and a.tvk for the saves, then "",
    // a.tvk and a.tvk for the loads, the last one unchanged by the cancel.
    PressLoad(PathOf("a.tvk"));
    PressLoad(QString()); // cancelled: the name chosen before stays on offer
    PressLoad(PathOf("b.tvk"));
    // The sizes are asserted, not just expected, because the lines below index into both lists.
    ASSERT_EQ(dialogs.saveRequests.size(), 2u);
    ASSERT_EQ(dialogs.openRequests.size(), 3u);
    EXPECT_EQ(dialogs.saveRequests[0].filter, "Plik Trevik4 (*.tvk)");
    EXPECT_EQ(dialogs.openRequests[0].filter, "Pliki Trevik4 (*.tvk)");
    for (const auto* requests : {&dialogs.saveRequests, &dialogs.openRequests}) {
        EXPECT_EQ(requests->front().defaultSuffix, "tvk");
        EXPECT_EQ(requests->front().initialName, "");
        EXPECT_EQ((*requests)[1].initialName, PathOf("a.tvk"));
    }
    EXPECT_EQ(dialogs.openRequests[2].initialName, PathOf("a.tvk"));
    EXPECT_FALSE(dialogs.saveRequests[0].mustExist);
    EXPECT_TRUE(dialogs.openRequests[0].mustExist);
}

TEST_F(WindowFileTest, CancellingEitherDialogChangesNothing) {
    WriteBytes(PathOf("kept.tvk"), "[CZASY]\r\nOutput1=99\r\n");
    ChangeEveryField();
    // This status differs from all four result texts, so a message written after a cancel would
    // make the states unequal.
    form->SetStatus("przed");
    const WindowState before = State();
    PressSave(QString());
    PressLoad(QString());
    EXPECT_EQ(State(), before);
    // Catches a file created in spite of the cancelled save.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"kept.tvk"});
}

TEST_F(WindowFileTest, LoadRestoresTheSavedFieldsAndLeavesTheOthers) {
    ChangeEveryField();
    PressSave(PathOf("changed.tvk"));
    const WindowState saved = State();
    // Everything the load should bring back is first moved away from its saved value, the boxes
    // included; otherwise a load that did nothing would pass.
    for (int n = 1; n <= 28; ++n) {
        form->Field(QStringLiteral("Edit%1").arg(n))->setText(QStringLiteral("inna%1").arg(n));
    }
    form->CheckBox1->setChecked(false);
    form->CheckBox2->setChecked(false);
    PressLoad(PathOf("changed.tvk"));

    WindowState expected = saved;
    // These four fields have no entry in the file, so they keep the text set after the save. For
    // "Edit17", mid(4) gives "17", the index is 16 and the expected text is "inna17".
    for (const char* notInFile : {"Edit17", "Edit25", "Edit26", "Edit27"}) {
        const int index = Name(notInFile).mid(4).toInt() - 1;
        expected.texts[index] = QStringLiteral("inna%1").arg(index + 1);
    }
    expected.status = kLoaded;
    EXPECT_EQ(State(), expected);
    EXPECT_EQ(dialogs.boxes.size(), 0u);
}

// A hand-written file loaded over a window whose every field was changed and whose
// boxes are ticked: each file entry ends as the file says or at its default.
struct LoadCase {
    // Becomes the end of the test's name, so it must be unique within the suite and hold only
    // ASCII letters, digits and underscores.
    const char* name;
    const char* file;
    std::vector<std::pair<const char*, const char*>> texts; // entries not at their default
    bool lockOn;
    bool signallingOn;
};

// Without this overload GoogleTest would describe the parameter by dumping its raw bytes.
void PrintTo(const LoadCase& c, std::ostream* out) {
    *out << c.name;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one the fixture already has.
class WindowLoadTest : public WindowFileTest, public testing::WithParamInterface<LoadCase> {};

TEST_P(WindowLoadTest, SetsEveryEntryAndRunsTheBoxRules) {
    const LoadCase& c = GetParam();
    WriteBytes(PathOf("case.tvk"), c.file);
    ChangeEveryField();
    PressLoad(PathOf("case.tvk"));

    // Starts from the defaults and lays the case's texts over them. In
    // "without_lock_and_signalling" Edit19 must read "12", while every other text entry must have
    // gone from "zmianaN" to its default.
    ConfigValues expected = DefaultConfigValues();
    for (const auto& [control, text] : c.texts) {
        expected.texts[control] = text;
    }
    // Only text entries are compared here; the two boxes are checked against the case's flags
    // below.
    for (const ConfigFileEntry& entry : kConfigFileEntries) {
        if (entry.kind == ConfigEntryKind::Text) {
            EXPECT_EQ(TextOf(entry.control).toStdString(), expected.texts[entry.control])
                << entry.control;
        }
    }
    EXPECT_EQ(form->CheckBox1->isChecked(), c.lockOn);
    EXPECT_EQ(form->CheckBox2->isChecked(), c.signallingOn);
    EXPECT_EQ(form->Edit18->isEnabled(), c.lockOn);
    EXPECT_EQ(form->Edit19->isEnabled(), c.lockOn);
    EXPECT_FALSE(form->BitBtn22->isEnabled()); // the port is closed
    EXPECT_EQ(form->Edit28->isEnabled(), c.signallingOn);
    // Edit17 has no entry in the file, so the load must leave it alone rather than reset it.
    EXPECT_EQ(TextOf("Edit17"), "zmiana17");
    EXPECT_EQ(form->Label18->text(), kLoaded);
    EXPECT_EQ(dialogs.boxes.size(), 0u);
}

// Both boxes are ticked before each load, so a false flag proves that the load unticked the box.
// The lock cases fix how its value is read: "2" and "0x10" switch it on, "yes" and an empty value
// do not. "lowercase_names" shows that section and key names match whatever their case, and that
// bare \n line ends are accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowLoadTest,
    testing::Values(
        LoadCase{"lock_2_is_on", "[CZY_BLOKADA]\r\nBlokowac=2\r\n", {}, true, false},
        LoadCase{"lock_hex_is_on", "[CZY_BLOKADA]\r\nBlokowac=0x10\r\n", {}, true, false},
        LoadCase{"lock_yes_is_off", "[CZY_BLOKADA]\r\nBlokowac=yes\r\n", {}, false, false},
        LoadCase{"lock_empty_is_off", "[CZY_BLOKADA]\r\nBlokowac=\r\n", {}, false, false},
        LoadCase{"without_lock_and_signalling",
                 "[CZASY]\r\nBlokada=12\r\n",
                 {{"Edit19", "12"}},
                 false,
                 false},
        LoadCase{"signalling_on", "[CZY_SYGNALIZACJA]\nSygnalizowac=1\n", {}, false, true},
        LoadCase{"output1_abc_unchecked",
                 "[CZASY]\r\nOutput1=abc\r\n",
                 {{"Edit20", "abc"}},
                 false,
                 false},
        LoadCase{"empty_master1",
                 "[KARTY_MASTER]\r\nMaster1=\r\nMaster2=0102030405\r\n",
                 {{"Edit5", ""}, {"Edit6", "0102030405"}},
                 false,
                 false},
        LoadCase{"lowercase_names",
                 "[czasy]\noutput1=11\nsygnalizacja=7\n[karty_user]\nuser4=0A0B0C0D0E\n"
                 "[cZy_BlOkAdA]\nblokowac=1\n",
                 {{"Edit20", "11"}, {"Edit28", "7"}, {"Edit4", "0A0B0C0D0E"}},
                 true,
                 false},
        LoadCase{"long_text_unchecked_and_uncut_to_the_field_limit",
                 "[CZASY]\r\nOutputS=123456789012345\r\n",
                 {{"Edit24", "123456789012345"}},
                 false,
                 false},
        LoadCase{"polish_letters_from_windows_1250",
                 "[KARTY_USER]\r\nUser1=\xBF\xF3\xB3\xE6 \xA3\xD3\xAF\r\n",
                 {{"Edit1", "żółć ŁÓŻ"}},
                 false,
                 false},
        LoadCase{"only_foreign_sections", "[OWN]\r\nMaster1=1\r\n", {}, false, false},
        LoadCase{"empty_file", "", {}, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart of the table cases, where BitBtn22 stays disabled even with the lock on: it
// needs both the lock and the open port.
TEST_F(WindowFileTest, LoadTurningTheLockOnWithThePortOpenEnablesItsReaderButton) {
    form->BitBtn4->setEnabled(true); // the window's sign of an open port
    WriteBytes(PathOf("lock.tvk"), "[CZY_BLOKADA]\r\nBlokowac=1\r\n");
    PressLoad(PathOf("lock.tvk"));
    EXPECT_TRUE(form->BitBtn22->isEnabled());
}

TEST_F(WindowFileTest, PolishLettersAreStoredAsWindows1250AndLoadBack) {
    form->Edit18->setText("Zażółć gęślą jaźń");
    PressSave(PathOf("pl.tvk"));
    // Each Polish letter must take one byte, such as \xBF for "ż", which is two bytes in UTF-8. A
    // hex escape swallows every hex digit after it, so a new expected text with a letter from a to
    // f right behind an escape needs the literal split there.
    EXPECT_TRUE(ReadBytes(PathOf("pl.tvk"))
                    .contains("\r\nBlokada1=Za\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1\r\n"));
    form->Edit18->setText("x");
    PressLoad(PathOf("pl.tvk"));
    EXPECT_EQ(TextOf("Edit18"), "Zażółć gęślą jaźń");
}

TEST_F(WindowFileTest, TextTheFieldCheckWouldRefuseIsSavedAndLoadedAsTyped) {
    TypeInto(form->Edit5, "abcdef0123");
    dialogs.saveAnswers = QStringList{PathOf("typed.tvk")};
    // A simulated mouse click is used instead of PressSave because click() sends no mouse press
    // and could not reveal a button that takes the focus from Edit5.
    QTest::mouseClick(form->SpeedButton1, Qt::LeftButton); // takes no focus: no leave check
    EXPECT_EQ(QApplication::focusWidget(), form->Edit5);
    EXPECT_EQ(dialogs.boxes.size(), 0u);
    EXPECT_TRUE(ReadBytes(PathOf("typed.tvk")).contains("\r\nMaster1=abcdef0123\r\n"));
    // A different text, so that the lowercase one can only come back from the file.
    form->Edit5->setText("FFFFFFFFFF");
    PressLoad(PathOf("typed.tvk"));
    EXPECT_EQ(TextOf("Edit5"), "abcdef0123");
    EXPECT_EQ(dialogs.boxes.size(), 0u);
}

// A save that cannot be completed reports it and leaves the old file whole.
struct SaveFailureCase {
    const char* name;
    std::function<bool()> restrict; // false: this platform cannot make the case
    // Runs right after the save, and only when restrict returned true.
    std::function<void()> undo;
    const char* target;
};

void PrintTo(const SaveFailureCase& c, std::ostream* out) {
    *out << c.name;
}

class WindowSaveFailureTest : public WindowFileTest,
                              public testing::WithParamInterface<SaveFailureCase> {};

TEST_P(WindowSaveFailureTest, ReportsTheErrorAndKeepsTheOldFile) {
    const SaveFailureCase& c = GetParam();
    const QByteArray old = "[CZASY]\r\nOutput1=99\r\n";
    WriteBytes(PathOf("old.tvk"), old);
    // Made for every case, though only "target_is_a_folder" aims at it.
    QDir(folder.path()).mkdir("dir.tvk");
    ChangeEveryField();
    if (!c.restrict()) {
        GTEST_SKIP() << "no way to make this failure here";
    }
    PressSave(PathOf(c.target));
    // Undone before anything is checked: the write limit holds for the whole process and would
    // otherwise also hit later tests and their output files.
    c.undo();
    EXPECT_EQ(form->Label18->text(), kSaveFailed);
    EXPECT_EQ(ReadBytes(PathOf("old.tvk")), old);
    // Hidden files are listed too, so a temporary file left behind by the broken save would show.
    // The folder dir.tvk does not appear, as only files are asked for.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"old.tvk"});
    EXPECT_EQ(dialogs.boxes.size(), 0u);
}

// Only "write_breaks_off" can be skipped, where the limit cannot be set; the other two need no
// preparation beyond their target. No test creates the folder "missing".
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowSaveFailureTest,
    testing::Values(
        // The write breaks off after 64 bytes, as on a full disk.
        SaveFailureCase{"write_breaks_off", [] { return LimitFileWrites(64); }, LiftFileWriteLimit,
                        "old.tvk"},
        SaveFailureCase{"target_is_a_folder", [] { return true; }, [] {}, "dir.tvk"},
        SaveFailureCase{"folder_missing", [] { return true; }, [] {}, "missing/new.tvk"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowFileTest, SaveIntoAReadOnlyFolderReportsTheErrorAndKeepsTheOldFile) {
    const QString locked = PathOf("locked");
    // The folder and its file must exist before the change of user below, because ownership is
    // handed over once, by walking what is there at that moment.
    QDir().mkdir(locked);
    WriteBytes(locked + "/old.tvk", "[CZASY]\r\nOutput1=99\r\n");
    // As root (CI) the save runs as an ordinary user: root writes into read-only folders.
    UnprivilegedUser user({folder.path().toStdString()});
    if (!user.failure().empty()) {
        GTEST_SKIP() << user.failure();
    }
    const auto writable = QFile::permissions(locked);
    // Clears just the four write bits and keeps the rest, so the old file can still be reached and
    // read.
    QFile::setPermissions(locked, writable & ~(QFileDevice::WriteOwner | QFileDevice::WriteUser |
                                               QFileDevice::WriteGroup | QFileDevice::WriteOther));
    // Tries a real write, since permission bits do not bind every user or platform. If it
    // succeeds, the probe is removed and the permissions are put back before the skip.
    QFile probe(locked + "/probe");
    if (probe.open(QIODevice::WriteOnly)) {
        probe.remove();
        QFile::setPermissions(locked, writable);
        GTEST_SKIP() << "this user writes into read-only folders";
    }
    PressSave(locked + "/old.tvk");
    // Restored before the checks, so that the temporary folder can be deleted with its content
    // whatever their result.
    QFile::setPermissions(locked, writable);
    EXPECT_EQ(form->Label18->text(), kSaveFailed);
    EXPECT_EQ(ReadBytes(locked + "/old.tvk"), "[CZASY]\r\nOutput1=99\r\n");
}

struct LoadFailureCase {
    const char* name;
    // Relative to the temporary folder: "missing.tvk" is never created, and "dir.tvk" is a folder
    // made by the test.
    const char* target;
};

void PrintTo(const LoadFailureCase& c, std::ostream* out) {
    *out << c.name;
}

class WindowLoadFailureTest : public WindowFileTest,
                              public testing::WithParamInterface<LoadFailureCase> {};

TEST_P(WindowLoadFailureTest, ChangesNoFieldAndReportsTheError) {
    QDir(folder.path()).mkdir("dir.tvk");
    ChangeEveryField();
    const WindowState before = State();
    PressLoad(PathOf(GetParam().target));
    // The expected state is the earlier one with only the status replaced, so a field, box or
    // enabled control altered by a load that then failed breaks the comparison.
    WindowState expected = before;
    expected.status = kLoadFailed;
    EXPECT_EQ(State(), expected);
    EXPECT_EQ(dialogs.boxes.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowLoadFailureTest,
                         testing::Values(LoadFailureCase{"missing_file", "missing.tvk"},
                                         LoadFailureCase{"folder", "dir.tvk"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
