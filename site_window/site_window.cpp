/*
 * Runs the site window: fields for the folder, port and addresses, a table with one row per
 * controller, and the buttons that start work. OpenFolder reads the site's settings, fills buses_
 * and the table, and records in stored_ what was read; SaveSettings later writes just what differs
 * from that. A controller is known by its SitePlace, the bus index and address kept in its address
 * cell. fillingTable_ marks changes made by the code, so that NameEdited reacts to the user's
 * edits. RangeTargets and SelectedTargets gather controllers by bus, and JobsOf makes one job per
 * bus from them.
 */
#include "site_window.h"

#include "address_list.h"
#include "cards_dialog.h"
#include "config_sources.h"
#include "history.h"
#include "port_url.h"
#include "site_buses.h"
#include "site_dialogs.h"
#include "site_folder.h"
#include "site_report.h"
#include "site_texts.h"
#include "window_text.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <set>

namespace {

QFont WindowFont() {
    QFont font(QStringLiteral("Liberation Sans"));
    font.setFamilies(
        {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("sans-serif")});
    font.setStyleHint(QFont::SansSerif);
    // A size in pixels does not follow the screen's DPI setting, and so stays in step with the
    // column widths, which are fixed in pixels too.
    font.setPixelSize(11);
    return font;
}

// The position here is the column's number, so the order must follow SiteColumn. The last column
// also takes the table's spare width.
constexpr std::array<const char*, kColumnCount> kColumnTitles{"Adres", "Nazwa",  "Obecny", "Status",
                                                              "Kod",   "Folder", "Wynik"};

constexpr const char* kDefaultAddresses = "1-32";

constexpr int kBusRole = Qt::UserRole + 1; // the address cell's bus index

// Reads the place from the cell's data, because its text may carry a bus name, as in "Brama/3".
// The row must already have its address item, as EnsureRow leaves it.
SitePlace PlaceOfRow(const QTableWidget* table, int row) {
    const QTableWidgetItem* item = table->item(row, kColumnAddress);
    return {static_cast<std::size_t>(item->data(kBusRole).toULongLong()),
            static_cast<std::uint8_t>(item->data(Qt::UserRole).toInt())};
}

} // namespace

QString SiteCaption(const std::string& folder) {
    if (folder.empty()) {
        return QString::fromUtf8(kSiteTitle);
    }
    // The folder "/srv/Hala" gives "Trevik4 Obiekt – Hala". This relies on a path without a
    // trailing separator, which is how OpenFolder stores it; otherwise the name would come out
    // empty.
    return QStringLiteral("%1 – %2").arg(QString::fromUtf8(kSiteTitle), Utf8(FileNameOf(folder)));
}

SiteWindow::SiteWindow(const SiteWindowOptions& options, QWidget* parent)
    : QWidget(parent), options_(options) {
    // Qt looks up the argument types of queued signals by name, so these aliases are registered
    // under their own spelling before any run can start.
    qRegisterMetaType<std::size_t>("std::size_t");
    qRegisterMetaType<std::uint8_t>("std::uint8_t");
    // Has to come before BuildControls, which measures texts in this font to set widths and the
    // row height.
    setFont(WindowFont());
    BuildControls();
    if (!options_.folder.empty()) {
        OpenFolder(options_.folder);
    }
    // The options go in after OpenFolder, so they win over the port and addresses read from the
    // folder.
    if (options_.port) {
        portEdit_->setText(Utf8(*options_.port));
    }
    if (options_.addresses) {
        addressEdit_->setText(Utf8(*options_.addresses));
    }
    UpdateCaption();
    SetBusy(false);
    table_->setFocus();
}

SiteWindow::~SiteWindow() {
    // Ask first, then wait. The run must be over before the window's members go away, and without
    // the request the wait could last for all the controllers still to come.
    run_.RequestStop();
    run_.Wait();
}

