/*
 * Checks that settings survive a save and a load, using real files in temporary folders. The
 * saving tests compare whole files as bytes, so the order of sections, the CRLF ends and the
 * windows-1250 letters are fixed along with the values. Saves that must fail are rows of a table:
 * a row's prepare step arranges the refusal and returns the target path, the test saves, and undo
 * lifts the refusal before anything is checked. CreateNewFile is tested last, with its rule that a
 * name already held is left alone.
 */
#include "config_file.h"
#include "file_access.h"
#include "file_bytes.h"
#include "temp_folder.h"
#include "test_printers.h"
#include "unprivileged_user.h"
#include "write_limit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

namespace fs = std::filesystem;

namespace {

// GoogleTest's ASSERT macros return void and cannot be used in a function with a result, so an
// unreadable fixture is reported here and its marker text still goes back to the caller.
std::string Fixture(const char* name) {
    const std::string bytes = ReadBytes(PathFromUtf8(TREVIK4_FILES_FIXTURES "/") / name);
    EXPECT_NE(bytes, "(unreadable)") << name;
    return bytes;
}

// The set folds repeated names, so 26 counts distinct controls: 24 with a text and 2 with a check.
// In a table of 26 rows, one name used twice would leave 25.
TEST(ConfigFileTable, HoldsEachControlOnce) {
    std::set<std::string> controls;
    for (const ConfigFileEntry& entry : kConfigFileEntries) {
        controls.insert(entry.control);
    }
    EXPECT_EQ(controls.size(), 26u);
    EXPECT_EQ(DefaultConfigValues().texts.size(), 24u);
    EXPECT_EQ(DefaultConfigValues().checks.size(), 2u);
}

// Together with the next test this fixes the format in both directions: the defaults give the
// fixture's bytes, and the fixture gives the defaults.
TEST(ConfigFileSave, NewFileOfDefaultsMatchesTheFixtureByteForByte) {
    TempFolder folder;
    const std::string path = folder.FilePath("new.tvk");
    ASSERT_TRUE(SaveConfigFile(path, DefaultConfigValues()));
    EXPECT_EQ(ReadBytes(PathFromUtf8(path)), Fixture("initial_window.tvk"));
}

TEST(ConfigFileLoad, FixtureOfDefaultsGivesTheDefaults) {
    // An optional equals a plain value only when it holds one, so a load that fails also fails
    // this comparison.
    EXPECT_EQ(LoadConfigFile(Utf8Of(PathFromUtf8(TREVIK4_FILES_FIXTURES "/initial_window.tvk"))),
              DefaultConfigValues());
}

TEST(ConfigFileLoad, FileWithoutTheToolsSectionsGivesTheDefaults) {
    TempFolder folder;
    const std::string path = folder.FilePath("other.tvk");
    // Master1 and Blokowac are names that the settings use, but under [OWN] they must not count:
    // an entry belongs to its section.
    WriteBytes(PathFromUtf8(path), "[OWN]\r\nMaster1=123\r\nBlokowac=1\r\n");
    EXPECT_EQ(LoadConfigFile(path), DefaultConfigValues());
    // An empty file loads as the defaults. It is not a failure, which would give no values at all.
    WriteBytes(PathFromUtf8(path), "");
    EXPECT_EQ(LoadConfigFile(path), DefaultConfigValues());
}

// Written by hand on Windows: CRLF line ends, names in other letter cases, blanks
// around names, a comment.
TEST(ConfigFileLoad, HandWrittenFileWithCrlfAndLowercaseNames) {
    TempFolder folder;
    const std::string path = folder.FilePath("hand.tvk");
    // The literal is split after \xEA because a hex escape takes in every hex digit that follows,
    // and the c of the next letters is one.
    WriteBytes(PathFromUtf8(path), "; r\xEA"
                                   "cznie\r\n[karty_master]\r\nmaster1=0102030405\r\n"
                                   "MASTER2=\r\n\r\n[ czasy ]\r\noutput1 =11\r\nsygnalizacja=7\r\n"
                                   "[cZy_BlOkAdA]\r\nblokowac=1\r\n[czy_sygnalizacja]\r\n"
                                   "sygnalizowac=0\r\n");
    ConfigValues expected = DefaultConfigValues();
    expected.texts["Edit5"] = "0102030405";
    // "MASTER2=" is present but empty, so it gives an empty text and not the default. Only an
    // absent entry falls back.
    expected.texts["Edit6"] = "";
    expected.texts["Edit20"] = "11";
    expected.texts["Edit28"] = "7";
    expected.checks["CheckBox1"] = true;
    EXPECT_EQ(LoadConfigFile(path), expected);
}

TEST(ConfigFileSave, UpdatesAnExistingFileInPlace) {
    TempFolder folder;
    const std::string path = folder.FilePath("old.tvk");
    // The LF ends, the lowercase section name, the entries of others and the sections left out
    // each test a different part of the merge.
    WriteBytes(PathFromUtf8(path),
               "; kept\n[OWN]\nx=1\n\n[czasy]\nblokada=1\nOwnTime=5\n\n[KARTY_USER]\nUser2=AB\n");
    ConfigValues values = DefaultConfigValues();
    values.texts["Edit19"] = "12";
    values.checks["CheckBox2"] = true;
    ASSERT_TRUE(SaveConfigFile(path, values));
    // The save writes each value, changed or not, so User2=AB becomes the default. Entries found
    // are updated where they stand (blokada keeps its spelling and takes 12), missing ones follow
    // the last entry of their section, here OwnTime, and missing sections go to the end. The
    // comment, [OWN] and the blank lines stay, while every line end becomes CRLF.
    EXPECT_EQ(ReadBytes(PathFromUtf8(path)),
              "; kept\r\n[OWN]\r\nx=1\r\n\r\n"
              "[czasy]\r\nblokada=12\r\nOwnTime=5\r\nOutput1=30\r\nOutput2=30\r\nOutput3=30\r\n"
              "Output4=30\r\nOutputS=30\r\nSygnalizacja=50\r\n\r\n"
              "[KARTY_USER]\r\nUser2=FFFFFFFFFF\r\nUser1=FFFFFFFFFF\r\nUser3=FFFFFFFFFF\r\n"
              "User4=FFFFFFFFFF\r\n"
              "[KARTY_MASTER]\r\nMaster1=FFFFFFFFFF\r\nMaster2=FFFFFFFFFF\r\n"
              "[KARTY_SERVICE]\r\nService1=FFFFFFFFFF\r\nService2=FFFFFFFFFF\r\n"
              "Service3=FFFFFFFFFF\r\nService4=FFFFFFFFFF\r\nService5=FFFFFFFFFF\r\n"
              "Service6=FFFFFFFFFF\r\nService7=FFFFFFFFFF\r\nService8=FFFFFFFFFF\r\n"
              "Service9=FFFFFFFFFF\r\nService10=FFFFFFFFFF\r\n"
              "[KARTY_BLOKADA]\r\nBlokada1=FFFFFFFFFF\r\n"
              "[CZY_BLOKADA]\r\nBlokowac=0\r\n[CZY_SYGNALIZACJA]\r\nSygnalizowac=1\r\n");
    std::optional<ConfigValues> loaded = LoadConfigFile(path);
    EXPECT_EQ(loaded, values);
}

// A save over an existing file replaces it whole (the old content, longer than the
// new, leaves no tail), keeps its foreign section, and leaves no other file behind.
TEST(ConfigFileSave, ReplacesAnExistingFileWhole) {
    TempFolder folder;
    const std::string path = folder.FilePath("old.tvk");
    const std::string padding(5000, 'x');
    WriteBytes(PathFromUtf8(path), "[OWN]\r\nlong=" + padding + "\r\n[CZASY]\r\nOutput1=1\r\n");
    ConfigValues values = DefaultConfigValues();
    values.texts["Edit20"] = "2";
    ASSERT_TRUE(SaveConfigFile(path, values));
    ASSERT_TRUE(SaveConfigFile(path, DefaultConfigValues()));
    const std::string bytes = ReadBytes(PathFromUtf8(path));
    // With a start position of 0, rfind can match only at the beginning, so this is a test for a
    // prefix.
    EXPECT_EQ(bytes.rfind("[OWN]\r\nlong=" + padding + "\r\n[CZASY]\r\nOutput1=30\r\n", 0), 0u);
    EXPECT_TRUE(bytes.ends_with("[CZY_SYGNALIZACJA]\r\nSygnalizowac=0\r\n"));
    // The second save put Output1 back to 30, so the expected values are the defaults again.
    values.texts["Edit20"] = "30";
    EXPECT_EQ(LoadConfigFile(path), values);
    EXPECT_EQ(EntriesOf(folder.path()), std::vector<std::string>{"old.tvk"});
}

// Polish letters in the folder's name and in a value: the name reaches the file
// system as it is, the value is stored in windows-1250 and reads back.
TEST(ConfigFileSave, FolderWithPolishLettersAndPolishText) {
    TempFolder root;
    const std::string folderName = "zażółć gęślą jaźń";
    ASSERT_TRUE(fs::create_directory(root.path() / PathFromUtf8(folderName)));
    const std::string path = root.FilePath(folderName + "/konfiguracja ĄĆĘŁŃÓŚŹŻ.tvk");
    ConfigValues values = DefaultConfigValues();
    // Eighteen letters, each two bytes in UTF-8 and one in windows-1250, so 36 bytes in memory
    // become 18 in the file.
    values.texts["Edit18"] = "ąćęłńóśźżĄĆĘŁŃÓŚŹŻ";
    ASSERT_TRUE(SaveConfigFile(path, values));
    EXPECT_EQ(EntriesOf(root.path() / PathFromUtf8(folderName)),
              std::vector<std::string>{"konfiguracja ĄĆĘŁŃÓŚŹŻ.tvk"});
    EXPECT_NE(ReadBytes(PathFromUtf8(path))
                  .find("\r\nBlokada1=\xB9\xE6\xEA\xB3\xF1\xF3\x9C\x9F\xBF\xA5\xC6\xCA\xA3\xD1\xD3"
                        "\x8C\x8F\xAF\r\n"),
              std::string::npos);
    EXPECT_EQ(LoadConfigFile(path), values);
}

// A save that cannot complete: the old file (if any) stays byte for byte, and no
// temporary file is left behind.
struct SaveFailureCase {
    // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    // Prepares the folder; returns the path to save to, or "" to skip the case.
    std::function<std::string(const fs::path& folder)> prepare;
    // Reverts what prepare changed. It takes no argument, so a path it needs has to come through
    // gChanged.
    std::function<void()> undo;
};

void PrintTo(const SaveFailureCase& c, std::ostream* out) {
    *out << c.name;
}

constexpr char kOldContent[] = "[OWN]\r\nx=1\r\n";

// Each row of the table below becomes a test of its own, with a fresh folder.
class ConfigFileSaveFailureTest : public testing::TestWithParam<SaveFailureCase> {};

TEST_P(ConfigFileSaveFailureTest, ReportsAndKeepsTheOldFile) {
    const SaveFailureCase& c = GetParam();
    // As root (CI) the case runs as an ordinary user: root writes read-only files.
    UnprivilegedUser user;
    if (!user.failure().empty()) {
        GTEST_SKIP() << user.failure();
    }
    // Created after the user object, so the folder is made as the user the case runs as. Locals
    // are destroyed in reverse order, so it is also removed before that object goes.
    TempFolder root;
    const fs::path folder = root.path() / "work";
    ASSERT_TRUE(fs::create_directory(folder));
    const fs::path oldFile = folder / "old.tvk";
    // Has to be written before prepare, which may take away the right to write here.
    WriteBytes(oldFile, kOldContent);
    const std::string path = c.prepare(folder);
    // By the time prepare finds that this user can write anyway, it has already changed the
    // permissions, so undo is due on this way out too.
    if (path.empty()) {
        c.undo();
        GTEST_SKIP() << "this user can write where the case needs a refusal";
    }
    // The result is only stored here. A fatal assertion at this point would return with the
    // permissions or the write limit still in place, and a read-only folder could not be emptied
    // afterwards.
    const bool saved = SaveConfigFile(path, DefaultConfigValues());
    c.undo();
    EXPECT_FALSE(saved);
    EXPECT_EQ(ReadBytes(oldFile), kOldContent);
    // Folders are left out because one case puts a folder of its own here. A temporary file left
    // by the save would show as a second name.
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_directory()) {
            files.push_back(Utf8Of(entry.path().filename()));
        }
    }
    EXPECT_EQ(files, std::vector<std::string>{"old.tvk"});
}

