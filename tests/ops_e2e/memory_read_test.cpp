// "Odczytaj EEPROM" through the real window against a simulated controller.

#include "operations_fixture.h"

namespace {

// Both requests ask for 256 bytes (01 00) and differ in the location, 0 and 00 00 01 00 = 256, so
// together they cover the 512 bytes. The last two bytes are the sum of the bytes before them plus
// one, high byte first: 01 + 05 + 01 = 07 gives 00 08, and the extra 01 in the second location
// gives 00 09.
const char* const kFirstHalfRequest = "01 05 01 00 00 00 00 00 00 08";
const char* const kSecondHalfRequest = "01 05 01 00 00 00 01 00 00 09";

// Code fields in memory order, each with the text the controller's bytes give.
const std::vector<std::pair<const char*, const char*>> kDistinctCodes = {
    {"Edit5", "0A1B2C3D4E"},  {"Edit6", "00000000A0"},  {"Edit7", "0102030405"},
    {"Edit8", "1112131415"},  {"Edit9", "2122232425"},  {"Edit10", "3132333435"},
    {"Edit11", "4142434445"}, {"Edit12", "5152535455"}, {"Edit13", "6162636465"},
    {"Edit14", "7172737475"}, {"Edit15", "8182838485"}, {"Edit16", "9192939495"},
    {"Edit1", "A1A2A3A4A5"},  {"Edit2", "B1B2B3B4B5"},  {"Edit3", "C1C2C3C4C5"},
    {"Edit4", "D1D2D3D4D5"},
};
const char* const kDistinctLockCard = "E1E2E3E40A";

// Every field distinct, lock on (4660 h), signalling on (200); unused bytes 5A.
sim::Memory DistinctMemory() {
    sim::Memory memory;
    memory.fill(0x5A);
    const ByteList head = HexBytes("07 0A 14 1E 28 FA");
    std::copy(head.begin(), head.end(), memory.begin() + 1);
    // Sixteen codes of five bytes fill bytes 7 to 86: Edit5 takes 7..11, Edit8 starts at 7 + 3 * 5
    // = 22 and Edit4 ends at 86. The offset comes from the row's place in the table alone, so
    // swapping two rows swaps their fields in memory.
    std::size_t offset = 7;
    for (const auto& [field, text] : kDistinctCodes) {
        const ByteList code = HexBytes(text);
        std::copy(code.begin(), code.end(), memory.begin() + static_cast<std::ptrdiff_t>(offset));
        offset += 5;
    }
    const ByteList tail = HexBytes(std::string(kDistinctLockCard) + " 12 34");
    // Five card bytes land at 505..509 and the lock time at 510..511, high byte first: 12 34 is
    // 0x1234 = 4660. These seven bytes end exactly where the memory ends.
    std::copy(tail.begin(), tail.end(), memory.begin() + 505);
    memory[87] = 0x00;
    memory[88] = 0xC8;
    return memory;
}

// The offset plus the patch length must stay within the 512 bytes, because the copy checks no
// bounds.
sim::Memory ErasedWith(std::size_t offset, const char* bytes) {
    sim::Memory memory = sim::ErasedMemory();
    const ByteList patch = HexBytes(bytes);
    std::copy(patch.begin(), patch.end(), memory.begin() + static_cast<std::ptrdiff_t>(offset));
    return memory;
}

TEST_F(OperationsTest, ReadSendsBothHalvesAndShowsEveryField) {
    SetMemory(DistinctMemory());
    // The bar emits valueChanged only for a real change, so starting from 77 makes a reset to 0 at
    // the start of a read show up as an extra entry. Clearing the list afterwards drops the 77
    // itself.
    form->ProgressBar1->setValue(77);
    progressSeen.clear();
    Press(form->BitBtn2);

    EXPECT_EQ(RequestsSent(), (std::vector<std::string>{kFirstHalfRequest, kSecondHalfRequest}));
    EXPECT_EQ(TextOf("Edit27"), "7");
    EXPECT_EQ(TextOf("Edit20"), "10");
    EXPECT_EQ(TextOf("Edit21"), "20");
    EXPECT_EQ(TextOf("Edit22"), "30");
    EXPECT_EQ(TextOf("Edit23"), "40");
    EXPECT_EQ(TextOf("Edit24"), "250");
    for (const auto& [field, text] : kDistinctCodes) {
        EXPECT_EQ(TextOf(field), text) << field;
    }
    EXPECT_EQ(TextOf("Edit18"), kDistinctLockCard);
    EXPECT_EQ(TextOf("Edit19"), "4660");
    EXPECT_EQ(TextOf("Edit28"), "200");
    EXPECT_TRUE(form->CheckBox1->isChecked());
    EXPECT_TRUE(form->CheckBox2->isChecked());
    for (QWidget* control :
         {static_cast<QWidget*>(form->Edit18), static_cast<QWidget*>(form->Edit19),
          static_cast<QWidget*>(form->Edit28), static_cast<QWidget*>(form->BitBtn22)}) {
        EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
    }
    EXPECT_EQ(progressSeen, (std::vector<int>{256, 512, 0}));
    EXPECT_EQ(Status(), "Odczytano dane z EEPROM");
    EXPECT_TRUE(dialogs.boxes.empty());
}

struct ReadCase {
    const char* name;
    sim::Memory memory;
    // A field that is not listed here goes unchecked in that case.
    std::vector<std::pair<const char*, const char*>> texts;
    bool lock;
    bool signalling;
};

class ReadShowsTest : public OperationsTest, public testing::WithParamInterface<ReadCase> {};

// Starts from lock and signalling switched on with texts that a read must replace or keep.
TEST_P(ReadShowsTest, SetsTextsBoxesAndEnabledStates) {
    const ReadCase& c = GetParam();
    form->CheckBox1->setChecked(true);
    form->CheckBox2->setChecked(true);
    // No case expects 77, so a read that left Edit19 alone fails wherever that field is listed.
    // The 123 is expected back in two cases where signalling reads as off.
    Put("Edit19", "77");
    Put("Edit28", "123");
    SetMemory(c.memory);
    Press(form->BitBtn2);

    for (const auto& [field, text] : c.texts) {
        EXPECT_EQ(TextOf(field), text) << field;
    }
    EXPECT_EQ(form->CheckBox1->isChecked(), c.lock);
    EXPECT_EQ(form->Edit18->isEnabled(), c.lock);
    EXPECT_EQ(form->Edit19->isEnabled(), c.lock);
    EXPECT_EQ(form->BitBtn22->isEnabled(), c.lock);
    EXPECT_EQ(form->CheckBox2->isChecked(), c.signalling);
    EXPECT_EQ(form->Edit28->isEnabled(), c.signalling);
    EXPECT_EQ(Status(), "Odczytano dane z EEPROM");
}

// FF FF at 510 means lock off and shows 2400, while 00 00 and FF FE are real times that switch the
// lock on. A stored 09 60 is also 2400, so the box and not the text tells the two apart. At byte
// 87 a 00 means signalling on; FF and 01 both mean off and leave Edit28 untouched.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadShowsTest,
    testing::Values(
        ReadCase{"erased",
                 sim::ErasedMemory(),
                 {{"Edit27", "255"},
                  {"Edit20", "255"},
                  {"Edit24", "255"},
                  {"Edit5", "FFFFFFFFFF"},
                  {"Edit4", "FFFFFFFFFF"},
                  {"Edit18", "FFFFFFFFFF"},
                  {"Edit19", "2400"},
                  {"Edit28", "123"}},
                 false,
                 false},
        ReadCase{"lock_2400",
                 ErasedWith(505, "01 02 03 04 05 09 60"),
                 {{"Edit18", "0102030405"}, {"Edit19", "2400"}},
                 true,
                 false},
        ReadCase{"lock_off_still_shows_card",
                 ErasedWith(505, "01 02 03 04 05 FF FF"),
                 {{"Edit18", "0102030405"}, {"Edit19", "2400"}},
                 false,
                 false},
        ReadCase{"lock_0", ErasedWith(510, "00 00"), {{"Edit19", "0"}}, true, false},
        ReadCase{"lock_65534", ErasedWith(510, "FF FE"), {{"Edit19", "65534"}}, true, false},
        ReadCase{"signalling_50", ErasedWith(87, "00 32"), {{"Edit28", "50"}}, false, true},
        ReadCase{"signalling_flag_01_keeps_value_text",
                 ErasedWith(87, "01 32"),
                 {{"Edit28", "123"}},
                 false,
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OperationsTest, ReadWithTheBoxesOffTurnsThemOnAndEnablesTheLockButton) {
    SetMemory(ErasedWith(87, "00 05"));
    Press(form->BitBtn2);
    EXPECT_TRUE(form->CheckBox2->isChecked());
    EXPECT_TRUE(form->Edit28->isEnabled());
    EXPECT_FALSE(form->BitBtn22->isEnabled());
    // ErasedWith starts from blank memory again, so byte 87 is back at FF: this read has to switch
    // signalling off while 00 10 switches the lock on.
    SetMemory(ErasedWith(510, "00 10"));
    Press(form->BitBtn2);
    EXPECT_TRUE(form->CheckBox1->isChecked());
    EXPECT_TRUE(form->BitBtn22->isEnabled());
    EXPECT_FALSE(form->CheckBox2->isChecked());
}

struct ReadFailureCase {
    const char* name;
    std::optional<unsigned> answeredFirst; // nullopt: no answer at all
    int progress;
    std::size_t requests;
};

class ReadFailureTest : public OperationsTest,
                        public testing::WithParamInterface<ReadFailureCase> {};

TEST_P(ReadFailureTest, ChangesNoFieldAndLeavesTheProgressWhereItStood) {
    const ReadFailureCase& c = GetParam();
    SetMemory(DistinctMemory());
    Silence(c.answeredFirst);
    form->ProgressBar1->setValue(100);
    const WindowSnapshot before = Snapshot();
    Press(form->BitBtn2);

    // In the second case the first half has already arrived, yet no field may differ, so the
    // fields can be filled only once both halves are in. The snapshot leaves out the progress bar
    // and the status line, which is why they are checked separately.
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(form->ProgressBar1->value(), c.progress);
    EXPECT_EQ(Status(), "Brak odpowiedzi od urządzenia!");
    EXPECT_EQ(simulator->Requests().size(), c.requests);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadFailureTest,
                         testing::Values(ReadFailureCase{"first_half", std::nullopt, 100, 1},
                                         ReadFailureCase{"second_half", 1u, 256, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
