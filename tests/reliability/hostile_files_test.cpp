// Files a user may pick by mistake or malice, loaded through the real window's load
// button: each is applied or refused with "Błąd odczytu pliku !" within a second,
// without a crash; a refused file changes no field, and the next load works. A save
// over a file held read-only reports the failure and keeps the old file.

#include "reliability_fixture.h"

#include "config_file.h"
#include "unprivileged_user.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <optional>
#include <random>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace reliability {
namespace {

// Compared with the label's text as UTF-8 bytes, so the Polish letters in these constants must be
// stored as UTF-8 too.
const std::string kLoaded = "Odczytano dane do pliku ...";
const std::string kLoadFailed = "Błąd odczytu pliku !";
const std::string kSaveFailed = "Błąd zapisu pliku !";
// A load ends within a second; under the sanitizers, which slow every memory access
// several times over, the check is only that it ends.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 kLoadBudgetMs = 8000;
#else
constexpr qint64 kLoadBudgetMs = 1000;
#endif

// WriteOnly truncates an existing file, and a short write counts as failure. The file is closed
// when `file` goes out of scope, so callers can open the path straight away.
bool WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The marker keeps a file that cannot be opened from comparing equal to an empty one.
QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// Appends whole pieces until the total is reached, so the result may run over by less than one
// piece: 21 bytes repeated for 10485760 give 10485762. An empty piece would loop forever.
QByteArray Repeated(const QByteArray& piece, qsizetype totalBytes) {
    QByteArray bytes;
    bytes.reserve(totalBytes + piece.size());
    while (bytes.size() < totalBytes) {
        bytes += piece;
    }
    return bytes;
}

// The fixed seed gives the same bytes on every run, so a failing load can be repeated.
QByteArray RandomBytes(qsizetype count) {
    std::mt19937 random(7);
    QByteArray bytes(count, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

// The one section the window knows comes last, so 42 shows only if the loader gets through all the
// others. The result is about 2.8 million bytes, below the 4 MiB that the size limit case
// approaches.
QByteArray HundredThousandSections() {
    QByteArray bytes;
    for (int n = 0; n < 100000; ++n) {
        bytes += "[SEKCJA" + QByteArray::number(n) + "]\r\nklucz=" + QByteArray::number(n) + "\r\n";
    }
    return bytes + "[CZASY]\r\nOutput1=42\r\n";
}

// Applied expects the loaded text and bounded fields; Refused expects the failure text and an
// unchanged window.
enum class Expect { Applied, Refused };

struct HostileFile {
    // Becomes part of the test's name, so it must be unique and use only letters, digits and
    // underscores.
    const char* name;
    // Puts the hostile thing at `path`; false when this machine cannot make it.
    std::function<bool(const QString& path)> make;
    Expect expect;
    const char* timeTL;  // what the door TL time field shows once applied, or nullptr
    bool asUser = false; // made and loaded as an ordinary user (root reads every file)
};

void PrintTo(const HostileFile& c, std::ostream* out) {
    *out << c.name;
}

const HostileFile kHostileFiles[] = {
    {"ten_megabytes",
     [](const QString& p) {
         return WriteBytes(p, Repeated("[CZASY]\r\nOutput1=99\r\n", 10 << 20));
     },
     Expect::Refused, nullptr},
    {"binary_garbage", [](const QString& p) { return WriteBytes(p, RandomBytes(256 << 10)); },
     Expect::Applied, "30"},
    {"nul_bytes",
     [](const QString& p) {
         // The lengths are passed because a QByteArray made from the literal alone would end at
         // the first NUL byte.
         return WriteBytes(p, QByteArray("[CZASY]\0\r\nOutput1=1\0 2\r\n", 24) +
                                  QByteArray(64 << 10, '\0') +
                                  QByteArray("\r\n[KARTY_MASTER]\r\nMaster1=\0AB\r\n", 30));
     },
     Expect::Applied, nullptr},
    {"one_megabyte_line",
     [](const QString& p) {
         // The value is 1048576 digits long; the test then requires each text field to hold at
         // most 2047 characters.
         return WriteBytes(p, "[CZASY]\r\nOutput1=" + QByteArray(1 << 20, '7'));
     },
     Expect::Applied, nullptr},
    {"hundred_thousand_sections",
     [](const QString& p) { return WriteBytes(p, HundredThousandSections()); }, Expect::Applied,
     "42"},
    {"lines_up_to_the_size_limit",
     [](const QString& p) {
         // The blank lines take 4194240 bytes and the section 20 more, so the file ends 44 bytes
         // under 4 MiB, with the value that matters at its very end.
         return WriteBytes(p, Repeated("\r\n", (4 << 20) - 64) + "[CZASY]\r\nOutput1=5\r\n");
     },
     Expect::Applied, "5"},
    {"invalid_windows_1250",
     [](const QString& p) {
         // The bytes after Master1= have no character in Windows-1250, and a UTF-8 byte order mark
         // stands in the middle of the file instead of at its start.
         return WriteBytes(p, "[KARTY_MASTER]\r\nMaster1=\x81\x83\x88\x90\x98\r\n"
                              "[CZASY]\r\nOutput1=\xFF\xFE\x98\r\n\xEF\xBB\xBF[\x81]\r\n");
     },
     Expect::Applied, nullptr},
    {"utf16_text",
     [](const QString& p) {
         // Two bytes per character leave a zero byte beside each letter, so no section name
         // matches as plain text. The time field must then go from "X" to 30, not stay as it was.
         const QString text = QStringLiteral("[CZASY]\r\nOutput1=7\r\n");
         return WriteBytes(
             p, QByteArray("\xFF\xFE") +
                    QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2));
     },
     Expect::Applied, "30"},
    {"directory", [](const QString& p) { return QDir().mkdir(p); }, Expect::Refused, nullptr},
    {"fifo", [](const QString& p) { return ::mkfifo(p.toLocal8Bit().constData(), 0600) == 0; },
     Expect::Refused, nullptr},
    {"endless_device", [](const QString& p) { return QFile::link(QStringLiteral("/dev/zero"), p); },
     Expect::Refused, nullptr},
    {"link_loop", [](const QString& p) { return QFile::link(p, p); }, Expect::Refused, nullptr},
    {"unreadable",
     [](const QString& p) {
         if (!WriteBytes(p, "[CZASY]\r\nOutput1=9\r\n") || !QFile::setPermissions(p, {})) {
             return false;
         }
         // Removing the permissions does not stop root, so the system is asked whether reading is
         // really refused; if it is not, the case is skipped.
         return ::access(p.toLocal8Bit().constData(), R_OK) != 0;
     },
     Expect::Refused, nullptr, true},
};

class HostileFileTest : public WindowTest, public testing::WithParamInterface<HostileFile> {
protected:
    // The answer must be queued before the click, since the handler asks for the path while the
    // click runs. The status line can be checked as soon as this returns.
    void PressLoad(const QString& path) {
        dialogs.openAnswers = QStringList{path};
        form->SpeedButton2->click();
    }
    // Fills the fields with a value no case expects, so that a refused load that touches them, or
    // an applied one that skips them, shows up.
    void ChangeFields() {
        for (const ConfigFileEntry& entry : kConfigFileEntries) {
            if (entry.kind == ConfigEntryKind::Text) {
                form->Field(QString::fromLatin1(entry.control))->setText(QStringLiteral("X"));
            }
        }
        form->CheckBox1->setChecked(true);
        form->CheckBox2->setChecked(true);
    }
    WindowState State() const { return CaptureWindowState(*form); }

    QTemporaryDir folder;
};

TEST_P(HostileFileTest, IsAppliedOrRefusedWithinASecondAndTheNextLoadWorks) {
    const HostileFile& c = GetParam();
    const QString path = folder.filePath(QStringLiteral("hostile.tvk"));
    // Declared in the test body so that it lasts through making the file and both loads, yet ends
    // before the fixture's folder is removed.
    std::optional<UnprivilegedUser> user;
    if (c.asUser) {
        user.emplace(std::vector<std::filesystem::path>{folder.path().toStdString()});
        if (!user->failure().empty()) {
            GTEST_SKIP() << user->failure();
        }
    }
    if (!c.make(path)) {
        GTEST_SKIP() << "this machine cannot make the case";
    }
    ChangeFields();
    // Taken after ChangeFields, so a refused load must leave the "X" texts and ticked boxes, not
    // the window's starting values.
    const WindowState before = State();

    QElapsedTimer timer;
    timer.start();
    PressLoad(path);
    const qint64 elapsed = timer.elapsed();

    EXPECT_LT(elapsed, kLoadBudgetMs);
    EXPECT_TRUE(dialogs.boxes.empty());
    if (c.expect == Expect::Refused) {
        EXPECT_EQ(form->Label18->text().toStdString(), kLoadFailed);
        EXPECT_EQ(State(), before);
    } else {
        EXPECT_EQ(form->Label18->text().toStdString(), kLoaded);
        for (const ConfigFileEntry& entry : kConfigFileEntries) {
            if (entry.kind == ConfigEntryKind::Text) {
                EXPECT_LE(form->Field(QString::fromLatin1(entry.control))->text().size(), 2047);
            }
        }
        if (c.timeTL != nullptr) {
            EXPECT_EQ(form->Edit20->text().toStdString(), c.timeTL);
        }
    }

    // The same window loads a good file next. 123 differs from "X" and from every time the cases
    // expect, so it can only come from this second load.
    const QString sound = folder.filePath(QStringLiteral("sound.tvk"));
    ASSERT_TRUE(WriteBytes(sound, "[CZASY]\r\nOutput1=123\r\n"));
    PressLoad(sound);
    EXPECT_EQ(form->Label18->text().toStdString(), kLoaded);
    EXPECT_EQ(form->Edit20->text().toStdString(), "123");
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileFileTest, testing::ValuesIn(kHostileFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// --- saving over a file held read-only ---

bool MakeReadOnlyByMode(const QString& path) {
    // The result of the call is not needed: the access check below decides whether the file is
    // really held, and it fails for root.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadUser);
    return ::access(path.toLocal8Bit().constData(), W_OK) != 0;
}

// The immutable attribute holds even for root, where the file system has it.
bool SetImmutable(const QString& path, bool on) {
    // Read-only access is enough for the attribute calls, and an immutable file cannot be opened
    // for writing when the attribute has to be cleared.
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    // The current flags are read first so that the others survive the change. If reading fails,
    // `done` stops the second call from writing flags that were never filled in.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

struct ReadOnlyCase {
    const char* name;
    std::function<bool(const QString&)> hold;
    // Also called after a failed `hold`, so it must cope with having nothing to undo.
    std::function<void(const QString&)> release;
    bool asUser; // held and saved over as an ordinary user (root writes read-only files)
};

void PrintTo(const ReadOnlyCase& c, std::ostream* out) {
    *out << c.name;
}

class SaveOverReadOnlyTest : public WindowTest, public testing::WithParamInterface<ReadOnlyCase> {
protected:
    QTemporaryDir folder;
};

TEST_P(SaveOverReadOnlyTest, ReportsTheFailureAndKeepsTheOldFile) {
    const ReadOnlyCase& c = GetParam();
    const QString path = folder.filePath(QStringLiteral("held.tvk"));
    const QByteArray old = "[CZASY]\r\nOutput1=99\r\n";
    ASSERT_TRUE(WriteBytes(path, old));
    std::optional<UnprivilegedUser> user;
    if (c.asUser) {
        user.emplace(std::vector<std::filesystem::path>{folder.path().toStdString()});
        if (!user->failure().empty()) {
            GTEST_SKIP() << user->failure();
        }
    }
    if (!c.hold(path)) {
        // GTEST_SKIP returns from the test, so a partly made hold has to be undone before it.
        c.release(path);
        GTEST_SKIP() << "this machine cannot hold a file read-only this way";
    }
    // Makes the window differ from the file: a save that went through would write 1 over the old
    // 99 and the comparison would catch it.
    form->Edit20->setText(QStringLiteral("1"));
    dialogs.saveAnswers = QStringList{path};
    form->SpeedButton1->click();
    // Released before any check, because an immutable file could not be deleted with the temporary
    // folder.
    c.release(path);

    EXPECT_EQ(form->Label18->text().toStdString(), kSaveFailed);
    EXPECT_EQ(ReadBytes(path), old);
    // Hidden files are listed too, so a temporary file left behind by the failed save is noticed
    // even if its name starts with a dot.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("held.tvk")});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaveOverReadOnlyTest,
    testing::Values(ReadOnlyCase{"read_only_mode", MakeReadOnlyByMode, [](const QString&) {}, true},
                    ReadOnlyCase{"immutable",
                                 [](const QString& p) { return SetImmutable(p, true); },
                                 [](const QString& p) { SetImmutable(p, false); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace reliability
