// The window on a line that echoes every request (an RS-485 adapter with its receiver
// on): a read, a write, a reader query and a broadcast door command show and store
// exactly what they do on a plain line, with the same requests on the bus.

#include "operations_fixture.h"

namespace {

struct Outcome {
    std::vector<QString> statuses; // after each step
    WindowSnapshot shown;
    sim::Memory memory{};
    std::vector<std::string> requests;
};

class EchoingLineTest : public WindowTest {
protected:
    void TearDown() override {
        Close();
        WindowTest::TearDown();
        simulator.reset();
    }
    void Close() {
        if (form && form->PortIsOpen()) {
            QTest::mouseClick(form->BitBtn4, Qt::LeftButton);
        }
    }

    // Every step on a freshly opened port and a fresh simulator: read, edit, write, reader
    // query, a door to every controller (no reply, only an echo), and a read again.
    Outcome RunSteps(bool echo) {
        Close();
        simulator.reset();
        sim::SimulatorOptions options;
        options.linkPath = home.PortLink("1");
        options.echo = echo;
        simulator = std::make_unique<sim::PtySimulator>(std::move(options));
        simulator->WithController(1, [](sim::Controller& c) {
            for (std::size_t i = 0; i < c.memory.size(); ++i) {
                c.memory[i] = static_cast<std::uint8_t>(i * 7 + 3);
            }
            c.memory[0] = 1;
            c.readerCode = {0x5A, 0x17, 0xE0, 0xC0, 0xDE};
            c.status = 0x81;
        });
        form->Edit17->setText(QStringLiteral("1"));
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
        Outcome outcome;
        if (!form->PortIsOpen()) {
            ADD_FAILURE() << Status().toStdString();
            return outcome;
        }
        Press(form->BitBtn2);
        outcome.statuses.push_back(Status());
        Put("Edit21", QStringLiteral("55"));
        Press(form->BitBtn3);
        outcome.statuses.push_back(Status());
        Press(form->BitBtn5);
        outcome.statuses.push_back(Status());
        Put("Edit25", QStringLiteral("0"));
        Press(form->Button1);
        outcome.statuses.push_back(Status());
        Put("Edit25", QStringLiteral("1"));
        Press(form->BitBtn2);
        outcome.statuses.push_back(Status());
        outcome.shown = Snapshot();
        simulator->WithController(1, [&](sim::Controller& c) { outcome.memory = c.memory; });
        for (const auto& request : simulator->Requests()) {
            outcome.requests.push_back(Hex(request));
        }
        return outcome;
    }

    WindowSnapshot Snapshot() const {
        WindowSnapshot snapshot;
        for (TEdit* edit : form->findChildren<TEdit*>()) {
            snapshot.texts[edit->objectName()] = edit->text();
            snapshot.enabled[edit->objectName()] = edit->isEnabled();
        }
        snapshot.lock = form->CheckBox1->isChecked();
        snapshot.signalling = form->CheckBox2->isChecked();
        snapshot.statusBits = form->Label30->text();
        return snapshot;
    }

    simtest::TemporaryHome home;
    std::unique_ptr<sim::PtySimulator> simulator;
};

TEST_F(EchoingLineTest, ReadWriteReaderAndDoorsAsOnAPlainLine) {
    const Outcome plain = RunSteps(false);
    ASSERT_EQ(plain.statuses, (std::vector<QString>{
                                  QStringLiteral("Odczytano dane z EEPROM"),
                                  QStringLiteral("Zapisano dane do pamięci EEPROM"),
                                  QStringLiteral("Odczytano kod z czytnika"),
                                  QStringLiteral("Wysłany rozkaz otwarcia TL"),
                                  QStringLiteral("Odczytano dane z EEPROM"),
                              }));
    ASSERT_EQ(plain.shown.texts.at("Edit21"), "55");
    ASSERT_EQ(plain.shown.texts.at("Edit26"), "5A17E0C0DE");

    const Outcome echoing = RunSteps(true);
    EXPECT_EQ(echoing.statuses, plain.statuses);
    EXPECT_TRUE(echoing.shown == plain.shown);
    EXPECT_EQ(echoing.memory, plain.memory);
    EXPECT_EQ(echoing.requests, plain.requests);
    EXPECT_EQ(echoing.requests.size(), 2u + 32u + 1u + 1u + 2u);
}

} // namespace
