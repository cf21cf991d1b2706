/*
 * Shows a bus's cards as a table and turns button presses into requests for the window that owns
 * the dialog. Show takes a CardsView, derives the card map and names from it, fills the table and
 * the reader list, and sets the buttons. Rows follow cards_ and controller columns follow
 * view_.columns, and handlers turn table positions back into data through that shared order, so
 * those members and the table must change together. Card changes and reader requests leave as
 * signals; SetBusy, SetReaderCode and SetStatus are the way back in. Names and the exported list
 * are written from here.
 */
#include "cards_dialog.h"

#include "file_access.h"
#include "site_dialogs.h"
#include "site_folder.h"
#include "window_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace {

// Table column c from kFirstController on shows view_.columns[c - 2], so column 3 is the second
// controller. Another fixed column means raising kFirstController and adding a title in Fill.
constexpr int kColumnCode = 0;
constexpr int kColumnName = 1;
constexpr int kFirstController = 2;

// The targets of an added card: the kinds first, then every slot by its label.
std::vector<std::pair<QString, std::string>> SlotChoices() {
    // These two entries must stay first and in this order: BuildControls preselects index 1, the
    // service entry. The second string of each pair is the target text that AddCard hands to
    // ParseSlotTarget.
    std::vector<std::pair<QString, std::string>> choices{
        {QStringLiteral("pierwsze wolne: Master"), "master"},
        {QStringLiteral("pierwsze wolne: Obsługa"), "service"},
    };
    // rfind from position 0 is a prefix test. For these slots the target is the kind; in the next
    // loop it is the single slot's entry.
    for (const CardSlot& slot : CardSlots()) {
        if (slot.kind.rfind("user-", 0) == 0) {
            choices.emplace_back(Utf8(slot.label), slot.kind);
        }
    }
    for (const CardSlot& slot : CardSlots()) {
        if (slot.kind == "master" || slot.kind == "service" || slot.kind == "lock") {
            choices.emplace_back(Utf8(slot.label), slot.entry);
        }
    }
    return choices;
}

QString ColumnTitle(const CardColumn& column) {
    return Utf8(CardColumnTitle(column));
}

} // namespace

// The font is set before the controls are built, because AddButton and the table's row height
// measure with it; set later, those sizes would belong to the previous font.
CardsDialog::CardsDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Karty – Trevik4 Obiekt"));
    if (parent != nullptr) {
        setFont(parent->font());
    }
    BuildControls();
}

// Auto-default is off since a push button in a QDialog has it on otherwise, and Enter in the code
// field would then press one of them. The minimum width is the caption's own plus 28 pixels for
// the frame and padding.
QPushButton* CardsDialog::AddButton(const QString& caption, void (CardsDialog::*action)()) {
    auto* button = new QPushButton(caption, this);
    button->setAccessibleName(caption);
    button->setAutoDefault(false);
    button->setMinimumWidth(button->fontMetrics().horizontalAdvance(caption) + 28);
    connect(button, &QPushButton::clicked, this, action);
    return button;
}