void SiteWindow::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    auto* fields = new QGridLayout;
    auto* folderLabel = new QLabel(QStringLiteral("Folder obiektu:"), this);
    folderEdit_ = new QLineEdit(this);
    folderEdit_->setReadOnly(true);
    folderEdit_->setAccessibleName(QStringLiteral("Folder obiektu"));
    folderLabel->setBuddy(folderEdit_);
    auto* choose = new QPushButton(QStringLiteral("Wybierz folder…"), this);
    choose->setAccessibleName(choose->text());
    connect(choose, &QPushButton::clicked, this, &SiteWindow::ChooseFolder);
    // AddButton registers its buttons by itself; this one is made by hand and has to be added
    // here.
    actionButtons_.push_back(choose);
    auto* portLabel = new QLabel(QStringLiteral("Port COM:"), this);
    portEdit_ = new QLineEdit(QStringLiteral("1"), this);
    // A COM number, or a serial server's URL: wide enough for a usual one inside TLS.
    portEdit_->setMaxLength(255);
    // Room for the sample address in the window's font, with 16 pixels more for the frame and
    // margins.
    portEdit_->setMinimumWidth(portEdit_->fontMetrics().horizontalAdvance(
                                   QStringLiteral("rfc2217+tls://10.0.0.100:4001")) +
                               16);
    portEdit_->setMaximumWidth(260);
    portEdit_->setToolTip(QStringLiteral("Numer portu COM albo serwer portu szeregowego w sieci: "
                                         "tcp://HOST:PORT, rfc2217://HOST:PORT, w TLS "
                                         "tls://HOST:PORT lub rfc2217+tls://HOST:PORT"));
    portEdit_->setAccessibleName(QStringLiteral("Port COM"));
    portLabel->setBuddy(portEdit_);
    auto* addressLabel = new QLabel(QStringLiteral("Adresy:"), this);
    addressEdit_ = new QLineEdit(QString::fromUtf8(kDefaultAddresses), this);
    addressEdit_->setMaximumWidth(120);
    addressEdit_->setAccessibleName(QStringLiteral("Adresy"));
    addressEdit_->setToolTip(QStringLiteral("Zakres adresów, np. 1-12 lub 1,3,7-9"));
    addressLabel->setBuddy(addressEdit_);
    fields->addWidget(folderLabel, 0, 0);
    fields->addWidget(folderEdit_, 0, 1, 1, 4);
    fields->addWidget(choose, 0, 5);
    fields->addWidget(portLabel, 1, 0);
    fields->addWidget(portEdit_, 1, 1);
    fields->addWidget(addressLabel, 1, 2);
    fields->addWidget(addressEdit_, 1, 3);
    fields->addWidget(AddButton(QStringLiteral("Magistrale…"), &SiteWindow::EditBuses), 1, 4,
                      Qt::AlignLeft);
    // Under "Wybierz folder…": the report is of the whole site, beside its folder.
    fields->addWidget(AddButton(QStringLiteral("Raport…"), &SiteWindow::Report), 1, 5);
    fields->setColumnStretch(4, 1);
    layout->addLayout(fields);

    table_ = new QTableWidget(0, kColumnCount, this);
    table_->setAccessibleName(QStringLiteral("Sterowniki"));
    QStringList titles;
    for (const char* title : kColumnTitles) {
        titles << QString::fromUtf8(title);
    }
    table_->setHorizontalHeaderLabels(titles);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 8);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // These triggers hold for the whole table, but EnsureRow takes the editable flag from every
    // column except the name.
    table_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                            QAbstractItemView::AnyKeyPressed);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setColumnWidth(kColumnAddress, 48);
    table_->setColumnWidth(kColumnName, 150);
    table_->setColumnWidth(kColumnPresent, 56);
    table_->setColumnWidth(kColumnStatus, 72);
    table_->setColumnWidth(kColumnCode, 86);
    table_->setColumnWidth(kColumnFolder, 72);
    // The signal also fires when the code changes a cell, which is why the methods that fill the
    // table raise fillingTable_.
    connect(table_, &QTableWidget::cellChanged, this, &SiteWindow::NameEdited);
    layout->addWidget(table_, 1);

    auto* buttons = new QGridLayout;
    const std::array<std::pair<const char*, void (SiteWindow::*)()>, 8> actions{{
        {"Skanuj", &SiteWindow::Scan},
        {"Odczytaj do folderu", &SiteWindow::Backup},
        {"Porównaj z folderem", &SiteWindow::Compare},
        {"Zapisz z folderu", &SiteWindow::WriteFromFolder},
        {"Zmień wpisy…", &SiteWindow::ChangeEntries},
        {"Otwórz wyjście…", &SiteWindow::OpenOutput},
        {"Przywróć…", &SiteWindow::Restore},
        {"Karty…", &SiteWindow::OpenCards},
    }};
    int place = 0;
    for (const auto& [caption, action] : actions) {
        // Four buttons to a row: the sixth action has place 5 and goes to row 1, column 1.
        buttons->addWidget(AddButton(QString::fromUtf8(caption), action), place / 4, place % 4);
        ++place;
    }
    // Made without AddButton, so it is not in actionButtons_ with the buttons that start
    // something.
    stopButton_ = new QPushButton(QStringLiteral("Przerwij"), this);
    stopButton_->setAccessibleName(stopButton_->text());
    connect(stopButton_, &QPushButton::clicked, this, &SiteWindow::Stop);
    buttons->addWidget(stopButton_, 2, 3);
    layout->addLayout(buttons);

    auto* bottom = new QHBoxLayout;
    progress_ = new QProgressBar(this);
    progress_->setAccessibleName(QStringLiteral("Postęp"));
    progress_->setFormat(QStringLiteral("%v z %m"));
    // Qt shows a moving busy bar for a range of 0 to 0, so an idle bar gets 0 to 1.
    progress_->setRange(0, 1);
    progress_->setValue(0);
    progress_->setTextVisible(false); // until the first action counts its controllers
    progress_->setMaximumWidth(160);
    status_ = new QLabel(this);
    status_->setAccessibleName(QStringLiteral("Stan"));
    bottom->addWidget(progress_);
    bottom->addWidget(status_, 1);
    layout->addLayout(bottom);
    resize(720, 440);
}

