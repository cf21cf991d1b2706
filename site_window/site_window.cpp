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

#ifndef TREVIK4_VERSION
#define TREVIK4_VERSION "unknown"
#endif

namespace {

QString Utf8(const std::string& text) {
    return QString::fromStdString(text);
}

QFont WindowFont() {
    QFont font(QStringLiteral("Liberation Sans"));
    font.setFamilies(
        {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("sans-serif")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

constexpr std::array<const char*, kColumnCount> kColumnTitles{"Adres", "Nazwa",  "Obecny", "Status",
                                                              "Kod",   "Folder", "Wynik"};

constexpr const char* kDefaultAddresses = "1-32";

bool FileExists(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(PathFromUtf8(path), error);
}

constexpr int kBusRole = Qt::UserRole + 1; // the address cell's bus index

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
    return QStringLiteral("%1 – %2").arg(QString::fromUtf8(kSiteTitle), Utf8(FileNameOf(folder)));
}

SiteWindow::SiteWindow(const SiteWindowOptions& options, QWidget* parent)
    : QWidget(parent), options_(options) {
    qRegisterMetaType<std::size_t>("std::size_t");
    qRegisterMetaType<std::uint8_t>("std::uint8_t");
    setFont(WindowFont());
    BuildControls();
    if (!options_.folder.empty()) {
        OpenFolder(options_.folder);
    }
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
    actionButtons_.push_back(choose);
    auto* portLabel = new QLabel(QStringLiteral("Port COM:"), this);
    portEdit_ = new QLineEdit(QStringLiteral("1"), this);
    // A COM number, or a serial server's URL: wide enough for a usual one inside TLS.
    portEdit_->setMaxLength(255);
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
    table_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                            QAbstractItemView::AnyKeyPressed);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setColumnWidth(kColumnAddress, 48);
    table_->setColumnWidth(kColumnName, 150);
    table_->setColumnWidth(kColumnPresent, 56);
    table_->setColumnWidth(kColumnStatus, 72);
    table_->setColumnWidth(kColumnCode, 86);
    table_->setColumnWidth(kColumnFolder, 72);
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
        buttons->addWidget(AddButton(QString::fromUtf8(caption), action), place / 4, place % 4);
        ++place;
    }
    stopButton_ = new QPushButton(QStringLiteral("Przerwij"), this);
    stopButton_->setAccessibleName(stopButton_->text());
    connect(stopButton_, &QPushButton::clicked, this, &SiteWindow::Stop);
    buttons->addWidget(stopButton_, 2, 3);
    layout->addLayout(buttons);

    auto* bottom = new QHBoxLayout;
    progress_ = new QProgressBar(this);
    progress_->setAccessibleName(QStringLiteral("Postęp"));
    progress_->setFormat(QStringLiteral("%v z %m"));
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
    return bus == 0 ? Port() : buses_[bus].port.value_or("");
}

std::string SiteWindow::BusName(std::size_t bus) const {
    return bus < buses_.size() ? buses_[bus].name : std::string();
}

std::string SiteWindow::BusFolderOf(std::size_t bus) const {
    return BusFolder(folder_, BusName(bus));
}

std::vector<SiteBus> SiteWindow::Buses() const {
    std::vector<SiteBus> buses = buses_;
    buses.front().port = Port();
    buses.front().addresses = addressEdit_->text().trimmed().toStdString();
    for (int row = 0; row < table_->rowCount(); ++row) {
        const SitePlace place = PlaceOfRow(table_, row);
        const std::string name = table_->item(row, kColumnName)->text().trimmed().toStdString();
        if (!name.empty()) {
            buses[place.bus].names[place.address] = name;
        } else {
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
    const std::filesystem::path whole = std::filesystem::absolute(PathFromUtf8(folder), error);
    const std::u8string text = (error ? PathFromUtf8(folder) : whole).lexically_normal().u8string();
    folder_ = std::string(text.begin(), text.end());
    while (folder_.size() > 1 && (folder_.back() == '/' || folder_.back() == '\\') &&
           folder_[folder_.size() - 2] != ':') {
        folder_.pop_back();
    }
    folderEdit_->setText(Utf8(folder_));
    const SiteRead read = ReadSiteFolder(folder_);
    const SiteSettings& settings = read.first;
    if (settings.port) {
        portEdit_->setText(Utf8(*settings.port));
    }
    if (settings.addresses) {
        addressEdit_->setText(Utf8(*settings.addresses));
    }
    // Further buses only from a site.ini that is whole: a refused one says why, and the
    // window keeps to the first bus rather than guess.
    const SiteLoad& site = read.site;
    buses_ = {SiteBus{}};
    status_->clear();
    if (!site.error.empty()) {
        status_->setText(QStringLiteral("Magistrale obiektu pominięte: %1").arg(Utf8(site.error)));
    } else {
        buses_.insert(buses_.end(), site.site.buses.begin() + 1, site.site.buses.end());
    }
    stored_ = {settings.port.value_or(""), settings.addresses.value_or(""), {}};
    for (std::size_t bus = 0; bus < buses_.size(); ++bus) {
        for (const auto& [address, name] : bus == 0 ? settings.names : buses_[bus].names) {
            stored_.names[{bus, address}] = name;
        }
    }
    fillingTable_ = true;
    table_->setRowCount(0);
    const AddressListParse every = ParseAddressList(kDefaultAddresses, false);
    for (std::size_t bus = 0; bus < buses_.size(); ++bus) {
        const std::map<std::uint8_t, std::string>& names =
            bus == 0 ? settings.names : buses_[bus].names;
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
    const std::vector<SiteBus> offered = Buses();
    const std::optional<std::vector<SiteBus>> edited = ActiveSiteDialogs().EditBuses(this, offered);
    if (!edited) {
        return;
    }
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
    OpenFolder(folder_);
}

void SiteWindow::ChooseFolder() {
    const QString chosen = ActiveSiteDialogs().ChooseFolder(this, Utf8(folder_));
    if (!chosen.isEmpty()) {
        OpenFolder(chosen.toStdString());
    }
}

bool SiteWindow::EnsureFolder() {
    if (folder_.empty()) {
        ChooseFolder();
    }
    return !folder_.empty();
}

int SiteWindow::RowOf(SitePlace place) const {
    for (int row = 0; row < table_->rowCount(); ++row) {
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

int SiteWindow::EnsureRow(SitePlace place) {
    int row = RowOf(place);
    if (row >= 0) {
        return row;
    }
    const bool filling = fillingTable_;
    fillingTable_ = true;
    row = 0;
    while (row < table_->rowCount() && PlaceOfRow(table_, row) < place) {
        ++row;
    }
    table_->insertRow(row);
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
    Q_UNUSED(row);
    SaveSettings();
}

// The fields and names changed since site.ini was read or saved from here, each written as
// an edit of the file as it is now: names that others added meanwhile stay.
void SiteWindow::SaveSettings() {
    if (folder_.empty()) {
        return;
    }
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
        if (name == (stored != stored_.names.end() ? stored->second : std::string())) {
            continue;
        }
        edits.push_back(ControllerNameEdit{BusName(place.bus), place.address, name});
        now.names[place] = name;
    }
    if (edits.empty()) {
        return;
    }
    if (EditSiteIni(folder_, edits).empty()) {
        stored_ = std::move(now);
    } else {
        status_->setText(QStringLiteral("Nie można zapisać pliku %1 w folderze obiektu.")
                             .arg(QString::fromUtf8(kSiteSettingsFileName)));
    }
}

// Every bus's address range: the first bus's field, each further bus's list.
std::optional<SiteWindow::Targets> SiteWindow::RangeTargets() {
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
        if (list.error.empty()) {
            targets[bus] = list.addresses;
        }
    }
    return targets;
}

// The selected rows, or every row when none is selected, by bus.
SiteWindow::Targets SiteWindow::SelectedTargets() {
    std::set<int> rows;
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
        if (withFolder) {
            job.folder = BusFolderOf(bus);
        }
        jobs.push_back(std::move(job));
    }
    return jobs;
}

void SiteWindow::Scan() {
    std::optional<Targets> targets;
    if (table_->selectionModel()->hasSelection()) {
        targets = SelectedTargets();
    } else {
        targets = RangeTargets();
    }
    if (targets && !targets->empty()) {
        Start(JobsOf(SiteAction::Scan, *targets, false));
    }
}

void SiteWindow::Backup() {
    if (!EnsureFolder()) {
        return;
    }
    const Targets targets = SelectedTargets();
    for (const auto& [bus, addresses] : targets) {
        if (const std::string error = EnsureBusFolder(folder_, BusName(bus)); !error.empty()) {
            ActiveSiteDialogs().Warn(
                this, QStringLiteral("Nie można utworzyć folderu magistrali: %1").arg(Utf8(error)));
            return;
        }
    }
    if (!targets.empty()) {
        Start(JobsOf(SiteAction::Backup, targets, true));
    }
}

void SiteWindow::Compare() {
    if (!EnsureFolder()) {
        return;
    }
    const Targets targets = SelectedTargets();
    if (!targets.empty()) {
        Start(JobsOf(SiteAction::Compare, targets, true));
    }
}

// Each bus's controllers from that bus's own files: never one bus's file to another's.
void SiteWindow::WriteFromFolder() {
    if (!EnsureFolder()) {
        return;
    }
    const Targets targets = SelectedTargets();
    if (targets.empty()) {
        return;
    }
    std::map<std::size_t, std::vector<PlannedChange>> plans;
    for (const auto& [bus, addresses] : targets) {
        ChangeSource source;
        source.path = BusFolderOf(bus);
        plans[bus] = PlanChanges(addresses, source);
    }
    StartPreview(std::move(plans), QStringLiteral("Zapisz z folderu"),
                 "trevik4-site: Zapisz z folderu " + folder_, true);
}

void SiteWindow::ChangeEntries() {
    const Targets targets = SelectedTargets();
    if (targets.empty()) {
        return;
    }
    const std::optional<ConfigValues> entries = ActiveSiteDialogs().AskEntries(this);
    if (!entries) {
        return;
    }
    ChangeSource source;
    source.entries = *entries;
    std::string command = "trevik4-site: Zmień wpisy";
    for (const ConfigEntryText& entry : EntryTexts(*entries)) {
        if (entries->texts.count(FindConfigFileEntry(entry.section, entry.key)->control) > 0 ||
            entries->checks.count(FindConfigFileEntry(entry.section, entry.key)->control) > 0) {
            command += " " + entry.section + "." + entry.key + "=" + entry.text;
        }
    }
    std::map<std::size_t, std::vector<PlannedChange>> plans;
    for (const auto& [bus, addresses] : targets) {
        plans[bus] = PlanChanges(addresses, source, "Zmień wpisy");
    }
    StartPreview(std::move(plans), QStringLiteral("Zmień wpisy"), command);
}

void SiteWindow::Restore() {
    const Targets targets = SelectedTargets();
    if (targets.empty()) {
        return;
    }
    if (targets.size() != 1 || targets.begin()->second.size() != 1) {
        ActiveSiteDialogs().Inform(
            this, QStringLiteral("Zaznacz jeden sterownik, którego pamięć przywrócić."));
        return;
    }
    const SitePlace place{targets.begin()->first, targets.begin()->second.front()};
    const std::optional<std::string> folder =
        options_.historyFolder ? options_.historyFolder : DefaultHistoryFolder();
    if (!folder) {
        ActiveSiteDialogs().Inform(this, QStringLiteral("Brak folderu historii."));
        return;
    }
    // Only a memory kept from this bus's port: never one of another bus's controller.
    const std::string port = BusPort(place.bus);
    const HistoryStore store(*folder);
    std::vector<KeptMemory> kept;
    for (KeptMemory& memory : store.List().kept) {
        if (memory.address == place.address && memory.port == port) {
            kept.push_back(std::move(memory));
        }
    }
    if (kept.empty()) {
        ActiveSiteDialogs().Inform(
            this, QStringLiteral("Brak zachowanych pamięci sterownika %1 na porcie %2.")
                      .arg(Utf8(PlaceText(BusName(place.bus), place.address)))
                      .arg(Utf8(PortDisplayName(port))));
        return;
    }
    const std::optional<std::string> id = ActiveSiteDialogs().ChooseKept(this, kept);
    if (!id) {
        return;
    }
    HistoryResult fault;
    const std::optional<KeptMemory> chosen = store.Load(*id, &fault);
    if (!chosen) {
        ActiveSiteDialogs().Inform(
            this,
            QStringLiteral("Nie można wczytać zachowanej pamięci: %1").arg(Utf8(fault.Text())));
        return;
    }
    PlannedChange plan;
    plan.address = place.address;
    plan.file = *id;
    plan.image = chosen->memory;
    StartPreview({{place.bus, {plan}}}, QStringLiteral("Przywróć"),
                 "trevik4-site: Przywróć " + *id);
}

void SiteWindow::OpenCards() {
    Targets targets = SelectedTargets();
    if (targets.empty()) {
        return;
    }
    cardsTargets_ = std::move(targets);
    ReadCards();
}

void SiteWindow::ReadCards() {
    readMemories_.clear();
    cardsStep_ = CardsStep::Reading;
    Start(JobsOf(SiteAction::ReadMemory, cardsTargets_, false));
}

void SiteWindow::ShowCards(const std::vector<ControllerMemory>& memories, bool fromFolder) {
    if (cardsDialog_ == nullptr) {
        cardsDialog_ = new CardsDialog(this);
        cardsDialog_->setWindowFlag(Qt::Window);
        connect(cardsDialog_, &CardsDialog::ChangeRequested, this, &SiteWindow::ChangeCards);
        connect(cardsDialog_, &CardsDialog::ReaderCodeRequested, this,
                &SiteWindow::ReadReaderForCards);
    }
    CardsView view;
    view.memories = memories;
    // A column per controller of every bus, in the table's order.
    std::sort(view.memories.begin(), view.memories.end(), [](const auto& a, const auto& b) {
        return SitePlace{a.bus, a.address} < SitePlace{b.bus, b.address};
    });
    view.fromFolder = fromFolder;
    view.folder = folder_;
    for (const ControllerMemory& memory : view.memories) {
        const SitePlace place{memory.bus, memory.address};
        view.columns.push_back({memory.address, Cell(place, kColumnName).toStdString(), memory.bus,
                                BusName(memory.bus)});
    }
    cardsDialog_->Show(view);
    cardsDialog_->show();
    cardsDialog_->raise();
    cardsDialog_->activateWindow();
}

// The end of the cards dialog's read: the dialog shows what was read, or the folder's files
// when no bus's port can be opened. True when the end is handled here.
bool SiteWindow::CardsReadEnded(const SiteEnd& end) {
    if (end.NoneOpened()) {
        std::vector<ControllerMemory> files;
        for (const auto& [bus, addresses] : cardsTargets_) {
            if (folder_.empty()) {
                break;
            }
            for (ControllerMemory memory :
                 ReadFolderMemories(BusFolderOf(bus), addresses).memories) {
                memory.bus = bus;
                files.push_back(memory);
            }
        }
        if (files.empty()) {
            return false; // the port's error is said as for any action
        }
        QStringList ports;
        for (const BusEnd& busEnd : end.buses) {
            ports << Utf8(PortDisplayName(BusPort(busEnd.bus)));
        }
        status_->setText(QStringLiteral("Nie można otworzyć portu %1: karty z plików folderu")
                             .arg(ports.join(QStringLiteral(", "))));
        ShowCards(files, true);
        return true;
    }
    ShowCards(readMemories_, false);
    return false;
}

void SiteWindow::ChangeCards(const CardChange& change, const std::vector<SitePlace>& places,
                             const QString& title) {
    if (busy_) {
        return;
    }
    if (places.empty()) {
        ActiveSiteDialogs().Inform(this,
                                   QStringLiteral("Żaden odczytany sterownik nie ma tej karty."));
        return;
    }
    std::map<std::size_t, std::vector<PlannedChange>> plans;
    for (const SitePlace& place : places) {
        PlannedChange plan;
        plan.address = place.address;
        plan.cards = change;
        plans[place.bus].push_back(std::move(plan));
    }
    cardsStep_ = CardsStep::Change;
    StartPreview(std::move(plans), title, "trevik4-site: " + title.toStdString());
}

void SiteWindow::ReadReaderForCards(SitePlace place) {
    if (busy_) {
        return;
    }
    readerCode_.clear();
    cardsStep_ = CardsStep::Reader;
    Start(JobsOf(SiteAction::Scan, {{place.bus, {place.address}}}, false));
}

void SiteWindow::OpenOutput() {
    const Targets targets = SelectedTargets();
    if (targets.empty()) {
        return;
    }
    const std::optional<OutputRequest> request = ActiveSiteDialogs().AskOutput(this);
    if (!request) {
        return;
    }
    std::vector<BusJob> jobs = JobsOf(SiteAction::OpenOutput, targets, false);
    outputDoor_ = request->door;
    for (BusJob& job : jobs) {
        job.door = request->door;
        job.tenths = request->tenths;
    }
    Start(std::move(jobs));
}

void SiteWindow::Report() {
    const Targets targets = SelectedTargets();
    if (targets.empty()) {
        return;
    }
    const QString start =
        folder_.empty() ? QStringLiteral("raport.pdf") : Utf8(folder_ + "/raport.pdf");
    reportTarget_ = ActiveSiteDialogs().ChooseReportFile(this, start);
    if (!reportTarget_) {
        return;
    }
    Start(JobsOf(SiteAction::Report, targets, true));
}

// One section per bus that was read; a lone bus's report is as it always was.
void SiteWindow::WriteReport() {
    const std::optional<std::string> history =
        options_.historyFolder ? options_.historyFolder : DefaultHistoryFolder();
    const std::map<std::string, std::string> cardNames =
        folder_.empty() ? std::map<std::string, std::string>{} : LoadCardNames(folder_);
    std::vector<SiteReport> sections;
    for (const BusEnd& end : siteEnd_.buses) {
        if (!end.portError.empty()) {
            continue;
        }
        SiteReport report;
        report.head.site = folder_.empty() ? std::string() : SiteNameOfFolder(folder_);
        report.head.time = LocalTimeNow();
        report.head.program = std::string("trevik4-site ") + TREVIK4_VERSION;
        report.head.port = BusPort(end.bus);
        if (buses_.size() > 1) {
            report.head.bus = BusCommandLineName(buses_[end.bus]);
        }
        report.controllers = end.reports;
        std::vector<std::uint8_t> addresses;
        for (const ReportController& controller : report.controllers) {
            addresses.push_back(controller.address);
            const QString name = Cell({end.bus, controller.address}, kColumnName).trimmed();
            if (!name.isEmpty()) {
                report.names[controller.address] = name.toStdString();
            }
        }
        report.head.addresses = AddressRangesText(addresses);
        report.cardNames = cardNames;
        if (history) {
            AddLastChanges(report.controllers, HistoryStore(*history), report.head.port);
        }
        sections.push_back(std::move(report));
    }
    const std::string html =
        sections.size() == 1 ? SiteReportHtml(sections.front()) : SiteReportHtml(sections);
    if (WriteReportFile(html, *reportTarget_)) {
        status_->setText(QStringLiteral("Raport zapisano w pliku %1").arg(reportTarget_->path));
        return;
    }
    status_->setText(QStringLiteral("Nie zapisano raportu"));
    ActiveSiteDialogs().Warn(this, QStringLiteral("Nie można zapisać raportu w pliku „%1”. "
                                                  "Sprawdź, czy folder istnieje i czy można w "
                                                  "nim zapisywać.")
                                       .arg(reportTarget_->path));
}

void SiteWindow::Stop() {
    if (busy_) {
        run_.RequestStop();
        status_->setText(QStringLiteral("Przerywanie po bieżącym sterowniku…"));
    }
}

void SiteWindow::StartPreview(std::map<std::size_t, std::vector<PlannedChange>> plans,
                              QString title, std::string command, bool fromFolder) {
    previewTitle_ = std::move(title);
    previewCommand_ = std::move(command);
    previewFromFolder_ = fromFolder;
    std::vector<BusJob> jobs;
    for (auto& [bus, busPlans] : plans) {
        BusJob job;
        job.action = SiteAction::Preview;
        job.bus = bus;
        job.plans = std::move(busPlans);
        jobs.push_back(std::move(job));
    }
    Start(std::move(jobs));
}

// Every bus's job at once, each on its bus's worker; the progress counts them all.
void SiteWindow::Start(std::vector<BusJob> jobs) {
    if (busy_ || jobs.empty()) {
        return;
    }
    // Two buses on one port would be worked at once over one line: refused, as site.ini is.
    for (auto job = jobs.begin(); job != jobs.end(); ++job) {
        const auto same = std::find_if(jobs.begin(), job, [&](const BusJob& other) {
            return SamePort(BusPort(other.bus), BusPort(job->bus));
        });
        if (same != job) {
            ActiveSiteDialogs().Inform(
                this, QStringLiteral("Dwie magistrale obiektu mają ten sam port %1: popraw je "
                                     "w oknie Magistrale…")
                          .arg(Utf8(PortDisplayName(BusPort(job->bus)))));
            return;
        }
    }
    SaveSettings();
    const tls::Options firstTls = options_.tls != tls::Options{} || folder_.empty()
                                      ? options_.tls
                                      : LoadSiteSettings(folder_).tls;
    jobAddresses_.clear();
    runningAction_ = jobs.front().action;
    std::size_t count = 0;
    for (BusJob& job : jobs) {
        job.program = std::string("trevik4-site ") + TREVIK4_VERSION;
        job.historyFolder = options_.historyFolder;
        job.port = BusPort(job.bus);
        job.busName = BusName(job.bus);
        job.tls = job.bus == 0 ? firstTls : buses_[job.bus].tls;
        for (std::size_t i = 0; i < job.Size(); ++i) {
            jobAddresses_[job.bus].push_back(job.Address(i));
        }
        count += job.Size();
    }
    progress_->setRange(0, static_cast<int>(std::max<std::size_t>(count, 1)));
    progress_->setValue(0);
    progress_->setTextVisible(true);
    status_->clear();
    SetBusy(true);
    run_.Start(std::move(jobs), RunSink());
}

// The run's events come from its buses' threads; each is shown on the window's thread.
SiteRunSink SiteWindow::RunSink() {
    SiteRunSink sink;
    sink.started = [this](SitePlace place, std::size_t done, std::size_t) {
        QMetaObject::invokeMethod(
            this, [this, place, done] { OnStarted(place, done); }, Qt::QueuedConnection);
    };
    sink.finished = [this](const ControllerResult& result, std::size_t done, std::size_t) {
        QMetaObject::invokeMethod(
            this, [this, result, done] { OnDone(result, done); }, Qt::QueuedConnection);
    };
    sink.busEnded = [this](const BusEnd& end) {
        QMetaObject::invokeMethod(
            this, [this, end] { OnBusEnded(end); }, Qt::QueuedConnection);
    };
    sink.ended = [this](const SiteEnd& end) {
        QMetaObject::invokeMethod(
            this, [this, end] { Finish(end); }, Qt::QueuedConnection);
    };
    return sink;
}

void SiteWindow::SetBusy(bool busy) {
    busy_ = busy;
    for (QPushButton* button : actionButtons_) {
        button->setEnabled(!busy);
    }
    portEdit_->setReadOnly(busy);
    addressEdit_->setReadOnly(busy);
    stopButton_->setEnabled(busy);
    if (cardsDialog_ != nullptr) {
        cardsDialog_->SetBusy(busy);
    }
}

void SiteWindow::OnStarted(SitePlace place, std::size_t done) {
    status_->setText(QStringLiteral("Sterownik %1 (%2 z %3)…")
                         .arg(Utf8(PlaceText(BusName(place.bus), place.address)))
                         .arg(done + 1)
                         .arg(progress_->maximum()));
    emit ControllerStarted(place.address);
}

void SiteWindow::OnDone(const ControllerResult& result, std::size_t done) {
    progress_->setValue(static_cast<int>(done));
    if (result.memory) {
        readMemories_.push_back({result.place.address, *result.memory, result.place.bus});
    }
    const RowReport report = RowOfResult(result, runningAction_, previewFromFolder_, outputDoor_);
    if (cardsStep_ == CardsStep::Reader && report.present.value_or(false)) {
        readerCode_ = report.code;
    }
    const SitePlace place{report.bus, report.address};
    int row = RowOf(place);
    if (row < 0 && report.present.value_or(false)) {
        row = EnsureRow(place);
        if (!folder_.empty() &&
            !FileExists(ControllerFilePath(folder_, BusName(report.bus), report.address))) {
            SetCell(row, kColumnFolder, QString::fromUtf8(kFolderNoFile.data()));
        }
    }
    if (row < 0) {
        return; // an empty address that has no row
    }
    if (report.present) {
        SetCell(row, kColumnPresent,
                *report.present ? QStringLiteral("tak") : QStringLiteral("nie"));
    }
    if (report.present.value_or(false) && !report.status.empty()) {
        SetCell(row, kColumnStatus, Utf8(report.status));
        SetCell(row, kColumnCode, Utf8(report.code));
    }
    if (report.folder) {
        SetCell(row, kColumnFolder, Utf8(*report.folder));
    }
    SetCell(row, kColumnResult, Utf8(report.result));
    table_->item(row, kColumnResult)
        ->setForeground(report.failed ? QColor(0xb0, 0, 0) : palette().text().color());
}

// A bus whose port would not open, while others work: its rows say why, in red.
void SiteWindow::MarkUnopened(const BusEnd& end) {
    const QString text = QStringLiteral("BŁĄD: nie można otworzyć portu %1: %2")
                             .arg(Utf8(PortDisplayName(BusPort(end.bus))), Utf8(end.portError));
    for (const std::uint8_t address : jobAddresses_[end.bus]) {
        const int row = RowOf({end.bus, address});
        if (row >= 0) {
            SetCell(row, kColumnResult, text);
            table_->item(row, kColumnResult)->setForeground(QColor(0xb0, 0, 0));
        }
    }
}

void SiteWindow::OnBusEnded(const BusEnd& end) {
    if (jobAddresses_.size() > 1 && !end.portError.empty()) {
        MarkUnopened(end);
    }
}

// Every bus's port error, each with its bus when there are several.
QString SiteWindow::PortErrorText() const {
    QStringList texts;
    for (const BusEnd& end : siteEnd_.buses) {
        const QString port = Utf8(PortDisplayName(BusPort(end.bus)));
        texts << (siteEnd_.buses.size() > 1
                      ? QStringLiteral("%1 (%2):\n%3")
                            .arg(port, Utf8(BusCommandLineName(buses_[end.bus])),
                                 Utf8(end.portError))
                      : QStringLiteral("%1:\n%2").arg(port, Utf8(end.portError)));
    }
    return QStringLiteral("Nie można otworzyć portu ") +
           texts.join(QStringLiteral("\n\nNie można otworzyć portu "));
}

// Every bus has ended: the merged end of the action.
void SiteWindow::Finish(const SiteEnd& end) {
    run_.Wait();
    siteEnd_ = end;
    SetBusy(false);
    QStringList unopened;
    std::vector<PreviewItem> previews;
    for (const BusEnd& busEnd : end.buses) {
        previews.insert(previews.end(), busEnd.previews.begin(), busEnd.previews.end());
        if (!busEnd.portError.empty()) {
            unopened << Utf8(BusCommandLineName(buses_[busEnd.bus]));
        }
    }
    // Some bus worked: the others' rows say why not.
    const bool noneOpened = end.NoneOpened();
    const CardsStep cardsStep = cardsStep_;
    const SiteAction action = runningAction_;
    if (action != SiteAction::Preview) {
        cardsStep_ = CardsStep::None;
    }
    if (cardsStep == CardsStep::Change && action == SiteAction::Apply && !closeAfterWork_) {
        ReadCards(); // the dialog shows what the controllers hold now
        return;
    }
    if (cardsStep == CardsStep::Reading && !closeAfterWork_ && CardsReadEnded(end)) {
        EndAction();
        return;
    }
    if (cardsStep == CardsStep::Reader && cardsDialog_ != nullptr && !noneOpened) {
        if (readerCode_.empty()) {
            cardsDialog_->SetStatus(QStringLiteral("Czytnik nie odpowiada."));
        } else if (readerCode_ == kEmptyCodeText) {
            cardsDialog_->SetStatus(QStringLiteral("Czytnik nie zgłasza karty."));
        } else {
            cardsDialog_->SetReaderCode(Utf8(readerCode_));
            cardsDialog_->SetStatus(QStringLiteral("Kod z czytnika: %1").arg(Utf8(readerCode_)));
        }
    }
    if (noneOpened) {
        QStringList ports;
        for (const BusEnd& busEnd : end.buses) {
            ports << Utf8(PortDisplayName(BusPort(busEnd.bus)));
        }
        status_->setText(
            QStringLiteral("Nie można otworzyć portu %1").arg(ports.join(QStringLiteral(", "))));
        if (!closeAfterWork_) {
            ActiveSiteDialogs().Inform(this, PortErrorText());
        }
    } else {
        QString text = end.stopped
                           ? QStringLiteral("Przerwano po %1 z %2").arg(end.done).arg(end.count)
                           : QStringLiteral("Gotowe: %1 z %2").arg(end.done).arg(end.count);
        if (end.failed > 0) {
            text += QStringLiteral(", błędy: %1").arg(end.failed);
        }
        if (end.reconnects > 0) {
            text += QStringLiteral("; połączenie zerwane i nawiązane ponownie");
        }
        if (!unopened.isEmpty()) {
            text += QStringLiteral("; nie otwarto portu magistrali %1")
                        .arg(unopened.join(QStringLiteral(", ")));
        }
        status_->setText(text);
    }
    for (const BusEnd& busEnd : end.buses) {
        const std::vector<std::uint8_t>& addresses = jobAddresses_[busEnd.bus];
        for (std::size_t i = busEnd.done; busEnd.stopped && i < addresses.size(); ++i) {
            const int row = RowOf({busEnd.bus, addresses[i]});
            if (row >= 0) {
                SetCell(row, kColumnResult, QStringLiteral("przerwano, nic nie wysłano"));
            }
        }
    }
    if (closeAfterWork_) {
        close();
        return;
    }
    if (action == SiteAction::Report && !noneOpened && !end.stopped) {
        WriteReport();
    }
    if (action == SiteAction::Preview && !noneOpened && !end.stopped) {
        ConfirmPreview(previews);
        return;
    }
    EndAction();
}

void SiteWindow::EndAction() {
    cardsStep_ = CardsStep::None;
    emit ActionEnded();
}

void SiteWindow::ConfirmPreview(const std::vector<PreviewItem>& previews) {
    QString text;
    std::map<std::size_t, std::vector<PreviewItem>> changes;
    std::size_t changeCount = 0;
    for (const PreviewItem& item : previews) {
        const SitePlace place{item.bus, item.plan.address};
        text += PlaceLabel(place) + QStringLiteral(": ");
        if (item.Differs()) {
            const std::vector<EntryDifference> differences =
                DiffImages(*item.dry.before, *item.dry.after, true);
            text += QStringLiteral("zmieni się %1\n").arg(differences.size());
            for (const EntryDifference& d : differences) {
                text += QStringLiteral("    ") + Utf8(DifferenceLine(d)) + QStringLiteral("\n");
            }
            changes[item.bus].push_back(item);
            ++changeCount;
        } else {
            text += Cell(place, kColumnResult) + QStringLiteral("\n");
        }
    }
    if (changes.empty()) {
        ActiveSiteDialogs().Inform(this,
                                   QStringLiteral("Żaden sterownik nie wymaga zmian.\n\n") + text);
        EndAction();
        return;
    }
    text = QStringLiteral("Do zapisu: %1 z %2 sterowników. Każdy zapis jest sprawdzany "
                          "odczytem, a poprzednia pamięć zachowana w historii.\n\n")
               .arg(changeCount)
               .arg(previews.size()) +
           text;
    if (!ActiveSiteDialogs().ConfirmChanges(this, previewTitle_, text)) {
        for (const auto& [bus, items] : changes) {
            for (const PreviewItem& item : items) {
                SetCell(RowOf({bus, item.plan.address}), kColumnResult,
                        QStringLiteral("anulowano, nic nie wysłano"));
            }
        }
        status_->setText(QStringLiteral("Anulowano"));
        EndAction();
        return;
    }
    std::vector<BusJob> jobs;
    for (auto& [bus, items] : changes) {
        BusJob job;
        job.action = SiteAction::Apply;
        job.bus = bus;
        job.changes = std::move(items);
        job.command = previewCommand_;
        jobs.push_back(std::move(job));
    }
    Start(std::move(jobs));
}

void SiteWindow::closeEvent(QCloseEvent* event) {
    if (!busy_) {
        event->accept();
        return;
    }
    event->ignore();
    if (closeAfterWork_ || ActiveSiteDialogs().ConfirmClose(this)) {
        closeAfterWork_ = true;
        run_.RequestStop();
        status_->setText(QStringLiteral("Zamykanie po bieżącym sterowniku…"));
    }
}
