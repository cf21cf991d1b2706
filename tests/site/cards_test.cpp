// Cards across a site on memories and files: the slots, the card map, the three changes
// (the lock card, a full kind, a code in two slots of one controller, a controller with
// nothing to change), codes and targets as typed, a site folder's files and card names.

#include "cards.h"
#include "config_sources.h"
#include "file_access.h"
#include "site_folder.h"

#include "sim_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// kLost is in most tests the card that is looked up, revoked or replaced, kOther a second card
// that has to come through untouched, and kNew the code coming in. They are in upper case because
// codes read out of an image are compared with them as text.
constexpr const char* kLost = "0A0B0C0D0E";
constexpr const char* kOther = "1122334455";
constexpr const char* kNew = "99887766AA";

// Gives the index that CardEdit and CardPlace entries use. The entry has to be spelled exactly as
// in CardSlots(): for a name that isn't there the result is the slot count, one past the last
// valid index, and callers index with it unchecked.
std::size_t SlotOf(const std::string& entry) {
    const std::vector<CardSlot>& slots = CardSlots();
    const auto it = std::find_if(slots.begin(), slots.end(),
                                 [&](const CardSlot& s) { return s.entry == entry; });
    return static_cast<std::size_t>(it - slots.begin());
}

// With every byte at kErasedByte each code slot reads as empty and LockIsOn gives false, so the
// tests build up from here and also compare against it as the fully emptied state.
ConfigImage Erased() {
    ConfigImage image;
    image.fill(kErasedByte);
    return image;
}

// An erased memory with codes in named slots, and the lock on (12 h) when asked.
ConfigImage MemoryWith(std::initializer_list<std::pair<const char*, const char*>> codes,
                       bool lockOn = false) {
    ConfigImage image = Erased();
    for (const auto& [entry, code] : codes) {
        const CardSlot& slot = CardSlots()[SlotOf(entry)];
        // A code is ten hex digits, two to a byte, stored in reading order: for "0A0B0C0D0E" and i
        // = 1, substr(2, 2) is "0B", and 0x0B goes to offset + 1. A shorter code or a non-hex pair
        // would make substr or stoi throw, so only well-formed codes may be passed.
        for (std::size_t i = 0; i < 5; ++i) {
            image[slot.offset + i] = static_cast<std::uint8_t>(
                std::stoi(std::string(code).substr(2 * i, 2), nullptr, 16));
        }
    }
    // The lock time sits directly behind the lock card's five bytes (505 to 509). Left at 0xFF
    // 0xFF the lock is off; 0 and 12 here make LockIsOn true. The lock card's code alone doesn't
    // switch it on.
    if (lockOn) {
        image[510] = 0;
        image[511] = 12;
    }
    return image;
}

// Keeps the order of slotIndices, so a test comparing the result checks the order as well as the
// set: it has to be that of the slot table, whatever order the codes were given to MemoryWith.
std::vector<std::string> EntriesOf(const CardEdit& edit) {
    std::vector<std::string> entries;
    for (const std::size_t i : edit.slotIndices) {
        entries.push_back(CardSlots()[i].entry);
    }
    return entries;
}

// Builds the change the way a user would ask for it, through ParseSlotTarget. The third member,
// where Replace carries its incoming code, stays empty because Add puts in the code itself. A
// target that doesn't parse fails the expectation here, but the change is still returned.
CardChange AddTo(const std::string& target, const char* code = kNew) {
    const SlotTarget slots = ParseSlotTarget(target);
    EXPECT_EQ(slots.error, "");
    return {CardAction::Add, code, {}, slots.slotIndices, target};
}

