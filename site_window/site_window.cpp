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

SiteJob JobOf(SiteAction action, std::string port, std::vector<std::uint8_t> addresses,
              std::string folder = {}) {
    SiteJob job;
    job.action = action;
    job.port = std::move(port);
    job.addresses = std::move(addresses);
    job.folder = std::move(folder);
    return job;
}

QString AddressLabel(std::uint8_t address, const QString& name) {
    return name.isEmpty() ? QStringLiteral("Adres %1").arg(address)
                          : QStringLiteral("Adres %1 (%2)").arg(address).arg(name);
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
    qRegisterMetaType<RowReport>();
    qRegisterMetaType<JobEnd>();
    qRegisterMetaType<std::size_t>("std::size_t");
    qRegisterMetaType<std::uint8_t>("std::uint8_t");
    setFont(WindowFont());
    BuildControls();
    worker_ = new SiteWorker;
    worker_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    connect(worker_, &SiteWorker::ControllerStarted, this, &SiteWindow::OnStarted,
            Qt::QueuedConnection);
    connect(worker_, &SiteWorker::ControllerDone, this, &SiteWindow::OnDone, Qt::QueuedConnection);
    connect(worker_, &SiteWorker::JobFinished, this, &SiteWindow::OnFinished, Qt::QueuedConnection);
    thread_.start();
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
    worker_->RequestStop();
    thread_.quit();
    thread_.wait();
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
    const SiteSettings settings = LoadSiteSettings(folder_);
    if (settings.port) {
        portEdit_->setText(Utf8(*settings.port));
    }
    if (settings.addresses) {
        addressEdit_->setText(Utf8(*settings.addresses));
    }
    fillingTable_ = true;
    table_->setRowCount(0);
    const AddressListParse range = ParseAddressList(addressEdit_->text().toStdString(), false);
    const AddressListParse every = ParseAddressList(kDefaultAddresses, false);
    for (const std::uint8_t address : range.error.empty() ? range.addresses : every.addresses) {
        const bool hasFile = FileExists(AddressFileName(folder_, address));
        const auto name = settings.names.find(address);
        if (!hasFile && name == settings.names.end()) {
            continue;
        }
        const int row = EnsureRow(address);
        if (name != settings.names.end()) {
            SetCell(row, kColumnName, Utf8(name->second));
        }
        if (!hasFile) {
            SetCell(row, kColumnFolder, QString::fromUtf8(kFolderNoFile.data()));
        }
    }
    fillingTable_ = false;
    UpdateCaption();
    NoteFurtherBuses();
}

