// The window as laid out at start, its tab order, its fonts, the connection
// states and the check-box rules.

#include "bus_link.h"
#include "serial_port.h"
#include "simulated_port.h"
#include "window_fixture.h"
#include "window_layout.h"

#include <QFontMetrics>
#include <QProgressBar>
#include <algorithm>
#include <map>

namespace {

// Tries the widget classes in turn: qobject_cast gives null for a widget of another class, so
// control falls through to the next test. A widget that is none of the three, such as a progress
// bar, yields an empty string, which is why the layout test leaves progress bars out of its text
// comparison.
QString Text(QWidget* control) {
    if (auto* label = qobject_cast<QLabel*>(control)) {
        return label->text();
    }
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        return edit->text();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        return button->text();
    }
    return {};
}

// Compares the live window with kWindowLayout row by row, so a control added to the table is
// checked here without further code. SCOPED_TRACE puts the row's name into any failure. What the
// table does not give, such as the status texts, the progress range and the icons, is checked
// after the loop.
TEST_F(WindowTest, EveryControlStartsAsTheLayoutGivesIt) {
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Velmora Trevik4 Programator v.5"));
    EXPECT_EQ(form->size(), QSize(611, 353));
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    for (const ControlSpec& spec : kWindowLayout) {
        SCOPED_TRACE(spec.name);
        QWidget* control = form->Control(QString::fromLatin1(spec.name));
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->isEnabled(), spec.enabled);
        EXPECT_EQ(control->pos(), QPoint(spec.x, spec.y));
        // A zero width marks a row that gives no size; only its position is compared.
        if (spec.width != 0) {
            EXPECT_EQ(control->size(), QSize(spec.width, spec.height));
        }
        if (spec.kind != ControlKind::ProgressBar) {
            EXPECT_EQ(Text(control), QString::fromUtf8(spec.text));
        }
        if (spec.kind == ControlKind::Edit) {
            EXPECT_EQ(static_cast<TEdit*>(control)->KeyboardLimit(), spec.limit);
        }
        EXPECT_EQ(control->toolTip(), spec.hint ? QString::fromUtf8(spec.hint) : QString());
    }
    EXPECT_EQ(form->Label18->text(), QStringLiteral("Gotowy..."));
    EXPECT_EQ(form->Label30->text(), QStringLiteral("00000000"));
    EXPECT_EQ(form->ProgressBar1->value(), 0);
    EXPECT_EQ(form->ProgressBar1->maximum(), 512);
    EXPECT_FALSE(form->CheckBox1->isChecked());
    EXPECT_FALSE(form->CheckBox2->isChecked());
    EXPECT_EQ(QApplication::focusWidget(), form->Edit17);
    // Without a focus policy a speed button neither takes the focus when clicked nor appears in
    // the chain that the next test walks.
    EXPECT_EQ(form->SpeedButton1->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(form->SpeedButton2->focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(form->SpeedButton1->icon().isNull());
    EXPECT_FALSE(form->SpeedButton2->icon().isNull());
}

// Collects the rows that have a tab place, sorts them by it and compares their names with Qt's own
// focus chain. The walk starts at Edit17, so the lists can only match if Edit17 has the lowest tab
// place.
TEST_F(WindowTest, FocusChainFollowsTheTabPlaces) {
    std::vector<const ControlSpec*> expected;
    for (const ControlSpec& spec : kWindowLayout) {
        if (spec.tab != kNoTab) {
            expected.push_back(&spec);
        }
    }
    std::sort(expected.begin(), expected.end(), [](auto* a, auto* b) { return a->tab < b->tab; });
    QStringList chain;
    QWidget* widget = form->Edit17;
    // The focus chain is a ring that also links widgets Tab never stops at, hence the policy
    // filter. The end test comes after the step because the walk starts on the very widget that
    // ends it.
    do {
        if (widget->focusPolicy() & Qt::TabFocus) {
            chain << widget->objectName();
        }
        widget = widget->nextInFocusChain();
    } while (widget != form->Edit17);
    QStringList wanted;
    for (auto* spec : expected) {
        wanted << QString::fromLatin1(spec->name);
    }
    EXPECT_EQ(chain, wanted);
}

// SetUp leaves the focus on Edit17, so the first Tab lands on Edit1 and Edit17 comes last, which
// proves the wrap. Edit18, Edit19 and Edit28 are missing because their check boxes start
// unchecked, and BitBtn1 is the one BitBtn listed because the port is closed. Each press goes to
// the widget that has the focus, so one wrong stop shifts the rest.
TEST_F(WindowTest, TabVisitsTheEnabledControlsInOrderAndWraps) {
    const QStringList expected{"Edit1",  "Edit2",  "Edit3",     "Edit4",  "Edit5",   "Edit6",
                               "Edit7",  "Edit8",  "Edit9",     "Edit10", "Edit11",  "Edit12",
                               "Edit13", "Edit14", "Edit15",    "Edit16", "BitBtn1", "CheckBox1",
                               "Edit20", "Edit21", "Edit22",    "Edit23", "Edit24",  "Edit25",
                               "Edit26", "Edit27", "CheckBox2", "Edit17"};
    QStringList visited;
    for (int i = 0; i < expected.size(); ++i) {
        PressTab();
        visited << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(visited, expected);
    EXPECT_TRUE(dialogs.boxes.empty()); // every field holds its valid initial text
}

// Measures each caption in the control's own font against the width left for text, so a changed
// font or a longer caption fails here instead of being cut off on screen. Edits and progress bars
// are skipped, as are empty captions.
TEST_F(WindowTest, EveryCaptionFitsItsControl) {
    for (const ControlSpec& spec : kWindowLayout) {
        QWidget* control = form->Control(QString::fromLatin1(spec.name));
        const QString text = QString::fromUtf8(spec.text);
        if (spec.kind == ControlKind::Edit || spec.kind == ControlKind::ProgressBar ||
            text.isEmpty()) {
            continue;
        }
        SCOPED_TRACE(spec.name);
        const int textWidth = QFontMetrics(control->font()).horizontalAdvance(text);
        int room = control->width();
        if (spec.kind == ControlKind::CheckBox) {
            room -= 20; // the box itself and its gap
        } else if (spec.kind != ControlKind::Label) {
            room -= 4; // the button's frame
        }
        EXPECT_LE(textWidth, room) << text.toStdString();
        // Heights below 13 count as 13 and two pixels of overlap are allowed: a control 10 high
        // takes a font up to 15, one 25 high a font up to 27.
        EXPECT_LE(QFontMetrics(control->font()).height(), std::max(control->height(), 13) + 2);
    }
}

// A label names its field through the buddy link, so the label's own accessible name must stay
// empty. Edit28 and BitBtn6 are checked apart because their names are set as accessible texts.
TEST_F(WindowTest, LabelsNameTheirFieldsForScreenReaders) {
    for (const ControlSpec& spec : kWindowLayout) {
        if (spec.buddy != nullptr) {
            SCOPED_TRACE(spec.name);
            auto* label = qobject_cast<QLabel*>(form->Control(QString::fromLatin1(spec.name)));
            EXPECT_EQ(label->buddy(), form->Control(QString::fromLatin1(spec.buddy)));
            EXPECT_TRUE(label->accessibleName().isEmpty());
        }
    }
    EXPECT_EQ(form->Edit28->accessibleName(), QStringLiteral("Sygnalizacja"));
    EXPECT_EQ(form->BitBtn6->accessibleDescription(), QStringLiteral("Odczytaj kod z czytnika"));
}

// The rule compares the last character with the full stop by character code. 'e', '7' and '?' lie
// above it and get one added, even after a question mark; '!' and '-' lie below it and the stop
// itself is equal, so those texts stay as they are. An empty text stays empty.
TEST(ErrorBoxText, AddsAFullStopAfterCharactersAboveIt) {
    EXPECT_EQ(ErrorBoxText("'abc' is not a valid integer value"),
              "'abc' is not a valid integer value.");
    EXPECT_EQ(ErrorBoxText("ends in 7"), "ends in 7.");
    EXPECT_EQ(ErrorBoxText("already."), "already.");
    EXPECT_EQ(ErrorBoxText("question?"), "question?.");
    EXPECT_EQ(ErrorBoxText("bang!"), "bang!");
    EXPECT_EQ(ErrorBoxText("dash-"), "dash-");
    EXPECT_EQ(ErrorBoxText(""), "");
}

// RunHandler has to catch what the handler throws and pass it to the dialog seam, where
// RecordingDialogs keeps it. The final full stop in the expected text is not in the exception; it
// follows the rule tested above. The size is asserted first because boxes[0] needs an entry.
TEST_F(WindowTest, AnExceptionFromAHandlerIsShownInTheErrorBox) {
    form->RunHandler([] { throw std::runtime_error("'x' is not a valid integer value"); });
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, "error");
    EXPECT_EQ(dialogs.boxes[0].caption, "Trevik4 Programer");
    EXPECT_EQ(dialogs.boxes[0].text, "'x' is not a valid integer value.");
}

// Connection states and the check-box rules ----------------------------------

class ConnectionTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        port = SimulatedPort(1);
    }
    // The order matters: the port is closed while its peer still exists, then the window goes, and
    // the simulator ends last.
    void TearDown() override {
        ClosePort();
        WindowTest::TearDown();
        port.reset();
    }
    // Unlike Press, these two do not demand an enabled button, so a step may click whatever state
    // the window is in.
    void Open() { QTest::mouseClick(form->BitBtn1, Qt::LeftButton); }
    void Close() { QTest::mouseClick(form->BitBtn4, Qt::LeftButton); }

    // The three invariants of the lock and signalling rules, and the buttons of the state.
    void ExpectInvariants() {
        const bool open = form->PortIsOpen();
        EXPECT_EQ(form->Edit18->isEnabled(), form->CheckBox1->isChecked());
        EXPECT_EQ(form->Edit19->isEnabled(), form->CheckBox1->isChecked());
        // BitBtn22 needs both conditions, an open port and a checked CheckBox1, so it is left out
        // of the loop below, which covers the buttons that depend on the port alone.
        EXPECT_EQ(form->BitBtn22->isEnabled(), open && form->CheckBox1->isChecked());
        EXPECT_EQ(form->Edit28->isEnabled(), form->CheckBox2->isChecked());
        EXPECT_EQ(form->BitBtn1->isEnabled(), !open);
        for (int n = 2; n <= 21; ++n) {
            EXPECT_EQ(form->Control(QStringLiteral("BitBtn%1").arg(n))->isEnabled(), open) << n;
        }
        for (int n = 1; n <= 5; ++n) {
            EXPECT_EQ(form->Control(QStringLiteral("Button%1").arg(n))->isEnabled(), open) << n;
        }
        EXPECT_TRUE(form->SpeedButton1->isEnabled());
        EXPECT_TRUE(form->SpeedButton2->isEnabled());
    }

    std::unique_ptr<SimulatedPorts::Peer> SimulatedPort(int number) { return ports.At(number); }

    // Declared before port and so destroyed after it; outside Windows it owns the temporary HOME
    // in which the peer's link lies.
    SimulatedPorts ports;
    std::unique_ptr<SimulatedPorts::Peer> port;
};