TEST(CardSlots, AreTheSeventeenCodeFieldsWithTheWindowsCaptions) {
    const std::vector<CardSlot>& slots = CardSlots();
    // Two master slots, ten service slots, four user slots and the lock card make 17. This is an
    // ASSERT because the loop below indexes the table with what SlotOf finds.
    ASSERT_EQ(slots.size(), 17u);
    struct Expected {
        const char* entry;
        const char* label;
        const char* kind;
        std::size_t offset;
    };
    // The offsets fix the layout in memory: slots are five bytes long and follow one another, so
    // Service10 lies 7 * 5 = 35 bytes after Service3 (27 + 35 = 62) and User1 comes right behind
    // it at 67. The lock card lies apart, at 505.
    const Expected expected[] = {
        {"KARTY_MASTER.Master1", "Master1", "master", 7},
        {"KARTY_SERVICE.Service3", "Obsługa3", "service", 27},
        {"KARTY_SERVICE.Service10", "Obsługa10", "service", 62},
        {"KARTY_USER.User1", "Klucz1 BL", "user-BL", 67},
        {"KARTY_USER.User2", "Klucz2 BR", "user-BR", 72},
        {"KARTY_USER.User3", "Klucz3 TL", "user-TL", 77},
        {"KARTY_USER.User4", "Klucz4 TR", "user-TR", 82},
        {"KARTY_BLOKADA.Blokada1", "Blokada", "lock", 505},
    };
    for (const Expected& e : expected) {
        const CardSlot& slot = slots[SlotOf(e.entry)];
        EXPECT_EQ(slot.label, e.label) << e.entry;
        EXPECT_EQ(slot.kind, e.kind) << e.entry;
        EXPECT_EQ(slot.offset, e.offset) << e.entry;
    }
}

TEST(CardCodes, AreTenHexDigitsAndNeverTheEmptySlot) {
    // Ten F digits are proper hex, but they are what an empty slot holds, so they get a fault of
    // their own. The others fail on length (9, 11 or 0 digits) or on a character: "0x0A0B0C0D" has
    // the right ten characters, but 'x' is no hex digit.
    const struct {
        const char* text;
        CardCodeFault fault;
        const char* code;
    } cases[] = {
        {"0a0b0c0d0e", CardCodeFault::None, "0A0B0C0D0E"},
        {" 5A17E0C0DE ", CardCodeFault::None, "5A17E0C0DE"},
        {"FFFFFFFFFF", CardCodeFault::EmptySlot, ""},
        {"ffffffffff", CardCodeFault::EmptySlot, ""},
        {"0A0B0C0D0", CardCodeFault::NotCode, ""},
        {"0A0B0C0D0E0", CardCodeFault::NotCode, ""},
        {"0A0B0C0D0G", CardCodeFault::NotCode, ""},
        {"", CardCodeFault::NotCode, ""},
        {"0x0A0B0C0D", CardCodeFault::NotCode, ""},
    };
    for (const auto& c : cases) {
        const CardCode parsed = ParseCardCode(c.text);
        EXPECT_EQ(parsed.fault, c.fault) << c.text;
        EXPECT_EQ(parsed.code, c.code) << c.text;
        // Compares two truth values, so it fails both for a fault without a message and for a
        // message on an accepted code.
        EXPECT_EQ(parsed.error.empty(), c.fault == CardCodeFault::None) << c.text;
    }
}

TEST(SlotTargets, NameASlotOrAKindButNeverTheLockAsAKind) {
    EXPECT_EQ(ParseSlotTarget("KARTY_SERVICE.Service3").slotIndices,
              std::vector<std::size_t>{SlotOf("KARTY_SERVICE.Service3")});
    // An entry name is matched in any letter case, while the indices still point to the one slot
    // in the table.
    EXPECT_EQ(ParseSlotTarget("karty_user.user2").slotIndices,
              std::vector<std::size_t>{SlotOf("KARTY_USER.User2")});
    EXPECT_EQ(ParseSlotTarget("service").slotIndices.size(), 10u);
    EXPECT_EQ(ParseSlotTarget("master").slotIndices.size(), 2u);
    EXPECT_EQ(ParseSlotTarget("user-TL").slotIndices,
              std::vector<std::size_t>{SlotOf("KARTY_USER.User3")});
    // The lock card can be reached only by its full entry name, so a kind never leads there by
    // accident. "user" isn't a kind because each key position has its own, such as user-BL, and
    // "Service3" lacks its section.
    for (const char* bad : {"lock", "user", "KARTY_SERVICE.Service11", "Service3", ""}) {
        EXPECT_TRUE(ParseSlotTarget(bad).slotIndices.empty()) << bad;
        EXPECT_NE(ParseSlotTarget(bad).error, "") << bad;
    }
}