// Makes a button whose caption is also its accessible name, and enters it in actionButtons_ so
// that such buttons can be handled as a group.
QPushButton* SiteWindow::AddButton(const QString& caption, void (SiteWindow::*action)()) {
    auto* button = new QPushButton(caption, this);
    button->setAccessibleName(caption);
    connect(button, &QPushButton::clicked, this, action);
    actionButtons_.push_back(button);
    return button;
}

std::string SiteWindow::Port() const {
    return portEdit_->text().trimmed().toStdString();
}

std::string SiteWindow::BusPort(std::size_t bus) const {
    // The first bus uses the field's present text, saved or not. A further bus uses the port from
    // the site's settings, empty when it has none; for these, bus must be an index into buses_.
    return bus == 0 ? Port() : buses_[bus].port.value_or("");
}

std::string SiteWindow::BusName(std::size_t bus) const {
    return bus < buses_.size() ? buses_[bus].name : std::string();
}

std::string SiteWindow::BusFolderOf(std::size_t bus) const {
    return BusFolder(folder_, BusName(bus));
}

std::vector<SiteBus> SiteWindow::Buses() const {
    // Works on a copy: the result is the site as the window shows it now, unsaved fields and names
    // included, while buses_ stays as it was loaded.
    std::vector<SiteBus> buses = buses_;
    buses.front().port = Port();
    buses.front().addresses = addressEdit_->text().trimmed().toStdString();
    for (int row = 0; row < table_->rowCount(); ++row) {
        const SitePlace place = PlaceOfRow(table_, row);
        const std::string name = table_->item(row, kColumnName)->text().trimmed().toStdString();
        if (!name.empty()) {
            buses[place.bus].names[place.address] = name;
        } else {
            // A name cleared in the table has to be removed, or the one copied from buses_ would
            // come back.
            buses[place.bus].names.erase(place.address);
        }
    }
    return buses;
}

// "Adres 3 (Wejście)", "Adres Brama/3" on a further bus.
QString SiteWindow::PlaceLabel(SitePlace place) const {
    const QString name = Cell(place, kColumnName);
    const QString where = Utf8(PlaceText(BusName(place.bus), place.address));
    return name.isEmpty() ? QStringLiteral("Adres %1").arg(where)
                          : QStringLiteral("Adres %1 (%2)").arg(where, name);
}

void SiteWindow::UpdateCaption() {
    setWindowTitle(SiteCaption(folder_));
}

