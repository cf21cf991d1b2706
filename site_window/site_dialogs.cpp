/*
 * Shows the site window's questions as modal Qt dialogs and hands back plain values. Callers reach
 * them through ActiveSiteDialogs, which gives the implementation set by UseSiteDialogs or, when
 * none is set, one RealSiteDialogs shared by the whole program. The dialogs built here live on the
 * stack: exec() blocks, the widgets are read after it returns, and a cancel becomes nullopt or
 * false. The entries dialog checks its values before it closes, so a refused value keeps it open
 * for correction. The report file, warning and bus questions have working defaults in the base
 * class, so a replacement that does not override them still opens real windows.
 */
#include "site_dialogs.h"

#include "buses_dialog.h"
#include "configuration.h"
#include "operations.h"
#include "site_texts.h"
#include "window_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <array>

namespace {

// A dialog is a window of its own and does not inherit the window's font: it is given it.
void TakeFont(QDialog& dialog, QWidget* parent) {
    // Without a parent there is no font to copy, and the dialog keeps the application's.
    if (parent != nullptr) {
        dialog.setFont(parent->font());
    }
}

// Buttons with Polish captions, which are also their accessible names.
QDialogButtonBox* Buttons(QDialog& dialog, const QString& accept, const QString& reject) {
    auto* box = new QDialogButtonBox(&dialog);
    QPushButton* yes = box->addButton(accept, QDialogButtonBox::AcceptRole);
    QPushButton* no = box->addButton(reject, QDialogButtonBox::RejectRole);
    yes->setAccessibleName(accept);
    no->setAccessibleName(reject);
    // Only the reject side is connected here. The caller connects accepted itself, because
    // EntriesDialog has to check its values before it may close, while the others accept at once.
    QObject::connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    return box;
}

// The 26 entries, each with a box that chooses it and the value it is to get.
class EntriesDialog : public QDialog {
public:
    explicit EntriesDialog(QWidget* parent) : QDialog(parent) {
        TakeFont(*this, parent);
        setWindowTitle(QStringLiteral("Zmień wpisy"));
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(
            QStringLiteral("Zaznacz wpisy do zmiany. Każdy sterownik zachowuje pozostałe "
                           "wpisy, karty i adres."),
            this));
        auto* grid = new QGridLayout;
        // Two halves side by side, the first taking the odd entry if there is one. With 26 entries
        // half is 13, so entry 15 lands in row 2 of the second half: its box in grid column 2, its
        // value in column 3.
        const std::size_t half = (kConfigFileEntries.size() + 1) / 2;
        for (std::size_t i = 0; i < kConfigFileEntries.size(); ++i) {
            const ConfigFileEntry& entry = kConfigFileEntries[i];
            const int row = static_cast<int>(i % half);
            const int column = static_cast<int>(i / half) * 2;
            const QString name = Utf8(EntryCaption(entry));
            auto* chosen = new QCheckBox(name, this);
            chosen->setAccessibleName(name);
            chosen->setToolTip(Utf8(EntryName(entry))); // the key in the file
            grid->addWidget(chosen, row, column);
            QWidget* value = nullptr;
            // The widget's type carries the kind of the entry: Entries() later tells a check box
            // from a text field by a cast, so a third type of widget here would need its own
            // branch there.
            if (entry.kind == ConfigEntryKind::Check) {
                auto* check = new QCheckBox(QStringLiteral("włączone"), this);
                check->setAccessibleName(name + QStringLiteral(" włączone"));
                value = check;
            } else {
                auto* edit = new QLineEdit(QString::fromUtf8(entry.defaultText), this);
                edit->setAccessibleName(name + QStringLiteral(" wartość"));
                edit->setMaxLength(10);
                value = edit;
            }
            // The value can be edited only while its entry is chosen. It has to be disabled by
            // hand first, since the box starts unchecked and toggled fires only on a change.
            value->setEnabled(false);
            connect(chosen, &QCheckBox::toggled, value, &QWidget::setEnabled);
            grid->addWidget(value, row, column + 1);
            // Row i belongs to kConfigFileEntries[i]; Entries() pairs them again by that index.
            rows_[i] = {chosen, value};
        }
        layout->addLayout(grid);
        refusal_ = new QLabel(this);
        refusal_->setStyleSheet(QStringLiteral("color: #b00000"));
        refusal_->setWordWrap(true);
        layout->addWidget(refusal_);
        QDialogButtonBox* box = Buttons(*this, QStringLiteral("Dalej"), QStringLiteral("Anuluj"));
        // Check stands between the button and accept(), so pressing "Dalej" does not close the
        // dialog on a refused value.
        connect(box, &QDialogButtonBox::accepted, this, &EntriesDialog::Check);
        layout->addWidget(box);
    }

