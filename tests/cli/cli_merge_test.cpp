// trevik4-cli's site-wide changes against the simulator: files that are not whole
// configurations are refused before anything is sent, write --merge and set change only
// the entries they are given on each controller, and diff names an entry a file lacks.

#include "cli_bus_fixture.h"

#include <random>

namespace {

using namespace clitest;
using nlohmann::json;

constexpr std::size_t kOutput1 = 2; // image offsets of the entries these tests change
constexpr std::size_t kOutput2 = 3;
// Two bytes, high byte first: the merge test expects 0x09 here and 0x60 at 511, which is 9 * 256 +
// 96 = 2400.
constexpr std::size_t kLockTime = 510;
// The first of two neighbouring bytes; StartSite sets both to values that only a write of the
// whole memory would replace, so a merge that touched them shows up in the image comparison.
constexpr std::size_t kSignalling = 87;
constexpr std::size_t kUnusedByte = 200; // outside every entry

// Binary mode keeps "\r\n", zero bytes and 0xFF exactly as given. The temporary stream is closed
// at the end of the statement, so the whole file is on disk before the CLI is started on it. An
// existing file of the same name is replaced.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The fixed seed makes the junk the same on each run, so a refusal that fails can be reproduced.
// Only the low eight bits of each draw are used.
std::string RandomBytes(std::size_t count) {
    std::mt19937 random(18);
    std::string bytes(count, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

// Little-endian UTF-16 with its byte order mark: "AB" becomes FF FE 41 00 42 00. Putting a zero
// after each character is right for ASCII only.
std::string Utf16(const std::string& ascii) {
    std::string bytes = "\xFF\xFE";
    for (const char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

// Three controllers, each with cards of its own, the lock off, door TL at 30 (the third
// already at 50), signalling bytes and a byte outside every entry that a write of the
// whole memory would not keep, and controller 2 storing another bus address than the
// one it answers at.
class CliMergeTest : public CliBusTest {
protected:
    // Starts the bus, then loads each controller and keeps the same image in `before`, so a test
    // can call it again after dropping the simulator and gets a new baseline. Run it before
    // reading `before`.
    void StartSite() {
        StartBus({1, 2, 3});
        for (std::uint8_t address = 1; address <= 3; ++address) {
            ConfigValues values = SiteValues();
            values.texts["Edit5"] = "0A1B2C3D0" + std::to_string(address);
            values.texts["Edit20"] = address == 3 ? "50" : "30";
            values.checks["CheckBox1"] = false;
            // Byte 1 holds the stored address. With 9 stored in the controller that answers at 2,
            // a change that filled in the bus address would alter that byte and be caught.
            ConfigImage image = Expected(values, address == 2 ? 9 : address);
            image[kUnusedByte] = 0x42;
            image[kSignalling] = 0x01; // off, with a value the window would not write
            image[kSignalling + 1] = 0x46;
            SetMemory(address, image);
            before[address] = image;
        }
    }
    // Returns the full path, which a test passes to the CLI and also looks for in its messages.
    // Reusing a name overwrites the file, as the two "empty.tvk" cases do.
    std::string SiteFile(const std::string& name, const std::string& bytes) {
        const std::string path = home.File(name);
        WriteFile(path, bytes);
        return path;
    }

    // Memory of each controller as StartSite left it, by bus address. Expected images are copies
    // of these with only the intended bytes changed. Indexing an address that StartSite did not
    // load would quietly add an empty entry.
    std::map<std::uint8_t, ConfigImage> before;
};

// `reason` is searched for directly after the file's path in the error output, so it starts with
// the colon or space that follows the path there.
struct RefusedFile {
    const char* name;
    std::string bytes;
    std::vector<std::string> options;
    const char* reason;
    bool notAConfiguration; // diff refuses it too
};

TEST_F(CliMergeTest, RefusedFilesChangeNoControllerAndSendNothing) {
    StartSite();
    // A whole 512-byte memory image. It serves as the valid second side of a diff without a bus,
    // and further down as a file that --merge must turn down.
    const std::string bin = SiteFile("site.bin", std::string(512, '\xFF'));
    // A configuration has 26 entries. "part.tvk" holds one, so 25 are lacking: five are named and
    // 20 counted. "fewer.tvk" holds 20, and its six lacking entries are all named. The two --merge
    // cases with values are partial files too, but are refused for the value, not for what they
    // lack.
    const RefusedFile cases[] = {
        {"empty.tvk", "", {}, ": not a configuration file", true},
        {"desktop.tvk", "[Desktop Entry]\nName=Trevik4\nExec=trevik4 %f\n", {}, ": not a", true},
        {"junk.tvk", RandomBytes(4096), {}, ": not a configuration file", true},
        {"utf16.tvk", Utf16("[CZASY]\r\nOutput1=50\r\n"), {}, ": not a configuration file", true},
        {"part.tvk",
         "[CZASY]\r\nOutput1=50\r\n",
         {},
         " lacks [KARTY_MASTER] Master1, [KARTY_MASTER] Master2, [KARTY_SERVICE] Service1, "
         "[KARTY_SERVICE] Service2, [KARTY_SERVICE] Service3 and 20 more entries; a write would "
         "give them a fresh window's values, --merge writes only the entries the file holds",
         false},
        {"fewer.tvk",
         "[CZASY]\r\nOutput1=50\r\nBlokada=5\r\n[KARTY_MASTER]\r\nMaster1=0A1B2C3D4E\r\n"
         "Master2=0A1B2C3D4E\r\n[KARTY_SERVICE]\r\nService1=0A1B2C3D4E\r\n"
         "Service2=0A1B2C3D4E\r\nService3=0A1B2C3D4E\r\nService4=0A1B2C3D4E\r\n"
         "Service5=0A1B2C3D4E\r\nService6=0A1B2C3D4E\r\nService7=0A1B2C3D4E\r\n"
         "Service8=0A1B2C3D4E\r\nService9=0A1B2C3D4E\r\nService10=0A1B2C3D4E\r\n"
         "[KARTY_USER]\r\nUser1=0A1B2C3D4E\r\nUser2=0A1B2C3D4E\r\nUser3=0A1B2C3D4E"
         "\r\nUser4=0A1B2C3D4E\r\n[KARTY_BLOKADA]\r\nBlokada1=0A1B2C3D4E\r\n"
         "[CZY_BLOKADA]\r\nBlokowac=0\r\n",
         {},
         " lacks [CZASY] Output2, [CZASY] Output3, [CZASY] Output4, [CZASY] OutputS, "
         "[CZY_SYGNALIZACJA] Sygnalizowac, [CZASY] Sygnalizacja; a write",
         false},
        {"empty.tvk", "", {"--merge"}, ": not a configuration file", true},
        {"large.tvk",
         "[czasy]\r\noutput1=300\r\n",
         {"--merge"},
         ": [CZASY] Output1=300 does not fit one byte",
         false},
        {"lock.tvk",
         "[CZASY]\r\nBlokada=65535\r\n",
         {"--merge"},
         ": [CZASY] Blokada=65535 is not a lock time",
         false},
    };
    for (const RefusedFile& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.reason);
        const std::string file = SiteFile(c.name, c.bytes);
        std::vector<std::string> arguments{"write", "--address", "1-3"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back(file);
        const CliRun run = Cli(arguments);
        // Exit code 2 marks a command refused before the bus is used; a controller that fails
        // during the work gives 1 instead.
        EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
        EXPECT_NE(run.err.find(file + c.reason), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("nothing sent to address 1, 2, 3"), std::string::npos) << run.err;
        // A partial file, or one with a value out of range, is still a configuration, so only the
        // other files are tried with diff, once against a controller and once against another
        // file.
        if (c.notAConfiguration) {
            EXPECT_EQ(Cli({"diff", "--address", "1", file}).exitCode, 2);
            EXPECT_EQ(Cli({"diff", file, bin}).exitCode, 2);
        }
    }
    const CliRun merged = Cli({"write", "--address", "1", "--merge", bin});
    EXPECT_EQ(merged.exitCode, 2);
    EXPECT_NE(merged.err.find("--merge takes a configuration file"), std::string::npos);
    // Checked once after all the runs, so it covers the diffs with an address as well as the
    // writes: not even a read request may have gone out.
    EXPECT_TRUE(simulator->Requests().empty());
    for (std::uint8_t address = 1; address <= 3; ++address) {
        EXPECT_EQ(Image(MemoryOf(address)), before[address]) << "address " << int(address);
    }
}

// Both forms of the change must give the same output and the same bytes, so one set of checks
// serves them.
struct SiteChange {
    const char* name;
    std::vector<std::string> arguments; // before the address list's end: the change itself
};

// A site-wide change from a file and from the command line: a dry run shows it, the
// write changes exactly those entries' bytes on every controller, and a second run
// finds nothing to do and writes nothing.
TEST_F(CliMergeTest, MergeAndSetChangeOnlyTheirEntriesOnEveryController) {
    // Names in other letter cases, as a file written by hand may have them.
    const std::string file = home.File("change.tvk");
    // The lower-case section and key must still match; the output checked below shows them under
    // their usual spelling.
    WriteFile(file, "; site-wide\r\n[czasy]\r\noutput1=50\r\n[CZY_BLOKADA]\r\nBlokowac=1\r\n");
    const SiteChange changes[] = {
        {"merge", {"write", "--address", "1-3", "--merge", file}},
        {"set", {"set", "--address", "1-3", "CZASY.Output1=50", "czy_blokada.blokowac=1"}},
    };
    for (const SiteChange& change : changes) {
        SCOPED_TRACE(change.name);
        // Each form needs controllers in their first state: after the merge, set would find
        // nothing left to change.
        StartSite();
        // A copy, because the same arguments are used again without --dry-run for the real write.
        std::vector<std::string> dryRun = change.arguments;
        dryRun.push_back("--dry-run");
        const CliRun shown = Cli(dryRun);
        ASSERT_EQ(shown.exitCode, 0) << shown.err;
        // Running the match on into "address 2" proves that these two lines are all that is shown
        // for address 1. The lock time, which the write also changes, is not listed. Blokowac
        // comes first although both forms give Output1 first.
        EXPECT_NE(shown.out.find("address 1: would change\n  [CZY_BLOKADA] Blokowac: 0 -> 1\n"
                                 "  [CZASY] Output1: 30 -> 50\naddress 2"),
                  std::string::npos)
            << shown.out;
        // Controller 3 already has Output1 at 50, so only the lock is listed before the summary.
        EXPECT_NE(
            shown.out.find("address 3: would change\n  [CZY_BLOKADA] Blokowac: 0 -> 1\n3 of 3"),
            std::string::npos)
            << shown.out;
        // Only write commands are ruled out: a dry run still has to read the controllers to know
        // their present values.
        EXPECT_TRUE(RequestsWithCommand(CMD_WRITE_MEMORY).empty());

        const CliRun run = Cli(change.arguments);
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("3 of 3 controllers ok"), std::string::npos) << run.out;
        for (std::uint8_t address = 1; address <= 3; ++address) {
            // Door TL at 50 and the lock on with the fresh window's 2400 hours; every
            // other byte as the controller held it: its cards, its stored address, the
            // byte outside every entry.
            ConfigImage expected = before[address];
            expected[kOutput1] = 50;
            expected[kLockTime] = 0x09;
            expected[kLockTime + 1] = 0x60;
            EXPECT_EQ(Image(MemoryOf(address)), expected) << "address " << int(address);
        }

        // Without this the writes of the first run would still be counted in the check that the
        // second run writes nothing.
        simulator->ClearRequests();
        const CliRun again = Cli(change.arguments);
        EXPECT_EQ(again.exitCode, 0) << again.err;
        EXPECT_NE(
            again.out.find("address 1: no change\naddress 2: no change\naddress 3: no change"),
            std::string::npos)
            << again.out;
        EXPECT_TRUE(RequestsWithCommand(CMD_WRITE_MEMORY).empty());
        simulator.reset();
    }
}

// The silent controller sits between two working ones, so the result for address 3 shows that the
// work goes on past a failure.
TEST_F(CliMergeTest, AControllerThatFailsStopsNoOtherAndKeepsItsMemory) {
    StartSite();
    sim::Faults silent;
    silent.silent = true;
    simulator->SetFaults(2, silent);
    const CliRun run = Cli({"--json", "set", "--address", "1-3", "CZASY.Output2=77"});
    // One failure out of three makes the exit code 1, even though the other two controllers are
    // changed.
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const json results = json::parse(run.out);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0]["ok"], true);
    EXPECT_EQ(
        results[0]["changes"][0],
        (json{{"section", "CZASY"}, {"key", "Output2"}, {"controller", "30"}, {"new", "77"}}));
    EXPECT_EQ(results[1]["ok"], false);
    // The "read:" prefix places the failure before any write, which is why controller 2 keeps its
    // memory.
    EXPECT_EQ(results[1]["error"], "read: no reply");
    EXPECT_EQ(results[2]["ok"], true);
    EXPECT_EQ(MemoryOf(1)[kOutput2], 77);
    EXPECT_EQ(Image(MemoryOf(2)), before[2]);
    EXPECT_EQ(MemoryOf(3)[kOutput2], 77);

    // --new-address is the one change of byte 1.
    ASSERT_EQ(Cli({"set", "--address", "3", "--new-address", "12", "CZASY.Output2=78"}).exitCode,
              0);
    // Starts from the image before the first set; its 77 needs no mention because 78 replaces it.
    // MemoryOf still takes 3, since byte 1 is only the stored address.
    ConfigImage expected = before[3];
    expected[1] = 12;
    expected[kOutput2] = 78;
    EXPECT_EQ(Image(MemoryOf(3)), expected);
}

// `arguments` follows "set --address 1-3", and `message` is a part of the error output that must
// appear.
struct SetUsage {
    std::vector<std::string> arguments;
    const char* message;
};

TEST_F(CliMergeTest, SetRefusesUnknownEntriesAndValuesWithExitTwo) {
    StartSite();
    // An unknown key or section is answered with the list of entries; a missing "=" or a missing
    // section is a matter of form. The pair with Master1=XYZ shows that one bad value refuses the
    // good one beside it, and 256 is the first number too large for a byte.
    const SetUsage cases[] = {
        {{"CZASY.Output9=1"}, "'CZASY.Output9' is no entry of a configuration; the entries are:"},
        {{"KARTY.Master1=0A1B2C3D4E"},
         "\n  CZASY: Blokada Output1 Output2 Output3 Output4 OutputS "
         "Sygnalizacja\n"},
        {{"CZASY.Output1"}, "is not SECTION.KEY=VALUE"},
        {{"Output1=50"}, "is not SECTION.KEY=VALUE"},
        {{"CZY_BLOKADA.Blokowac=yes"}, "a switch takes 0 (off) or 1 (on)"},
        {{"CZASY.Output1=abc"}, "the command line: [CZASY] Output1=abc is not a number"},
        {{"CZASY.Output1=50", "KARTY_MASTER.Master1=XYZ"}, "Master1=XYZ is not a card code"},
        {{"CZASY.Sygnalizacja=256"}, "Sygnalizacja=256 does not fit one byte"},
    };
    for (const SetUsage& c : cases) {
        std::vector<std::string> arguments{"set", "--address", "1-3"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const CliRun run = Cli(arguments);
        EXPECT_EQ(run.exitCode, 2) << c.message << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    // Address 0 is the broadcast address. Both commands that change single entries must refuse it,
    // even with --no-verify and --new-address given.
    for (const char* merge : {"set", "write"}) {
        std::vector<std::string> arguments{merge,         "--address",     "0",
                                           "--no-verify", "--new-address", "4"};
        // Compared as std::string, since == on two char pointers would compare addresses and not
        // text.
        arguments.push_back(std::string(merge) == "set" ? "CZASY.Output1=50"
                                                        : SiteFile("t.tvk", "[CZASY]\nOutput1=5"));
        if (std::string(merge) == "write") {
            // Goes right after the command name, giving "write --merge --address 0 ..." with the
            // file still last.
            arguments.insert(arguments.begin() + 1, "--merge");
        }
        const CliRun run = Cli(arguments);
        EXPECT_EQ(run.exitCode, 2) << merge;
        EXPECT_NE(run.err.find("broadcast"), std::string::npos) << run.err;
    }
    EXPECT_TRUE(simulator->Requests().empty());
}

TEST_F(CliMergeTest, DiffShowsAnEntryThatOneSideLacksAsMissing) {
    StartSite();
    // Door TL as controller 1 holds it, door TR not.
    const std::string part = SiteFile("part.tvk", "[CZASY]\r\nOutput1=30\r\nOutput2=12\r\n");
    // The controller is the left side and the file the right. As the run below with two equal
    // files shows, exit code 1 means differences here, and 0 none.
    const CliRun run = Cli({"--json", "diff", "--address", "1", part});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const json differences = json::parse(run.out)["differences"];
    // Of the 26 entries the file holds two, and Output1 equals the controller's 30, so it must not
    // be listed.
    ASSERT_EQ(differences.size(), 25u) << run.out; // 24 entries missing, Output2
    for (const json& difference : differences) {
        const bool changed = difference["key"] == "Output2";
        EXPECT_EQ(difference["right"], changed ? "12" : "(missing)") << difference;
        EXPECT_NE(difference["key"], "Output1");
    }
    const CliRun human = Cli({"diff", "--address", "1", part});
    EXPECT_NE(human.out.find("  [KARTY_MASTER] Master1: 0A1B2C3D01 -> (missing)\n"),
              std::string::npos)
        << human.out;

    // Same entries in another order and letter case. The 24 entries that both files lack are no
    // difference either, hence exit code 0.
    const std::string same = SiteFile("same.tvk", "[czasy]\r\noutput2=12\r\noutput1=30\r\n");
    EXPECT_EQ(Cli({"diff", part, same}).exitCode, 0);
    const std::string whole = SaveSiteFile(SiteValues());
    // The partial file is now on the left, so "(missing)" must change sides.
    const CliRun files = Cli({"diff", part, whole});
    EXPECT_EQ(files.exitCode, 1);
    EXPECT_NE(files.out.find("  [KARTY_USER] User1: (missing) -> 04A1B2C3D4\n"), std::string::npos)
        << files.out;
    EXPECT_NE(files.out.find("  [CZASY] Output2: 12 -> 30\n"), std::string::npos) << files.out;
}

} // namespace