TEST(CardMap, ListsEveryCardWithEachPlaceThatHoldsIt) {
    // The lost card is in three places: once in controller 3 and twice in controller 5. Controller
    // 7 is erased and must add no card, since an empty slot's bytes are not a code.
    const std::vector<ControllerMemory> memories{
        {3, MemoryWith({{"KARTY_SERVICE.Service4", kLost}, {"KARTY_MASTER.Master1", kOther}})},
        {5, MemoryWith({{"KARTY_USER.User2", kLost}, {"KARTY_MASTER.Master2", kLost}})},
        {7, Erased()},
    };
    const std::vector<CardHolding> cards = MapCards(memories);
    ASSERT_EQ(cards.size(), 2u);
    // In controller 3 kOther lies in the earlier slot (Master1 before Service4), yet kLost is
    // expected first. The cards therefore don't come in the order they are met; the expected order
    // agrees with sorting by code, "0A..." before "11...".
    EXPECT_EQ(cards[0].code, kLost);
    ASSERT_EQ(cards[0].places.size(), 3u);
    EXPECT_EQ(cards[0].places[0].address, 3);
    EXPECT_EQ(CardSlots()[cards[0].places[0].slot].entry, "KARTY_SERVICE.Service4");
    EXPECT_EQ(cards[0].places[1].address, 5);
    // Within one controller the places follow the slot table, so Master2 comes before User2.
    EXPECT_EQ(CardSlots()[cards[0].places[1].slot].entry, "KARTY_MASTER.Master2");
    EXPECT_EQ(CardSlots()[cards[0].places[2].slot].entry, "KARTY_USER.User2");
    EXPECT_EQ(cards[1].code, kOther);
    EXPECT_TRUE(MapCards({{1, Erased()}}).empty());
}

TEST(CardEdits, RevokeEmptiesEverySlotOfTheCodeAndNothingElse) {
    const ConfigImage before = MemoryWith({{"KARTY_SERVICE.Service4", kLost},
                                           {"KARTY_USER.User2", kLost},
                                           {"KARTY_MASTER.Master1", kOther}});
    // The members are action, code, incoming code, slots and target text. Revoke needs just the
    // first two, because it searches the whole image for the code.
    const CardEdit edit = EditCards(before, {CardAction::Revoke, kLost, {}, {}, {}});
    EXPECT_EQ(EntriesOf(edit),
              (std::vector<std::string>{"KARTY_SERVICE.Service4", "KARTY_USER.User2"}));
    // Comparing the whole image, and not just the two slots, catches any other byte that the edit
    // might touch.
    EXPECT_EQ(edit.image, MemoryWith({{"KARTY_MASTER.Master1", kOther}}));
    EXPECT_FALSE(edit.lockSwitchedOff);

    // Revoking again on the result finds nothing: no slots are listed, Changed() is false and the
    // image stays equal. A second run over the same controller is thus harmless.
    const CardEdit none = EditCards(edit.image, {CardAction::Revoke, kLost, {}, {}, {}});
    EXPECT_FALSE(none.Changed());
    EXPECT_EQ(none.image, edit.image);
}

TEST(CardEdits, RevokingTheLockCardSwitchesTheLockOffAsTheWindowStoresIt) {
    const ConfigImage before = MemoryWith({{"KARTY_BLOKADA.Blokada1", kLost}}, true);
    ASSERT_TRUE(LockIsOn(before));
    const CardEdit edit = EditCards(before, {CardAction::Revoke, kLost, {}, {}, {}});
    EXPECT_TRUE(edit.lockSwitchedOff);
    EXPECT_FALSE(LockIsOn(edit.image));
    // The image started with 0 and 12 at 510 and 511, so equality with an erased one shows that
    // the lock time is cleared along with the code.
    EXPECT_EQ(edit.image, Erased()); // card slot and lock time both 0xFF
}

