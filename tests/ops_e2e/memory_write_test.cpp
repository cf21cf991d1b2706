// "Zapisz EEPROM" through the real window against a simulated controller.

#include "operations_fixture.h"

#include <QElapsedTimer>

namespace {

// Eight header bytes, sixteen data bytes, then the sum of all of them plus one, high byte first.
// For block 1 the header adds up to 0x27 and sixteen FF to 0x0FF0, so 0x1017 + 1 gives 10 18. In
// block 0 the data start with the unused byte FF, the new address 01 and five times of 1E = 30.
const char* const kInitialBlock0 = "01 06 00 10 00 00 00 00 FF 01 1E 1E 1E 1E 1E FF*9 0A A5";
const char* const kInitialBlock1 = "01 06 00 10 00 00 00 10 FF*16 10 18";
const char* const kInitialBlock5 = "01 06 00 10 00 00 00 50 FF*16 10 58";
const char* const kInitialBlock31 = "01 06 00 10 00 00 01 F0 FF*16 10 F9";

// Memory beyond the given bytes stays zero. The text must not describe more than 512 bytes,
// because the copy checks no bounds.
sim::Memory MemoryFromHex(const char* text) {
    const ByteList bytes = HexBytes(text);
    sim::Memory memory{};
    std::copy(bytes.begin(), bytes.end(), memory.begin());
    return memory;
}

std::vector<std::string> Locations(const std::vector<std::string>& requests) {
    std::vector<std::string> locations;
    for (const std::string& request : requests) {
        // Eight bytes as two digits each with seven spaces between them make 8 * 3 - 1 = 23
        // characters, the same length as a header from WriteHeaders, so the two lists can be
        // compared directly.
        locations.push_back(request.substr(0, 23)); // address, command, count, location
    }
    return locations;
}

std::vector<std::string> WriteHeaders(std::uint8_t address, std::size_t blocks) {
    std::vector<std::string> headers;
    for (std::size_t block = 0; block < blocks; ++block) {
        char header[64];
        // The location is block * 16 split into two bytes, with the multiplication done before the
        // shift and the mask. Block 31 is at 496 = 0x01F0 and gives "01 F0"; the upper two
        // location bytes stay 00 because the memory ends at 512.
        std::snprintf(header, sizeof header, "%02X 06 00 10 00 00 %02zX %02zX", address,
                      block * 16 >> 8, block * 16 & 0xFF);
        headers.push_back(header);
    }
    return headers;
}

TEST_F(OperationsTest, WriteOfTheInitialWindowSendsAllBlocksAndStoresTheImage) {
    form->ProgressBar1->setValue(99);
    progressSeen.clear();
    Press(form->BitBtn3);

    const auto sent = RequestsSent();
    // This has to be a fatal check, since the lines below index up to block 31 and would read past
    // the end of a shorter list.
    ASSERT_EQ(sent.size(), 32u);
    EXPECT_EQ(Locations(sent), WriteHeaders(1, 32));
    EXPECT_EQ(sent[0], Hex(HexBytes(kInitialBlock0)));
    EXPECT_EQ(sent[1], Hex(HexBytes(kInitialBlock1)));
    EXPECT_EQ(sent[5], Hex(HexBytes(kInitialBlock5)));
    EXPECT_EQ(sent[31], Hex(HexBytes(kInitialBlock31)));
    const sim::Memory written = MemoryOf();
    // One byte FF, one address, five times and 505 bytes FF add up to the full 512, so the whole
    // memory is compared and not just the blocks picked out above.
    EXPECT_EQ(Hex({written.begin(), written.end()}), Hex(HexBytes("FF 01 1E*5 FF*505")));
    std::vector<int> expectedProgress;
    // The bar moves by 16 after each acknowledged block, 32 steps up to 512, and returns to 0 once
    // the write has succeeded.
    for (int position = 16; position <= 512; position += 16) {
        expectedProgress.push_back(position);
    }
    expectedProgress.push_back(0);
    EXPECT_EQ(progressSeen, expectedProgress);
    EXPECT_EQ(Status(), "Zapisano dane do pamięci EEPROM");
    EXPECT_TRUE(dialogs.boxes.empty());
}

struct BlockCase {
    const char* name;
    bool lock;
    bool signalling;
    std::size_t block;
    const char* bytes;
};

class WriteBlockTest : public OperationsTest, public testing::WithParamInterface<BlockCase> {};

TEST_P(WriteBlockTest, SendsTheLockAndSignallingBytes) {
    const BlockCase& c = GetParam();
    form->CheckBox1->setChecked(c.lock);
    form->CheckBox2->setChecked(c.signalling);
    // The card text is valid in all the cases, so with the lock off it is the box alone that makes
    // block 31 carry FF instead of these digits.
    Put("Edit18", "0123456789");
    Press(form->BitBtn3);
    const auto sent = RequestsSent();
    ASSERT_EQ(sent.size(), 32u);
    EXPECT_EQ(sent[c.block], Hex(HexBytes(c.bytes)));
    EXPECT_EQ(Status(), "Zapisano dane do pamięci EEPROM");
}

// Block 31 starts at 496, so nine FF lead to the card at 505 and to 09 60 = 2400 at 510. Block 5
// starts at 80, so seven FF lead to the flag 00 at 87 and to 32 = 50 at 88. The 2400 and the 50
// are the window's own initial texts, which the test does not set.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteBlockTest,
    testing::Values(BlockCase{"lock_on_block_31", true, false, 31,
                              "01 06 00 10 00 00 01 F0 FF*9 01 23 45 67 89 09 60 0B C2"},
                    BlockCase{"lock_off_block_31", false, false, 31, kInitialBlock31},
                    BlockCase{"signalling_on_block_5", false, true, 5,
                              "01 06 00 10 00 00 00 50 FF*7 00 32 FF*7 0E 8C"},
                    BlockCase{"signalling_off_block_5", false, false, 5, kInitialBlock5}),
    [](const auto& info) { return std::string(info.param.name); });