void CardsDialog::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    source_ = new QLabel(this);
    source_->setAccessibleName(QStringLiteral("Źródło"));
    layout->addWidget(source_);

    // Only the code and name columns exist until Show runs; Fill adds one for each controller of
    // the view.
    table_ = new QTableWidget(0, kFirstController, this);
    table_->setAccessibleName(QStringLiteral("Karty"));
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 8);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                            QAbstractItemView::AnyKeyPressed);
    table_->horizontalHeader()->setStretchLastSection(true);
    // cellChanged also fires when code sets an item, not only when the user types, so NameEdited
    // relies on filling_ to tell the two apart.
    connect(table_, &QTableWidget::cellChanged, this, &CardsDialog::NameEdited);
    layout->addWidget(table_, 1);

    auto* fields = new QGridLayout;
    auto* codeLabel = new QLabel(QStringLiteral("Kod:"), this);
    codeEdit_ = new QLineEdit(this);
    codeEdit_->setMaxLength(10);
    codeEdit_->setAccessibleName(QStringLiteral("Kod"));
    codeEdit_->setToolTip(QStringLiteral("Kod karty: 10 cyfr szesnastkowych (0-9, A-F)"));
    codeLabel->setBuddy(codeEdit_);
    auto* readerLabel = new QLabel(QStringLiteral("Czytnik:"), this);
    readerCombo_ = new QComboBox(this);
    readerCombo_->setAccessibleName(QStringLiteral("Czytnik"));
    readerLabel->setBuddy(readerCombo_);
    QPushButton* reader = AddButton(QStringLiteral("Kod z czytnika"), &CardsDialog::ReadReader);
    auto* slotLabel = new QLabel(QStringLiteral("Miejsce:"), this);
    slotCombo_ = new QComboBox(this);
    slotCombo_->setAccessibleName(QStringLiteral("Miejsce"));
    // The caption is for the user, the target travels as the item's data; AddCard reads the data,
    // so captions can be reworded freely.
    for (const auto& [caption, target] : SlotChoices()) {
        slotCombo_->addItem(caption, Utf8(target));
    }
    slotCombo_->setCurrentIndex(1); // a service card, the most common
    slotLabel->setBuddy(slotCombo_);
    fields->addWidget(codeLabel, 0, 0);
    fields->addWidget(codeEdit_, 0, 1);
    fields->addWidget(readerLabel, 0, 2);
    fields->addWidget(readerCombo_, 0, 3);
    fields->addWidget(reader, 0, 4);
    fields->addWidget(slotLabel, 1, 0);
    fields->addWidget(slotCombo_, 1, 1);
    fields->setColumnStretch(5, 1);
    layout->addLayout(fields);

    auto* changes = new QHBoxLayout;
    QPushButton* add = AddButton(QStringLiteral("Dodaj kartę…"), &CardsDialog::AddCard);
    QPushButton* replace = AddButton(QStringLiteral("Zamień kartę…"), &CardsDialog::ReplaceCard);
    QPushButton* revoke = AddButton(QStringLiteral("Unieważnij kartę"), &CardsDialog::RevokeCard);
    changes->addWidget(add);
    changes->addWidget(replace);
    changes->addWidget(revoke);
    changes->addStretch(1);
    layout->addLayout(changes);
    // Exactly the buttons that need the bus, for SetBusy to switch. Saving the list works from
    // what is already in memory and stays out, as does closing.
    busButtons_ = {reader, add, replace, revoke};

    auto* bottom = new QHBoxLayout;
    fullCodes_ = new QCheckBox(QStringLiteral("Pełne kody w liście"), this);
    fullCodes_->setAccessibleName(fullCodes_->text());
    QPushButton* save = AddButton(QStringLiteral("Zapisz listę…"), &CardsDialog::SaveList);
    status_ = new QLabel(this);
    status_->setAccessibleName(QStringLiteral("Stan"));
    auto* close = new QPushButton(QStringLiteral("Zamknij"), this);
    close->setAccessibleName(close->text());
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    bottom->addWidget(fullCodes_);
    bottom->addWidget(save);
    bottom->addWidget(status_, 1);
    bottom->addWidget(close);
    layout->addLayout(bottom);
    resize(760, 440);
}

// view_ is replaced first because the card map, the names, Fill and SetBusy all read it. The
// dialog keeps its own copy, so the caller's view may go away afterwards.
void CardsDialog::Show(const CardsView& view) {
    view_ = view;
    cards_ = MapCards(view_.memories);
    names_ =
        view_.folder.empty() ? std::map<std::string, std::string>{} : LoadCardNames(view_.folder);
    Fill();
    readerCombo_->clear();
    for (std::size_t i = 0; i < view_.columns.size(); ++i) {
        // The item's data is an index into view_.columns, which ReadReader uses; the list is
        // therefore cleared and rebuilt with each new view.
        readerCombo_->addItem(ColumnTitle(view_.columns[i]), static_cast<int>(i));
    }
    QString source;
    if (view_.fromFolder) {
        source = QStringLiteral("Karty z plików folderu obiektu (magistrala niedostępna): zmiany "
                                "i czytnik wymagają magistrali.");
    } else {
        source = QStringLiteral("Karty odczytane ze sterowników: %1.").arg(view_.memories.size());
    }
    source_->setText(source);
    // Comes after view_ is set, since the result depends on fromFolder. It also means that showing
    // a new view ends a busy state.
    SetBusy(false);
}