TEST(CardEdits, ReplacePutsTheNewCodeWhereverTheOldOneWas) {
    const ConfigImage before =
        MemoryWith({{"KARTY_BLOKADA.Blokada1", kLost}, {"KARTY_SERVICE.Service1", kLost}}, true);
    const CardEdit edit = EditCards(before, {CardAction::Replace, kLost, kNew, {}, {}});
    EXPECT_EQ(EntriesOf(edit),
              (std::vector<std::string>{"KARTY_SERVICE.Service1", "KARTY_BLOKADA.Blokada1"}));
    // The expected image is built with the lock on, so bytes 510 and 511 have to keep 0 and 12.
    // Unlike revoking, replacing leaves a lock card in its slot and the lock stays as it was.
    EXPECT_EQ(
        edit.image,
        MemoryWith({{"KARTY_BLOKADA.Blokada1", kNew}, {"KARTY_SERVICE.Service1", kNew}}, true));
    EXPECT_FALSE(edit.lockSwitchedOff);
}

TEST(CardEdits, AddTakesTheFirstFreeSlotAndNeverOverwritesAnotherCard) {
    // Each case adds kNew to a memory. A card already in a slot of the wanted kind is a success
    // with no change, but the same card in a slot of another kind doesn't count, and the first
    // free slot of the wanted kind is filled.
    const struct {
        const char* name;
        ConfigImage before;
        std::string target;
        // NoFreeSlot is for a kind with several slots, all taken, as master with its two. A target
        // that comes down to one slot gives SlotTaken, even when written as a kind: user-TL is
        // User3 alone.
        CardFault fault;
        std::vector<std::string> changed;
    } cases[] = {
        {"first free service slot",
         MemoryWith({{"KARTY_SERVICE.Service1", kOther}}),
         "service",
         CardFault::None,
         {"KARTY_SERVICE.Service2"}},
        {"held already in a slot of the kind",
         MemoryWith({{"KARTY_SERVICE.Service7", kNew}}),
         "service",
         CardFault::None,
         {}},
        {"held elsewhere is not of the kind",
         MemoryWith({{"KARTY_MASTER.Master1", kNew}}),
         "service",
         CardFault::None,
         {"KARTY_SERVICE.Service1"}},
        {"a full kind",
         MemoryWith({{"KARTY_MASTER.Master1", kOther}, {"KARTY_MASTER.Master2", kLost}}),
         "master",
         CardFault::NoFreeSlot,
         {}},
        {"a named slot taken",
         MemoryWith({{"KARTY_USER.User3", kOther}}),
         "user-TL",
         CardFault::SlotTaken,
         {}},
        {"a named slot free",
         Erased(),
         "KARTY_SERVICE.Service3",
         CardFault::None,
         {"KARTY_SERVICE.Service3"}},
        {"the lock card with the lock off",
         Erased(),
         "KARTY_BLOKADA.Blokada1",
         CardFault::LockOff,
         {}},
        {"the lock card with the lock on",
         MemoryWith({}, true),
         "KARTY_BLOKADA.Blokada1",
         CardFault::None,
         {"KARTY_BLOKADA.Blokada1"}},
    };
    for (const auto& c : cases) {
        const CardEdit edit = EditCards(c.before, AddTo(c.target));
        EXPECT_EQ(edit.fault, c.fault) << c.name;
        EXPECT_EQ(EntriesOf(edit), c.changed) << c.name;
        EXPECT_EQ(edit.reason.empty(), c.fault == CardFault::None) << c.name;
        // Covers both ways to change nothing, a refusal and a card that is there already: in
        // either case the returned image has to equal the one put in.
        if (!edit.Changed()) {
            EXPECT_EQ(edit.image, c.before) << c.name;
        }
    }
}