// Texts that belong to a switched-off box must not even be converted, otherwise "abc" would raise
// the error box that WriteConversionErrorTest expects for other fields.
TEST_F(OperationsTest, WriteWithTheLockOffIgnoresLockTextsThatAreNotNumbers) {
    Put("Edit18", "zz");
    Put("Edit19", "abc");
    Put("Edit28", "abc");
    Press(form->BitBtn3);
    EXPECT_EQ(RequestsSent().size(), 32u);
    EXPECT_EQ(RequestsSent()[31], Hex(HexBytes(kInitialBlock31)));
    EXPECT_TRUE(dialogs.boxes.empty());
}

struct RoundTripCase {
    const char* name;
    sim::Memory memory;
};

class RoundTripTest : public OperationsTest, public testing::WithParamInterface<RoundTripCase> {};

// What a read shows, a write puts back: bytes 1..88 and 505..511; the rest becomes FF.
TEST_P(RoundTripTest, ReadThenWriteKeepsTheControllersBytes) {
    const sim::Memory original = GetParam().memory;
    SetMemory(original);
    Press(form->BitBtn2);
    ASSERT_EQ(Status(), "Odczytano dane z EEPROM");
    Press(form->BitBtn3);
    ASSERT_EQ(Status(), "Zapisano dane do pamięci EEPROM");

    // Byte 0 and bytes 89..504 have no field in the window, so whatever the controller held there
    // is lost and FF is expected in its place.
    sim::Memory expected = sim::ErasedMemory();
    std::copy(original.begin() + 1, original.begin() + 89, expected.begin() + 1);
    std::copy(original.begin() + 505, original.end(), expected.begin() + 505);
    const sim::Memory written = MemoryOf();
    EXPECT_EQ(Hex({written.begin(), written.end()}), Hex({expected.begin(), expected.end()}));
    EXPECT_TRUE(dialogs.boxes.empty());
}

sim::Memory DistinctFields() {
    sim::Memory memory;
    for (std::size_t i = 0; i < memory.size(); ++i) {
        // Since 13 is odd, the low byte repeats only after 256 positions, so a field read or
        // written at a slightly wrong offset gives different bytes.
        memory[i] = static_cast<std::uint8_t>(i * 13 + 5);
    }
    // Bytes 8 and 9 are the second and third bytes of the code in Edit5. 0A and 00 make the round
    // trip depend on leading zeros being kept in the text.
    memory[8] = 0x0A;
    memory[9] = 0x00;
    // The pattern would give 87 * 13 + 5 = 1136, low byte 0x70, here. Signalling has to read as on
    // for byte 88 to survive, because a write with the box off puts FF into both bytes.
    memory[87] = 0x00;  // signalling on
    // Byte 511 keeps its pattern value: 511 * 13 + 5 = 6648, low byte 0xF8, so the lock time goes
    // through the window as 248.
    memory[510] = 0x00; // lock on, 0x00E2 hours
    return memory;
}

