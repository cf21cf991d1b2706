// The window's four controller operations under Wine, on the real windows platform,
// against the simulator that scripts/test-windows started behind a COM port of the Wine
// prefix. The simulator runs outside this program, so what it received is read from its
// hex log and what it stored from the memory file of address 1.
//
// The script starts the controllers: 1 sound (memory file, reader code, status byte),
// 2 answering in pieces, 3 late (after the poll limit), 4 one byte short.
// Environment: TREVIK4_SIM_PORT, TREVIK4_SIM_LOG, TREVIK4_SIM_MEMORY (Windows paths).

#include "window_fixture.h"

#include <QMessageBox>
#include <QProgressBar>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The reader code and status byte that the script gives controller 1.
const QString kSimulatorCard = QStringLiteral("5A17E0C0DE");
const QString kSimulatorStatusBits = QStringLiteral("10000001");
const QString kNoReply = QStringLiteral("Brak odpowiedzi od urządzenia!");

// The request frames ("> 01 05 ...") in the simulator's log, in order.
std::vector<std::string> RequestsLogged() {
    std::vector<std::string> requests;
    std::ifstream log(Setting("TREVIK4_SIM_LOG"));
    std::string line;
    while (std::getline(log, line)) {
        const std::size_t at = line.find("> ");
        if (at != std::string::npos && line.find_first_not_of(" 0123456789:.") == at) {
            requests.push_back(line.substr(at + 2));
        }
    }
    return requests;
}

// The requests that reached the simulator since `seen` of them, once it has logged
// them all (it writes its log on its own thread).
std::vector<std::string> RequestsAfter(std::size_t seen) {
    std::vector<std::string> requests = RequestsLogged();
    for (int quietPolls = 0; quietPolls < 5; ++quietPolls) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const std::vector<std::string> now = RequestsLogged();
        if (now.size() != requests.size()) {
            quietPolls = 0;
        }
        requests = now;
    }
    return {requests.begin() + static_cast<std::ptrdiff_t>(std::min(seen, requests.size())),
            requests.end()};
}

Bytes MemoryOfController1() {
    std::ifstream file(Setting("TREVIK4_SIM_MEMORY"), std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Every configuration field with a value of its own, as a file load would put them.
const std::vector<std::pair<const char*, const char*>> kDistinctFields = {
    {"Edit5", "0A1B2C3D4E"},  {"Edit6", "00000000A0"},  {"Edit7", "0102030405"},
    {"Edit8", "1112131415"},  {"Edit9", "2122232425"},  {"Edit10", "3132333435"},
    {"Edit11", "4142434445"}, {"Edit12", "5152535455"}, {"Edit13", "6162636465"},
    {"Edit14", "7172737475"}, {"Edit15", "8182838485"}, {"Edit16", "9192939495"},
    {"Edit1", "A1A2A3A4A5"},  {"Edit2", "B1B2B3B4B5"},  {"Edit3", "C1C2C3C4C5"},
    {"Edit4", "D1D2D3D4D5"},  {"Edit18", "E1E2E3E40A"}, {"Edit19", "4660"},
    {"Edit20", "10"},         {"Edit21", "20"},         {"Edit22", "30"},
    {"Edit23", "40"},         {"Edit24", "250"},        {"Edit28", "200"},
    {"Edit27", "1"}};

class WineOperationsTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_FALSE(Setting("TREVIK4_SIM_PORT").empty()) << "TREVIK4_SIM_PORT is not set";
        form->Edit17->setText(QString::fromStdString(Setting("TREVIK4_SIM_PORT")));
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
        ASSERT_TRUE(form->PortIsOpen()) << form->Label18->text().toStdString();
        logSeen = RequestsAfter(0).size();
    }
    void TearDown() override {
        if (form && form->PortIsOpen()) {
            QTest::mouseClick(form->BitBtn4, Qt::LeftButton);
        }
        WindowTest::TearDown();
    }

    std::vector<std::string> NewRequests() {
        std::vector<std::string> requests = RequestsAfter(logSeen);
        logSeen += requests.size();
        return requests;
    }

    std::size_t logSeen = 0;
};