// Rebuilds the whole table from cards_, names_ and view_. filling_ is up for the duration,
// otherwise every setItem would reach NameEdited and save names that nobody typed.
void CardsDialog::Fill() {
    filling_ = true;
    table_->clearContents();
    table_->setColumnCount(kFirstController + static_cast<int>(view_.columns.size()));
    QStringList titles{QStringLiteral("Kod"), QStringLiteral("Nazwa")};
    for (const CardColumn& column : view_.columns) {
        titles << ColumnTitle(column);
    }
    table_->setHorizontalHeaderLabels(titles);
    table_->setRowCount(static_cast<int>(cards_.size()));
    for (int row = 0; row < table_->rowCount(); ++row) {
        const CardHolding& card = cards_[static_cast<std::size_t>(row)];
        const auto name = names_.find(card.code);
        for (int column = 0; column < table_->columnCount(); ++column) {
            auto* item = new QTableWidgetItem;
            // Only name cells stay editable, and only when there is a folder whose site.ini can
            // take the name.
            if (column != kColumnName || view_.folder.empty()) {
                item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            }
            if (column == kColumnCode) {
                item->setText(Utf8(card.code));
            } else if (column == kColumnName) {
                item->setText(name != names_.end() ? Utf8(name->second) : QString());
            } else {
                const CardColumn& controller =
                    view_.columns[static_cast<std::size_t>(column - kFirstController)];
                item->setText(Utf8(LabelsAt(card, controller.address, controller.bus)));
            }
            table_->setItem(row, column, item);
        }
    }
    // Every column as wide as its title and its cells: no slot label is cut short.
    table_->resizeColumnsToContents();
    // resizeColumnsToContents would leave the name column little wider than its title when no card
    // is named; 150 pixels keep room to type.
    table_->setColumnWidth(kColumnName, std::max(table_->columnWidth(kColumnName), 150));
    filling_ = false;
}

// The index in cards_ is the row as well, because Fill writes the rows in that order and the table
// is not sorted.
int CardsDialog::RowOf(const std::string& code) const {
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        if (cards_[i].code == code) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void CardsDialog::SetBusy(bool busy) {
    // Without a bus the buttons stay disabled whatever the caller passes: with fromFolder true,
    // SetBusy(false) still gives false for each of them.
    const bool bus = !view_.fromFolder;
    for (QPushButton* button : busButtons_) {
        button->setEnabled(!busy && bus);
    }
}

void CardsDialog::SetReaderCode(const QString& code) {
    codeEdit_->setText(code);
    codeEdit_->setFocus();
}

void CardsDialog::SetStatus(const QString& text) {
    status_->setText(text);
}

void CardsDialog::NameEdited(int row, int column) {
    // Lets through only a user's edit of a name. The row check keeps the lookup in cards_ within
    // its bounds.
    if (filling_ || column != kColumnName || row < 0 || row >= static_cast<int>(cards_.size())) {
        return;
    }
    const std::string& code = cards_[static_cast<std::size_t>(row)].code;
    const std::string name = table_->item(row, column)->text().trimmed().toStdString();
    if (!SaveCardName(view_.folder, code, name)) {
        Warn(QStringLiteral("Nie można zapisać nazwy karty w pliku %1 folderu obiektu.")
                 .arg(QString::fromUtf8(kSiteSettingsFileName)));
        return;
    }
    // names_ changes only after the file has taken the name, so the exported list does not carry
    // one whose saving failed.
    names_[code] = name;
    SetStatus(QStringLiteral("Zapisano nazwę karty %1.").arg(Utf8(code)));
}

void CardsDialog::Warn(const QString& text) {
    ActiveSiteDialogs().Inform(this, text);
}

// Warns by itself when nothing is selected, so callers just return on nullopt. The table allows a
// single selected row, hence front() is the whole selection.
std::optional<std::string> CardsDialog::SelectedCode() {
    const QList<QModelIndex> rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
        Warn(QStringLiteral("Zaznacz kartę na liście."));
        return std::nullopt;
    }
    return cards_[static_cast<std::size_t>(rows.front().row())].code;
}

