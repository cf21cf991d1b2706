// trevik4-cli cards against the simulator and on a site folder: the list and find, a lost
// card revoked wherever it sits (dry run first, kept in the history), add and replace, and
// bad input refused before anything is sent.

#include "cli_bus_fixture.h"

#include "cards.h"
#include "site_folder.h"

#include <filesystem>

namespace clitest {
namespace {

// Runs the card commands through Cli, then checks the exit code, the printed text or JSON and the
// memory the controllers end up with. SetUp lays out two cards over three controllers, so the
// expected slots can be written as literals. Slot checks go through SlotText, which reads the
// simulator's memory and not the tool's own report. Tests that must leave the bus alone look at
// the recorded requests, and the last one works on a folder read from the bus. Exit code 0 means
// done, 1 not found or partly refused, 2 input turned down.
constexpr const char* kLost = "0A0B0C0D0E";
constexpr const char* kOther = "1122334455";
constexpr const char* kNew = "ABCDEFABCD";

// A configuration with no card in it.
ConfigValues Base() {
    ConfigValues values = DefaultConfigValues();
    // Edit20 is Output1 of [CZASY]; the card tests need no particular time there, only the same
    // one on each controller.
    values.texts["Edit20"] = "45";
    return values;
}

class CliCardsTest : public CliBusTest {
protected:
    // Controllers 2, 4 and 6: the lost card in Service4 of 2, User2 and the lock card of 4
    // (lock on), nowhere on 6; another card in Master1 of 2.
    void SetUp() override {
        StartBus({2, 4, 6});
        ConfigValues two = Base();
        two.texts["Edit10"] = kLost;
        two.texts["Edit5"] = kOther;
        SetMemory(2, Expected(two, 2));
        ConfigValues four = Base();
        four.texts["Edit2"] = kLost;
        four.texts["Edit18"] = kLost;
        four.checks["CheckBox1"] = true;
        four.texts["Edit19"] = "12";
        SetMemory(4, Expected(four, 4));
        SetMemory(6, Expected(Base(), 6));
    }

    // Turns an entry name such as "KARTY_USER.User2" into its first slot index, looks up that slot
    // and decodes the code held there. at(0) throws if the name yields no slot, so a mistyped
    // entry fails the test instead of reading the wrong slot.
    std::string SlotText(std::uint8_t address, const std::string& entry) {
        return CodeInSlot(Image(MemoryOf(address)),
                          CardSlots()[ParseSlotTarget(entry).slotIndices.at(0)]);
    }