// Checks the form's view and the global PortHandle together, since both must change on each open
// and close.
TEST_F(ConnectionTest, OpenReportsTheRateAndCloseReportsTheClose) {
    Open();
    EXPECT_EQ(form->Label18->text(),
              QStringLiteral("Port COM1 został otwarty z pedkością 19200bit/s"));
    EXPECT_TRUE(form->PortIsOpen());
    EXPECT_NE(PortHandle, InvalidPortHandle());
    ExpectInvariants();
    Close();
    EXPECT_EQ(form->Label18->text(), QStringLiteral("Port COM został zamknięty"));
    EXPECT_EQ(PortHandle, InvalidPortHandle());
    ExpectInvariants();
    Open(); // open again: the settings are made again and the open succeeds again
    EXPECT_EQ(form->Label18->text(),
              QStringLiteral("Port COM1 został otwarty z pedkością 19200bit/s"));
}

// The typed text becomes part of the port name unchanged: "03" asks for COM03 and fails although
// COM3 exists. The failed open leaves BitBtn1 enabled, so the second click can succeed.
TEST_F(ConnectionTest, StatusTextKeepsThePortTextAsTyped) {
    auto com3 = SimulatedPort(3); // links com3, not com03
    form->Edit17->setText(QStringLiteral("03"));
    Open();
    EXPECT_EQ(form->Label18->text(), QStringLiteral("Otwarcie portu nie powiodło się !"));
    form->Edit17->setText(QStringLiteral("3"));
    Open();
    EXPECT_EQ(form->Label18->text(),
              QStringLiteral("Port COM3 został otwarty z pedkością 19200bit/s"));
}

