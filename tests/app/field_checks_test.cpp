// Each field's check as the focus leaves it, through the real window.

#include "field_checks.h"
#include "window_fixture.h"

namespace {

// These tests drive the real window with key presses and mouse clicks, and look at what happens
// when the focus leaves a field. Table rows cover the limits and the number and code formats: a
// refused text is replaced by the check's reset text, selected and focused again, and one warning
// is recorded in dialogs.boxes. The tests after the table pin down what counts as a leave: Tab or
// a click on a check box does, while a click on a file button or a switch to another window does
// not. They also separate text typed by the user from text set by the program, where it matters
// whether the field was entered before or after the text was set.
struct LeaveCase {
    const char* field;
    // UTF-8, since one row types a letter outside ASCII. A passing row needs a text that fits the
    // field's keyboard limit, because it is compared whole afterwards.
    const char* typed;
    bool passes;
};

// GoogleTest builds a new fixture object for each row, so a row starts with its own setup.
class FieldLeaveTest : public WindowTest, public testing::WithParamInterface<LeaveCase> {};

TEST_P(FieldLeaveTest, ResetsSelectsRefocusesAndWarnsOrLeavesTheTextAsTyped) {
    const LeaveCase& c = GetParam();
    form->CheckBox1->setChecked(true); // the lock and signalling fields take input
    form->CheckBox2->setChecked(true);
    TEdit* field = form->Field(QString::fromLatin1(c.field));
    // Dereferenced only for refused rows, so a row with passes set to false must name a field that
    // has a check.
    const FieldCheck* check = FindFieldCheck(c.field);
    TypeInto(field, QString::fromUtf8(c.typed));
    // Taken after the typing and before Tab, so that the comparison covers the leave alone.
    const QString status = form->Label18->text();
    PressTab();
    EXPECT_EQ(form->Label18->text(), status); // a check never touches the status line
    if (c.passes) {
        EXPECT_EQ(field->text(), QString::fromUtf8(c.typed));
        EXPECT_NE(QApplication::focusWidget(), field);
        EXPECT_TRUE(dialogs.boxes.empty());
        return;
    }
    // The reset text and message are read from the check itself, so changing them does not fail
    // this test. The literal "30" in later tests is what fixes the reset text of Edit20 and
    // Edit21.
    EXPECT_EQ(field->text(), QString::fromUtf8(check->resetText));
    EXPECT_EQ(field->selectedText(), field->text());
    EXPECT_EQ(QApplication::focusWidget(), field);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, "warning");
    EXPECT_EQ(dialogs.boxes[0].caption, QStringLiteral("Uwaga !!!"));
    EXPECT_EQ(dialogs.boxes[0].text, QString::fromUtf8(check->message));
    EXPECT_EQ(dialogs.boxes[0].focusWhenShown, field); // focus back before the box
}

// Numbers may have a leading space, plus sign or zero, or be hexadecimal after "$": "$FA" is 250,
// just inside the door limit. A trailing space is refused. "ĄBCDEF0123" has ten characters, so it
// is refused for its first letter and not for its length.
INSTANTIATE_TEST_SUITE_P(
    Fields, FieldLeaveTest,
    testing::Values(
        // door times 1..250, as typed when they pass
        LeaveCase{"Edit20", "0", false}, LeaveCase{"Edit20", "250", true},
        LeaveCase{"Edit21", "251", false}, LeaveCase{"Edit22", "", false},
        LeaveCase{"Edit23", "-1", false}, LeaveCase{"Edit24", "abc", false},
        LeaveCase{"Edit20", "5 ", false}, LeaveCase{"Edit20", " 5", true},
        LeaveCase{"Edit21", "+5", true}, LeaveCase{"Edit22", "05", true},
        LeaveCase{"Edit23", "$FA", true}, LeaveCase{"Edit28", "0", false},
        LeaveCase{"Edit28", "250", true},
        // port 1..255, address 0..32, new address 1..32, lock time 1..65534
        LeaveCase{"Edit17", "255", true}, LeaveCase{"Edit17", "0", false},
        LeaveCase{"Edit17", "256", false}, LeaveCase{"Edit25", "0", true},
        LeaveCase{"Edit25", "32", true}, LeaveCase{"Edit25", "33", false},
        LeaveCase{"Edit27", "0", false}, LeaveCase{"Edit27", "33", false},
        LeaveCase{"Edit27", "1", true}, LeaveCase{"Edit27", "32", true},
        LeaveCase{"Edit19", "65534", true}, LeaveCase{"Edit19", "65535", false},
        // codes: uppercase hexadecimal, ten characters
        LeaveCase{"Edit5", "0123456789", true}, LeaveCase{"Edit6", "ABCDEF0A0B", true},
        LeaveCase{"Edit1", "abcdef0a0b", false}, LeaveCase{"Edit16", "123456789", false},
        LeaveCase{"Edit7", "", false}, LeaveCase{"Edit4", "12345 7890", false},
        LeaveCase{"Edit18", "ĄBCDEF0123", false}, LeaveCase{"Edit18", "FFFFFFFFFF", true}));

// Ten characters is a minimum: nine are refused in the table, twelve pass here uncut. The click
// must come after the text is set, or Tab would run no check and the test would prove nothing.
TEST_F(WindowTest, ACodeLongerThanTenCharactersPassesWhole) {
    form->Edit5->SetTextFromProgram(QStringLiteral("0123456789AB")); // e.g. from a file
    QTest::mouseClick(form->Edit5, Qt::LeftButton);
    PressTab();
    EXPECT_EQ(form->Edit5->text(), QStringLiteral("0123456789AB"));
    EXPECT_TRUE(dialogs.boxes.empty());
}

