// trevik4-cli keeps what a change replaces: each command that writes a controller first
// keeps its memory in the history, whole, before the first block goes out, and restore
// writes a kept memory back.

#include "cli_bus_fixture.h"
#include "history.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <sys/wait.h>

namespace {

using namespace clitest;
using nlohmann::json;

// A memory with every byte drawn at random, those outside every entry too: kept
// memories must match byte for byte, not entry for entry.
ConfigImage RandomMemory(unsigned seed) {
    // A std::mt19937 gives the same sequence for the same seed on every platform, so a failure can
    // be repeated. Callers pass different seeds where two memories must not be mistaken for each
    // other.
    std::mt19937 random(seed);
    ConfigImage image{};
    for (std::uint8_t& byte : image) {
        // Keeps the low eight bits of each 32-bit draw.
        byte = static_cast<std::uint8_t>(random());
    }
    return image;
}

// The words of a command line that a message gives, without the program's name.
std::vector<std::string> WordsAfterProgram(const std::string& command) {
    // Splits at white space and does not interpret quotes, so it suits only commands whose words
    // contain no spaces, such as the restore command a failed write prints.
    std::istringstream words(command);
    std::vector<std::string> arguments;
    for (std::string word; words >> word;) {
        arguments.push_back(word);
    }
    // RunCli takes arguments alone, so the leading program name is dropped. A command without it
    // passes unchanged.
    if (!arguments.empty() && arguments.front() == "trevik4-cli") {
        arguments.erase(arguments.begin());
    }
    return arguments;
}

// The text after `marker` up to the end of its line.
std::string RestOfLine(const std::string& text, const std::string& marker) {
    // Uses the first occurrence of the marker. If it is missing the result is empty, which lets
    // callers detect a missing message with one check.
    const std::size_t at = text.find(marker);
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t from = at + marker.size();
    // If no newline follows, find returns npos; the length is then still huge and substr stops at
    // the end of the text.
    return text.substr(from, text.find('\n', from) - from);
}

class CliHistoryTest : public CliBusTest {
protected:
    std::string DefaultFolder() const { return home.File(".local/share/trevik4/history"); }
    // An empty folder name means the default one under the test's home. Each call reads the folder
    // again, and the tests rely on the newest entry coming first.
    std::vector<KeptMemory> Kept(const std::string& folder = {}) const {
        return HistoryStore(folder.empty() ? DefaultFolder() : folder).List().kept;
    }
    std::size_t WritesTo(std::uint8_t address) const {
        std::size_t count = 0;
        for (const Bytes& request : RequestsWithCommand(CMD_WRITE_MEMORY)) {
            // The first byte of a request is its address, so a broadcast, sent to 0, is not
            // counted for any controller.
            count += request[0] == address ? 1 : 0;
        }
        return count;
    }
};

// What the history held when the first block of a write reached the simulator.
struct FirstBlockWatch {
    // Guards the two fields below, which the simulator's callback fills and the test reads and
    // resets.
    std::mutex lock;
    bool seen = false;
    std::vector<KeptMemory> kept;
};

TEST_F(CliHistoryTest, EachChangeKeepsTheExactMemoryItReplacesBeforeItsFirstBlock) {
    FirstBlockWatch watch;
    const std::string folder = DefaultFolder();
    StartBus({2}, [&](const sim::BusEvent& event) {
        // Lists the history at the moment the first write request reaches the simulator. Looking
        // only after the run could not show whether the memory was kept before the write or after
        // it.
        if (event.kind == sim::EventKind::Request && event.header.command == CMD_WRITE_MEMORY) {
            std::lock_guard<std::mutex> guard(watch.lock);
            if (!watch.seen) {
                watch.seen = true;
                watch.kept = HistoryStore(folder).List().kept;
            }
        }
    });
    const std::string site = SaveSiteFile(SiteValues());
    std::filesystem::create_directories(home.File("part"));
    // A file with a single entry, for --merge: the rest of the controller's memory has to come
    // from the controller itself.
    const std::string part = home.File("part/doors.tvk");
    { std::ofstream(part) << "[CZASY]\nOutput2=88\n"; }
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
    };
    // The order matters: restore must come last, because it brings back the memory that the set
    // before it replaced.
    const Case cases[] = {
        {"write", {"write", "--address", "2", site}},
        {"write --merge", {"write", "--address", "2", "--merge", part}},
        {"write --new-address", {"write", "--address", "2", "--new-address", "9", site}},
        {"set", {"set", "--address", "2", "CZASY.Output3=12"}},
        // The memory that the case before kept: the one set replaced.
        {"restore", {"restore", "--address", "2", "--latest"}},
    };
    std::optional<ConfigImage> keptByLast; // the memory the case before kept
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The seed rises by one per case: set starts from the memory of seed 4, and restore starts
        // from seed 5 and must bring seed 4 back. SetMemory changes the simulator directly, so it
        // adds nothing to the history.
        const ConfigImage before = RandomMemory(seed++);
        SetMemory(2, before);
        // Filled only for the restore case. In the others it stays empty and the comparison
        // further down is skipped.
        const std::optional<ConfigImage> restoring =
            c.arguments.front() == "restore" ? keptByLast : std::nullopt;
        {
            std::lock_guard<std::mutex> guard(watch.lock);
            // Arms the watch again, so that each case records its own first block and not that of
            // the case before.
            watch.seen = false;
        }
        const std::size_t keptBefore = Kept().size();
        const CliRun run = Cli(c.arguments);
        ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