// "erased" and "zeros" also pin down which numbers a write accepts: address and times of 255 and
// of 0 go back without a warning, although the warning texts name narrower ranges.
INSTANTIATE_TEST_SUITE_P(Cases, RoundTripTest,
                         testing::Values(RoundTripCase{"distinct", DistinctFields()},
                                         RoundTripCase{"erased", sim::ErasedMemory()},
                                         RoundTripCase{"zeros", MemoryFromHex("00*512")}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OperationsTest, WriteStopsAtTheFirstUnacknowledgedBlock) {
    Silence(5u);
    Press(form->BitBtn3);
    // Five blocks are answered, so the sixth is still sent but moves no progress. The bar stays at
    // 5 * 16 = 80 instead of returning to 0, and nothing is sent after the failure.
    EXPECT_EQ(Locations(RequestsSent()), WriteHeaders(1, 6));
    EXPECT_EQ(progressSeen, (std::vector<int>{16, 32, 48, 64, 80}));
    EXPECT_EQ(Status(), "Brak odpowiedzi od urządzenia!");
}

TEST_F(OperationsTest, WriteWithBlockZeroUnansweredKeepsTheProgress) {
    Silence();
    form->ProgressBar1->setValue(123);
    Press(form->BitBtn3);
    EXPECT_EQ(RequestsSent().size(), 1u);
    EXPECT_EQ(form->ProgressBar1->value(), 123);
    EXPECT_EQ(Status(), "Brak odpowiedzi od urządzenia!");
}

// The status text is on the screen before the thread blocks in the first exchange.
TEST_F(OperationsTest, WriteDrawsItsStatusBeforeSendingTheFirstBlock) {
    struct PaintRecorder : QObject {
        QLabel* status;
        sim::PtySimulator* controller;
        std::vector<std::pair<QString, std::size_t>> paints; // text, bytes received by then
        PaintRecorder(QLabel* label, sim::PtySimulator* peer) : status(label), controller(peer) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) {
                paints.emplace_back(status->text(), controller->ReceivedBytes().size());
            }
            // Returning false lets the label go on and paint itself; the filter merely watches.
            return false;
        }
    } recorder(form->Label18, simulator.get());
    form->Label18->installEventFilter(&recorder);
    Press(form->BitBtn3);
    form->Label18->removeEventFilter(&recorder);

    // While the thread is blocked in an exchange the label cannot repaint, so a paint with this
    // text and zero bytes received proves that the drawing came first. The search takes the
    // earliest such paint, as later ones may come after bytes were sent.
    const auto writing =
        std::find_if(recorder.paints.begin(), recorder.paints.end(), [](const auto& paint) {
            return paint.first == "Zapisywanie pamięci EEPROM ...";
        });
    ASSERT_NE(writing, recorder.paints.end());
    EXPECT_EQ(writing->second, 0u);
}

TEST_F(OperationsTest, BroadcastWriteSendsEveryBlockWithPausesAndReportsSuccess) {
    Silence(); // nobody would answer; a broadcast waits for no one
    Put("Edit25", "0");
    QElapsedTimer timer;
    timer.start();
    Press(form->BitBtn3);
    // Each of the 32 blocks is followed by a pause of at least 200 ms in place of a reply, 6400 ms
    // in total, so this test is slow by nature.
    EXPECT_GE(timer.elapsed(), 32 * 200);
    const auto sent = RequestsSent();
    EXPECT_EQ(Locations(sent), WriteHeaders(0, 32));
    ASSERT_FALSE(sent.empty());
    // The address byte is 00 instead of 01, so the sum is one less than the 0A A5 of
    // kInitialBlock0.
    EXPECT_EQ(sent[0].substr(sent[0].size() - 5), "0A A4");
    EXPECT_EQ(form->ProgressBar1->value(), 0);
    EXPECT_EQ(Status(), "Zapisano dane do pamięci EEPROM");
}

// --- the write refuses a value its bytes cannot hold ---

struct RefusalCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> texts;
    bool lock;
    bool signalling;
    const char* field; // the one pointed at
    const char* message;
};

class WriteRefusalTest : public OperationsTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(WriteRefusalTest, SendsNothingAndPointsAtTheFirstFieldInMemoryOrder) {
    const RefusalCase& c = GetParam();
    form->CheckBox1->setChecked(c.lock);
    form->CheckBox2->setChecked(c.signalling);
    for (const auto& [field, text] : c.texts) {
        Put(field, QString::fromUtf8(text));
    }
    // Taken after the texts are put in and before the press, so the later comparison shows that
    // the refused write corrected or cleared nothing.
    const WindowSnapshot before = Snapshot();
    form->ProgressBar1->setValue(48);
    Press(form->BitBtn3);

