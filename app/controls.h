#pragma once
// The window's control kinds on Qt. Each keeps what the window relies on that
// Qt does not give as such: a keyboard-only length limit, a leave event that
// fires only when the focus moves to another control of the window, and buttons
// that do not fire when a field's check kept the focus from them.

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QValidator>
#include <functional>
#include <memory>

class TEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TEdit(QWidget* parent = nullptr);

    // Limits what typing and pasting may add; a text the program sets is not cut.
    void SetKeyboardLimit(int limit);
    int KeyboardLimit() const { return keyboardLimit; }

    // A text set by the program, whatever its length.
    void setText(const QString& text);
    bool SettingText() const { return settingText; }
    qsizetype AcceptedLength() const { return acceptedLength; }

    // Sets a text that bypasses the leave check until the user enters the field again.
    void SetTextFromProgram(const QString& text);

    // Runs when the focus leaves the field for another control of the window.
    void SetOnExit(std::function<void(TEdit*)> handler) { onExit = std::move(handler); }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    int keyboardLimit = 0;
    qsizetype acceptedLength = 0; // the text's length before the edit under way
    bool settingText = false;
    std::unique_ptr<QValidator> validator;
    bool checkArmed = false;
    std::function<void(TEdit*)> onExit;
};

// Push button that ignores a press when a field's leave check took the focus back.
template <class Base> class FocusRespectingButton : public Base {
public:
    using Base::Base;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

using TBitBtn = FocusRespectingButton<QPushButton>;
using TButton = FocusRespectingButton<QPushButton>;
using TCheckBox = FocusRespectingButton<QCheckBox>;

// Picture button that never takes the keyboard focus.
class TSpeedButton : public QToolButton {
    Q_OBJECT
public:
    explicit TSpeedButton(QWidget* parent = nullptr);
};
