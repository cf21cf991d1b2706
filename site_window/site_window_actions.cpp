// The site window's actions: what each button asks of the site's buses, and the cards
// dialog's errands.

#include "site_window.h"

#include "address_list.h"
#include "cards_dialog.h"
#include "config_sources.h"
#include "history.h"
#include "port_url.h"
#include "site_dialogs.h"
#include "site_folder.h"
#include "site_texts.h"
#include "window_text.h"

#include <QLabel>
#include <QStringList>
#include <QTableWidget>
#include <algorithm>

// Starts a scan of the selected rows, or of what RangeTargets gives when none is selected: a
// controller that has no row yet can only be found through the range. Like the other actions here
// it sorts controllers by bus into Targets, has JobsOf make a job per bus and hands them to Start.
// Actions that change a controller's memory go through StartPreview instead. No site folder is
// needed.
void SiteWindow::Scan() {
    std::optional<Targets> targets;
    if (table_->selectionModel()->hasSelection()) {
        targets = SelectedTargets();
    } else {
        targets = RangeTargets();
    }
    // Both no value and an empty set of targets end the action before anything is started.
    if (targets && !targets->empty()) {
        Start(JobsOf(SiteAction::Scan, *targets, false));
    }
}

// Makes the folder of every targeted bus before any job starts, so a folder that can't be made
// stops the whole backup while no controller has been read yet. Folders made for earlier buses in
// the loop stay.
void SiteWindow::Backup() {
    if (!EnsureFolder()) {
        return;
    }
    const Targets targets = SelectedTargets();
    for (const auto& [bus, addresses] : targets) {
        // An empty string means success; other text is the reason shown to the user.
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

// Needs a site folder as Backup does, but makes no bus folders, since it only reads what is there.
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
    // One list of planned changes per bus index. The source is built anew for each bus because its
    // path is that bus's own folder, and the same address can occur on several buses.
    std::map<std::size_t, std::vector<PlannedChange>> plans;
    for (const auto& [bus, addresses] : targets) {
        ChangeSource source;
        source.path = BusFolderOf(bus);
        plans[bus] = PlanChanges(addresses, source);
    }
    StartPreview(std::move(plans), QStringLiteral("Zapisz z folderu"),
                 "trevik4-site: Zapisz z folderu " + folder_, true);
}

// Asks for the values once and plans the same ones for every targeted controller. Nothing is
// planned when the dialog gives no values.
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
    // Only entries whose control has a value in texts or checks go into the command, so the
    // history shows what was set and not the rest. An entry B of section A with text 1 adds "
    // A.B=1".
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

// Restores one controller from a memory kept in the history. It narrows the kept memories to that
// controller, lets the user choose one, loads it by its id and plans it as a whole image.
void SiteWindow::Restore() {
    const Targets targets = SelectedTargets();
    if (targets.empty()) {
        return;
    }
    // Both sizes are checked because targets are grouped by bus: one controller on each of two
    // buses fails the first test, two controllers on one bus fail the second.
    if (targets.size() != 1 || targets.begin()->second.size() != 1) {
        ActiveSiteDialogs().Inform(
            this, QStringLiteral("Zaznacz jeden sterownik, którego pamięć przywrócić."));
        return;
    }
    const SitePlace place{targets.begin()->first, targets.begin()->second.front()};
    // A history folder given in the options wins over the platform's default; without either there
    // is nothing to restore from.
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
        // The address alone is not enough, as buses may repeat it. The port must match exactly, so
        // memories kept under another port text are not offered.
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
    // The plan is built by hand, not by PlanChanges: it carries the full memory, and its file
    // field holds the history id. The command ends with the same id, which tells later which
    // memory was put back.
    PlannedChange plan;
    plan.address = place.address;
    plan.file = *id;
    plan.image = chosen->memory;
    StartPreview({{place.bus, {plan}}}, QStringLiteral("Przywróć"),
                 "trevik4-site: Przywróć " + *id);
}

// Keeps the targets in cardsTargets_, so that ReadCards can be run again for the same controllers
// and CardsReadEnded can look up their files, whatever is selected by then.
void SiteWindow::OpenCards() {
    Targets targets = SelectedTargets();
    if (targets.empty()) {
        return;
    }
    cardsTargets_ = std::move(targets);
    ReadCards();
}

// The old memories are dropped first so that two reads never mix, and the step is set before Start
// so that the end of the run is known to belong to the cards dialog.
void SiteWindow::ReadCards() {
    readMemories_.clear();
    cardsStep_ = CardsStep::Reading;
    Start(JobsOf(SiteAction::ReadMemory, cardsTargets_, false));
}

// The dialog is made on the first call and reused after that. The signals are connected only then;
// connecting on each call would run ChangeCards several times for one request.
void SiteWindow::ShowCards(const std::vector<ControllerMemory>& memories, bool fromFolder) {
    if (cardsDialog_ == nullptr) {
        cardsDialog_ = new CardsDialog(this);
        // Makes the dialog a window of its own although this window is its parent and owns it.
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
    // Runs after the sort, so column i describes memory i. Names come from the table's cells, not
    // from the memories.
    for (const ControllerMemory& memory : view.memories) {
        const SitePlace place{memory.bus, memory.address};
        view.columns.push_back({memory.address, Cell(place, kColumnName).toStdString(), memory.bus,
                                BusName(memory.bus)});
    }
    cardsDialog_->Show(view);
    cardsDialog_->show();
    // Brings the dialog forward when it was already open behind another window.
    cardsDialog_->raise();
    cardsDialog_->activateWindow();
}

// The end of the cards dialog's read: the dialog shows what was read, or the folder's files
// when no bus's port can be opened. True when the end is handled here.
bool SiteWindow::CardsReadEnded(const SiteEnd& end) {
    // Files stand in only when no bus opened. If one of two buses opened, the dialog gets just
    // what was read, with no files mixed in.
    if (end.NoneOpened()) {
        std::vector<ControllerMemory> files;
        for (const auto& [bus, addresses] : cardsTargets_) {
            // Without a site folder the list stays empty, which leads to the false return below.
            if (folder_.empty()) {
                break;
            }
            for (ControllerMemory memory :
                 ReadFolderMemories(BusFolderOf(bus), addresses).memories) {
                // The reader of the files is given a folder and addresses but no bus index, so it
                // is set here; ShowCards sorts and names the columns by it.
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
    // False lets the caller go on with the usual end of an action.
    ShowCards(readMemories_, false);
    return false;
}

// Gives each place its own plan with a copy of the same change, grouped by bus: places 0/5, 0/7
// and 1/5 make two plans for bus 0 and one for bus 1.
void SiteWindow::ChangeCards(const CardChange& change, const std::vector<SitePlace>& places,
                             const QString& title) {
    // The dialog is a separate window, so its requests can arrive while an action is running.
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
    // Set before the preview starts, so that the cards are read again once the change is written.
    cardsStep_ = CardsStep::Change;
    StartPreview(std::move(plans), title, "trevik4-site: " + title.toStdString());
}

// Gets the reader's code by scanning a single controller. The step tells this run from an ordinary
// scan, and the old code is cleared so that it can't pass for a new one.
void SiteWindow::ReadReaderForCards(SitePlace place) {
    if (busy_) {
        return;
    }
    readerCode_.clear();
    cardsStep_ = CardsStep::Reader;
    Start(JobsOf(SiteAction::Scan, {{place.bus, {place.address}}}, false));
}

// Sends the same door and tenths to every targeted controller. There is no preview: the jobs start
// once the request dialog is accepted.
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
    // JobsOf knows nothing of the request, so its values are put into each job before Start takes
    // them.
    for (BusJob& job : jobs) {
        job.door = request->door;
        job.tenths = request->tenths;
    }
    Start(std::move(jobs));
}

// The target file is chosen before the controllers are read, so cancelling costs no bus traffic.
// It stays in reportTarget_ until WriteReport uses it. A site folder is optional here.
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
    // Needs siteEnd_ filled by the ended run and reportTarget_ set by Report.
    const std::optional<std::string> history =
        options_.historyFolder ? options_.historyFolder : DefaultHistoryFolder();
    const std::map<std::string, std::string> cardNames =
        folder_.empty() ? std::map<std::string, std::string>{} : LoadCardNames(folder_);
    std::vector<SiteReport> sections;
    for (const BusEnd& end : siteEnd_.buses) {
        // A bus whose port did not open gets no section.
        if (!end.portError.empty()) {
            continue;
        }
        SiteReport report;
        report.head.site = folder_.empty() ? std::string() : SiteNameOfFolder(folder_);
        report.head.time = LocalTimeNow();
        report.head.program = std::string("trevik4-site ") + TREVIK4_VERSION;
        report.head.port = BusPort(end.bus);
        // Depends on the buses of the site, not on those read: with two buses and one unopened,
        // the single section still names its bus.
        if (buses_.size() > 1) {
            report.head.bus = BusCommandLineName(buses_[end.bus]);
        }
        report.controllers = end.reports;
        std::vector<std::uint8_t> addresses;
        for (const ReportController& controller : report.controllers) {
            addresses.push_back(controller.address);
            const QString name = Cell({end.bus, controller.address}, kColumnName).trimmed();
            // Controllers with a blank name are left out of the map.
            if (!name.isEmpty()) {
                report.names[controller.address] = name.toStdString();
            }
        }
        report.head.addresses = AddressRangesText(addresses);
        report.cardNames = cardNames;
        // Comes after the head's port is set, since the history is searched with it.
        if (history) {
            AddLastChanges(report.controllers, HistoryStore(*history), report.head.port);
        }
        sections.push_back(std::move(report));
    }
    // Exactly one section takes the single-report form; none or several take the list form.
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
