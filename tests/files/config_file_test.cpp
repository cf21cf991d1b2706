#include "config_file.h"
#include "file_bytes.h"
#include "test_printers.h"
#include "write_limit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

QByteArray Fixture(const char* name) {
    QFile file(QStringLiteral(TREVIK4_FILES_FIXTURES "/") + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

TEST(ConfigFileTable, HoldsEachControlOnce) {
    QStringList controls;
    for (const ConfigFileEntry& entry : kConfigFileEntries) {
        controls << entry.control;
    }
    controls.removeDuplicates();
    EXPECT_EQ(controls.size(), 26);
    EXPECT_EQ(DefaultConfigValues().texts.size(), 24);
    EXPECT_EQ(DefaultConfigValues().checks.size(), 2);
}

TEST(ConfigFileSave, NewFileOfDefaultsMatchesTheFixtureByteForByte) {
    QTemporaryDir folder;
    const QString path = folder.filePath("new.tvk");
    ASSERT_TRUE(SaveConfigFile(path, DefaultConfigValues()));
    EXPECT_EQ(ReadBytes(path), Fixture("initial_window.tvk"));
}

TEST(ConfigFileLoad, FixtureOfDefaultsGivesTheDefaults) {
    EXPECT_EQ(LoadConfigFile(TREVIK4_FILES_FIXTURES "/initial_window.tvk"), DefaultConfigValues());
}

TEST(ConfigFileLoad, FileWithoutTheToolsSectionsGivesTheDefaults) {
    QTemporaryDir folder;
    const QString path = folder.filePath("other.tvk");
    WriteBytes(path, "[OWN]\r\nMaster1=123\r\nBlokowac=1\r\n");
    EXPECT_EQ(LoadConfigFile(path), DefaultConfigValues());
    WriteBytes(path, "");
    EXPECT_EQ(LoadConfigFile(path), DefaultConfigValues());
}

TEST(ConfigFileSave, UpdatesAnExistingFileInPlace) {
    QTemporaryDir folder;
    const QString path = folder.filePath("old.tvk");
    WriteBytes(path,
               "; kept\n[OWN]\nx=1\n\n[czasy]\nblokada=1\nOwnTime=5\n\n[KARTY_USER]\nUser2=AB\n");
    ConfigValues values = DefaultConfigValues();
    values.texts["Edit19"] = "12";
    values.checks["CheckBox2"] = true;
    ASSERT_TRUE(SaveConfigFile(path, values));
    EXPECT_EQ(ReadBytes(path),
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

// A save that cannot complete: the old file (if any) stays byte for byte, and no
// temporary file is left behind.
struct SaveFailureCase {
    const char* name;
    // Prepares the folder; returns the path to save to, or "" to skip the case.
    std::function<QString(const QString& folder)> prepare;
    std::function<void()> undo;
};

void PrintTo(const SaveFailureCase& c, std::ostream* out) {
    *out << c.name;
}

constexpr char kOldContent[] = "[OWN]\r\nx=1\r\n";

class ConfigFileSaveFailureTest : public testing::TestWithParam<SaveFailureCase> {};

TEST_P(ConfigFileSaveFailureTest, ReportsAndKeepsTheOldFile) {
    const SaveFailureCase& c = GetParam();
    QTemporaryDir root;
    const QString folder = root.filePath("work");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString oldFile = folder + "/old.tvk";
    WriteBytes(oldFile, kOldContent);
    const QString path = c.prepare(folder);
    if (path.isEmpty()) {
        c.undo();
        GTEST_SKIP() << "this user can write where the case needs a refusal";
    }
    const bool saved = SaveConfigFile(path, DefaultConfigValues());
    c.undo();
    EXPECT_FALSE(saved);
    EXPECT_EQ(ReadBytes(oldFile), kOldContent);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"old.tvk"});
}

bool CanCreateFileIn(const QString& folder) {
    QFile probe(folder + "/probe");
    const bool created = probe.open(QIODevice::WriteOnly);
    probe.remove();
    return created;
}

const QFileDevice::Permissions kReadOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser | QFileDevice::ExeUser;
QString gFolder;

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigFileSaveFailureTest,
    testing::Values(
        SaveFailureCase{"read_only_folder",
                        [](const QString& folder) {
                            gFolder = folder;
                            QFile::setPermissions(folder, kReadOnlyFolder);
                            return CanCreateFileIn(folder) ? QString() : folder + "/old.tvk";
                        },
                        [] {
                            QFile::setPermissions(gFolder, kReadOnlyFolder |
                                                               QFileDevice::WriteOwner |
                                                               QFileDevice::WriteUser);
                        }},
        // The write breaks off after 64 bytes, as on a full disk; root is bound too.
        SaveFailureCase{"write_breaks_off",
                        [](const QString& folder) {
                            return LimitFileWrites(64) ? folder + "/old.tvk" : QString();
                        },
                        LiftFileWriteLimit},
        SaveFailureCase{"target_is_a_folder",
                        [](const QString& folder) {
                            QDir(folder).mkdir("dir.tvk");
                            return folder + "/dir.tvk";
                        },
                        [] {}},
        SaveFailureCase{"folder_missing",
                        [](const QString& folder) { return folder + "/missing/new.tvk"; }, [] {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct LoadFailureCase {
    const char* name;
    const char* relativePath;
};

void PrintTo(const LoadFailureCase& c, std::ostream* out) {
    *out << c.name;
}

class ConfigFileLoadFailureTest : public testing::TestWithParam<LoadFailureCase> {};

TEST_P(ConfigFileLoadFailureTest, GivesNoValues) {
    QTemporaryDir folder;
    QDir(folder.path()).mkdir("dir.tvk");
    EXPECT_EQ(LoadConfigFile(folder.filePath(GetParam().relativePath)), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigFileLoadFailureTest,
                         testing::Values(LoadFailureCase{"missing", "missing.tvk"},
                                         LoadFailureCase{"folder", "dir.tvk"},
                                         LoadFailureCase{"in_missing_folder", "no/such.tvk"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