TEST_F(ConnectionTest, AFailedOpenSelectsThePortFieldAndChangesNoState) {
    for (const char* text : {"7", "03", "abc", "1/../1", ""}) {
        SCOPED_TRACE(text);
        // With the lock checked, ExpectInvariants also proves that BitBtn22 stays disabled, since
        // only the closed port then holds it back.
        form->CheckBox1->setChecked(true);
        form->Edit17->setText(QString::fromLatin1(text));
        Open();
        EXPECT_EQ(form->Label18->text(), QStringLiteral("Otwarcie portu nie powiodło się !"));
        EXPECT_EQ(QApplication::focusWidget(), form->Edit17);
        EXPECT_EQ(form->Edit17->selectedText(), form->Edit17->text());
        EXPECT_EQ(PortHandle, InvalidPortHandle());
        ExpectInvariants();
    }
}

#ifndef _WIN32 // Wine does not refuse a second open of a COM port that is open
// Calls OpenDevicePort directly, past the form, with a backend of its own. The refusal must leave
// that backend null and the global handle of the first open untouched.
TEST_F(ConnectionTest, ASecondOpenOfAHeldPortFails) {
    Open();
    ASSERT_TRUE(form->PortIsOpen());
    NativePortHandle first = PortHandle;
    std::unique_ptr<PortBackend> second;
    EXPECT_EQ(OpenDevicePort("1", second), PortResult::CannotOpen);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(PortHandle, first);
}
#endif

