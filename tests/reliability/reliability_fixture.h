#pragma once
// The real window with its port open on a simulated controller (address 1) behind a
// pseudo-terminal, for the fault matrix: the simulator can be given faults, made to
// vanish when a chosen request arrives (as a USB adapter pulled out), and plugged in
// again at the same port.

#include "code_text.h"
#include "config_image.h"
#include "exchange.h"
#include "pty_simulator.h"
#include "sim_test_support.h"
#include "window_fixture.h"

#include <QElapsedTimer>
#include <QProgressBar>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace reliability {

using Bytes = std::vector<std::uint8_t>;

inline QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Everything the window shows of a configuration and of the last reader query.
struct WindowState {
    std::map<QString, QString> texts;
    std::map<QString, bool> enabled;
    bool lock = false;
    bool signalling = false;
    QString statusBits;

    bool operator==(const WindowState&) const = default;
};

inline void PrintTo(const WindowState& state, std::ostream* out) {
    for (const auto& [name, text] : state.texts) {
        *out << name.toStdString() << "=" << text.toStdString()
             << (state.enabled.at(name) ? "" : "(off)") << " ";
    }
    *out << "lock=" << state.lock << " signalling=" << state.signalling
         << " bits=" << state.statusBits.toStdString();
}

// Every field's text and enabled state, the two boxes and the status bits.
inline WindowState CaptureWindowState(const TForm1& form) {
    WindowState state;
    for (TEdit* edit : form.findChildren<TEdit*>()) {
        state.texts[edit->objectName()] = edit->text();
        state.enabled[edit->objectName()] = edit->isEnabled();
    }
    state.lock = form.CheckBox1->isChecked();
    state.signalling = form.CheckBox2->isChecked();
    state.statusBits = form.Label30->text();
    return state;
}

// Calls Vanish() from a thread of its own once the simulator has received a given
// number of requests (the simulator's own thread cannot end itself).
class Vanisher {
public:
    void ArmAt(std::size_t request) {
        std::lock_guard lock(mutex_);
        armedAt_ = request;
    }
    void CountRequest() {
        std::lock_guard lock(mutex_);
        if (++seen_ == armedAt_) {
            wake_.notify_one();
        }
    }
    void Start(sim::PtySimulator* simulator) {
        thread_ = std::thread([this, simulator] {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || (armedAt_ > 0 && seen_ >= armedAt_); });
            if (!stopping_) {
                vanished_ = true;
                lock.unlock();
                simulator->Vanish();
            }
        });
    }
    void Stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    bool Vanished() {
        std::lock_guard lock(mutex_);
        return vanished_;
    }
    ~Vanisher() { Stop(); }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    std::size_t armedAt_ = 0;
    std::size_t seen_ = 0;
    bool stopping_ = false;
    bool vanished_ = false;
};

class ReliabilityTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        PlugIn();
        OpenPort();
    }
    void TearDown() override {
        if (form && form->PortIsOpen()) {
            QTest::mouseClick(form->BitBtn4, Qt::LeftButton);
        }
        WindowTest::TearDown();
        Unplug();
    }

    // A new simulated controller at COM1, with a recognisable memory and reader.
    void PlugIn() {
        vanisher = std::make_unique<Vanisher>();
        sim::SimulatorOptions options;
        options.linkPath = home.PortLink("1");
        options.onEvent = [this](const sim::BusEvent& event) { Record(event); };
        simulator = std::make_unique<sim::PtySimulator>(std::move(options));
        simulator->WithController(1, [](sim::Controller& c) {
            c.memory = KnownMemory();
            c.readerCode = {0x12, 0x34, 0x56, 0x78, 0x9A};
            c.status = 0x81;
        });
        vanisher->Start(simulator.get());
    }
    void Unplug() {
        if (vanisher) {
            vanisher->Stop();
        }
        simulator.reset();
        vanisher.reset();
        std::lock_guard lock(repliesMutex);
        replies.clear();
    }
    void OpenPort() {
        form->Edit17->setText(QStringLiteral("1"));
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
        ASSERT_TRUE(form->PortIsOpen()) << form->Label18->text().toStdString();
    }

    static sim::Memory KnownMemory() {
        sim::Memory memory = sim::ErasedMemory();
        for (std::size_t i = 1; i <= 6; ++i) {
            memory[i] = static_cast<std::uint8_t>(10 + i);
        }
        for (std::size_t i = 7; i <= 86; ++i) {
            memory[i] = static_cast<std::uint8_t>(i);
        }
        memory[87] = 0x00;
        memory[88] = 77;
        for (std::size_t i = 505; i <= 509; ++i) {
            memory[i] = static_cast<std::uint8_t>(i - 400);
        }
        memory[510] = 0x01;
        memory[511] = 0x2C;
        return memory;
    }

    void Record(const sim::BusEvent& event) {
        if (event.kind != sim::EventKind::Request) {
            return;
        }
        if (event.outcome == sim::Outcome::Answered) {
            std::lock_guard lock(repliesMutex);
            replies.push_back(event.reply);
        }
        vanisher->CountRequest();
    }
    // The replies sent so far, once there are at least `count`: the simulator records
    // a reply just after it went out, so the tool may have read it a moment before.
    std::vector<Bytes> Replies(std::size_t count) {
        (void)QTest::qWaitFor(
            [&] {
                std::lock_guard lock(repliesMutex);
                return replies.size() >= count;
            },
            2000);
        std::lock_guard lock(repliesMutex);
        return replies;
    }

    WindowState State() const { return CaptureWindowState(*form); }
    std::string Status() const { return form->Label18->text().toStdString(); }
    int Progress() const { return form->ProgressBar1->value(); }
    QString TextOf(const char* field) const {
        return form->Field(QString::fromLatin1(field))->text();
    }

    // Presses the button and gives the time the handler took, in milliseconds.
    qint64 PressTimed(QAbstractButton* button) {
        EXPECT_TRUE(button->isEnabled()) << button->objectName().toStdString();
        QElapsedTimer timer;
        timer.start();
        QTest::mouseClick(button, Qt::LeftButton);
        return timer.elapsed();
    }

    // The fields the window's write converts, as it reads them.
    ConfigFields FieldsOfWindow() const {
        ConfigFields fields;
        for (std::size_t i = 0; i < kImageFields.size(); ++i) {
            fields.texts[i] = form->Field(Text(kImageFields[i].field))->text().toStdString();
        }
        fields.lockOn = form->CheckBox1->isChecked();
        fields.signallingOn = form->CheckBox2->isChecked();
        return fields;
    }

    sim::Memory MemoryOf() {
        sim::Memory memory{};
        simulator->WithController(1, [&](sim::Controller& c) { memory = c.memory; });
        return memory;
    }
    std::vector<sim::OutputOpening> Openings() {
        std::vector<sim::OutputOpening> openings;
        simulator->WithController(1, [&](sim::Controller& c) { openings = c.openings; });
        return openings;
    }

    simtest::TemporaryHome home;
    std::unique_ptr<sim::PtySimulator> simulator;
    std::unique_ptr<Vanisher> vanisher;
    std::mutex repliesMutex;
    std::vector<Bytes> replies; // every reply the controller sent, as sent
};

} // namespace reliability
