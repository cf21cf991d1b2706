/*
 * Builds the main window from the kWindowLayout table, wires its controls to handlers and switches
 * it between an open and a closed port. The constructor creates the controls and binds them to
 * members through their object names; the tab order and the signal connections come after that
 * because they look those controls up. Clicks, toggles and field exits run inside RunHandler,
 * which turns an exception into an error box. The connection has no flag of its own here: the
 * enabled state of BitBtn4 stands for it.
 */
#include "Unit1.h"

#include "bus_link.h"
#include "field_checks.h"
#include "icons.h"
#include "window_layout.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <exception>
#include <vector>

TForm1* Form1 = nullptr;

namespace {

// The size is in pixels, not points, so the text does not grow with the screen's DPI inside a
// window whose client area is fixed in pixels.
QFont WindowFont() {
    QFont font(QStringLiteral("Liberation Sans"));
    font.setFamilies(
        {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("sans-serif")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

QFont FixedPitchFont() {
    QFont font(QStringLiteral("Liberation Mono"));
    font.setFamilies({QStringLiteral("Liberation Mono"), QStringLiteral("Cousine"),
                      QStringLiteral("monospace")});
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPixelSize(13);
    return font;
}

// A style without a colour gives an invalid QColor, which StyleCaption takes as "bold only" and
// leaves the palette alone.
QColor CaptionColour(CaptionStyle style) {
    switch (style) {
    case CaptionStyle::BoldGreen:
        return QColor(0, 128, 0);
    case CaptionStyle::BoldNavy:
        return QColor(0, 0, 128);
    case CaptionStyle::BoldRed:
        return QColor(255, 0, 0);
    default:
        return {};
    }
}

// Bold caption; a colour in the active and inactive states only, so a disabled
// button still looks disabled.
void StyleCaption(QPushButton* button, CaptionStyle style) {
    if (style == CaptionStyle::Plain) {
        return;
    }
    QFont font = button->font();
    font.setBold(true);
    button->setFont(font);
    const QColor colour = CaptionColour(style);
    if (colour.isValid()) {
        QPalette palette = button->palette();
        palette.setColor(QPalette::Active, QPalette::ButtonText, colour);
        palette.setColor(QPalette::Inactive, QPalette::ButtonText, colour);
        button->setPalette(palette);
    }
}

// The parent owns the new control. A new ControlKind needs a case here, because CreateControls
// hands the result straight to PlaceControl, which dereferences it.
QWidget* CreateControl(const ControlSpec& spec, QWidget* parent) {
    const QString text = QString::fromUtf8(spec.text);
    switch (spec.kind) {
    case ControlKind::Label:
        return new QLabel(text, parent);
    case ControlKind::Edit: {
        auto* edit = new TEdit(parent);
        // The font first: the text is then laid out once, in the font it is shown in.
        edit->setFont(FixedPitchFont());
        edit->setText(text);
        // Set after the text, so the length of the layout's text becomes the accepted length and a
        // longer text can still be shortened by hand. A limit of 0 or less installs no validator.
        edit->SetKeyboardLimit(spec.limit);
        return edit;
    }
    case ControlKind::BitBtn:
    case ControlKind::Button: {
        auto* button = new TBitBtn(text, parent);
        StyleCaption(button, spec.style);
        return button;
    }
    // The layout's text is not used for this kind; CreateControls adds the icon and the accessible
    // name later.
    case ControlKind::SpeedButton:
        return new TSpeedButton(parent);
    case ControlKind::CheckBox:
        return new TCheckBox(text, parent);
    case ControlKind::ProgressBar: {
        auto* bar = new QProgressBar(parent);
        bar->setRange(0, kProgressMaximum);
        bar->setValue(0);
        bar->setTextVisible(false);
        bar->setFocusPolicy(Qt::NoFocus);
        return bar;
    }
    }
    return nullptr;
}

void PlaceControl(QWidget* control, const ControlSpec& spec) {
    // The object name is the key for Control, Field and the member binding, so it must match the
    // member's name exactly.
    control->setObjectName(QString::fromLatin1(spec.name));
    control->setEnabled(spec.enabled);
    if (spec.hint != nullptr) {
        control->setToolTip(QString::fromUtf8(spec.hint));
        control->setAccessibleDescription(QString::fromUtf8(spec.hint));
    }
    // Width 0 means that the control takes its size from its contents, and the layout's height is
    // then ignored. The size depends on the inherited font, which is why the constructor sets the
    // window font before it creates the controls.
    if (spec.width == 0) {
        control->adjustSize();
        control->move(spec.x, spec.y);
    } else {
        control->setGeometry(spec.x, spec.y, spec.width, spec.height);
    }
}

} // namespace

// Compares character codes: "Brak pliku" ends in k (107), above the full stop's 46, and becomes
// "Brak pliku."; "Stop!" ends in ! (33) and stays as it is, as does an empty text.
QString ErrorBoxText(const QString& message) {
    if (!message.isEmpty() && message.back().unicode() > u'.') {
        return message + u'.';
    }
    return message;
}

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    Form1 = this;
    setWindowTitle(QString::fromUtf8(kWindowCaption));
    // CustomizeWindowHint drops the default title bar buttons, so just the listed ones appear;
    // there is no maximize button, in keeping with the fixed size.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(kClientWidth, kClientHeight);
    setFont(WindowFont());
    CreateControls();
    SetTabOrder();
    ConnectHandlers();
    // Registered last, because ShowStatus writes to Label18, which is null until CreateControls
    // has run.
    SetExchangeStatus(this);
}

TForm1::~TForm1() {
    // Withdrawn first, so the exchange no longer holds a pointer to a window that is being
    // destroyed.
    SetExchangeStatus(nullptr);
    // A window constructed later has already taken Form1 over, and its pointer must survive this
    // destructor.
    if (Form1 == this) {
        Form1 = nullptr;
    }
}

void TForm1::CreateControls() {
    for (const ControlSpec& spec : kWindowLayout) {
        PlaceControl(CreateControl(spec, this), spec);
    }
// The member's name is both the target and the text searched for, and its declared type must match
// too. A name absent from the layout leaves the member null.
#define TREVIK4_BIND(name) name = findChild<std::remove_pointer_t<decltype(name)>*>(#name);
    TREVIK4_EDITS(TREVIK4_BIND)
    TREVIK4_LABELS(TREVIK4_BIND)
    TREVIK4_BITBTNS(TREVIK4_BIND)
    TREVIK4_BUTTONS(TREVIK4_BIND)
    TREVIK4_CHECKBOXES(TREVIK4_BIND)
    TREVIK4_SPEEDBUTTONS(TREVIK4_BIND)
#undef TREVIK4_BIND
    ProgressBar1 = findChild<QProgressBar*>(QStringLiteral("ProgressBar1"));

    // A second pass, since a label may name a buddy that stands further down the table.
    for (const ControlSpec& spec : kWindowLayout) {
        if (spec.buddy != nullptr) {
            findChild<QLabel*>(spec.name)->setBuddy(Control(QString::fromLatin1(spec.buddy)));
        }
    }
    Label30->setFont(FixedPitchFont());
    Label30->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Edit28 has no label of its own: the check box beside it names it.
    Edit28->setAccessibleName(CheckBox2->text());
    SpeedButton1->setIcon(SaveIcon());
    SpeedButton2->setIcon(LoadIcon());
    SpeedButton1->setIconSize(QSize(16, 16));
    SpeedButton2->setIconSize(QSize(16, 16));
    // The file buttons show only a picture: say what it shows to a screen reader.
    SpeedButton1->setAccessibleName(QStringLiteral("Zapisz plik"));
    SpeedButton2->setAccessibleName(QStringLiteral("Wczytaj plik"));

    OpenDialog1 = {QStringLiteral("Pliki Trevik4 (*.tvk)"), QStringLiteral("tvk"), {}};
    SaveDialog1 = {QStringLiteral("Plik Trevik4 (*.tvk)"), QStringLiteral("tvk"), {}};
}

void TForm1::SetTabOrder() {
    std::vector<const ControlSpec*> chain;
    for (const ControlSpec& spec : kWindowLayout) {
        if (spec.tab != kNoTab) {
            chain.push_back(&spec);
        }
    }
    // The table need not be in tab order. Two entries with the same tab value would come out in an
    // unspecified order, so the values should be distinct.
    std::sort(chain.begin(), chain.end(),
              [](const ControlSpec* a, const ControlSpec* b) { return a->tab < b->tab; });
    // Links neighbours in ascending order: tabs 0, 1, 2 give the pairs (0,1) and (1,2). With fewer
    // than two entries nothing is linked.
    for (std::size_t i = 1; i < chain.size(); ++i) {
        setTabOrder(Control(QString::fromLatin1(chain[i - 1]->name)),
                    Control(QString::fromLatin1(chain[i]->name)));
    }
}

void TForm1::ConnectHandlers() {
    using Handler = void (TForm1::*)(QObject*);
    // The button is captured to be passed on as the handler's Sender. With the window as context
    // object, Qt drops the connection when the window goes.
    const auto onClick = [this](QAbstractButton* button, Handler handler) {
        connect(button, &QAbstractButton::clicked, this,
                [this, button, handler] { RunHandler([&] { (this->*handler)(button); }); });
    };
// Pastes the names together, so BitBtn4 is connected to BitBtn4Click; a button added to a list
// needs a handler of that name.
#define TREVIK4_CONNECT_CLICK(name) onClick(name, &TForm1::name##Click);
    TREVIK4_BITBTNS(TREVIK4_CONNECT_CLICK)
    TREVIK4_BUTTONS(TREVIK4_CONNECT_CLICK)
    TREVIK4_SPEEDBUTTONS(TREVIK4_CONNECT_CLICK)
#undef TREVIK4_CONNECT_CLICK
    // A check box's rule runs whenever its state changes, by a click or from code.
    const auto onToggle = [this](TCheckBox* box, Handler handler) {
        connect(box, &QCheckBox::toggled, this,
                [this, box, handler] { RunHandler([&] { (this->*handler)(box); }); });
    };
    onToggle(CheckBox1, &TForm1::CheckBox1Click);
    onToggle(CheckBox2, &TForm1::CheckBox2Click);

#define TREVIK4_CONNECT_EXIT(name)                                                                 \
    name->SetOnExit([this](TEdit* edit) { RunHandler([&] { name##Exit(edit); }); });
    TREVIK4_EXIT_HANDLERS(TREVIK4_CONNECT_EXIT)
#undef TREVIK4_CONNECT_EXIT
}

QWidget* TForm1::Control(const QString& name) const {
    return findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
}

// Also nullptr when the name belongs to a control that is not a TEdit.
TEdit* TForm1::Field(const QString& name) const {
    return findChild<TEdit*>(name, Qt::FindDirectChildrenOnly);
}

bool TForm1::PortIsOpen() const {
    // BitBtn4 is among the buttons that EnterOpenState and EnterClosedState switch, so enabling it
    // anywhere else would change this answer. Qt also reports it as disabled while the whole
    // window is disabled.
    return BitBtn4->isEnabled();
}

void TForm1::SetStatus(const QString& text) {
    Label18->setText(text);
}

void TForm1::SetStatusAndRepaint(const QString& text) {
    Label18->setText(text);
    // setText only schedules a paint, which would wait until the handler returns to the event
    // loop.
    Label18->repaint();
}

void TForm1::ShowStatus(std::string_view text) {
    // The length is passed along because a string_view need not end in a null character.
    SetStatus(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

// Exceptions must not escape into Qt's event loop. The text is copied out because the exception
// object ends with its catch block, and the modal box opens only after that.
void TForm1::RunHandler(const std::function<void()>& handler) {
    QString message;
    try {
        handler();
        return;
    } catch (const std::exception& error) {
        message = QString::fromUtf8(error.what());
    } catch (...) {
        message = QStringLiteral("Unknown error");
    }
    ActiveDialogs().Error(this, QString::fromUtf8(kApplicationTitle), ErrorBoxText(message));
}

void TForm1::CentreOnScreen() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Centres the frame, title bar included, within the screen area left free by panels.
        // Without a primary screen the window stays where it is.
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

// Connection states ---------------------------------------------------------

void TForm1::EnterOpenState() {
    // Stops at 21, because BitBtn22 also depends on CheckBox1, which is tested below.
    for (int n = 2; n <= 21; ++n) {
        Control(QStringLiteral("BitBtn%1").arg(n))->setEnabled(true);
    }
    for (int n = 1; n <= 5; ++n) {
        Control(QStringLiteral("Button%1").arg(n))->setEnabled(true);
    }
    if (CheckBox1->isChecked()) {
        BitBtn22->setEnabled(true);
    }
    BitBtn1->setEnabled(false);
}

void TForm1::EnterClosedState() {
    BitBtn1->setEnabled(true);
    // Runs to 22: without a port BitBtn22 is disabled whatever CheckBox1 says.
    for (int n = 2; n <= 22; ++n) {
        Control(QStringLiteral("BitBtn%1").arg(n))->setEnabled(false);
    }
    for (int n = 1; n <= 5; ++n) {
        Control(QStringLiteral("Button%1").arg(n))->setEnabled(false);
    }
}

void TForm1::BitBtn1Click(QObject*) {
    const QString portText = Edit17->text();
    if (OpenPort(portText.toStdString()) != PortResult::Ok) {
        SetStatus(QStringLiteral("Otwarcie portu nie powiodło się !"));
        // On failure the window stays in the closed state, with the text selected for retyping.
        // The focus change also arms the field's leave check.
        Edit17->selectAll();
        Edit17->setFocus();
        return;
    }
    EnterOpenState();
    // With "3" in Edit17 the status starts "Port COM3 został otwarty".
    SetStatus(QStringLiteral("Port COM") + portText +
              QStringLiteral(" został otwarty z pedkością ") + QString::number(kBaudRate) +
              QStringLiteral("bit/s"));
}

void TForm1::BitBtn4Click(QObject*) {
    // The buttons go first, so PortIsOpen already answers false while ClosePort runs.
    EnterClosedState();
    ClosePort();
    SetStatus(QStringLiteral("Port COM został zamknięty"));
}

// Check-box rules -------------------------------------------------------------

void TForm1::CheckBox1Click(QObject*) {
    const bool lockOn = CheckBox1->isChecked();
    Edit18->setEnabled(lockOn);
    Edit19->setEnabled(lockOn);
    // BitBtn22 needs both the ticked box and an open port; EnterOpenState applies the same rule
    // when the port is opened after the box was ticked.
    if (!lockOn) {
        BitBtn22->setEnabled(false);
    } else if (PortIsOpen()) {
        BitBtn22->setEnabled(true);
    }
}

void TForm1::CheckBox2Click(QObject*) {
    // Only the enabled state changes, so Edit28 keeps its text while the box is unticked.
    Edit28->setEnabled(CheckBox2->isChecked());
}
