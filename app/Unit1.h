#pragma once
// The main window: every configuration value of a controller lives here as the
// text of a field or the state of a check box.

#include "controls.h"
#include "dialogs.h"
#include "exchange.h"

#include <QLabel>
#include <QProgressBar>
#include <QWidget>
#include <functional>

// The lists by hand: clang-format lays such macros out anew on every run.
// clang-format off
#define TREVIK4_EDITS(X)                                                                   \
    X(Edit1) X(Edit2) X(Edit3) X(Edit4) X(Edit5) X(Edit6) X(Edit7) X(Edit8) X(Edit9)       \
    X(Edit10) X(Edit11) X(Edit12) X(Edit13) X(Edit14) X(Edit15) X(Edit16) X(Edit17)        \
    X(Edit18) X(Edit19) X(Edit20) X(Edit21) X(Edit22) X(Edit23) X(Edit24) X(Edit25)        \
    X(Edit26) X(Edit27) X(Edit28)
#define TREVIK4_LABELS(X)                                                                  \
    X(Label1) X(Label2) X(Label3) X(Label4) X(Label5) X(Label6) X(Label7) X(Label8)        \
    X(Label9) X(Label10) X(Label11) X(Label12) X(Label13) X(Label14) X(Label15)            \
    X(Label16) X(Label17) X(Label18) X(Label19) X(Label20) X(Label21) X(Label22)           \
    X(Label23) X(Label24) X(Label25) X(Label26) X(Label27) X(Label28) X(Label29)           \
    X(Label30)
#define TREVIK4_BITBTNS(X)                                                                 \
    X(BitBtn1) X(BitBtn2) X(BitBtn3) X(BitBtn4) X(BitBtn5) X(BitBtn6) X(BitBtn7)           \
    X(BitBtn8) X(BitBtn9) X(BitBtn10) X(BitBtn11) X(BitBtn12) X(BitBtn13) X(BitBtn14)      \
    X(BitBtn15) X(BitBtn16) X(BitBtn17) X(BitBtn18) X(BitBtn19) X(BitBtn20) X(BitBtn21)    \
    X(BitBtn22)
#define TREVIK4_BUTTONS(X) X(Button1) X(Button2) X(Button3) X(Button4) X(Button5)
#define TREVIK4_CHECKBOXES(X) X(CheckBox1) X(CheckBox2)
#define TREVIK4_SPEEDBUTTONS(X) X(SpeedButton1) X(SpeedButton2)
// Edit26 has no exit handler.
#define TREVIK4_EXIT_HANDLERS(X)                                                           \
    X(Edit1) X(Edit2) X(Edit3) X(Edit4) X(Edit5) X(Edit6) X(Edit7) X(Edit8) X(Edit9)       \
    X(Edit10) X(Edit11) X(Edit12) X(Edit13) X(Edit14) X(Edit15) X(Edit16) X(Edit17)        \
    X(Edit18) X(Edit19) X(Edit20) X(Edit21) X(Edit22) X(Edit23) X(Edit24) X(Edit25)        \
    X(Edit27) X(Edit28)
// clang-format on

// A file dialog of the window's layout: its filter, default extension and the
// name last chosen in it.
struct TFileDialog {
    QString filter;
    QString defaultExt;
    QString fileName;
};

class TForm1 : public QWidget, public ExchangeStatus {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

#define TREVIK4_DECLARE_EDIT(name) TEdit* name = nullptr;
#define TREVIK4_DECLARE_LABEL(name) QLabel* name = nullptr;
#define TREVIK4_DECLARE_BITBTN(name) TBitBtn* name = nullptr;
#define TREVIK4_DECLARE_CHECKBOX(name) TCheckBox* name = nullptr;
#define TREVIK4_DECLARE_SPEEDBUTTON(name) TSpeedButton* name = nullptr;
    TREVIK4_EDITS(TREVIK4_DECLARE_EDIT)
    TREVIK4_LABELS(TREVIK4_DECLARE_LABEL)
    TREVIK4_BITBTNS(TREVIK4_DECLARE_BITBTN)
    TREVIK4_BUTTONS(TREVIK4_DECLARE_BITBTN)
    TREVIK4_CHECKBOXES(TREVIK4_DECLARE_CHECKBOX)
    TREVIK4_SPEEDBUTTONS(TREVIK4_DECLARE_SPEEDBUTTON)
    QProgressBar* ProgressBar1 = nullptr;
    TFileDialog OpenDialog1;
    TFileDialog SaveDialog1;

    // Event handlers, each named after its control and event.
#define TREVIK4_DECLARE_CLICK(name) void name##Click(QObject* Sender);
#define TREVIK4_DECLARE_EXIT(name) void name##Exit(QObject* Sender);
    TREVIK4_BITBTNS(TREVIK4_DECLARE_CLICK)
    TREVIK4_BUTTONS(TREVIK4_DECLARE_CLICK)
    TREVIK4_CHECKBOXES(TREVIK4_DECLARE_CLICK)
    TREVIK4_SPEEDBUTTONS(TREVIK4_DECLARE_CLICK)
    TREVIK4_EXIT_HANDLERS(TREVIK4_DECLARE_EXIT)

    // The control of the layout with this name, or nullptr.
    QWidget* Control(const QString& name) const;
    TEdit* Field(const QString& name) const;

    // The port counts as open exactly while the close button is enabled.
    bool PortIsOpen() const;

    // Replaces the status line's text; Repaint also draws it at once, before a
    // handler blocks the thread.
    void SetStatus(const QString& text);
    void SetStatusAndRepaint(const QString& text);

    // Runs a handler; an exception it raises is shown in the error box.
    void RunHandler(const std::function<void()>& handler);

    void CentreOnScreen();

    // The exchange's failure messages go to the status line.
    void ShowStatus(std::string_view text) override;

private:
    void CreateControls();
    void SetTabOrder();
    void ConnectHandlers();
    void EnterOpenState();
    void EnterClosedState();
};

// The one main window.
extern TForm1* Form1;

// The error box's text: a full stop is added after a letter, a digit or any other
// character whose code is above that of the full stop.
QString ErrorBoxText(const QString& message);