TEST_F(WineOperationsTest, WriteStoresEveryFieldAndReadShowsThemAgain) {
    Put("Edit25", QStringLiteral("1"));
    form->CheckBox1->setChecked(true);
    form->CheckBox2->setChecked(true);
    for (const auto& [field, text] : kDistinctFields) {
        Put(field, QString::fromLatin1(text));
    }
    std::vector<int> progress;
    QObject::connect(form->ProgressBar1, &QProgressBar::valueChanged,
                     [&progress](int value) { progress.push_back(value); });
    Press(form->BitBtn3);
    ASSERT_EQ(Status(), QStringLiteral("Zapisano dane do pamięci EEPROM"));
    EXPECT_EQ(NewRequests().size(), 32u); // 32 blocks of 16 bytes
    EXPECT_EQ(progress.size(), 33u);      // after each block, then back to 0

    const Bytes memory = MemoryOfController1();
    ASSERT_EQ(memory.size(), 512u);
    EXPECT_EQ(Bytes(memory.begin() + 1, memory.begin() + 7), (Bytes{1, 10, 20, 30, 40, 250}));
    EXPECT_EQ(Bytes(memory.begin() + 7, memory.begin() + 12),
              (Bytes{0x0A, 0x1B, 0x2C, 0x3D, 0x4E}));
    EXPECT_EQ(Bytes(memory.begin() + 87, memory.begin() + 89), (Bytes{0x00, 0xC8}));
    EXPECT_EQ(Bytes(memory.begin() + 505, memory.begin() + 512),
              (Bytes{0xE1, 0xE2, 0xE3, 0xE4, 0x0A, 0x12, 0x34}));

    for (const auto& [field, text] : kDistinctFields) {
        Put(field, QStringLiteral("x"));
    }
    form->CheckBox1->setChecked(false);
    form->CheckBox2->setChecked(false);
    Press(form->BitBtn2);
    ASSERT_EQ(Status(), QStringLiteral("Odczytano dane z EEPROM"));
    for (const auto& [field, text] : kDistinctFields) {
        EXPECT_EQ(TextOf(field), QString::fromLatin1(text)) << field;
    }
    EXPECT_TRUE(form->CheckBox1->isChecked());
    EXPECT_TRUE(form->CheckBox2->isChecked());
    EXPECT_TRUE(form->Edit19->isEnabled());
    EXPECT_EQ(NewRequests(), (std::vector<std::string>{"01 05 01 00 00 00 00 00 00 08",
                                                       "01 05 01 00 00 00 01 00 00 09"}));
}

TEST_F(WineOperationsTest, ReaderQueryShowsTheCodeAndTheStatusBits) {
    Put("Edit25", QStringLiteral("1"));
    Press(form->BitBtn5);
    EXPECT_EQ(Status(), QStringLiteral("Odczytano kod z czytnika"));
    EXPECT_EQ(TextOf("Edit26"), kSimulatorCard);
    EXPECT_EQ(form->Label30->text(), kSimulatorStatusBits);
    EXPECT_EQ(NewRequests(), std::vector<std::string>{"01 01 00 06 00 00 00 00 00 09"});
}

TEST_F(WineOperationsTest, DoorCommandCarriesTheDoorsTime) {
    Put("Edit25", QStringLiteral("1"));
    Put("Edit20", QStringLiteral("250"));
    Press(form->Button1);
    EXPECT_EQ(Status(), QStringLiteral("Wysłany rozkaz otwarcia TL"));
    EXPECT_EQ(NewRequests(), std::vector<std::string>{"01 02 00 01 00 00 00 06 FA 01 05"});
}

struct FaultCase {
    const char* name;
    const char* address;
    bool answered;
};

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

class WineFaultTest : public WineOperationsTest, public testing::WithParamInterface<FaultCase> {};

// A reply that comes in pieces is taken whole; a late, short or missing one changes no
// field and says so in the status line.
TEST_P(WineFaultTest, ReadTakesAWholeReplyOrChangesNothing) {
    const FaultCase& c = GetParam();
    Put("Edit25", QString::fromLatin1(c.address));
    Put("Edit20", QStringLiteral("77"));
    Press(form->BitBtn2);
    if (c.answered) {
        EXPECT_EQ(Status(), QStringLiteral("Odczytano dane z EEPROM"));
        EXPECT_EQ(TextOf("Edit20"), QStringLiteral("255")); // erased memory
    } else {
        EXPECT_EQ(Status(), kNoReply);
        EXPECT_EQ(TextOf("Edit20"), QStringLiteral("77"));
    }
    // Give a late reply time to arrive before the next test purges the port.
    QTest::qWait(800);
}

INSTANTIATE_TEST_SUITE_P(Controllers, WineFaultTest,
                         testing::Values(FaultCase{"in_pieces", "2", true},
                                         FaultCase{"late", "3", false},
                                         FaultCase{"one_byte_short", "4", false},
                                         FaultCase{"absent", "9", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The real message box of the windows platform, not the tests' recording one: a value
// out of range, left with Tab, raises "Uwaga !!!" as a modal box that the user closes.
TEST_F(WindowTest, ARefusedFieldRaisesTheRealWarningBox) {
    UseDialogs(nullptr);
    QString caption;
    QString text;
    QTimer::singleShot(300, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            caption = box->windowTitle();
            text = box->text();
            box->accept();
        }
    });
    TypeInto(form->Edit20, QStringLiteral("999"));
    PressTab();
    EXPECT_EQ(caption, QStringLiteral("Uwaga !!!"));
    EXPECT_EQ(text, QStringLiteral("Wartość musi być z zakresu od 1 do 250 !"));
    EXPECT_EQ(QApplication::focusWidget(), form->Edit20);
    UseDialogs(&dialogs);
}

} // namespace