TEST(CardList, IsACsvForSpreadsheetsWithCodesMaskedUnlessAsked) {
    // The last member is the bus, 0 when left out. The first and third memories share address 3
    // but differ in bus, so they have to end up in separate columns.
    const std::vector<CardHolding> cards = MapCards({
        {3, MemoryWith({{"KARTY_SERVICE.Service4", kLost}, {"KARTY_USER.User2", kLost}})},
        {5, MemoryWith({{"KARTY_MASTER.Master1", kOther}})},
        // the same address on a further bus: a controller of its own
        {3, MemoryWith({{"KARTY_MASTER.Master1", kLost}}), 1},
    });
    // Both names would upset a spreadsheet if written raw. The first holds the separator and
    // quotes, so it is quoted with its inner quotes doubled; the second would be read as a
    // formula, so an apostrophe goes in front.
    const std::map<std::string, std::string> names{{kLost, "Kowalski; \"Jan\""},
                                                   {kOther, "=SUM(A1)"}};
    const std::vector<CardColumn> columns{
        {3, "Brama", 0, ""}, {5, "", 0, ""}, {3, "Szlaban", 1, "Hala B"}};
    // The list starts with a UTF-8 byte order mark. Masking hides the first six digits, so
    // 0A0B0C0D0E shows as six dots and 0D0E. Two slots of one controller share a cell, joined by a
    // comma, and a controller without the card gets an empty cell.
    EXPECT_EQ(CardListCsv(cards, names, columns, false),
              "\xEF\xBB\xBFKod;Nazwa;Adres 3 (Brama);Adres 5;Adres Hala B/3 (Szlaban)\r\n"
              "••••••0D0E;\"Kowalski; \"\"Jan\"\"\";Obsługa4, Klucz2 BR;;Master1\r\n"
              "••••••4455;'=SUM(A1);;Master1;\r\n");
    const std::string full = CardListCsv(cards, names, columns, true);
    EXPECT_NE(full.find(std::string(kLost) + ";"), std::string::npos);
    EXPECT_EQ(CardListCsv(cards, names, columns, false).find("0A0B0C"), std::string::npos);
}

// --- A site folder's files.

class CardFolderTest : public testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(folder); }

    std::string File(std::uint8_t address) { return AddressFileName(folder, address); }

    // Binary mode keeps the \r\n ends as given, which the byte comparisons rely on. The stream is
    // a temporary, so the file is closed and complete when the statement ends, before the code
    // under test reads it.
    void WriteFile(std::uint8_t address, const std::string& text) {
        std::ofstream(File(address), std::ios::binary) << text;
    }

    std::string Bytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    // Has to be declared before folder, whose initializer calls home.File(): members are
    // initialized in the order of declaration.
    simtest::TemporaryHome home;
    const std::string folder = home.File("Biurowiec");
};

// A file as the window saves it, with a comment line of the installer's own.
std::string TvkText(const char* service4, const char* lockCard, bool lockOn) {
    // lockOn changes just the Blokowac entry; the time Blokada=12 is there either way. In a file,
    // then, on and off is a switch of its own, while in memory it shows in the time bytes.
    return std::string(
               "; biuro\r\n[KARTY_MASTER]\r\nMaster1=FFFFFFFFFF\r\nMaster2=FFFFFFFFFF\r\n") +
           "[KARTY_SERVICE]\r\nService4=" + service4 +
           "\r\n[KARTY_BLOKADA]\r\nBlokada1=" + lockCard +
           "\r\n[CZASY]\r\nBlokada=12\r\nOutput1=45\r\n[CZY_BLOKADA]\r\nBlokowac=" +
           (lockOn ? "1" : "0") + "\r\n";
}