void SiteWindow::OpenFolder(const std::string& folder) {
    // The whole path, so the field and the history say which folder wherever it was started.
    std::error_code error;
    // absolute() can fail; the given path is then used as it is, merely normalised.
    const std::filesystem::path whole = std::filesystem::absolute(PathFromUtf8(folder), error);
    const std::u8string text = (error ? PathFromUtf8(folder) : whole).lexically_normal().u8string();
    folder_ = std::string(text.begin(), text.end());
    // Drops trailing separators so that FileNameOf finds the folder's name, but leaves roots
    // whole: "/" is kept by the size test, and a drive root by the test for a colon before the
    // separator.
    while (folder_.size() > 1 && (folder_.back() == '/' || folder_.back() == '\\') &&
           folder_[folder_.size() - 2] != ':') {
        folder_.pop_back();
    }
    folderEdit_->setText(Utf8(folder_));
    const SiteRead read = ReadSiteFolder(folder_);
    const SiteSettings& settings = read.first;
    // A setting that the folder does not have leaves the field's text as it was.
    if (settings.port) {
        portEdit_->setText(Utf8(*settings.port));
    }
    if (settings.addresses) {
        addressEdit_->setText(Utf8(*settings.addresses));
    }
    // Further buses only from a site.ini that is whole: a refused one says why, and the
    // window keeps to the first bus rather than guess.
    const SiteLoad& site = read.site;
    // Index 0 always exists and stays a blank entry: the first bus has its port and addresses in
    // the fields and its names in settings.names. That is why the site's own first bus is skipped
    // when the others are added below.
    buses_ = {SiteBus{}};
    status_->clear();
    if (!site.error.empty()) {
        status_->setText(QStringLiteral("Magistrale obiektu pominięte: %1").arg(Utf8(site.error)));
    } else {
        buses_.insert(buses_.end(), site.site.buses.begin() + 1, site.site.buses.end());
    }
    // The baseline for SaveSettings is what the file holds, not what the fields show. A port
    // missing from the file is stored as empty, so the field's text counts as a change at the next
    // save.
    stored_ = {settings.port.value_or(""), settings.addresses.value_or(""), {}};
    for (std::size_t bus = 0; bus < buses_.size(); ++bus) {
        for (const auto& [address, name] : bus == 0 ? settings.names : buses_[bus].names) {
            stored_.names[{bus, address}] = name;
        }
    }
    // From here the table is emptied and refilled. With the flag up, the cell changes do not make
    // NameEdited save a half-filled table.
    fillingTable_ = true;
    table_->setRowCount(0);
    const AddressListParse every = ParseAddressList(kDefaultAddresses, false);
    for (std::size_t bus = 0; bus < buses_.size(); ++bus) {
        const std::map<std::uint8_t, std::string>& names =
            bus == 0 ? settings.names : buses_[bus].names;
        // The first bus is parsed from the field and the others from their own lists, with 1-32
        // for a bus that has none. A list that cannot be parsed is replaced below by 1-32, so a
        // mistyped range does not stop the folder from opening.
        const AddressListParse range =
            ParseAddressList(bus == 0 ? addressEdit_->text().toStdString()
                                      : buses_[bus].addresses.value_or(kDefaultAddresses),
                             false);
        for (const std::uint8_t address :
             KnownControllers(BusFolderOf(bus), names,
                              range.error.empty() ? range.addresses : every.addresses)) {
            const int row = EnsureRow({bus, address});
            if (const auto name = names.find(address); name != names.end()) {
                SetCell(row, kColumnName, Utf8(name->second));
            }
            // A missing file is all that can be told without reading the controller; otherwise the
            // cell stays blank until there is a result for it.
            if (!FileExists(ControllerFilePath(folder_, BusName(bus), address))) {
                SetCell(row, kColumnFolder, QString::fromUtf8(kFolderNoFile.data()));
            }
        }
    }
    fillingTable_ = false;
    FitPlaceColumn();
    UpdateCaption();
}

// The address column as wide as the longest place ("Hala B/32").
void SiteWindow::FitPlaceColumn() {
    int width = 48;
    // Starts at bus 1, since only further buses put their name before the address. Address 32
    // stands for the widest number, two digits.
    for (std::size_t bus = 1; bus < buses_.size(); ++bus) {
        width = std::max(
            width,
            table_->fontMetrics().horizontalAdvance(Utf8(PlaceText(buses_[bus].name, 32))) + 16);
    }
    table_->setColumnWidth(kColumnAddress, width);
}

// "Magistrale…": every bus of the site, edited and saved in site.ini; the rows follow.
void SiteWindow::EditBuses() {
    if (!EnsureFolder()) {
        return;
    }
    // Kept beside the edited list, because BusesEdit takes both what was offered and what came
    // back.
    const std::vector<SiteBus> offered = Buses();
    const std::optional<std::vector<SiteBus>> edited = ActiveSiteDialogs().EditBuses(this, offered);
    if (!edited) {
        return;
    }
    // Read again after the dialog, because the file may have changed while it was open. A site
    // that loads with an error is left unedited.
    if (const SiteLoad site = LoadSite(folder_); !site.error.empty()) {
        ActiveSiteDialogs().Warn(
            this, QStringLiteral("Nie można zmienić magistral: %1").arg(Utf8(site.error)));
        return;
    }
    SaveSettings(); // the names typed in so far
    if (const std::string error = EditSiteIni(folder_, {BusesEdit{offered, *edited}});
        !error.empty()) {
        ActiveSiteDialogs().Warn(this,
                                 QStringLiteral("Nie zapisano magistral: %1").arg(Utf8(error)));
        return;
    }
    // Loads everything from the file again instead of patching the window, so buses_, stored_ and
    // the table agree. The rows are rebuilt, so results shown from earlier runs are gone.
    OpenFolder(folder_);
}