// The window works the site's first bus; a folder that names more says so, and where
// they are all worked at once.
void SiteWindow::NoteFurtherBuses() {
    const SiteLoad site = LoadSite(folder_);
    if (!site.error.empty() || site.site.buses.size() < 2) {
        return;
    }
    QStringList names;
    for (std::size_t i = 1; i < site.site.buses.size(); ++i) {
        names << Utf8(site.site.buses[i].name);
    }
    status_->setText(QStringLiteral("Pozostałe magistrale obiektu (%1): trevik4-cli --site")
                         .arg(names.join(QStringLiteral(", "))));
    status_->setToolTip(
        QStringLiteral("Okno pracuje na pierwszej magistrali obiektu. Wszystkie magistrale "
                       "naraz: trevik4-cli --site \"%1\" read, write, set, cards…")
            .arg(Utf8(folder_)));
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

int SiteWindow::RowOf(std::uint8_t address) const {
    for (int row = 0; row < table_->rowCount(); ++row) {
        const QTableWidgetItem* item = table_->item(row, kColumnAddress);
        if (item != nullptr && item->data(Qt::UserRole).toInt() == address) {
            return row;
        }
    }
    return -1;
}

QString SiteWindow::Cell(std::uint8_t address, SiteColumn column) const {
    const int row = RowOf(address);
    const QTableWidgetItem* item = row < 0 ? nullptr : table_->item(row, column);
    return item != nullptr ? item->text() : QString();
}

int SiteWindow::EnsureRow(std::uint8_t address) {
    int row = RowOf(address);
    if (row >= 0) {
        return row;
    }
    const bool filling = fillingTable_;
    fillingTable_ = true;
    row = 0;
    while (row < table_->rowCount() &&
           table_->item(row, kColumnAddress)->data(Qt::UserRole).toInt() < address) {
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
    table_->item(row, kColumnAddress)->setText(QString::number(address));
    table_->item(row, kColumnAddress)->setData(Qt::UserRole, address);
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

void SiteWindow::SaveSettings() {
    if (folder_.empty()) {
        return;
    }
    SiteSettings settings = LoadSiteSettings(folder_);
    settings.port = Port();
    settings.addresses = addressEdit_->text().trimmed().toStdString();
    for (int row = 0; row < table_->rowCount(); ++row) {
        const auto address = static_cast<std::uint8_t>(
            table_->item(row, kColumnAddress)->data(Qt::UserRole).toInt());
        settings.names[address] = table_->item(row, kColumnName)->text().trimmed().toStdString();
    }
    if (!SaveSiteSettings(folder_, settings)) {
        status_->setText(QStringLiteral("Nie można zapisać pliku %1 w folderze obiektu.")
                             .arg(QString::fromUtf8(kSiteSettingsFileName)));
    }
}

std::optional<std::vector<std::uint8_t>> SiteWindow::RangeAddresses() {
    const AddressListParse range = ParseAddressList(addressEdit_->text().toStdString(), false);
    if (!range.error.empty()) {
        ActiveSiteDialogs().Inform(
            this, QStringLiteral("Niepoprawne adresy „%1”: podaj adresy od 1 do 32, np. 1-12 "
                                 "lub 1,3,7-9.")
                      .arg(addressEdit_->text()));
        return std::nullopt;
    }
    return range.addresses;
}

std::vector<std::uint8_t> SiteWindow::TargetAddresses() {
    std::set<int> rows;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows()) {
        rows.insert(index.row());
    }
    std::vector<std::uint8_t> addresses;
    for (int row = 0; row < table_->rowCount(); ++row) {
        if (rows.empty() || rows.count(row) > 0) {
            addresses.push_back(static_cast<std::uint8_t>(
                table_->item(row, kColumnAddress)->data(Qt::UserRole).toInt()));
        }
    }
    if (addresses.empty()) {
        ActiveSiteDialogs().Inform(this,
                                   QStringLiteral("Brak sterowników na liście: najpierw Skanuj."));
    }
    return addresses;
}

void SiteWindow::Scan() {
    std::vector<std::uint8_t> addresses;
    if (table_->selectionModel()->hasSelection()) {
        addresses = TargetAddresses();
    } else if (const auto range = RangeAddresses()) {
        addresses = *range;
    }
    if (addresses.empty()) {
        return;
    }
    Start(JobOf(SiteAction::Scan, Port(), std::move(addresses)));
}

void SiteWindow::Backup() {
    if (!EnsureFolder()) {
        return;
    }
    std::vector<std::uint8_t> addresses = TargetAddresses();
    if (addresses.empty()) {
        return;
    }
    Start(JobOf(SiteAction::Backup, Port(), std::move(addresses), folder_));
}

void SiteWindow::Compare() {
    if (!EnsureFolder()) {
        return;
    }
    std::vector<std::uint8_t> addresses = TargetAddresses();
    if (addresses.empty()) {
        return;
    }
    Start(JobOf(SiteAction::Compare, Port(), std::move(addresses), folder_));
}

void SiteWindow::WriteFromFolder() {
    if (!EnsureFolder()) {
        return;
    }
    const std::vector<std::uint8_t> addresses = TargetAddresses();
    if (addresses.empty()) {
        return;
    }
    ChangeSource source;
    source.path = folder_;
    StartPreview(PlanChanges(addresses, source), QStringLiteral("Zapisz z folderu"),
                 "trevik4-site: Zapisz z folderu " + folder_, true);
}

void SiteWindow::ChangeEntries() {
    const std::vector<std::uint8_t> addresses = TargetAddresses();
    if (addresses.empty()) {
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
    StartPreview(PlanChanges(addresses, source, "Zmień wpisy"), QStringLiteral("Zmień wpisy"),
                 command);
}

void SiteWindow::Restore() {
    const std::vector<std::uint8_t> addresses = TargetAddresses();
    if (addresses.empty()) {
        return;
    }
    if (addresses.size() != 1) {
        ActiveSiteDialogs().Inform(
            this, QStringLiteral("Zaznacz jeden sterownik, którego pamięć przywrócić."));
        return;
    }
    const std::optional<std::string> folder =
        options_.historyFolder ? options_.historyFolder : DefaultHistoryFolder();
    if (!folder) {
        ActiveSiteDialogs().Inform(this, QStringLiteral("Brak folderu historii."));
        return;
    }
    const HistoryStore store(*folder);
    std::vector<KeptMemory> kept;
    for (KeptMemory& memory : store.List().kept) {
        if (memory.address == addresses.front() && memory.port == Port()) {
            kept.push_back(std::move(memory));
        }
    }
    if (kept.empty()) {
        ActiveSiteDialogs().Inform(
            this, QStringLiteral("Brak zachowanych pamięci sterownika %1 na porcie %2.")
                      .arg(addresses.front())
                      .arg(Utf8(PortDisplayName(Port()))));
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
    plan.address = addresses.front();
    plan.file = *id;
    plan.image = chosen->memory;
    StartPreview({plan}, QStringLiteral("Przywróć"), "trevik4-site: Przywróć " + *id);
}

void SiteWindow::OpenCards() {
    std::vector<std::uint8_t> addresses = TargetAddresses();
    if (addresses.empty()) {
        return;
    }
    cardsAddresses_ = std::move(addresses);
    ReadCards();
}

void SiteWindow::ReadCards() {
    readMemories_.clear();
    cardsStep_ = CardsStep::Reading;
    Start(JobOf(SiteAction::ReadMemory, Port(), cardsAddresses_));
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
    view.fromFolder = fromFolder;
    view.folder = folder_;
    for (const ControllerMemory& memory : memories) {
        view.columns.push_back({memory.address, Cell(memory.address, kColumnName).toStdString()});
    }
    cardsDialog_->Show(view);
    cardsDialog_->show();
    cardsDialog_->raise();
    cardsDialog_->activateWindow();
}

// The end of the cards dialog's read: the dialog shows what was read, or the folder's files
// when the port cannot be opened. True when the end is handled here.
bool SiteWindow::CardsReadEnded(const JobEnd& end) {
    if (!end.portError.empty()) {
        const FolderMemories files =
            folder_.empty() ? FolderMemories{} : ReadFolderMemories(folder_, cardsAddresses_);
        if (files.memories.empty()) {
            return false; // the port's error is said as for any action
        }
        status_->setText(QStringLiteral("Nie można otworzyć portu COM%1: karty z plików folderu")
                             .arg(Utf8(Port())));
        ShowCards(files.memories, true);
        return true;
    }
    ShowCards(readMemories_, false);
    return false;
}

void SiteWindow::ChangeCards(const CardChange& change, const std::vector<std::uint8_t>& addresses,
                             const QString& title) {
    if (busy_) {
        return;
    }
    if (addresses.empty()) {
        ActiveSiteDialogs().Inform(this,
                                   QStringLiteral("Żaden odczytany sterownik nie ma tej karty."));
        return;
    }
    std::vector<PlannedChange> plans;
    for (const std::uint8_t address : addresses) {
        PlannedChange plan;
        plan.address = address;
        plan.cards = change;
        plans.push_back(std::move(plan));
    }
    cardsStep_ = CardsStep::Change;
    StartPreview(std::move(plans), title, "trevik4-site: " + title.toStdString());
}

void SiteWindow::ReadReaderForCards(std::uint8_t address) {
    if (busy_) {
        return;
    }
    readerCode_.clear();
    cardsStep_ = CardsStep::Reader;
    Start(JobOf(SiteAction::Scan, Port(), {address}));
}

void SiteWindow::OpenOutput() {
    std::vector<std::uint8_t> addresses = TargetAddresses();
    if (addresses.empty()) {
        return;
    }
    const std::optional<OutputRequest> request = ActiveSiteDialogs().AskOutput(this);
    if (!request) {
        return;
    }
    SiteJob job = JobOf(SiteAction::OpenOutput, Port(), std::move(addresses));
    job.door = request->door;
    job.tenths = request->tenths;
    Start(std::move(job));
}

void SiteWindow::Report() {
    std::vector<std::uint8_t> addresses = TargetAddresses();
    if (addresses.empty()) {
        return;
    }
    const QString start =
        folder_.empty() ? QStringLiteral("raport.pdf") : Utf8(folder_ + "/raport.pdf");
    reportTarget_ = ActiveSiteDialogs().ChooseReportFile(this, start);
    if (!reportTarget_) {
        return;
    }
    Start(JobOf(SiteAction::Report, Port(), std::move(addresses), folder_));
}

void SiteWindow::WriteReport(const JobEnd& end) {
    SiteReport report;
    report.head.site = folder_.empty() ? std::string() : SiteNameOfFolder(folder_);
    report.head.time = LocalTimeNow();
    report.head.program = std::string("trevik4-site ") + TREVIK4_VERSION;
    report.head.port = Port();
    report.controllers = end.reports;
    std::vector<std::uint8_t> addresses;
    for (const ReportController& controller : report.controllers) {
        addresses.push_back(controller.address);
        const QString name = Cell(controller.address, kColumnName).trimmed();
        if (!name.isEmpty()) {
            report.names[controller.address] = name.toStdString();
        }
    }
    report.head.addresses = AddressRangesText(addresses);
    if (!folder_.empty()) {
        report.cardNames = LoadCardNames(folder_);
    }
    const std::optional<std::string> history =
        options_.historyFolder ? options_.historyFolder : DefaultHistoryFolder();
    if (history) {
        AddLastChanges(report.controllers, HistoryStore(*history), Port());
    }
    if (WriteReportFile(SiteReportHtml(report), *reportTarget_)) {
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
        worker_->RequestStop();
        status_->setText(QStringLiteral("Przerywanie po bieżącym sterowniku…"));
    }
}

void SiteWindow::StartPreview(std::vector<PlannedChange> plans, QString title, std::string command,
                              bool fromFolder) {
    previewTitle_ = std::move(title);
    previewCommand_ = std::move(command);
    previewFromFolder_ = fromFolder;
    SiteJob job;
    job.action = SiteAction::Preview;
    job.port = Port();
    job.plans = std::move(plans);
    job.fromFolder = fromFolder;
    Start(std::move(job));
}

void SiteWindow::Start(SiteJob job) {
    if (busy_) {
        return;
    }
    SaveSettings();
    job.program = std::string("trevik4-site ") + TREVIK4_VERSION;
    job.historyFolder = options_.historyFolder;
    job.tls = options_.tls != tls::Options{} || folder_.empty() ? options_.tls
                                                                : LoadSiteSettings(folder_).tls;
    jobAddresses_.clear();
    for (std::size_t i = 0; i < JobSize(job); ++i) {
        jobAddresses_.push_back(JobAddress(job, i));
    }
    progress_->setRange(0, static_cast<int>(std::max<std::size_t>(JobSize(job), 1)));
    progress_->setValue(0);
    progress_->setTextVisible(true);
    status_->clear();
    SetBusy(true);
    worker_->ClearStop();
    QMetaObject::invokeMethod(
        worker_, [worker = worker_, job = std::move(job)] { worker->Run(job); },
        Qt::QueuedConnection);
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

void SiteWindow::OnStarted(std::size_t index, std::size_t count, std::uint8_t address) {
    status_->setText(
        QStringLiteral("Sterownik %1 (%2 z %3)…").arg(address).arg(index + 1).arg(count));
    emit ControllerStarted(address);
}

void SiteWindow::OnDone(const RowReport& report, std::size_t done, std::size_t) {
    progress_->setValue(static_cast<int>(done));
    if (report.memory) {
        readMemories_.push_back({report.address, *report.memory});
    }
    if (cardsStep_ == CardsStep::Reader && report.present.value_or(false)) {
        readerCode_ = report.code;
    }
    int row = RowOf(report.address);
    if (row < 0 && report.present.value_or(false)) {
        row = EnsureRow(report.address);
        if (!folder_.empty() && !FileExists(AddressFileName(folder_, report.address))) {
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

void SiteWindow::OnFinished(const JobEnd& end) {
    SetBusy(false);
    const CardsStep cardsStep = cardsStep_;
    if (end.action != SiteAction::Preview) {
        cardsStep_ = CardsStep::None;
    }
    if (cardsStep == CardsStep::Change && end.action == SiteAction::Apply && !closeAfterWork_) {
        ReadCards(); // the dialog shows what the controllers hold now
        return;
    }
    if (cardsStep == CardsStep::Reading && !closeAfterWork_ && CardsReadEnded(end)) {
        EndAction();
        return;
    }
    if (cardsStep == CardsStep::Reader && cardsDialog_ != nullptr && end.portError.empty()) {
        if (readerCode_.empty()) {
            cardsDialog_->SetStatus(QStringLiteral("Czytnik nie odpowiada."));
        } else if (readerCode_ == kEmptyCodeText) {
            cardsDialog_->SetStatus(QStringLiteral("Czytnik nie zgłasza karty."));
        } else {
            cardsDialog_->SetReaderCode(Utf8(readerCode_));
            cardsDialog_->SetStatus(QStringLiteral("Kod z czytnika: %1").arg(Utf8(readerCode_)));
        }
    }
    if (!end.portError.empty()) {
        const QString port = Utf8(PortDisplayName(Port()));
        status_->setText(QStringLiteral("Nie można otworzyć portu %1").arg(port));
        if (!closeAfterWork_) {
            ActiveSiteDialogs().Inform(
                this,
                QStringLiteral("Nie można otworzyć portu %1:\n%2").arg(port, Utf8(end.portError)));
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
        status_->setText(text);
    }
    for (std::size_t i = end.done; end.stopped && i < jobAddresses_.size(); ++i) {
        const int row = RowOf(jobAddresses_[i]);
        if (row >= 0) {
            SetCell(row, kColumnResult, QStringLiteral("przerwano, nic nie wysłano"));
        }
    }
    if (closeAfterWork_) {
        close();
        return;
    }
    if (end.action == SiteAction::Report && end.portError.empty() && !end.stopped) {
        WriteReport(end);
    }
    if (end.action == SiteAction::Preview && end.portError.empty() && !end.stopped) {
        ConfirmPreview(end);
        return;
    }
    EndAction();
}

void SiteWindow::EndAction() {
    cardsStep_ = CardsStep::None;
    emit ActionEnded();
}

void SiteWindow::ConfirmPreview(const JobEnd& end) {
    QString text;
    std::vector<PreviewItem> changes;
    for (const PreviewItem& item : end.previews) {
        const std::uint8_t address = item.plan.address;
        text += AddressLabel(address, Cell(address, kColumnName)) + QStringLiteral(": ");
        if (item.Differs()) {
            const std::vector<EntryDifference> differences =
                DiffImages(*item.dry.before, *item.dry.after, true);
            text += QStringLiteral("zmieni się %1\n").arg(differences.size());
            for (const EntryDifference& d : differences) {
                text += QStringLiteral("    ") + Utf8(DifferenceLine(d)) + QStringLiteral("\n");
            }
            changes.push_back(item);
        } else {
            text += Cell(address, kColumnResult) + QStringLiteral("\n");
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
               .arg(changes.size())
               .arg(end.previews.size()) +
           text;
    if (!ActiveSiteDialogs().ConfirmChanges(this, previewTitle_, text)) {
        for (const PreviewItem& item : changes) {
            SetCell(RowOf(item.plan.address), kColumnResult,
                    QStringLiteral("anulowano, nic nie wysłano"));
        }
        status_->setText(QStringLiteral("Anulowano"));
        EndAction();
        return;
    }
    SiteJob job;
    job.action = SiteAction::Apply;
    job.port = Port();
    job.changes = std::move(changes);
    job.command = previewCommand_;
    job.fromFolder = previewFromFolder_;
    Start(std::move(job));
}

void SiteWindow::closeEvent(QCloseEvent* event) {
    if (!busy_) {
        event->accept();
        return;
    }
    event->ignore();
    if (closeAfterWork_ || ActiveSiteDialogs().ConfirmClose(this)) {
        closeAfterWork_ = true;
        worker_->RequestStop();
        status_->setText(QStringLiteral("Zamykanie po bieżącym sterowniku…"));
    }
}