TEST_F(CardFolderTest, RevokeChangesOnlyTheEntriesOfTheCardInPlace) {
    WriteFile(2, TvkText(kLost, kLost, true));
    WriteFile(4, TvkText(kOther, "FFFFFFFFFF", false));
    // Addresses 1 and 3 have no file. They count neither as memories nor as refused, so a folder
    // that covers part of a bus reads without complaint.
    const FolderMemories read = ReadFolderMemories(folder, {1, 2, 3, 4});
    ASSERT_EQ(read.memories.size(), 2u);
    EXPECT_TRUE(read.refused.empty());
    ASSERT_EQ(MapCards(read.memories).size(), 2u);

    const CardChange revoke{CardAction::Revoke, kLost, {}, {}, {}};
    const std::string before = Bytes(File(2));
    // The last argument asks for a dry run: the outcome tells what would happen, and the bytes on
    // disk have to stay the same.
    const CardFileResult dry = ChangeCardsInFile(folder, 2, revoke, true);
    EXPECT_EQ(dry.outcome, CardFileOutcome::WouldChange);
    EXPECT_EQ(Bytes(File(2)), before);

    const CardFileResult done = ChangeCardsInFile(folder, 2, revoke, false);
    EXPECT_EQ(done.outcome, CardFileOutcome::Changed);
    EXPECT_TRUE(done.edit.lockSwitchedOff);
    // Both entries of the card are emptied and Blokowac turns to 0, while the installer's comment,
    // Blokada=12 and Output1=45 stay byte for byte.
    EXPECT_EQ(Bytes(File(2)), TvkText("FFFFFFFFFF", "FFFFFFFFFF", false));
    EXPECT_EQ(ChangeCardsInFile(folder, 4, revoke, false).outcome, CardFileOutcome::NoChange);
    EXPECT_EQ(Bytes(File(4)), TvkText(kOther, "FFFFFFFFFF", false));
}

TEST_F(CardFolderTest, AFileThatIsNoConfigurationIsRefusedAndLeftAlone) {
    WriteFile(6, "not a configuration\r\n");
    const FolderMemories read = ReadFolderMemories(folder, {6});
    EXPECT_TRUE(read.memories.empty());
    ASSERT_EQ(read.refused.size(), 1u);
    EXPECT_NE(read.refused[0].error, "");
    // The same file is refused by both ways in, reading the folder and changing one file. The
    // bytes are compared afterwards because a change that can't read the file must not rewrite it.
    const CardFileResult result =
        ChangeCardsInFile(folder, 6, {CardAction::Revoke, kLost, {}, {}, {}}, false);
    EXPECT_EQ(result.outcome, CardFileOutcome::Unreadable);
    EXPECT_EQ(Bytes(File(6)), "not a configuration\r\n");
}

TEST_F(CardFolderTest, CardNamesLiveInSiteIniAndChangeNothingElse) {
    const std::string settings = "[OBIEKT]\r\nPort=3\r\n[NAZWY]\r\n1=Brama\r\n";
    std::ofstream(SiteSettingsPath(folder), std::ios::binary) << settings;
    // The code is given in lower case but found below under kLost, in upper case, so one card
    // can't get two entries by its spelling.
    ASSERT_TRUE(SaveCardName(folder, "0a0b0c0d0e", "Jan Kowalski – zgubiona"));
    ASSERT_TRUE(SaveCardName(folder, kOther, "Serwis <A&B>"));
    const std::map<std::string, std::string> names = LoadCardNames(folder);
    EXPECT_EQ(names.at(kLost), "Jan Kowalski – zgubiona");
    EXPECT_EQ(names.at(kOther), "Serwis <A&B>");
    EXPECT_EQ(LoadSiteSettings(folder).port, "3");
    EXPECT_EQ(LoadSiteSettings(folder).names.at(1), "Brama");

    ASSERT_TRUE(SaveCardName(folder, kLost, ""));
    ASSERT_TRUE(SaveCardName(folder, kOther, ""));
    EXPECT_TRUE(LoadCardNames(folder).empty());
    // An empty name removes the card's entry. The [KARTY] section that the first save added stays
    // behind, empty, and everything before it is as it was written.
    EXPECT_EQ(Bytes(SiteSettingsPath(folder)), settings + "[KARTY]\r\n");
}

} // namespace