        const std::vector<KeptMemory> kept = Kept();
        // Exactly one new entry per command, however many blocks it wrote.
        ASSERT_EQ(kept.size(), keptBefore + 1);
        const KeptMemory& newest = kept.front();
        EXPECT_EQ(newest.memory, before);
        EXPECT_EQ(newest.address, 2);
        EXPECT_EQ(newest.port, kPort);
        EXPECT_EQ(newest.end, ChangeEnd::Verified);
        // The entry records both sides of the change: the memory before it and what the controller
        // holds afterwards.
        EXPECT_EQ(newest.written, Image(MemoryOf(2)));
        EXPECT_NE(newest.command.find(c.arguments.front()), std::string::npos) << newest.command;
        {
            std::lock_guard<std::mutex> guard(watch.lock);
            ASSERT_TRUE(watch.seen);
            ASSERT_EQ(watch.kept.size(), keptBefore + 1);
            EXPECT_EQ(watch.kept.front().memory, before);
            // The entry is created as Pending before the first block and becomes Verified only at
            // the end. An interrupted run therefore leaves an entry that already holds the old
            // memory.
            EXPECT_EQ(watch.kept.front().end, ChangeEnd::Pending);
        }
        if (restoring) {
            EXPECT_EQ(Image(MemoryOf(2)), *restoring);
        }
        // Passed on to the next case; restore --latest must pick exactly this memory.
        keptByLast = before;
    }

    const CliRun listed = Cli({"--json", "history", "--address", "2"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    const json entries = json::parse(listed.out);
    // Asserted before the fixed indexes below. Newest first, entry 0 is the restore, 4 the first
    // write and 3 the merge.
    ASSERT_EQ(entries.size(), std::size(cases));
    EXPECT_NE(entries[0]["command"].get<std::string>().find("restore"), std::string::npos);
    EXPECT_NE(entries[4]["command"].get<std::string>().find("write"), std::string::npos);
    const json merged = entries[3]["changes"];
    ASSERT_FALSE(merged.is_null());
    // Searches for the one entry the part file sets, since the position of a change in the list is
    // not what is tested.
    const bool doorTime = std::any_of(merged.begin(), merged.end(), [](const json& change) {
        return change["key"] == "Output2" && change["written"] == "88";
    });
    EXPECT_TRUE(doorTime) << merged.dump();
    // An address without history gives an empty JSON array, so a script can parse the answer in
    // either case.
    EXPECT_EQ(Cli({"--json", "history", "--address", "3"}).out, "[]\n");
}

TEST_F(CliHistoryTest, AHistoryThatCannotBeWrittenSendsNothingToThatControllerAndTheOthersGoOn) {
    struct Case {
        const char* name;
        bool blockedFromTheStart; // else lost once the first controller is written
        std::vector<std::uint8_t> written;
    };
    const Case cases[] = {
        {"the folder cannot be made", true, {}},
        {"the folder is gone after the first controller", false, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a history path of its own, so the file that blocks one case cannot affect
        // the next.
        const std::string folder = home.File(std::string("history-") + c.name);
        if (c.blockedFromTheStart) {
            // A plain file at that path stops the folder from being made even for root, whom
            // permission bits would not hold back.
            std::ofstream(folder) << "a file where the folder would be";
        }
        // Starts as true in the first case, so the callback finds it already set and leaves the
        // file system alone.
        std::atomic<bool> blocked{c.blockedFromTheStart};
        StartBus({1, 2, 3}, [&](const sim::BusEvent& event) {
            // The first write request goes to controller 1, whose memory has been kept by then.
            // The folder vanishes at that point, so controller 1 is still written while 2 and 3
            // can no longer be kept and must be left out.
            if (event.kind == sim::EventKind::Request && event.header.command == CMD_WRITE_MEMORY &&
                !blocked.exchange(true)) {
                // The overload with an error code does not throw, so a failed removal cannot send
                // an exception out of the simulator's callback.
                std::error_code ignored;
                std::filesystem::remove_all(folder, ignored);
                std::ofstream(folder) << "a file where the folder was";
            }
        });
        std::map<std::uint8_t, ConfigImage> before;
        for (std::uint8_t address = 1; address <= 3; ++address) {
            before[address] = RandomMemory(100 + address);
            SetMemory(address, before[address]);
        }
        const CliRun run =
            Cli({"write", "--address", "1-3", "--history", folder, SaveSiteFile(SiteValues())});
        // The run as a whole has failed, even where one controller was written in full.
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        for (std::uint8_t address = 1; address <= 3; ++address) {
            const std::string name = "address " + std::to_string(address);
            const bool written = std::count(c.written.begin(), c.written.end(), address) > 0;
            if (written) {
                EXPECT_EQ(Image(MemoryOf(address)), Expected(SiteValues(), address)) << name;
                continue;
            }
            // Checks the requests as well as the memory: a write that happened to leave the same
            // bytes would still count as sent.
            EXPECT_EQ(WritesTo(address), 0u) << name;
            EXPECT_EQ(Image(MemoryOf(address)), before[address]) << name;
            // If the line is missing, RestOfLine gives an empty string and the search below fails,
            // so one check covers both the line and its wording.
            const std::string line = RestOfLine(run.out, name + ": FAILED: history: ");
            EXPECT_NE(line.find("nothing sent"), std::string::npos) << run.out;
        }
        // The summary counts controllers that went through: "0 of 3" in the first case and "1 of
        // 3" in the second.
        EXPECT_NE(run.out.find(std::to_string(c.written.size()) + " of 3 controllers ok"),
                  std::string::npos)
            << run.out;
        // The callback refers to blocked and folder, which end with this pass of the loop, so the
        // simulator has to stop first.
        simulator.reset();
    }
}

TEST_F(CliHistoryTest, RestoreWritesAKeptMemoryBackAndKeepsTheOneItReplaces) {
    StartBus({1, 2});
    const ConfigImage original = RandomMemory(7);
    SetMemory(1, original);
    const std::string site = SaveSiteFile(SiteValues());
    ASSERT_EQ(Cli({"write", "--address", "1", site}).exitCode, 0);
    // The write kept the original memory, so this ID stands for it through the rest of the test.
    const std::string id = Kept().front().id;

    // Forgets the requests of the first write, so the check for no writes below covers the dry run
    // and the refusals alone.
    simulator->ClearRequests();
    const CliRun dry = Cli({"restore", "--address", "1", "--latest", "--dry-run"});
    EXPECT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_NE(dry.out.find("address 1: would change"), std::string::npos) << dry.out;
    // The left side is the current value, 45 from the site file; the right side depends on the
    // random memory and is left open.
    EXPECT_NE(dry.out.find("[CZASY] Output1: 45 -> "), std::string::npos) << dry.out;

    // Another address's memory only when the target is named; its byte 1 then follows.
    const CliRun refused = Cli({"restore", "--address", "2", id});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("--to-address 2"), std::string::npos) << refused.err;
    EXPECT_EQ(Cli({"restore", "--address", "1"}).exitCode, 2); // no ID, no --latest
    // An ID is the bare name of a kept entry; a path in front of it is refused even though the ID
    // itself exists.
    EXPECT_EQ(Cli({"restore", "--address", "1", "../" + id}).exitCode, 2);
    EXPECT_TRUE(RequestsWithCommand(CMD_WRITE_MEMORY).empty());
    ConfigImage moved = original;
    // Byte 1 holds the controller's address, so it is the one byte that may differ from the
    // original when the memory goes to controller 2.
    moved[1] = 2;
    ASSERT_EQ(Cli({"restore", "--address", "1", id, "--to-address", "2"}).exitCode, 0);
    EXPECT_EQ(Image(MemoryOf(2)), moved);

    const CliRun restored = Cli({"restore", "--address", "1", id});
    ASSERT_EQ(restored.exitCode, 0) << restored.out << restored.err;
    // The comparison includes the random bytes outside every entry, which an entry-by-entry
    // restore would lose.
    EXPECT_EQ(Image(MemoryOf(1)), original);
    // The restore is undone by the memory it kept.
    const KeptMemory replaced = Kept().front();
    EXPECT_EQ(replaced.memory, Expected(SiteValues(), 1));
    ASSERT_EQ(Cli({"restore", "--address", "1", replaced.id}).exitCode, 0);
    EXPECT_EQ(Image(MemoryOf(1)), Expected(SiteValues(), 1));

    // A broadcast cannot be read first: it needs --no-history.
    simulator->ClearRequests();
    const CliRun broadcast =
        Cli({"write", "--address", "0", "--no-verify", "--new-address", "5", site});
    EXPECT_EQ(broadcast.exitCode, 2);
    EXPECT_NE(broadcast.err.find("--no-history"), std::string::npos) << broadcast.err;
    EXPECT_TRUE(simulator->Requests().empty());
}

// A port is named as every message names it: "COM3", or a server's URL as given.
TEST_F(CliHistoryTest, RestoreWithNothingKeptNamesThePortAsGiven) {
    for (const auto& [port, named] : std::vector<std::pair<std::string, std::string>>{
             {"3", " on COM3 in "}, {"tcp://127.0.0.1:9", " on tcp://127.0.0.1:9 in "}}) {
        const CliRun run =
            RunCli({"--port", port, "restore", "--address", "4", "--latest"}, home.File(""));
        // Exit code 2 and not the 3 of a port that cannot be opened: the missing entry is reported
        // before the port comes into play.
        EXPECT_EQ(run.exitCode, 2) << port;
        EXPECT_NE(run.err.find("no kept memory of address 4" + named), std::string::npos)
            << run.err;
    }
}

TEST_F(CliHistoryTest, AWriteCutOffHalfWayIsMendedByTheRestoreItsMessageNames) {
    struct Case {
        const char* name;
        unsigned answered; // requests answered before the controller falls silent
    };
    // A write first reads the memory to keep in two requests, then sends 32 blocks, then reads
    // back. So 2 answers leave the first block unacknowledged, 2 + 5 = 7 stop it after five
    // blocks, and 2 + 32 = 34 let all blocks through but not the check.
    const Case cases[] = {
        {"no block acknowledged", 2},
        {"cut off after five blocks", 2 + 5},
        {"cut off in the read-back", 2 + 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartBus({1});
        const ConfigImage original = RandomMemory(20 + c.answered);
        SetMemory(1, original);
        sim::Faults stops;
        stops.failAfter = c.answered;
        simulator->SetFaults(1, stops);
        const CliRun cut =
            Cli({"--retries", "1", "write", "--address", "1", SaveSiteFile(SiteValues())});
        EXPECT_EQ(cut.exitCode, 1) << cut.out << cut.err;
        const std::string id = RestOfLine(cut.out, "the memory it held is kept as ");
        const std::string command = RestOfLine(cut.out, "once it answers again, mend it with: ");
        ASSERT_FALSE(id.empty()) << cut.out;
        // The command is compared in full, port included, because the user is meant to copy it as
        // it stands.
        EXPECT_EQ(command,
                  "trevik4-cli --port " + std::string(kPort) + " restore --address 1 " + id);
        // The entry must not stay Pending or claim success. Its end tells that the controller may
        // hold a mixture of old and new.
        EXPECT_EQ(Kept().front().end, ChangeEnd::Failed);

        simulator->SetFaults(1, {}); // it answers again
        // Runs the words taken from the message and not a command built by the test, so a printed
        // command that does not work would be caught. It carries its own --port, hence RunCli.
        const CliRun mended = RunCli(WordsAfterProgram(command), home.File(""));
        EXPECT_EQ(mended.exitCode, 0) << mended.out << mended.err;
        EXPECT_EQ(Image(MemoryOf(1)), original);
        simulator.reset();
    }
}

TEST_F(CliHistoryTest, TwoRunsOnTwoPortsAtOnceKeepSeparateCompleteHistories) {
    const std::vector<std::uint8_t> addresses{1, 2, 3, 4};
    StartBus(addresses);
    sim::SimulatorOptions second;
    second.linkPath = home.PortLink("8");
    second.addresses = addresses;
    sim::PtySimulator other(std::move(second));
    // Keyed by port and address, because the same four addresses exist on both lines. That makes
    // eight memories in all, the number of entries expected in the shared history.
    std::map<std::pair<std::string, std::uint8_t>, ConfigImage> before;
    for (const std::uint8_t address : addresses) {
        // Seeds 41 to 44 on one port and 51 to 54 on the other: an entry filed under the wrong
        // port or address would not match.
        before[{kPort, address}] = RandomMemory(40 + address);
        before[{"8", address}] = RandomMemory(50 + address);
        SetMemory(address, before[{kPort, address}]);
        other.WithController(address, [&](sim::Controller& controller) {
            const ConfigImage& image = before[{"8", address}];
            std::copy(image.begin(), image.end(), controller.memory.begin());
        });
    }
    const std::string site = SaveSiteFile(SiteValues());
    // Both programs are started before either is waited for, so they can write to the same history
    // folder at the same time.
    std::vector<pid_t> runs;
    for (const std::string& port : {std::string(kPort), std::string("8")}) {
        const std::string log = home.File("run-" + port + ".log");
        runs.push_back(SpawnProgram(TREVIK4_CLI_PROGRAM,
                                    {"--port", port, "write", "--address", "1-4", site}, log, log));
    }
    for (const pid_t run : runs) {
        int status = -1;
        // Must come before waitpid, for which -1 would mean any child process.
        ASSERT_GT(run, 0);
        ASSERT_EQ(waitpid(run, &status, 0), run);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << FileText(home.File("run-7.log")) << FileText(home.File("run-8.log"));
    }
    const HistoryListing listing = HistoryStore(DefaultFolder()).List();
    EXPECT_TRUE(listing.other.empty());
    ASSERT_EQ(listing.kept.size(), before.size());
    for (const KeptMemory& kept : listing.kept) {
        SCOPED_TRACE(kept.id);
        const auto it = before.find({kept.port, kept.address});
        ASSERT_NE(it, before.end());
        EXPECT_EQ(kept.memory, it->second);
        EXPECT_EQ(kept.end, ChangeEnd::Verified);
        // Removing the match makes a second entry for the same controller fail the lookup. With
        // eight entries and eight keys, each controller must appear exactly once.
        before.erase(it); // each controller once
    }
}

} // namespace

namespace {

// A kept memory is written back only when its file is whole and its memory sound.
TEST(KeptMemoryFile, OnlyAWholeFileWithASoundMemoryIsAKeptMemory) {
    KeptMemory kept;
    kept.time = "2026-12-16T15:26:13.123Z";
    kept.port = "7";
    kept.address = 3;
    // The newline is deliberate: the file keeps one field to a line, so a raw line break in the
    // command would split it.
    kept.command = "trevik4-cli write --address 3 'two\nlines'.tvk";
    kept.program = "trevik4-cli 5.0";
    kept.end = ChangeEnd::Verified;
    kept.memory = RandomMemory(3);
    kept.written = RandomMemory(4);
    const std::string text = KeptMemoryText(kept);
    std::string flipped = text;
    // Skips the 7 characters of "memory=" and goes 100 digits further, well inside the memory. The
    // digit is swapped for another valid one, so the text stays well formed and only a check of
    // the content can notice the change.
    const std::size_t digit = text.find("memory=") + 7 + 100;
    flipped[digit] = flipped[digit] == '0' ? '1' : '0';
    struct Case {
        const char* name;
        std::string text;
        bool whole;
    };
    // The cut files end at different places: one has everything except its last line, the other
    // stops 500 characters after the start of "memory=".
    const Case cases[] = {
        {"as written", text, true},
        {"with CR LF line ends", std::regex_replace(text, std::regex("\n"), "\r\n"), true},
        {"cut before its last line", text.substr(0, text.rfind("end")), false},
        {"cut inside the memory", text.substr(0, text.find("memory=") + 500), false},
        {"a memory byte changed", flipped, false},
        {"another file", "[CZASY]\nOutput1=30\n", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<KeptMemory> read = KeptMemoryFromText(c.text);
        // Stops at the first wrong verdict; the fields are compared only for the files that must
        // be accepted.
        ASSERT_EQ(read.has_value(), c.whole);
        if (read) {
            EXPECT_EQ(read->memory, kept.memory);
            EXPECT_EQ(read->written, kept.written);
            EXPECT_EQ(read->address, 3);
            EXPECT_EQ(read->end, ChangeEnd::Verified);
            // The line break comes back as a question mark: the command is kept for reading and
            // may lose such a character, while the memories must match exactly.
            EXPECT_EQ(read->command, "trevik4-cli write --address 3 'two?lines'.tvk");
        }
    }
}

} // namespace