    EXPECT_TRUE(simulator->ReceivedBytes().empty());
    TEdit* refused = form->Field(QString::fromLatin1(c.field));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, "warning");
    EXPECT_EQ(dialogs.boxes[0].caption, "Uwaga !!!");
    EXPECT_EQ(dialogs.boxes[0].text, QString::fromUtf8(c.message));
    // The field must already have the focus while the box is open, and must still have it with its
    // whole text selected once the box is closed.
    EXPECT_EQ(dialogs.boxes[0].focusWhenShown, refused);
    EXPECT_EQ(QApplication::focusWidget(), refused);
    EXPECT_EQ(refused->selectedText(), refused->text());
    EXPECT_EQ(Snapshot(), before); // texts kept
    EXPECT_EQ(form->ProgressBar1->value(), 48);
    // The status is set before the values are checked and a refusal does not replace it, so the
    // "writing" text stays.
    EXPECT_EQ(Status(), "Zapisywanie pamięci EEPROM ...");
}

// 65535 would fit in two bytes, but FF FF is how the memory says that the lock is off, so it is
// refused as a time. In the last case Edit24 wins although it is listed third: it is byte 6, ahead
// of Edit4 at 82, Edit28 at 88 and Edit18 at 505.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteRefusalTest,
    testing::Values(RefusalCase{"time_300",
                                {{"Edit20", "300"}},
                                false,
                                false,
                                "Edit20",
                                "Wartość musi być z zakresu od 1 do 250 !"},
                    RefusalCase{"new_address_256",
                                {{"Edit27", "256"}},
                                false,
                                false,
                                "Edit27",
                                "Nowy adres musi być z zakresu od 1 do 32 !"},
                    RefusalCase{"code_with_bad_third_character",
                                {{"Edit5", "12G4567890"}},
                                false,
                                false,
                                "Edit5",
                                "Niewłaściwy format kodu !"},
                    RefusalCase{"lock_time_65535",
                                {{"Edit19", "65535"}},
                                true,
                                false,
                                "Edit19",
                                "Wartość musi być z zakresu od 1 do 65534 !"},
                    RefusalCase{"lock_card_lowercase",
                                {{"Edit18", "abcdefabcd"}},
                                true,
                                false,
                                "Edit18",
                                "Niewłaściwy format kodu !"},
                    RefusalCase{"signalling_minus_1",
                                {{"Edit28", "-1"}},
                                false,
                                true,
                                "Edit28",
                                "Wartość musi być z zakresu od 1 do 250 !"},
                    RefusalCase{
                        "first_in_memory_order",
                        {{"Edit4", "x"}, {"Edit18", "y"}, {"Edit24", "999"}, {"Edit28", "300"}},
                        true,
                        true,
                        "Edit24",
                        "Wartość musi być z zakresu od 1 do 250 !"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ConversionCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> texts;
    const char* message;
};

class WriteConversionErrorTest : public OperationsTest,
                                 public testing::WithParamInterface<ConversionCase> {};

// A text that is not a number ends the write with the error box before anything is
// sent, even when a value that does not fit stands before it.
TEST_P(WriteConversionErrorTest, ShowsTheErrorBoxAndSendsNothing) {
    const ConversionCase& c = GetParam();
    for (const auto& [field, text] : c.texts) {
        Put(field, QString::fromUtf8(text));
    }
    form->ProgressBar1->setValue(48);
    Press(form->BitBtn3);

    EXPECT_TRUE(simulator->ReceivedBytes().empty());
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, "error");
    EXPECT_EQ(dialogs.boxes[0].caption, "Trevik4 Programer");
    EXPECT_EQ(dialogs.boxes[0].text, QString::fromUtf8(c.message));
    EXPECT_EQ(Status(), "Zapisywanie pamięci EEPROM ...");
    EXPECT_EQ(form->ProgressBar1->value(), 48);
}

// In "after_unfit_value" Edit20 comes first in memory and 300 does not fit, yet the box is about
// "12a". The numbers are therefore all converted before any range is checked.
INSTANTIATE_TEST_SUITE_P(Cases, WriteConversionErrorTest,
                         testing::Values(ConversionCase{"time_abc",
                                                        {{"Edit22", "abc"}},
                                                        "'abc' is not a valid integer value."},
                                         ConversionCase{"after_unfit_value",
                                                        {{"Edit20", "300"}, {"Edit24", "12a"}},
                                                        "'12a' is not a valid integer value."}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