    // Collects the chosen entries, keyed by their control. The widgets are read afresh on each
    // call, so it serves both Check() and the caller after exec().
    ConfigValues Entries() const {
        ConfigValues entries;
        for (std::size_t i = 0; i < kConfigFileEntries.size(); ++i) {
            const ConfigFileEntry& entry = kConfigFileEntries[i];
            // An entry that is not chosen is left out altogether. That differs from a chosen check
            // box that is off, which goes in as false.
            if (!rows_[i].chosen->isChecked()) {
                continue;
            }
            if (const auto* check = qobject_cast<QCheckBox*>(rows_[i].value)) {
                entries.checks[entry.control] = check->isChecked();
            } else {
                // The constructor makes either a QCheckBox or a QLineEdit, so the static_cast
                // holds once the first cast has failed. Blanks around the text are dropped here,
                // so the check and the final result see the same value.
                entries.texts[entry.control] =
                    static_cast<QLineEdit*>(rows_[i].value)->text().trimmed().toStdString();
            }
        }
        return entries;
    }

private:
    // Accepts only when at least one entry is chosen and RefusalOfEntries finds nothing wrong.
    // Otherwise the reason goes to refusal_ and the dialog stays open with what was typed.
    void Check() {
        const ConfigValues entries = Entries();
        if (entries.texts.empty() && entries.checks.empty()) {
            refusal_->setText(QStringLiteral("Nie zaznaczono żadnego wpisu."));
            return;
        }
        if (const std::optional<ValueRefusal> refusal = RefusalOfEntries(entries)) {
            // The two-argument arg() fills both places in one pass, so a typed "%1" or "%2" is
            // shown as it stands.
            refusal_->setText(
                QStringLiteral("Niepoprawna wartość %1=%2")
                    .arg(Utf8(EntryCaption(refusal->section, refusal->key)), Utf8(refusal->text)));
            return;
        }
        accept();
    }

    // The widgets of one entry. The dialog owns them as its children; these pointers only refer to
    // them.
    struct Row {
        QCheckBox* chosen = nullptr;
        QWidget* value = nullptr;
    };
    std::array<Row, kConfigFileEntries.size()> rows_{};
    QLabel* refusal_ = nullptr;
};

// The dialogs a user sees. ChooseReportFile, Warn and EditBuses are inherited from the base class
// unchanged.
class RealSiteDialogs : public SiteDialogs {
public:
    QString ChooseFolder(QWidget* parent, const QString& start) override {
        return QFileDialog::getExistingDirectory(parent, QStringLiteral("Folder obiektu"), start);
    }

    bool ConfirmChanges(QWidget* parent, const QString& title, const QString& text) override {
        QDialog dialog(parent);
        TakeFont(dialog, parent);
        dialog.setWindowTitle(title);
        dialog.resize(640, 420);
        auto* layout = new QVBoxLayout(&dialog);
        // Plain text, so a character such as < in a change is shown and not taken for markup. The
        // view scrolls when the list is longer than the window.
        auto* view = new QPlainTextEdit(text, &dialog);
        view->setReadOnly(true);
        view->setAccessibleName(QStringLiteral("Zmiany"));
        layout->addWidget(view);
        QDialogButtonBox* box = Buttons(dialog, QStringLiteral("Zapisz"), QStringLiteral("Anuluj"));
        QObject::connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        layout->addWidget(box);
        return dialog.exec() == QDialog::Accepted;
    }

    std::optional<ConfigValues> AskEntries(QWidget* parent) override {
        EntriesDialog dialog(parent);
        if (dialog.exec() != QDialog::Accepted) {
            return std::nullopt;
        }
        // The widgets are still there after exec(): the dialog is hidden, and destroyed only when
        // this method returns. The values have passed Check().
        return dialog.Entries();
    }

    std::optional<OutputRequest> AskOutput(QWidget* parent) override {
        QDialog dialog(parent);
        TakeFont(dialog, parent);
        dialog.setWindowTitle(QStringLiteral("Otwórz wyjście"));
        auto* form = new QFormLayout(&dialog);
        auto* door = new QComboBox(&dialog);
        // The position in this list is the answer: currentIndex() becomes OutputRequest::door, an
        // index into kDoorCommands, so both must keep the same order.
        door->addItems({QStringLiteral("TL"), QStringLiteral("TR"), QStringLiteral("BL"),
                        QStringLiteral("BR"), QStringLiteral("serwis (wszystkie)")});
        door->setAccessibleName(QStringLiteral("Wyjście"));
        auto* time = new QDoubleSpinBox(&dialog);
        // In seconds; as tenths this is 1 to 250, which fits the std::uint8_t of the request.
        time->setRange(0.1, 25.0);
        time->setDecimals(1);
        time->setSingleStep(0.1);
        time->setValue(3.0);
        time->setSuffix(QStringLiteral(" s"));
        time->setAccessibleName(QStringLiteral("Czas"));
        form->addRow(QStringLiteral("Wyjście:"), door);
        form->addRow(QStringLiteral("Czas:"), time);
        QDialogButtonBox* box = Buttons(dialog, QStringLiteral("Otwórz"), QStringLiteral("Anuluj"));
        QObject::connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        form->addRow(box);
        if (dialog.exec() != QDialog::Accepted) {
            return std::nullopt;
        }
        // Seconds become tenths: 2.5 s gives 25. Rounding matters because most decimals have no
        // exact binary form, and a plain cast would cut a product just below a whole number down
        // by one.
        return OutputRequest{static_cast<std::size_t>(door->currentIndex()),
                             static_cast<std::uint8_t>(qRound(time->value() * 10))};
    }