// The limit is three characters and acts on typing only. With "12345" in place a 9 is dropped,
// Backspace leaves "1234", still over the limit, and typing "98765" into an empty limit keeps
// "987".
TEST_F(WindowTest, TheKeyboardLimitDoesNotCutATextSetByTheProgram) {
    form->Edit20->SetTextFromProgram(QStringLiteral("12345"));
    EXPECT_EQ(form->Edit20->text(), QStringLiteral("12345"));
    QTest::mouseClick(form->Edit20, Qt::LeftButton);
    QTest::keyClick(form->Edit20, Qt::Key_End);
    QTest::keyClick(form->Edit20, Qt::Key_9);
    EXPECT_EQ(form->Edit20->text(), QStringLiteral("12345")); // typing adds nothing
    QTest::keyClick(form->Edit20, Qt::Key_Backspace);
    EXPECT_EQ(form->Edit20->text(), QStringLiteral("1234")); // deleting still works
    TypeInto(form->Edit21, QStringLiteral("98765"));
    EXPECT_EQ(form->Edit21->text(), QStringLiteral("987"));
}

// The focus stays in Edit20 through both clicks, so the bad "0" is neither reset nor reported.
TEST_F(WindowTest, ClickingAFileButtonRunsNoCheck) {
    TypeInto(form->Edit20, QStringLiteral("0"));
    QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
    QTest::mouseClick(form->SpeedButton2, Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), form->Edit20);
    EXPECT_EQ(form->Edit20->text(), QStringLiteral("0"));
    EXPECT_TRUE(dialogs.boxes.empty());
}

// The first click resets "0" to "30" and hands the focus back, leaving the box unticked. The
// second finds a valid 30, so it ticks the box with no further warning.
TEST_F(WindowTest, AClickOnAnotherControlChecksAndThenDoesNotHappen) {
    TypeInto(form->Edit20, QStringLiteral("0"));
    QTest::mouseClick(form->CheckBox1, Qt::LeftButton);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(QApplication::focusWidget(), form->Edit20);
    EXPECT_FALSE(form->CheckBox1->isChecked());         // the click was refused with the focus
    QTest::mouseClick(form->CheckBox1, Qt::LeftButton); // now the field holds "30"
    EXPECT_TRUE(form->CheckBox1->isChecked());
    EXPECT_EQ(dialogs.boxes.size(), 1u);
}

// The check depends on leaving the field, not on the user having edited it.
TEST_F(WindowTest, LeavingAnUnchangedFieldChecksItAgain) {
    form->Edit20->setText(QStringLiteral("0")); // not typed, but the user enters and leaves
    QTest::mouseClick(form->Edit20, Qt::LeftButton);
    PressTab();
    EXPECT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(form->Edit20->text(), QStringLiteral("30"));
}

// Here the click comes before the text is set, so the first Tab leaves "0" alone. Entering the
// field again makes the check apply, and the second Tab resets it to "30".
TEST_F(WindowTest, ATextSetByTheProgramIsCheckedOnlyAfterTheUserEntersTheField) {
    QTest::mouseClick(form->Edit20, Qt::LeftButton);
    form->Edit20->SetTextFromProgram(QStringLiteral("0")); // e.g. a file loaded meanwhile
    PressTab();
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(form->Edit20->text(), QStringLiteral("0"));
    QTest::mouseClick(form->Edit20, Qt::LeftButton); // the user enters it ...
    PressTab();                                      // ... and leaves it
    EXPECT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(form->Edit20->text(), QStringLiteral("30"));
}

// Both activations are waited for, because the window system may deliver them later. If either
// counted as a leave, "0" would become "30" and a box would be recorded.
TEST_F(WindowTest, LosingTheWindowsActivationIsNotALeave) {
    TypeInto(form->Edit20, QStringLiteral("0"));
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(QApplication::focusWidget(), form->Edit20);
    EXPECT_EQ(form->Edit20->text(), QStringLiteral("0"));
}

// Sending the focus back to Edit20 must not count as leaving Edit21, or its 999 would raise a
// second box at once.
TEST_F(WindowTest, TwoInvalidFieldsGiveOneBoxPerLeave) {
    form->Edit21->setText(QStringLiteral("999")); // the next field holds bad text too
    TypeInto(form->Edit20, QStringLiteral("0"));
    PressTab(); // Edit20 -> Edit21
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(QApplication::focusWidget(), form->Edit20);
    EXPECT_EQ(form->Edit21->text(), QStringLiteral("999")); // never checked: never left
    PressTab();                                             // Edit20 now holds "30": into Edit21
    EXPECT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(QApplication::focusWidget(), form->Edit21);
    PressTab(); // leaving Edit21 checks it
    EXPECT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(QApplication::focusWidget(), form->Edit21);
    EXPECT_EQ(form->Edit21->text(), QStringLiteral("30"));
}

// "zz" would fail both the number and the code checks, so its survival shows that none ran.
TEST_F(WindowTest, TheReaderCodeFieldHasNoCheck) {
    TypeInto(form->Edit26, QStringLiteral("zz"));
    PressTab();
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(form->Edit26->text(), QStringLiteral("zz"));
}

} // namespace