    // Counts write requests by their command byte, 2. The tests compare it with zero to show that
    // a listing or a dry run changed nothing, while reads remain allowed.
    std::size_t Writes() { return RequestsWithCommand(2).size(); }
};

TEST_F(CliCardsTest, ListAndFindSayWhereEachCardIs) {
    const CliRun list = Cli({"cards", "--address", "2,4,6"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    // The dash stands where the card's name would be; no name has been given yet. One line gathers
    // the card's three slots, in address order.
    EXPECT_NE(list.out.find(std::string(kLost) + "  -  2:KARTY_SERVICE.Service4 4:KARTY_USER.User2 "
                                                 "4:KARTY_BLOKADA.Blokada1"),
              std::string::npos)
        << list.out;
    // Counts distinct cards, not slots: the lost card fills three slots and the other one fills
    // one, which makes 2. Controller 6 holds none but is still counted among the 3.
    EXPECT_NE(list.out.find("2 cards on 3 controllers"), std::string::npos) << list.out;

    // The code is typed in lower case and must come back in upper case, so the search does not
    // depend on how it was typed.
    const CliRun json = Cli({"--json", "cards", "find", "0a0b0c0d0e", "--address", "2,4,6"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const nlohmann::json found = nlohmann::json::parse(json.out);
    EXPECT_EQ(found["code"], kLost);
    // The size must be asserted before indexing: found is const, and operator[] on a const json
    // array does not check its range.
    ASSERT_EQ(found["slots"].size(), 3u);
    // Slot 0 is Service4 on address 2, so index 1 is the first of the two slots on address 4.
    EXPECT_EQ(found["slots"][1]["address"], 4);
    EXPECT_EQ(found["slots"][1]["entry"], "KARTY_USER.User2");
    EXPECT_EQ(found["slots"][1]["label"], "Klucz2 BR");

    const CliRun nowhere = Cli({"cards", "find", kNew, "--address", "2,4,6"});
    // A card found nowhere is a valid question with a negative answer, hence exit code 1 and not
    // the 2 of bad input.
    EXPECT_EQ(nowhere.exitCode, 1);
    EXPECT_NE(nowhere.out.find("is on none of 3 controllers"), std::string::npos);
    EXPECT_EQ(Writes(), 0u);
}

TEST_F(CliCardsTest, RevokeEmptiesTheCardEverywhereAfterADryRunAndKeepsWhatItReplaced) {
    const CliRun dry = Cli({"cards", "revoke", kLost, "--address", "2,4,6", "--dry-run"});
    EXPECT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_NE(dry.out.find("address 4: would change"), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("the lock would be switched off"), std::string::npos) << dry.out;
    EXPECT_EQ(Writes(), 0u);

    const CliRun revoke = Cli({"--json", "cards", "revoke", kLost, "--address", "2,4,6"});
    ASSERT_EQ(revoke.exitCode, 0) << revoke.err;
    const nlohmann::json results = nlohmann::json::parse(revoke.out);
    // Results follow the order of the addresses: index 0 is controller 2, 1 is controller 4 and 2
    // is controller 6.
    EXPECT_EQ(results[0]["verified"], true);
    EXPECT_EQ(results[1]["lockSwitchedOff"], true);
    EXPECT_EQ(results[2]["written"], false); // 6 held nothing to change
    for (const auto& [address, entry] :
         std::vector<std::pair<std::uint8_t, const char*>>{{2, "KARTY_SERVICE.Service4"},
                                                           {4, "KARTY_USER.User2"},
                                                           {4, "KARTY_BLOKADA.Blokada1"}}) {
        // An emptied slot reads as kEmptyCodeText; the history below shows it as FFFFFFFFFF.
        EXPECT_EQ(SlotText(address, entry), std::string(kEmptyCodeText)) << entry;
    }
    // The revoke must match on the code: the other card on the same controller stays.
    EXPECT_EQ(SlotText(2, "KARTY_MASTER.Master1"), kOther);
    // Revoking the lock card also switches the lock off. Replacing that card, in the next test,
    // leaves the lock on.
    EXPECT_FALSE(LockIsOn(Image(MemoryOf(4))));

    const CliRun history = Cli({"history", "--address", "4"});
    EXPECT_NE(history.out.find("cards revoke"), std::string::npos) << history.out;
    EXPECT_NE(history.out.find("[KARTY_USER] User2: 0A0B0C0D0E -> FFFFFFFFFF"), std::string::npos);
}

TEST_F(CliCardsTest, AddTakesAFreeSlotAndReplaceFollowsTheOldCard) {
    // 2 holds the card in Service4 already: no change there.
    const CliRun add = Cli({"cards", "add", kLost, "--slot", "service", "--address", "2,6"});
    EXPECT_EQ(add.exitCode, 0) << add.err;
    EXPECT_NE(add.out.find("address 2: no change"), std::string::npos) << add.out;
    EXPECT_EQ(SlotText(6, "KARTY_SERVICE.Service1"), kLost);

    // A named slot that holds another card is refused there; the others go on.
    const CliRun taken =
        Cli({"cards", "add", kNew, "--slot", "KARTY_MASTER.Master1", "--address", "2,6"});
    // One refused controller makes the whole run end with 1, although the card was written to
    // controller 6.
    EXPECT_EQ(taken.exitCode, 1);
    EXPECT_NE(taken.out.find("address 2: refused: KARTY_MASTER.Master1 holds another card"),
              std::string::npos)
        << taken.out;
    EXPECT_EQ(SlotText(2, "KARTY_MASTER.Master1"), kOther);
    EXPECT_EQ(SlotText(6, "KARTY_MASTER.Master1"), kNew);

    // Builds on the add above: the old card now sits in Service4 of 2, in User2 and Blokada1 of 4
    // and in Service1 of 6. The new code is typed in lower case and stored in upper case.
    const CliRun replace = Cli({"cards", "replace", kLost, "99aabbccdd", "--address", "2,4,6"});
    EXPECT_EQ(replace.exitCode, 0) << replace.err;
    EXPECT_EQ(SlotText(2, "KARTY_SERVICE.Service4"), "99AABBCCDD");
    EXPECT_EQ(SlotText(4, "KARTY_BLOKADA.Blokada1"), "99AABBCCDD");
    EXPECT_EQ(SlotText(6, "KARTY_SERVICE.Service1"), "99AABBCCDD");
    EXPECT_TRUE(LockIsOn(Image(MemoryOf(4))));
}

TEST_F(CliCardsTest, BadInputIsRefusedBeforeAnythingIsSent) {
    // In order: the code of an empty slot, nine digits, a letter that is not hexadecimal, a card
    // replaced by itself, a slot that does not exist, and the lock as a place to add a card; the
    // last two cases explain themselves.
    const std::vector<std::vector<std::string>> cases{
        {"cards", "revoke", "FFFFFFFFFF", "--address", "2"},
        {"cards", "revoke", "0A0B0C0D0", "--address", "2"},
        {"cards", "find", "0A0B0C0D0G", "--address", "2"},
        {"cards", "replace", kLost, kLost, "--address", "2"},
        {"cards", "add", kLost, "--slot", "KARTY_SERVICE.Service11", "--address", "2"},
        {"cards", "add", kLost, "--slot", "lock", "--address", "2"},
        {"cards", "revoke", kLost}, // no --address on the bus
        {"cards", "revoke", kLost, "--folder", home.File("empty")},
    };
    // The folder has to exist, so that the refusal comes from its having no controllers in it and
    // not from a wrong path.
    std::filesystem::create_directories(home.File("empty"));
    for (const std::vector<std::string>& arguments : cases) {
        const CliRun run = Cli(arguments);
        EXPECT_EQ(run.exitCode, 2) << arguments[2] << " " << arguments[3];
        EXPECT_NE(run.err, "") << arguments[2] << " " << arguments[3];
    }
    // Looks at all requests and not just writes: a refused command may not even read a controller.
    EXPECT_TRUE(simulator->Requests().empty());
}

TEST_F(CliCardsTest, AFolderIsChangedInPlaceAndNamesLiveInItsSiteIni) {
    const std::string folder = home.File("Biurowiec");
    ASSERT_EQ(Cli({"read", "--address", "2,4,6", "--output", folder}).exitCode, 0);
    // Reading the folder used the bus, so the later check compares with this count and not with
    // zero.
    const std::size_t requests = simulator->Requests().size();

    const CliRun name = Cli({"cards", "name", "0a0b0c0d0e", "Jan Kowalski", "--folder", folder});
    EXPECT_EQ(name.exitCode, 0) << name.err;
    const CliRun list = Cli({"cards", "--folder", folder});
    EXPECT_NE(list.out.find(std::string(kLost) + "  Jan Kowalski  2:KARTY_SERVICE.Service4"),
              std::string::npos)
        << list.out;

    const CliRun revoke = Cli({"cards", "revoke", kLost, "--folder", folder});
    EXPECT_EQ(revoke.exitCode, 0) << revoke.err;
    EXPECT_NE(revoke.out.find("addr-06.tvk: no change"), std::string::npos) << revoke.out;
    const FolderMemories after = ReadFolderMemories(folder, {2, 4, 6});
    // Guards the index below: memories[1] is controller 4, the one whose lock was on.
    ASSERT_EQ(after.memories.size(), 3u);
    for (const CardHolding& card : MapCards(after.memories)) {
        EXPECT_NE(card.code, kLost);
    }
    EXPECT_FALSE(LockIsOn(after.memories[1].image));
    // The name outlives the card's last slot, so a revoked card can still be recognised by name.
    EXPECT_EQ(LoadCardNames(folder).at(kLost), "Jan Kowalski");
    EXPECT_EQ(simulator->Requests().size(), requests); // the bus was not asked
}

} // namespace
} // namespace clitest
