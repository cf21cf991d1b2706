/*
 * Gives the end-to-end tests a window connected to a simulated controller, helpers to prepare that
 * controller, and text forms in which bytes can be compared. SetUp starts the simulator, opens the
 * port through the window's own button and discards the traffic so far, so a test begins with no
 * recorded requests. A test then sets memory or faults, presses a button, and compares the
 * requests, the stored memory and a snapshot of the window with what it expects. Bytes written by
 * hand pass through HexBytes, received ones through Hex, and running an expected string through
 * both brings it to the same form.
 */
#pragma once
// The real window with its port open on a simulated controller (address 1) behind a
// pseudo-terminal: the tests press buttons and look at what the controller received
// and what the window shows.

#include "pty_simulator.h"
#include "sim_test_support.h"
#include "window_fixture.h"

#include <QProgressBar>
#include <map>
#include <string>
#include <vector>

using ByteList = std::vector<std::uint8_t>;

// Reads pairs of hex digits, with or without spaces between them, where "*n" repeats the pair
// before it: "1E*2 0A" gives 1E 1E 0A. A pair that does not start with a hex digit makes std::stoi
// throw.
inline ByteList HexBytes(const std::string& text) {
    ByteList bytes;
    std::size_t position = 0;
    while (position < text.size()) {
        if (text[position] == ' ') {
            ++position;
            continue;
        }
        std::size_t used = 0;
        const auto value =
            static_cast<std::uint8_t>(std::stoi(text.substr(position, 2), &used, 16));
        position += 2;
        std::size_t repeat = 1;
        if (position < text.size() && text[position] == '*') {
            const std::size_t end = text.find(' ', position);
            // For the last token end is npos and the computed length is huge, but substr cuts it
            // at the end of the text, so "FF*505" still yields 505.
            repeat = std::stoul(text.substr(position + 1, end - position - 1));
            position = end == std::string::npos ? text.size() : end;
        }
        bytes.insert(bytes.end(), repeat, value);
    }
    return bytes;
}

inline std::string Hex(const ByteList& bytes) {
    std::string text;
    for (std::uint8_t byte : bytes) {
        // Two digits, a space and the closing zero fill the four characters exactly.
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X ", byte);
        text += pair;
    }
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}

// What the window shows of the configuration: every edit's text and enabled state,
// the boxes, the status bits.
struct WindowSnapshot {
    std::map<QString, QString> texts;
    std::map<QString, bool> enabled;
    bool lock = false;
    bool signalling = false;
    QString statusBits;

    bool operator==(const WindowSnapshot&) const = default;
};

class OperationsTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        sim::SimulatorOptions options;
        // The simulator has to create the link before the window opens port 1 through it, so it is
        // built before the click on BitBtn1.
        options.linkPath = home.PortLink("1");
        simulator = std::make_unique<sim::PtySimulator>(std::move(options));
        form->Edit17->setText(QStringLiteral("1"));
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
        // A fatal failure here skips the test body but not TearDown, which is why TearDown asks
        // again whether the port is open.
        ASSERT_TRUE(form->PortIsOpen()) << form->Label18->text().toStdString();
        simulator->ClearRequests();
        QObject::connect(form->ProgressBar1, &QProgressBar::valueChanged,
                         [this](int value) { progressSeen.push_back(value); });
    }
    void TearDown() override {
        if (form && form->PortIsOpen()) {
            QTest::mouseClick(form->BitBtn4, Qt::LeftButton);
        }
        // The port is closed and the window torn down first, so the simulator is still there while
        // the window lets go of it.
        WindowTest::TearDown();
        simulator.reset();
    }

    std::vector<std::string> RequestsSent() const {
        std::vector<std::string> sent;
        for (const auto& request : simulator->Requests()) {
            sent.push_back(Hex(request));
        }
        return sent;
    }
    sim::Memory MemoryOf(std::uint8_t address = 1) {
        sim::Memory memory{};
        simulator->WithController(address, [&](sim::Controller& c) { memory = c.memory; });
        return memory;
    }
    void SetMemory(const sim::Memory& memory, std::uint8_t address = 1) {
        simulator->WithController(address, [&](sim::Controller& c) { c.memory = memory; });
    }
    void Silence(std::optional<unsigned> answeredFirst = std::nullopt) {
        sim::Faults faults;
        // No argument means that no request is answered; Silence(5u) lets five through and leaves
        // the sixth without a reply. Just the controller at address 1 is affected.
        faults.silent = !answeredFirst.has_value();
        faults.failAfter = answeredFirst;
        simulator->SetFaults(1, faults);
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

    std::vector<ShownBox> BoxesOf(const QString& kind) const {
        std::vector<ShownBox> found;
        for (const ShownBox& box : dialogs.boxes) {
            if (box.kind == kind) {
                found.push_back(box);
            }
        }
        return found;
    }

    simtest::TemporaryHome home;
    std::unique_ptr<sim::PtySimulator> simulator;
    std::vector<int> progressSeen; // every position the progress bar took, in order
};
