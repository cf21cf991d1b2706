// The reader buttons, the address refusal and the "Otwórz" buttons through the real
// window against a simulated controller.

#include "operations_fixture.h"

#include <QElapsedTimer>

namespace {

// The count 00 06 matches one status byte plus the five bytes of a code. The end is the sum plus
// one: 01 + 01 + 06 = 08 gives 00 09.
const char* const kReaderQuery = "01 01 00 06 00 00 00 00 00 09";

void SetReader(sim::PtySimulator& simulator, std::uint8_t status, sim::ReaderCode code) {
    // The change goes to the controller at address 1, the one the window talks to unless a test
    // puts another address into Edit25.
    simulator.WithController(1, [&](sim::Controller& c) {
        c.status = status;
        c.readerCode = code;
    });
}

struct ReaderButtonCase {
    const char* button;
    const char* target;
};

class ReaderButtonTest : public OperationsTest,
                         public testing::WithParamInterface<ReaderButtonCase> {};

TEST_P(ReaderButtonTest, PutsTheCodeIntoItsFieldOnly) {
    const ReaderButtonCase& c = GetParam();
    form->CheckBox1->setChecked(true); // the lock card's button needs the lock on
    SetReader(*simulator, 0x05, {0x0A, 0x1B, 0x2C, 0x3D, 0x4E});
    // The expected state is the present one with two changes, so a button that wrote into a second
    // field, or altered a box or an enabled state, would fail. It has to be taken after the lock
    // is switched on, because that changes the snapshot as well.
    WindowSnapshot expected = Snapshot();
    expected.texts[QString::fromLatin1(c.target)] = "0A1B2C3D4E";
    expected.statusBits = "00000101";

    Press(form->findChild<QAbstractButton*>(QString::fromLatin1(c.button)));

    EXPECT_EQ(RequestsSent(), std::vector<std::string>{kReaderQuery});
    EXPECT_EQ(Snapshot(), expected);
    EXPECT_EQ(Status(), "Odczytano kod z czytnika");
}

// The button name becomes part of the test name, so it may appear once only and must consist of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Buttons, ReaderButtonTest,
    testing::Values(ReaderButtonCase{"BitBtn5", "Edit26"}, ReaderButtonCase{"BitBtn6", "Edit5"},
                    ReaderButtonCase{"BitBtn7", "Edit6"}, ReaderButtonCase{"BitBtn8", "Edit1"},
                    ReaderButtonCase{"BitBtn9", "Edit2"}, ReaderButtonCase{"BitBtn10", "Edit3"},
                    ReaderButtonCase{"BitBtn11", "Edit4"}, ReaderButtonCase{"BitBtn12", "Edit7"},
                    ReaderButtonCase{"BitBtn13", "Edit8"}, ReaderButtonCase{"BitBtn14", "Edit9"},
                    ReaderButtonCase{"BitBtn15", "Edit10"}, ReaderButtonCase{"BitBtn16", "Edit11"},
                    ReaderButtonCase{"BitBtn17", "Edit12"}, ReaderButtonCase{"BitBtn18", "Edit13"},
                    ReaderButtonCase{"BitBtn19", "Edit14"}, ReaderButtonCase{"BitBtn20", "Edit15"},
                    ReaderButtonCase{"BitBtn21", "Edit16"}, ReaderButtonCase{"BitBtn22", "Edit18"}),
    [](const auto& info) { return std::string(info.param.button); });

struct StatusCase {
    std::uint8_t status;
    sim::ReaderCode code;
    const char* bits;
    const char* text;
};

class ReaderStatusTest : public OperationsTest, public testing::WithParamInterface<StatusCase> {};

TEST_P(ReaderStatusTest, ShowsEightBitsAndTenDigits) {
    const StatusCase& c = GetParam();
    SetReader(*simulator, c.status, c.code);
    Press(form->BitBtn5);
    EXPECT_EQ(form->Label30->text(), c.bits);
    EXPECT_EQ(TextOf("Edit26"), c.text);
}

// Leading zeros must survive in both texts: status 1 is shown as 00000001, and the code bytes 0A
// 00 10 FE 01 as 0A0010FE01. 0xA5 = 1010 0101 shows that the highest bit stands on the left.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderStatusTest,
    testing::Values(StatusCase{128, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "10000000", "FFFFFFFFFF"},
                    StatusCase{1, {0, 0, 0, 0, 0}, "00000001", "0000000000"},
                    StatusCase{0xA5, {0x0A, 0, 0x10, 0xFE, 0x01}, "10100101", "0A0010FE01"}));

