#include "controls.h"

#include <QApplication>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QValidator>

namespace {

// A move of the focus to another control of this window. Losing it to a message
// box, a popup or another window is not leaving the field.
bool IsLeaveReason(Qt::FocusReason reason) {
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
           reason == Qt::MouseFocusReason || reason == Qt::OtherFocusReason;
}

// Accepts an edit that keeps the text within the limit or does not lengthen it,
// so a longer text set by the program can still be shortened by the user.
class KeyboardLengthLimit : public QValidator {
public:
    KeyboardLengthLimit(int limit, const TEdit* edit)
        : QValidator(nullptr), limit(limit), edit(edit) {}

    State validate(QString& input, int&) const override {
        const bool fits =
            edit->SettingText() || input.size() <= limit || input.size() <= edit->AcceptedLength();
        return fits ? Acceptable : Invalid;
    }

private:
    int limit;
    const TEdit* edit;
};

} // namespace

TEdit::TEdit(QWidget* parent) : QLineEdit(parent) {
    // Typing or pasting is the user's own text: the next leave checks it.
    connect(this, &QLineEdit::textEdited, this, [this] { checkArmed = true; });
    // The length before an edit, which the keyboard limit compares with.
    connect(this, &QLineEdit::textChanged, this,
            [this](const QString& text) { acceptedLength = text.size(); });
}

void TEdit::SetKeyboardLimit(int limit) {
    keyboardLimit = limit;
    acceptedLength = text().size();
    validator.reset(limit > 0 ? new KeyboardLengthLimit(limit, this) : nullptr);
    setValidator(validator.get());
}

void TEdit::setText(const QString& text) {
    settingText = true;
    QLineEdit::setText(text);
    settingText = false;
}

void TEdit::SetTextFromProgram(const QString& text) {
    setText(text);
    checkArmed = false;
}

void TEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    if (IsLeaveReason(event->reason())) {
        checkArmed = true;
    }
}

void TEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (!IsLeaveReason(event->reason()) || !checkArmed || !onExit) {
        return;
    }
    checkArmed = false;
    onExit(this);
}

template <class Base> void FocusRespectingButton<Base>::mousePressEvent(QMouseEvent* event) {
    // Qt gives the focus before it delivers the press; a failed field check takes
    // it back, and then the click must not happen. (With no active window there is
    // no focus widget at all, and the press goes through.)
    const QWidget* focused = QApplication::focusWidget();
    if ((this->focusPolicy() & Qt::ClickFocus) && focused != nullptr && focused != this) {
        event->ignore();
        return;
    }
    Base::mousePressEvent(event);
}

template class FocusRespectingButton<QPushButton>;
template class FocusRespectingButton<QCheckBox>;

TSpeedButton::TSpeedButton(QWidget* parent) : QToolButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAutoRaise(true);
}