void SiteWindow::ChooseFolder() {
    const QString chosen = ActiveSiteDialogs().ChooseFolder(this, Utf8(folder_));
    // A cancelled dialog gives an empty string, and the folder that was open stays open.
    if (!chosen.isEmpty()) {
        OpenFolder(chosen.toStdString());
    }
}

bool SiteWindow::EnsureFolder() {
    if (folder_.empty()) {
        // Asks once. A cancel leaves folder_ empty, and the caller has to give up when this
        // returns false.
        ChooseFolder();
    }
    return !folder_.empty();
}

int SiteWindow::RowOf(SitePlace place) const {
    for (int row = 0; row < table_->rowCount(); ++row) {
        // The null test comes first because PlaceOfRow dereferences the address item.
        if (table_->item(row, kColumnAddress) != nullptr && PlaceOfRow(table_, row) == place) {
            return row;
        }
    }
    return -1;
}

QString SiteWindow::Cell(SitePlace place, SiteColumn column) const {
    const int row = RowOf(place);
    const QTableWidgetItem* item = row < 0 ? nullptr : table_->item(row, column);
    return item != nullptr ? item->text() : QString();
}

// Finds the row of a place or inserts one in the order of places: with rows for 1 and 4, address 3
// goes between them. An insertion moves the rows below it, so a row number holds only until the
// next new place.
int SiteWindow::EnsureRow(SitePlace place) {
    int row = RowOf(place);
    if (row >= 0) {
        return row;
    }
    // The former value is put back at the end instead of false, because OpenFolder calls this with
    // the flag already up and goes on filling.
    const bool filling = fillingTable_;
    fillingTable_ = true;
    row = 0;
    while (row < table_->rowCount() && PlaceOfRow(table_, row) < place) {
        ++row;
    }
    table_->insertRow(row);
    // Every cell gets an item at once, because SetCell, Buses and SaveSettings use the items
    // without a null test.
    for (int column = 0; column < kColumnCount; ++column) {
        auto* item = new QTableWidgetItem;
        if (column != kColumnName) {
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        }
        table_->setItem(row, column, item);
    }
    table_->item(row, kColumnAddress)->setText(Utf8(PlaceText(BusName(place.bus), place.address)));
    table_->item(row, kColumnAddress)->setData(Qt::UserRole, place.address);
    table_->item(row, kColumnAddress)->setData(kBusRole, QVariant::fromValue(place.bus));
    fillingTable_ = filling;
    return row;
}

void SiteWindow::SetCell(int row, SiteColumn column, const QString& text) {
    const bool filling = fillingTable_;
    fillingTable_ = true;
    table_->item(row, column)->setText(text);
    // A result can be longer than its column, so the tooltip repeats the whole text.
    if (column == kColumnResult) {
        table_->item(row, column)->setToolTip(text);
    }
    fillingTable_ = filling;
}

void SiteWindow::NameEdited(int row, int column) {
    if (fillingTable_ || column != kColumnName) {
        return;
    }
    if (folder_.empty()) {
        status_->setText(QStringLiteral("Nazwy zapisują się w folderze obiektu: wybierz folder."));
        return;
    }
    // The row is not needed: SaveSettings compares the whole table with stored_, and so also picks
    // up an edit that could not be saved earlier.
    Q_UNUSED(row);
    SaveSettings();
}