// Each parameter is one sequence of step names, run on a fresh window and port.
class CheckBoxRuleTest : public ConnectionTest,
                         public testing::WithParamInterface<std::vector<const char*>> {};

// Steps are matched by their exact text, and a name not listed here runs nothing. Clicks and
// setChecked are separate steps because the rules must hold whichever way a box changes.
void RunStep(TForm1& form, const char* step) {
    const QString name = QString::fromLatin1(step);
    if (name == "open") {
        QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
    } else if (name == "close") {
        QTest::mouseClick(form.BitBtn4, Qt::LeftButton);
    } else if (name == "click lock") {
        QTest::mouseClick(form.CheckBox1, Qt::LeftButton);
    } else if (name == "click signal") {
        QTest::mouseClick(form.CheckBox2, Qt::LeftButton);
    } else if (name == "lock from code") {
        form.CheckBox1->setChecked(true);
    } else if (name == "lock from code again") {
        form.CheckBox1->setChecked(true); // no change: no rule runs, nothing changes
    } else if (name == "unlock from code") {
        form.CheckBox1->setChecked(false);
    }
}

// Checking after each step, not just at the end, catches a wrong state that a later step would put
// right.
TEST_P(CheckBoxRuleTest, InvariantsHoldAfterEveryStep) {
    for (const char* step : GetParam()) {
        SCOPED_TRACE(step);
        RunStep(*form, step);
        ExpectInvariants();
    }
}

// The first order, traced for BitBtn22: checked but closed, disabled; opened, enabled; unchecked,
// disabled; checked again, enabled.
INSTANTIATE_TEST_SUITE_P(
    Orders, CheckBoxRuleTest,
    testing::Values(std::vector<const char*>{"click lock", "open", "click lock", "click lock"},
                    std::vector<const char*>{"open", "click lock", "close", "open", "click lock"},
                    std::vector<const char*>{"click signal", "open", "click signal", "close",
                                             "click signal"},
                    std::vector<const char*>{"open", "lock from code", "lock from code again",
                                             "unlock from code", "close", "lock from code"},
                    std::vector<const char*>{"lock from code", "click signal", "open", "close"}));

// Switching the lock off disables Edit18 but must not clear it, so a code typed earlier survives.
// Edit19 is not set here and keeps its starting text.
TEST_F(ConnectionTest, TheRulesNeverChangeTheGovernedTexts) {
    form->CheckBox1->setChecked(true);
    form->Edit18->setText(QStringLiteral("0123456789"));
    form->CheckBox1->setChecked(false);
    EXPECT_EQ(form->Edit18->text(), QStringLiteral("0123456789"));
    EXPECT_EQ(form->Edit19->text(), QStringLiteral("2400"));
}

} // namespace