    std::optional<std::string> ChooseKept(QWidget* parent,
                                          const std::vector<KeptMemory>& kept) override {
        QDialog dialog(parent);
        TakeFont(dialog, parent);
        dialog.setWindowTitle(QStringLiteral("Przywróć zachowaną pamięć"));
        dialog.resize(640, 360);
        auto* layout = new QVBoxLayout(&dialog);
        auto* list = new QListWidget(&dialog);
        list->setAccessibleName(QStringLiteral("Zachowane pamięci"));
        // One row for each memory in the order of kept, and the list is not sorted, so a row
        // number is also an index into kept.
        for (const KeptMemory& memory : kept) {
            list->addItem(QStringLiteral("%1   %2   %3")
                              .arg(Utf8(memory.time), Utf8(std::string(ChangeEndName(memory.end))),
                                   Utf8(CommandWords(memory.command))));
        }
        // Preselects the newest memory, as kept comes with the newest first. When kept is empty no
        // row becomes current and currentRow() stays -1.
        list->setCurrentRow(0);
        layout->addWidget(list);
        QDialogButtonBox* box =
            Buttons(dialog, QStringLiteral("Przywróć"), QStringLiteral("Anuluj"));
        QObject::connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        layout->addWidget(box);
        // The row test covers an empty list: the accept button still works there, and -1 must not
        // be used as an index.
        if (dialog.exec() != QDialog::Accepted || list->currentRow() < 0) {
            return std::nullopt;
        }
        return kept[static_cast<std::size_t>(list->currentRow())].id;
    }

    bool ConfirmClose(QWidget* parent) override {
        // Any answer but Yes, closing the box included, lets the work go on.
        return QMessageBox::question(parent, QString::fromUtf8(kSiteTitle),
                                     QStringLiteral("Trwa praca. Zakończyć po bieżącym "
                                                    "sterowniku i zamknąć okno?")) ==
               QMessageBox::Yes;
    }

    void Inform(QWidget* parent, const QString& text) override {
        QMessageBox::information(parent, QString::fromUtf8(kSiteTitle), text);
    }

    QString ChooseSaveFile(QWidget* parent, const QString& title, const QString& start,
                           const QString& filter) override {
        return QFileDialog::getSaveFileName(parent, title, start, filter);
    }
};

// Not owned: whoever sets it keeps the object alive until another one or nullptr is set.
SiteDialogs* activeDialogs = nullptr;

} // namespace

// Only the platform's dialogs ask; a seam that does not answer chooses nothing.
QString SiteDialogs::ChooseSaveFile(QWidget*, const QString&, const QString&, const QString&) {
    return {};
}

std::optional<ReportTarget> SiteDialogs::ChooseReportFile(QWidget* parent, const QString& start) {
    const QString pdf = QStringLiteral("Dokument PDF (*.pdf)");
    const QString html = QStringLiteral("Strona HTML (*.html *.htm)");
    // Goes in as the preselected type and comes back as the type the user picked.
    QString chosenType = pdf;
    QString path = QFileDialog::getSaveFileName(parent, QStringLiteral("Zapisz raport"), start,
                                                pdf + QStringLiteral(";;") + html, &chosenType);
    if (path.isEmpty()) {
        return std::nullopt;
    }
    // A known ending wins over the chosen type: "raport.pdf" stays a PDF under the HTML type.
    // Otherwise the type supplies the ending, so "raport" becomes "raport.html" under HTML and
    // "raport.v2" becomes "raport.v2.pdf" under PDF. The lower-case copy is for comparing only;
    // the path keeps the user's letters.
    const QString lower = path.toLower();
    if (!lower.endsWith(QStringLiteral(".pdf")) && !lower.endsWith(QStringLiteral(".html")) &&
        !lower.endsWith(QStringLiteral(".htm"))) {
        path += chosenType == html ? QStringLiteral(".html") : QStringLiteral(".pdf");
    }
    // The format is read from the finished name, so it follows the ending the file really gets.
    return ReportTarget{path, ReportFormatOfName(path)};
}

void SiteDialogs::Warn(QWidget* parent, const QString& text) {
    QMessageBox::warning(parent, QString::fromUtf8(kSiteTitle), text);
}

std::optional<std::vector<SiteBus>> SiteDialogs::EditBuses(QWidget* parent,
                                                           const std::vector<SiteBus>& buses) {
    BusesDialog dialog(buses, parent);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.Buses();
}

SiteDialogs& PlatformSiteDialogs() {
    // Created at the first call and kept until the program ends, so the reference stays valid for
    // callers.
    static RealSiteDialogs dialogs;
    return dialogs;
}

SiteDialogs& ActiveSiteDialogs() {
    // Decided at each call, so a replacement set later answers from the next question on.
    return activeDialogs != nullptr ? *activeDialogs : PlatformSiteDialogs();
}

void UseSiteDialogs(SiteDialogs* dialogs) {
    activeDialogs = dialogs;
}