TEST_F(OperationsTest, FailedReaderQueryLeavesTargetAndStatusBits) {
    SetReader(*simulator, 0x05, {1, 2, 3, 4, 5});
    Silence();
    Put("Edit3", "C1C2C3C4C5");
    // Preset to a pattern other than that of status 0x05, 00000101, so an update in spite of the
    // missing reply would be seen. The same holds for the code already in Edit3.
    form->Label30->setText("01010101");
    Press(form->BitBtn10);
    EXPECT_EQ(TextOf("Edit3"), "C1C2C3C4C5");
    EXPECT_EQ(form->Label30->text(), "01010101");
    EXPECT_EQ(Status(), "Brak odpowiedzi od urządzenia!");
    EXPECT_EQ(RequestsSent(), std::vector<std::string>{kReaderQuery});
}

// --- the broadcast address is refused by the operations that await a reply ---

struct AddressRefusalCase {
    const char* name;
    const char* button;
    const char* address;
};

class AddressRefusalTest : public OperationsTest,
                           public testing::WithParamInterface<AddressRefusalCase> {};

TEST_P(AddressRefusalTest, SendsNothingAndSelectsTheAddress) {
    const AddressRefusalCase& c = GetParam();
    Put("Edit25", QString::fromUtf8(c.address));
    form->ProgressBar1->setValue(64);
    // Taken once the bad address is in place, so the comparison also proves that the refusal
    // leaves that text for the user to correct.
    const WindowSnapshot before = Snapshot();
    Press(form->findChild<QAbstractButton*>(QString::fromLatin1(c.button)));

    EXPECT_TRUE(simulator->ReceivedBytes().empty());
    // This refusal shows in the status line and opens no box, unlike the refused values of a write
    // or a door command.
    EXPECT_EQ(Status(), "Niewłaściwy adres !");
    EXPECT_EQ(QApplication::focusWidget(), form->Edit25);
    EXPECT_EQ(form->Edit25->selectedText(), QString::fromUtf8(c.address));
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(form->ProgressBar1->value(), 64);
    EXPECT_TRUE(dialogs.boxes.empty());
}