// Returns the parser's code, not the text of the field. A refused text is explained and left
// selected with the focus on it, ready to be typed over; FFFFFFFFFF gets a message of its own
// because its form is right but it marks an empty slot.
std::optional<std::string> CardsDialog::TypedCode() {
    const CardCode code = ParseCardCode(codeEdit_->text().toStdString());
    if (!code.Ok()) {
        Warn(code.fault == CardCodeFault::EmptySlot
                 ? QStringLiteral("FFFFFFFFFF oznacza puste miejsce, nie kartę.")
                 : QStringLiteral("Wpisz w polu Kod kod karty: 10 cyfr szesnastkowych (0-9, A-F), "
                                  "albo odczytaj go z czytnika."));
        codeEdit_->setFocus();
        codeEdit_->selectAll();
        return std::nullopt;
    }
    return code.code;
}

// The set leaves one entry per controller however many slots hold the card: two slots at address 3
// and one at address 5 of the same bus give two places. A code that is not in the table gives an
// empty list.
std::vector<SitePlace> CardsDialog::HoldersOf(const std::string& code) const {
    std::set<SitePlace> holders;
    const int row = RowOf(code);
    if (row >= 0) {
        for (const CardPlace& place : cards_[static_cast<std::size_t>(row)].places) {
            holders.insert({place.bus, place.address});
        }
    }
    return {holders.begin(), holders.end()};
}

std::vector<SitePlace> CardsDialog::ReadPlaces() const {
    std::vector<SitePlace> places;
    for (const ControllerMemory& memory : view_.memories) {
        places.push_back({memory.bus, memory.address});
    }
    return places;
}

// A new card is held nowhere yet, so the request names all controllers that were read, unlike
// replacing and revoking, which name only the holders.
void CardsDialog::AddCard() {
    const std::optional<std::string> code = TypedCode();
    if (!code) {
        return;
    }
    const std::string targetText = slotCombo_->currentData().toString().toStdString();
    const SlotTarget target = ParseSlotTarget(targetText);
    emit ChangeRequested({CardAction::Add, *code, {}, target.slotIndices, targetText}, ReadPlaces(),
                         QStringLiteral("Dodaj kartę %1").arg(Utf8(*code)));
}

// The selected row gives the old code and the code field the new one. The selection is checked
// first, so the user gets one message at a time.
void CardsDialog::ReplaceCard() {
    const std::optional<std::string> old = SelectedCode();
    if (!old) {
        return;
    }
    const std::optional<std::string> code = TypedCode();
    if (!code) {
        return;
    }
    if (*code == *old) {
        Warn(QStringLiteral("Nowy kod jest taki sam jak kod zaznaczonej karty."));
        return;
    }
    // Slot indices and target text stay empty: the request is described by the two codes and the
    // places that hold the old one.
    emit ChangeRequested({CardAction::Replace, *old, *code, {}, {}}, HoldersOf(*old),
                         QStringLiteral("Zamień kartę %1 na %2").arg(Utf8(*old), Utf8(*code)));
}

void CardsDialog::RevokeCard() {
    const std::optional<std::string> code = SelectedCode();
    if (!code) {
        return;
    }
    emit ChangeRequested({CardAction::Revoke, *code, {}, {}, {}}, HoldersOf(*code),
                         QStringLiteral("Unieważnij kartę %1").arg(Utf8(*code)));
}

// An index below 0 means the reader list is empty, as with a view that has no columns; the check
// keeps the lookup below from running on missing data.
void CardsDialog::ReadReader() {
    if (readerCombo_->currentIndex() < 0) {
        Warn(QStringLiteral("Brak sterownika, którego czytnik można odczytać."));
        return;
    }
    const CardColumn& column =
        view_.columns[static_cast<std::size_t>(readerCombo_->currentData().toInt())];
    emit ReaderCodeRequested({column.bus, column.address});
}

// Exports cards_ and names_ from memory, so names edited since Show are included. An empty path
// means the user cancelled, which ends quietly without a message.
void CardsDialog::SaveList() {
    const QString start =
        view_.folder.empty() ? QStringLiteral("karty.csv") : Utf8(view_.folder + "/karty.csv");
    const QString path = ActiveSiteDialogs().ChooseSaveFile(
        this, QStringLiteral("Zapisz listę kart"), start, QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty()) {
        return;
    }
    const std::string csv = CardListCsv(cards_, names_, view_.columns, fullCodes_->isChecked());
    if (!ReplaceFileContent(path.toStdString(), csv)) {
        Warn(QStringLiteral("Nie można zapisać pliku %1.").arg(path));
        return;
    }
    SetStatus(QStringLiteral("Zapisano listę: %1").arg(path));
}