// The fields and names changed since site.ini was read or saved from here, each written as
// an edit of the file as it is now: names that others added meanwhile stay.
void SiteWindow::SaveSettings() {
    if (folder_.empty()) {
        return;
    }
    // Starts from a copy of the stored names, so names without a row in the table are carried
    // over.
    StoredSettings now{Port(), addressEdit_->text().trimmed().toStdString(), stored_.names};
    std::vector<SiteEdit> edits;
    if (now.port != stored_.port) {
        edits.push_back(BusPortEdit{{}, now.port});
    }
    if (now.addresses != stored_.addresses) {
        edits.push_back(BusAddressesEdit{{}, now.addresses});
    }
    for (int row = 0; row < table_->rowCount(); ++row) {
        const SitePlace place = PlaceOfRow(table_, row);
        const std::string name = table_->item(row, kColumnName)->text().trimmed().toStdString();
        const auto stored = stored_.names.find(place);
        // A missing name and an empty one count as equal: clearing a name is an edit, while a row
        // that never had one is skipped.
        if (name == (stored != stored_.names.end() ? stored->second : std::string())) {
            continue;
        }
        edits.push_back(ControllerNameEdit{BusName(place.bus), place.address, name});
        now.names[place] = name;
    }
    if (edits.empty()) {
        return;
    }
    // An empty string means the file was written, and only then does stored_ move on. After a
    // failure the same differences are found and tried again at the next save.
    if (EditSiteIni(folder_, edits).empty()) {
        stored_ = std::move(now);
    } else {
        status_->setText(QStringLiteral("Nie można zapisać pliku %1 w folderze obiektu.")
                             .arg(QString::fromUtf8(kSiteSettingsFileName)));
    }
}

// Every bus's address range: the first bus's field, each further bus's list.
std::optional<SiteWindow::Targets> SiteWindow::RangeTargets() {
    // A bad range in the field ends the action with a message, since the user can correct it right
    // there.
    const AddressListParse range = ParseAddressList(addressEdit_->text().toStdString(), false);
    if (!range.error.empty()) {
        ActiveSiteDialogs().Inform(
            this, QStringLiteral("Niepoprawne adresy „%1”: podaj adresy od 1 do 32, np. 1-12 "
                                 "lub 1,3,7-9.")
                      .arg(addressEdit_->text()));
        return std::nullopt;
    }
    Targets targets{{0, range.addresses}};
    for (std::size_t bus = 1; bus < buses_.size(); ++bus) {
        const AddressListParse list =
            ParseAddressList(buses_[bus].addresses.value_or(kDefaultAddresses), false);
        // A further bus without a list gets 1-32; one whose list cannot be parsed is left out, and
        // the other buses still get their targets.
        if (list.error.empty()) {
            targets[bus] = list.addresses;
        }
    }
    return targets;
}

// The selected rows, or every row when none is selected, by bus.
SiteWindow::Targets SiteWindow::SelectedTargets() {
    std::set<int> rows;
    // The selection may come in any order, so it only marks rows here. Walking the table below
    // gives each bus its addresses in table order.
    for (const QModelIndex& index : table_->selectionModel()->selectedRows()) {
        rows.insert(index.row());
    }
    Targets targets;
    for (int row = 0; row < table_->rowCount(); ++row) {
        if (rows.empty() || rows.count(row) > 0) {
            const SitePlace place = PlaceOfRow(table_, row);
            targets[place.bus].push_back(place.address);
        }
    }
    // This happens only with an empty table, because no selection means every row. The empty
    // result still goes back to the caller, which has nothing to run.
    if (targets.empty()) {
        ActiveSiteDialogs().Inform(this,
                                   QStringLiteral("Brak sterowników na liście: najpierw Skanuj."));
    }
    return targets;
}

std::vector<BusJob> SiteWindow::JobsOf(SiteAction action, const Targets& targets, bool withFolder) {
    std::vector<BusJob> jobs;
    for (const auto& [bus, addresses] : targets) {
        BusJob job;
        job.action = action;
        job.bus = bus;
        job.addresses = addresses;
        // The path is that of the job's own bus, so files of the same address on two buses are
        // looked for under their own bus names.
        if (withFolder) {
            job.folder = BusFolderOf(bus);
        }
        jobs.push_back(std::move(job));
    }
    return jobs;
}

void SiteWindow::closeEvent(QCloseEvent* event) {
    if (!busy_) {
        event->accept();
        return;
    }
    // The window stays open while a run is going; a granted close only asks the run to stop.
    event->ignore();
    // closeAfterWork_ remembers a yes, so closing again while the current controller finishes
    // repeats the stop request without a second question.
    if (closeAfterWork_ || ActiveSiteDialogs().ConfirmClose(this)) {
        closeAfterWork_ = true;
        run_.RequestStop();
        status_->setText(QStringLiteral("Zamykanie po bieżącym sterowniku…"));
    }
}