// Tries to create a file instead of reading the mode, since a user such as root can write in spite
// of it.
bool CanCreateFileIn(const fs::path& folder) {
    const fs::path probe = folder / "probe";
    // The stream is a temporary that closes at the end of this statement, so the probe is no
    // longer open when it is removed, which Windows requires.
    const bool created = std::ofstream(probe).is_open();
    std::error_code error;
    fs::remove(probe, error);
    return created;
}

bool CanWriteFile(const fs::path& file) {
    // Append mode opens the file without cutting it, so the old content is still whole for the
    // later comparison.
    return std::ofstream(file, std::ios::app).is_open();
}

constexpr fs::perms kWrite =
    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
// Carries the path from a row's prepare to its undo. One variable is enough because the tests run
// one after another.
fs::path gChanged;

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigFileSaveFailureTest,
    testing::Values(
        SaveFailureCase{
            "read_only_folder",
            [](const fs::path& folder) {
                gChanged = folder;
                fs::permissions(folder, kWrite, fs::perm_options::remove);
                // Only the folder has lost its write permission, so a save that wrote straight
                // into old.tvk would succeed. The case expects a refusal.
                return CanCreateFileIn(folder) ? std::string() : Utf8Of(folder / "old.tvk");
            },
            [] { fs::permissions(gChanged, fs::perms::owner_write, fs::perm_options::add); }},
        // Read-only by its mode on Linux (root writes it anyway), by its attribute
        // on Windows.
        SaveFailureCase{
            "read_only_file",
            [](const fs::path& folder) {
                gChanged = folder / "old.tvk";
                fs::permissions(gChanged, kWrite, fs::perm_options::remove);
                // On Linux a rename over this file needs write permission on the folder only, so
                // the refusal has to come from the file's own mode.
                return CanWriteFile(gChanged) ? std::string() : Utf8Of(gChanged);
            },
            [] { fs::permissions(gChanged, fs::perms::owner_write, fs::perm_options::add); }},
        // The write breaks off after 64 bytes, as on a full disk; root is bound too.
        SaveFailureCase{"write_breaks_off",
                        [](const fs::path& folder) {
                            // The lines Service1 to Service10 alone take more than 200 bytes, so
                            // the default settings cannot fit in 64.
                            return LimitFileWrites(64) ? Utf8Of(folder / "old.tvk") : std::string();
                        },
                        LiftFileWriteLimit},
        SaveFailureCase{"target_is_a_folder",
                        [](const fs::path& folder) {
                            fs::create_directory(folder / "dir.tvk");
                            return Utf8Of(folder / "dir.tvk");
                        },
                        [] {}},
        SaveFailureCase{
            "folder_missing",
            [](const fs::path& folder) { return Utf8Of(folder / "missing" / "new.tvk"); }, [] {}}),
    [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// The file keeps its permissions, and a symbolic link stays a link to the file that
// gets the new content.
TEST(ConfigFileSave, KeepsPermissionsAndSymbolicLinks) {
    TempFolder folder;
    const fs::path file = folder.path() / "real.tvk";
    const fs::path link = folder.path() / "link.tvk";
    WriteBytes(file, kOldContent);
    // Mode 0640 differs from the 0644 or 0600 that a new file usually gets, so a replacement that
    // kept its own mode would show.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // A relative target is resolved from the link's own folder, so it does not depend on the
    // working directory.
    fs::create_symlink("real.tvk", link);
    ASSERT_TRUE(SaveConfigFile(Utf8Of(link), DefaultConfigValues()));
    // Renaming a new file over the link's name would have put a regular file in the link's place.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(LoadConfigFile(Utf8Of(file)), DefaultConfigValues());
    EXPECT_EQ(EntriesOf(folder.path()), (std::vector<std::string>{"link.tvk", "real.tvk"}));
}
#endif

struct LoadFailureCase {
    const char* name;
    const char* relativePath;
};

void PrintTo(const LoadFailureCase& c, std::ostream* out) {
    *out << c.name;
}

class ConfigFileLoadFailureTest : public testing::TestWithParam<LoadFailureCase> {};

TEST_P(ConfigFileLoadFailureTest, GivesNoValues) {
    TempFolder folder;
    // Made for each case, though only the row "folder" asks for it. On Linux a folder can be
    // opened for reading and fails only at the read, so a successful open proves nothing.
    fs::create_directory(folder.path() / "dir.tvk");
    EXPECT_EQ(LoadConfigFile(folder.FilePath(GetParam().relativePath)), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigFileLoadFailureTest,
                         testing::Values(LoadFailureCase{"missing", "missing.tvk"},
                                         LoadFailureCase{"folder", "dir.tvk"},
                                         LoadFailureCase{"in_missing_folder", "no/such.tvk"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// A new file is whole under its name or absent, and never takes the place of another.
TEST(CreateNewFile, TakesOnlyANameThatNoFileHolds) {
    struct Case {
        const char* name;
        const char* existing; // content already under the name, or nullptr
        bool folderMissing;
        bool created;
    };
    const Case cases[] = {
        {"a new name", nullptr, false, true},
        {"a name that a file holds", "older", false, false},
        {"a folder that does not exist", nullptr, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string path = c.folderMissing ? folder.FilePath("missing/kopia zażółć.kept")
                                                 : folder.FilePath("kopia zażółć.kept");
        if (c.existing != nullptr) {
            WriteBytes(PathFromUtf8(path), c.existing);
        }
        // A marker: the empty reason expected for a name already held can then only come from the
        // call.
        std::string reason = "unset";
        // 70000 bytes is more than 64 KiB, so content cut off at that size would fail the
        // comparison.
        const std::string bytes(70000, 'k');
        EXPECT_EQ(CreateNewFile(path, bytes, reason), c.created);
        if (c.created) {
            EXPECT_EQ(ReadBytes(PathFromUtf8(path)), bytes);
        } else if (c.existing != nullptr) {
            // An empty reason tells a name already held from a real failure, which explains itself
            // in a text.
            EXPECT_EQ(reason, "");
            EXPECT_EQ(ReadBytes(PathFromUtf8(path)), c.existing);
        } else {
            EXPECT_NE(reason, "");
        }
        // No temporary file is left beside it.
        const std::vector<std::string> expected =
            c.created || c.existing != nullptr ? std::vector<std::string>{"kopia zażółć.kept"}
                                               : std::vector<std::string>{};
        // EntriesOf lists folders too, so an empty result also shows that the missing folder was
        // not created.
        EXPECT_EQ(EntriesOf(folder.path()), expected);
    }
}

} // namespace
