// trevik4-cli against the controller simulator over a real pseudo-terminal: the
// program runs as a child process, as a user or a script runs it.

#include "cli_bus_fixture.h"
#include "file_access.h"

#include <filesystem>

namespace {

using namespace clitest;
using nlohmann::json;

// Two controllers answer out of 32 addresses. The result must still list all 32, with a null code
// for each silent one, so a script can tell silence from a missing entry.
TEST_F(CliBusTest, ScanFindsExactlyTheControllersThatAnswer) {
    StartBus({4, 19});
    simulator->WithController(19, [](sim::Controller& c) {
        c.readerCode = {0x04, 0xA1, 0xB2, 0xC3, 0xD4};
        c.status = 0x05;
    });
    const CliRun run = Cli({"--json", "scan"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json results = json::parse(run.out);
    ASSERT_EQ(results.size(), 32u);
    std::vector<int> present;
    for (const json& result : results) {
        if (result["present"] == true) {
            present.push_back(result["address"]);
        } else {
            EXPECT_TRUE(result["code"].is_null());
        }
    }
    EXPECT_EQ(present, (std::vector<int>{4, 19}));
    // Results start at address 1, so index 18 is address 19. The status is printed as eight bits
    // with the highest first: 0x05 becomes 00000101.
    EXPECT_EQ(results[18]["code"], "04A1B2C3D4");
    EXPECT_EQ(results[18]["status"], "00000101");
    // One try per address unless --retries is given: 32 queries.
    EXPECT_EQ(RequestsWithCommand(CMD_READ_READER).size(), 32u);
}

TEST_F(CliBusTest, ReadBacksUpControllersToFilesThatHoldTheirMemory) {
    StartBus({1, 2, 3});
    for (std::uint8_t address = 1; address <= 3; ++address) {
        ConfigValues values = SiteValues();
        // Gives the controllers 10, 20 and 30 in one field, so a file saved under the wrong
        // address would not match.
        values.texts["Edit21"] = std::to_string(10 * address);
        SetMemory(address, Expected(values, address));
    }
    // The folder does not exist yet, is nested two deep and has a space in its name, so the
    // program must create the path and take it as one argument.
    const std::string folder = home.File("backup/site one");
    const CliRun run = Cli({"read", "--address", "1-3", "--output", folder});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (std::uint8_t address = 1; address <= 3; ++address) {
        const std::string file = AddressFileName(folder, address);
        const auto loaded = LoadConfigFile(file);
        ASSERT_TRUE(loaded) << file;
        EXPECT_EQ(*loaded, ValuesOfImage(Image(MemoryOf(address))));
        EXPECT_NE(run.out.find("address " + std::to_string(address) + ": ok"), std::string::npos);
    }
    // The raw image, byte for byte.
    const CliRun raw = Cli({"read", "--address", "2", "--output", home.File("two.bin")});
    ASSERT_EQ(raw.exitCode, 0) << raw.err;
    const std::string bytes = clitest::FileText(home.File("two.bin"));
    const sim::Memory memory = MemoryOf(2);
    EXPECT_EQ(bytes, std::string(memory.begin(), memory.end()));
}

// In JSON the numeric entries are strings, such as "45", while the check box entry Blokowac is a
// real boolean. The size check makes sure that the object holds as many members as there are file
// entries.
TEST_F(CliBusTest, ReadPrintsTheEntriesByTheirFileNames) {
    StartBus({5});
    SetMemory(5, Expected(SiteValues(), 5));
    const CliRun run = Cli({"--json", "read", "--address", "5"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json object = json::parse(run.out);
    EXPECT_EQ(object.size(), kConfigFileEntries.size());
    EXPECT_EQ(object["Master1"], "0A1B2C3D4E");
    EXPECT_EQ(object["Output1"], "45");
    EXPECT_EQ(object["Blokada"], "1200");
    EXPECT_EQ(object["Blokowac"], true);
    const CliRun human = Cli({"read", "--address", "5"});
    // The spaces are part of the expectation: names are padded so that the values line up in a
    // column.
    EXPECT_NE(human.out.find("Master1       0A1B2C3D4E"), std::string::npos) << human.out;
}

// One file serves three controllers. Byte 1 of each memory must be that controller's own address,
// so the image has to be built anew for each target.
TEST_F(CliBusTest, WriteGivesEachControllerItsOwnAddressAndVerifies) {
    StartBus({1, 2, 3});
    const ConfigValues values = SiteValues();
    const CliRun run = Cli({"write", "--address", "1-3", SaveSiteFile(values)});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    for (std::uint8_t address = 1; address <= 3; ++address) {
        const ConfigImage memory = Image(MemoryOf(address));
        EXPECT_EQ(memory[1], address);
        EXPECT_EQ(memory, Expected(values, address));
    }
    EXPECT_NE(run.out.find("3 of 3 controllers ok"), std::string::npos) << run.out;
}

// Controller 2 drops what it is sent, so only reading it back can reveal the failure. The run must
// go on to controller 3 and still end with exit code 1.
TEST_F(CliBusTest, AWriteThatDoesNotStickFailsVerificationOnlyThere) {
    StartBus({1, 2, 3});
    sim::Faults faults;
    faults.ignoreWrites = true;
    simulator->SetFaults(2, faults);
    const CliRun run = Cli({"--json", "write", "--address", "1-3", SaveSiteFile(SiteValues())});
    EXPECT_EQ(run.exitCode, 1);
    const json results = json::parse(run.out);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0]["ok"], true);
    EXPECT_EQ(results[1]["ok"], false);
    EXPECT_NE(results[1]["error"].get<std::string>().find("differs at offsets"), std::string::npos);
    EXPECT_EQ(results[2]["ok"], true);
}

// The memory is compared before and after, and no write command may appear among the requests. In
// the listing the left value is what the controller holds now and the right one is what the file
// would store.
TEST_F(CliBusTest, DryRunShowsTheChangesAndSendsNoWrite) {
    StartBus({4});
    const sim::Memory before = MemoryOf(4);
    const CliRun run = Cli({"write", "--dry-run", "--address", "4", SaveSiteFile(SiteValues())});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(RequestsWithCommand(CMD_WRITE_MEMORY).empty());
    EXPECT_EQ(MemoryOf(4), before);
    EXPECT_NE(run.out.find("[CZASY] Output1: 255 -> 45"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("[KARTY_MASTER] Master1: FFFFFFFFFF -> 0A1B2C3D4E"), std::string::npos);
}

TEST_F(CliBusTest, NewAddressIsStoredInsteadOfTheWrittenOne) {
    StartBus({3});
    const CliRun run =
        Cli({"write", "--address", "3", "--new-address", "9", SaveSiteFile(SiteValues())});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    // The write is sent to address 3, and only the stored byte 1 becomes 9; the simulator still
    // finds this controller under 3.
    EXPECT_EQ(MemoryOf(3)[1], 9);
}

// Both refused calls end with exit code 2 before anything reaches the bus. The first lacks
// --no-verify and a new address, the second only the new address.
TEST_F(CliBusTest, BroadcastWriteNeedsNoVerifyAndANamedAddress) {
    StartBus({1, 2});
    const std::string file = SaveSiteFile(SiteValues());
    EXPECT_EQ(Cli({"write", "--address", "0", file}).exitCode, 2);
    EXPECT_EQ(Cli({"write", "--address", "0", "--no-verify", file}).exitCode, 2);
    EXPECT_TRUE(simulator->Requests().empty());
    const CliRun run =
        Cli({"write", "--address", "0", "--no-verify", "--no-history", "--new-address", "5", file});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // These 32 requests are the parts of one image, not one per address. Each controller takes the
    // broadcast, so both end up with the same memory, address 5 included.
    EXPECT_EQ(RequestsWithCommand(CMD_WRITE_MEMORY).size(), 32u);
    EXPECT_EQ(RequestsWithCommand(CMD_WRITE_MEMORY)[0][0], 0);
    EXPECT_EQ(Image(MemoryOf(1)), Expected(SiteValues(), 5));
    EXPECT_EQ(Image(MemoryOf(2)), Expected(SiteValues(), 5));
}

TEST_F(CliBusTest, WriteFromAFolderTakesEachAddressItsFile) {
    StartBus({1, 2});
    std::filesystem::create_directories(home.File("site"));
    ConfigValues second = SiteValues();
    // Makes the two files differ in one entry, so using one file for both addresses or swapping
    // them would fail.
    second.texts["Edit22"] = "99";
    ASSERT_TRUE(SaveConfigFile(AddressFileName(home.File("site"), 1), SiteValues()));
    ASSERT_TRUE(SaveConfigFile(AddressFileName(home.File("site"), 2), second));
    const CliRun run = Cli({"write", "--address", "1-2", home.File("site")});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(Image(MemoryOf(1)), Expected(SiteValues(), 1));
    EXPECT_EQ(Image(MemoryOf(2)), Expected(second, 2));
}

// A site folder holds the site window's site.ini beside the controllers' files: a
// backup into it and a write from it pass it over and leave its bytes as they were.
TEST_F(CliBusTest, ASiteFoldersSiteIniIsPassedOverAndKept) {
    StartBus({1, 2});
    SetMemory(1, Expected(SiteValues(), 1));
    const std::string folder = home.File("site");
    std::filesystem::create_directories(folder);
    // The literal is split after \x9C because a hex escape takes in every hex digit that follows,
    // and the next letter is a 'c'. The single-byte letters and CRLF line ends would show any
    // rewriting of the file as text.
    const std::string siteIni = "[OBIEKT]\r\nPort=7\r\nAdresy=1-2\r\n[NAZWY]\r\n1=Wej\x9C"
                                "cie g\xB3\xF3wne\r\n";
    ASSERT_TRUE(ReplaceFileContent(folder + "/site.ini", siteIni));

    const CliRun read = Cli({"read", "--address", "1-2", "--output", folder});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    // Overwrites the memory that was just backed up, so the final comparison can only hold if the
    // write really restored it from the folder.
    SetMemory(1, Expected(DefaultConfigValues(), 1));
    const CliRun write = Cli({"write", "--address", "1-2", folder});
    ASSERT_EQ(write.exitCode, 0) << write.out << write.err;
    EXPECT_EQ(Image(MemoryOf(1)), Expected(SiteValues(), 1));
    EXPECT_EQ(clitest::FileText(folder + "/site.ini"), siteIni);
    EXPECT_EQ((read.out + read.err + write.out + write.err).find("site.ini"), std::string::npos);
}

// Exit code 0 means equal and 1 means different, for a controller against a file as for two files.
// The controller or the first file is the left side, so Output4 reads 30 on the left and 12 on the
// right.
TEST_F(CliBusTest, DiffComparesAControllerOrTwoFilesEntryByEntry) {
    StartBus({6});
    const ConfigValues values = SiteValues();
    ConfigValues other = values;
    other.texts["Edit23"] = "12";
    const std::string same = SaveSiteFile(values);
    const std::string changed = SaveSiteFile(other, "other.tvk");
    SetMemory(6, Expected(values, 6));

    EXPECT_EQ(Cli({"diff", "--address", "6", same}).exitCode, 0);
    EXPECT_EQ(Cli({"diff", same, same}).exitCode, 0);
    const CliRun controller = Cli({"--json", "diff", "--address", "6", changed});
    EXPECT_EQ(controller.exitCode, 1);
    const json differences = json::parse(controller.out)["differences"];
    ASSERT_EQ(differences.size(), 1u);
    EXPECT_EQ(differences[0],
              (json{{"section", "CZASY"}, {"key", "Output4"}, {"left", "30"}, {"right", "12"}}));
    const CliRun files = Cli({"diff", same, changed});
    EXPECT_EQ(files.exitCode, 1);
    EXPECT_NE(files.out.find("[CZASY] Output4: 30 -> 12"), std::string::npos) << files.out;
}

struct DoorCase {
    const char* door;
    const char* bytes; // the request sent to address 1 with --time 250
};

// The time 250 is the byte FA. The single doors send it once, with byte 7 running from 06 to 09; S
// sends it four times from 06 on, and byte 3 holds that count. The last two bytes, high byte
// first, are the sum of the others plus one: for TL 10 + 250 + 1 = 261, or 01 05; for S 13 + 1000
// + 1 = 1014, or 03 F6.
TEST_F(CliBusTest, DoorSendsEachDoorsRequestOnce) {
    StartBus({1});
    const DoorCase cases[] = {
        {"TL", "01 02 00 01 00 00 00 06 FA 01 05"},
        {"TR", "01 02 00 01 00 00 00 07 FA 01 06"},
        {"BL", "01 02 00 01 00 00 00 08 FA 01 07"},
        {"BR", "01 02 00 01 00 00 00 09 FA 01 08"},
        {"S", "01 02 00 04 00 00 00 06 FA FA FA FA 03 F6"},
    };
    for (const DoorCase& c : cases) {
        // Empties the record so that the count of one below belongs to this run alone.
        simulator->ClearRequests();
        const CliRun run = Cli({"door", "--address", "1", c.door, "--time", "250"});
        EXPECT_EQ(run.exitCode, 0) << c.door << run.err;
        ASSERT_EQ(simulator->Requests().size(), 1u) << c.door;
        EXPECT_EQ(simulator->Requests()[0], HexBytesOf(c.bytes)) << c.door;
    }
    simulator->ClearRequests();
    const CliRun broadcast = Cli({"door", "--address", "0", "S"});
    EXPECT_EQ(broadcast.exitCode, 0) << broadcast.err;
    ASSERT_EQ(simulator->Requests().size(), 1u);
    EXPECT_EQ(simulator->Requests()[0][0], 0);
    EXPECT_EQ(simulator->Requests()[0][8], 30); // the default time, 3 s
    // Door names are case-sensitive, and 250 is the longest time accepted: 251 is refused as a
    // usage error.
    for (const char* bad : {"X", "tl"}) {
        EXPECT_EQ(Cli({"door", "--address", "1", bad}).exitCode, 2) << bad;
    }
    EXPECT_EQ(Cli({"door", "--address", "1", "TL", "--time", "251"}).exitCode, 2);
}

TEST_F(CliBusTest, ReaderShowsStatusBitsAndCode) {
    StartBus({2});
    simulator->WithController(2, [](sim::Controller& c) {
        c.readerCode = {0x5A, 0x17, 0xE0, 0xC0, 0xDE};
        c.status = 0x81;
    });
    const CliRun run = Cli({"reader", "--address", "2"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Compares the whole output, so an extra line would fail too. Status 0x81 sets the first and
    // last of the eight bits, and the code is five bytes in upper-case hex without separators.
    EXPECT_EQ(run.out, "address 2: status 10000001, code 5A17E0C0DE\n");
}

} // namespace