// 256 and 512 both have a low byte of 0, so an address cut down to one byte before the check would
// turn into the broadcast address. Texts that are not numbers get the same message as numbers out
// of range.
INSTANTIATE_TEST_SUITE_P(Cases, AddressRefusalTest,
                         testing::Values(AddressRefusalCase{"read_0", "BitBtn2", "0"},
                                         AddressRefusalCase{"read_not_a_number", "BitBtn2", "1a"},
                                         AddressRefusalCase{"read_256", "BitBtn2", "256"},
                                         AddressRefusalCase{"reader_0", "BitBtn5", "0"},
                                         AddressRefusalCase{"reader_not_a_number", "BitBtn10",
                                                            "abc"},
                                         AddressRefusalCase{"reader_512", "BitBtn6", "512"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- doors ---

struct DoorCase {
    const char* button;
    const char* timeField;
    const char* request;
    const char* status;
    std::vector<sim::OutputOpening> openings;
};

class DoorTest : public OperationsTest, public testing::WithParamInterface<DoorCase> {};

TEST_P(DoorTest, SendsTheCommandAndReportsIt) {
    const DoorCase& c = GetParam();
    for (const char* field : {"Edit20", "Edit21", "Edit22", "Edit23", "Edit24"}) {
        Put(field, "99"); // only the button's own field counts
    }
    // This must come after the loop, which has just put 99 into the same field. A command that
    // took its time from another field would carry 63 instead of 1E.
    Put(c.timeField, "30");
    Press(form->findChild<QAbstractButton*>(QString::fromLatin1(c.button)));

    EXPECT_EQ(RequestsSent(), std::vector<std::string>{Hex(HexBytes(c.request))});
    EXPECT_EQ(Status(), QString::fromUtf8(c.status));
    std::vector<sim::OutputOpening> openings;
    simulator->WithController(1, [&](sim::Controller& ctl) { openings = ctl.openings; });
    // Fatal on a mismatch, because the loop indexes both lists by the length of the first.
    ASSERT_EQ(openings.size(), c.openings.size());
    for (std::size_t i = 0; i < openings.size(); ++i) {
        EXPECT_EQ(openings[i].output, c.openings[i].output);
        EXPECT_EQ(openings[i].tenths, c.openings[i].tenths);
    }
}

// The location is the output number, 6 to 9, and the data byte 1E is the 30 from the field.
// Button5 sends a single request with count 4 from output 6, repeating the time of Edit24 for each
// of the four outputs. Its sum is 01 + 02 + 04 + 06 + 4 * 1E = 0x85, and plus one gives 00 86.
INSTANTIATE_TEST_SUITE_P(Buttons, DoorTest,
                         testing::Values(DoorCase{"Button1",
                                                  "Edit20",
                                                  "01 02 00 01 00 00 00 06 1E 00 29",
                                                  "Wysłany rozkaz otwarcia TL",
                                                  {{6, 30}}},
                                         DoorCase{"Button2",
                                                  "Edit21",
                                                  "01 02 00 01 00 00 00 07 1E 00 2A",
                                                  "Wysłany rozkaz otwarcia TR",
                                                  {{7, 30}}},
                                         DoorCase{"Button3",
                                                  "Edit22",
                                                  "01 02 00 01 00 00 00 08 1E 00 2B",
                                                  "Wysłany rozkaz otwarcia BL",
                                                  {{8, 30}}},
                                         DoorCase{"Button4",
                                                  "Edit23",
                                                  "01 02 00 01 00 00 00 09 1E 00 2C",
                                                  "Wysłany rozkaz otwarcia BR",
                                                  {{9, 30}}},
                                         DoorCase{"Button5",
                                                  "Edit24",
                                                  "01 02 00 04 00 00 00 06 1E 1E 1E 1E 00 86",
                                                  "Wysłany rozkaz otwarcia serwis",
                                                  {{6, 30}, {7, 30}, {8, 30}, {9, 30}}}),
                         [](const auto& info) { return std::string(info.param.button); });

TEST_F(OperationsTest, DoorTime250GoesOutAsFA) {
    // A leading $ marks a hexadecimal number, so $FA is 250, the highest time the warning text
    // allows. The sum 01 + 02 + 01 + 09 + FA = 0x107 no longer fits in one byte, which puts a 01
    // into the high byte: 01 08.
    Put("Edit23", "$FA");
    Press(form->Button4);
    EXPECT_EQ(RequestsSent(), std::vector<std::string>{"01 02 00 01 00 00 00 09 FA 01 08"});
}

TEST_F(OperationsTest, BroadcastDoorCommandIsReportedAfterItsPause) {
    Silence();
    Put("Edit25", "0");
    QElapsedTimer timer;
    timer.start();
    Press(form->Button1);
    // A broadcast gets no reply, so the operation waits at least 200 ms instead and then reports
    // success even though the controller is silent.
    EXPECT_GE(timer.elapsed(), 200);
    EXPECT_EQ(RequestsSent(), std::vector<std::string>{"00 02 00 01 00 00 00 06 1E 00 28"});
    EXPECT_EQ(Status(), "Wysłany rozkaz otwarcia TL");
}

TEST_F(OperationsTest, UnansweredDoorCommandShowsNoReply) {
    Silence();
    Press(form->Button5);
    // One request for all four outputs, and no second attempt when the reply does not come.
    EXPECT_EQ(RequestsSent().size(), 1u);
    EXPECT_EQ(Status(), "Brak odpowiedzi od urządzenia!");
}

struct DoorRefusalCase {
    const char* name;
    const char* button;
    const char* timeField;
    const char* time;
};

class DoorRefusalTest : public OperationsTest,
                        public testing::WithParamInterface<DoorRefusalCase> {};

TEST_P(DoorRefusalTest, SendsNothingAndPointsAtTheTime) {
    const DoorRefusalCase& c = GetParam();
    Put(c.timeField, QString::fromUtf8(c.time));
    // A refused door command leaves the status line as it was, whereas a refused write has already
    // replaced it with its own text.
    const QString statusBefore = Status();
    Press(form->findChild<QAbstractButton*>(QString::fromLatin1(c.button)));

    EXPECT_TRUE(simulator->ReceivedBytes().empty());
    TEdit* field = form->Field(QString::fromLatin1(c.timeField));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, "warning");
    EXPECT_EQ(dialogs.boxes[0].caption, "Uwaga !!!");
    EXPECT_EQ(dialogs.boxes[0].text, "Wartość musi być z zakresu od 1 do 250 !");
    EXPECT_EQ(QApplication::focusWidget(), field);
    EXPECT_EQ(field->text(), QString::fromUtf8(c.time));
    EXPECT_EQ(field->selectedText(), field->text());
    EXPECT_EQ(Status(), statusBefore);
}

// Here an empty text and "abc" lead to the same range warning as 256 or -1. A write treats such a
// text differently and shows the error box about an invalid integer.
INSTANTIATE_TEST_SUITE_P(
    Cases, DoorRefusalTest,
    testing::Values(DoorRefusalCase{"not_a_number", "Button1", "Edit20", "abc"},
                    DoorRefusalCase{"empty", "Button2", "Edit21", ""},
                    DoorRefusalCase{"above_a_byte", "Button3", "Edit22", "256"},
                    DoorRefusalCase{"negative", "Button4", "Edit23", "-1"},
                    DoorRefusalCase{"service", "Button5", "Edit24", "1000"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
