// The site window's side of a run: the buses' jobs started on the site run, its events
// shown row by row as they come, and the merged end worded on the status line.

#include "site_window.h"

#include "cards_dialog.h"
#include "port_url.h"
#include "site_dialogs.h"
#include "site_folder.h"
#include "site_texts.h"
#include "window_text.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>
#include <algorithm>

// Only asks the run to stop; busy_ stays set and the buttons stay off until the run's end reaches
// Finish.
void SiteWindow::Stop() {
    if (busy_) {
        run_.RequestStop();
        status_->setText(QStringLiteral("Przerywanie po bieżącym sterowniku…"));
    }
}

// The title, command and folder flag are kept in members because the preview ends long after this
// returns: ConfirmPreview needs the title for its question and the command for the writing jobs,
// and OnDone reads the flag for every row of either run.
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
    // No event would follow an empty run, so it has to leave before SetBusy, or nothing would make
    // the window usable again.
    if (busy_ || jobs.empty()) {
        return;
    }
    // Two buses on one port would be worked at once over one line: refused, as site.ini is.
    for (auto job = jobs.begin(); job != jobs.end(); ++job) {
        // Looks only at the jobs before this one, so a job is not matched with itself and each
        // pair is compared once: the third of three is held against the first two. Finding none
        // gives back `job`.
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
    // TLS of the first bus: options given to the window win over the folder's settings, and
    // without a folder they are the only source. Further buses carry their own in buses_.
    const tls::Options firstTls = options_.tls != tls::Options{} || folder_.empty()
                                      ? options_.tls
                                      : LoadSiteSettings(folder_).tls;
    // Holds the addresses of this run alone, in job order. MarkUnopened and Finish use it to find
    // the rows of controllers that had no turn.
    jobAddresses_.clear();
    // One action stands for the whole run, so the jobs passed in must share it.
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
    // At least 1, because a QProgressBar with the range 0 to 0 shows an endless busy animation
    // instead of a share done.
    progress_->setRange(0, static_cast<int>(std::max<std::size_t>(count, 1)));
    progress_->setValue(0);
    progress_->setTextVisible(true);
    status_->clear();
    // Busy before the run starts, so that a second Start is turned away from here on. The jobs are
    // moved out in the next step, so whatever is needed of them has been read above.
    SetBusy(true);
    run_.Start(std::move(jobs), RunSink());
}

// The run's events come from its buses' threads; each is shown on the window's thread.
SiteRunSink SiteWindow::RunSink() {
    SiteRunSink sink;
    // The lambdas posted here hold copies of the place, result or end: the references the sink
    // gets need not outlive its call, while the posted call runs later. The total is dropped, as
    // the progress bar's maximum already holds it.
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

// Start sets this and Finish clears it. The two edits turn read-only, so their text can still be
// selected and copied during a run. The cards dialog follows along when there is one.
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
    // `done` counts the controllers finished before this one, hence the + 1: with 2 done of 5 the
    // line reads "3 z 5".
    status_->setText(QStringLiteral("Sterownik %1 (%2 z %3)…")
                         .arg(Utf8(PlaceText(BusName(place.bus), place.address)))
                         .arg(done + 1)
                         .arg(progress_->maximum()));
    emit ControllerStarted(place.address);
}

void SiteWindow::OnDone(const ControllerResult& result, std::size_t done) {
    progress_->setValue(static_cast<int>(done));
    // Taken before the early return below, so a memory that was read is kept even when its
    // controller has no row.
    if (result.memory) {
        readMemories_.push_back({result.place.address, *result.memory, result.place.bus});
    }
    const RowReport report = RowOfResult(result, runningAction_, previewFromFolder_, outputDoor_);
    // The code stays untouched when the reader's controller did not answer; Finish tells the cases
    // apart by whether readerCode_ is empty.
    if (cardsStep_ == CardsStep::Reader && report.present.value_or(false)) {
        readerCode_ = report.code;
    }
    const SitePlace place{report.bus, report.address};
    int row = RowOf(place);
    // A controller that answers at an address without a row gets one. Its folder cell is filled at
    // once when the folder holds no file for it, since the report itself may say nothing of the
    // folder.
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
    // An unset `present` means this action learned nothing about it, so the cell keeps what an
    // earlier one found.
    if (report.present) {
        SetCell(row, kColumnPresent,
                *report.present ? QStringLiteral("tak") : QStringLiteral("nie"));
    }
    if (report.present.value_or(false) && !report.status.empty()) {
        SetCell(row, kColumnStatus, Utf8(report.status));
        SetCell(row, kColumnCode, Utf8(report.code));
    }
    // Unset leaves the cell alone, while a set but empty text clears it, as after a write that
    // makes the earlier comparison out of date.
    if (report.folder) {
        SetCell(row, kColumnFolder, Utf8(*report.folder));
    }
    SetCell(row, kColumnResult, Utf8(report.result));
    // Coloured in both cases, so that a row left red by an earlier run turns normal again once it
    // succeeds.
    table_->item(row, kColumnResult)
        ->setForeground(report.failed ? QColor(0xb0, 0, 0) : palette().text().color());
}

// A bus whose port would not open, while others work: its rows say why, in red.
void SiteWindow::MarkUnopened(const BusEnd& end) {
    const QString text = QStringLiteral("BŁĄD: nie można otworzyć portu %1: %2")
                             .arg(Utf8(PortDisplayName(BusPort(end.bus))), Utf8(end.portError));
    // No controller of this bus had its turn, so no result will come for these rows; the addresses
    // noted by Start are the way to find them.
    for (const std::uint8_t address : jobAddresses_[end.bus]) {
        const int row = RowOf({end.bus, address});
        if (row >= 0) {
            SetCell(row, kColumnResult, text);
            table_->item(row, kColumnResult)->setForeground(QColor(0xb0, 0, 0));
        }
    }
}

void SiteWindow::OnBusEnded(const BusEnd& end) {
    // With a single bus the rows are left as they are, because Finish puts the error on the status
    // line and in a message.
    if (jobAddresses_.size() > 1 && !end.portError.empty()) {
        MarkUnopened(end);
    }
}

// Every bus's port error, each with its bus when there are several.
QString SiteWindow::PortErrorText() const {
    // Reads siteEnd_, so Finish must have stored it first. It words every bus as unopened, which
    // holds because Finish calls it only when none opened.
    QStringList texts;
    for (const BusEnd& end : siteEnd_.buses) {
        const QString port = Utf8(PortDisplayName(BusPort(end.bus)));
        texts << (siteEnd_.buses.size() > 1
                      ? QStringLiteral("%1 (%2):\n%3")
                            .arg(port, Utf8(BusCommandLineName(buses_[end.bus])),
                                 Utf8(end.portError))
                      : QStringLiteral("%1:\n%2").arg(port, Utf8(end.portError)));
    }
    // The phrase opens the text and is also part of the separator, so with two ports each error
    // starts with it, a blank line between them.
    return QStringLiteral("Nie można otworzyć portu ") +
           texts.join(QStringLiteral("\n\nNie można otworzyć portu "));
}

// Every bus has ended: the merged end of the action.
void SiteWindow::Finish(const SiteEnd& end) {
    // The run has to be over and busy_ cleared before the branches below, since ConfirmPreview may
    // call Start for the writing, and Start does nothing while busy_ is set.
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
    // Copied because the member is reset just below, while the branches still depend on the step
    // this run belonged to.
    const CardsStep cardsStep = cardsStep_;
    const SiteAction action = runningAction_;
    // A preview is the first half of a change: the writing run that follows must still find the
    // step here. If no writing follows, EndAction resets it.
    if (action != SiteAction::Preview) {
        cardsStep_ = CardsStep::None;
    }
    // A change of cards goes on into reading them back, so ActionEnded is not sent yet. When the
    // window is to close after the work, this is skipped.
    if (cardsStep == CardsStep::Change && action == SiteAction::Apply && !closeAfterWork_) {
        ReadCards(); // the dialog shows what the controllers hold now
        return;
    }
    // When CardsReadEnded returns false, the end is worded below like that of any other action.
    if (cardsStep == CardsStep::Reading && !closeAfterWork_ && CardsReadEnded(end)) {
        EndAction();
        return;
    }
    if (cardsStep == CardsStep::Reader && cardsDialog_ != nullptr && !noneOpened) {
        // Three outcomes: no answer at all, an answer with the text for no card, and a real code,
        // which alone is handed to the dialog.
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
        // No message box when the window is about to close, as it would hold the closing up.
        if (!closeAfterWork_) {
            ActiveSiteDialogs().Inform(this, PortErrorText());
        }
    } else {
        // Failures are counted in `done` too: 8 controllers stopped after 3 with one failure give
        // "Przerwano po 3 z 8, błędy: 1".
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
        // Each bus goes through its addresses in order, so those from index `done` on were not
        // reached: with 5 addresses and 2 done, the rows of indexes 2, 3 and 4 are marked. A bus
        // that was not stopped is passed over.
        for (std::size_t i = busEnd.done; busEnd.stopped && i < addresses.size(); ++i) {
            const int row = RowOf({busEnd.bus, addresses[i]});
            if (row >= 0) {
                SetCell(row, kColumnResult, QStringLiteral("przerwano, nic nie wysłano"));
            }
        }
    }
    // Comes after the rows and the status line, and before anything that would ask the user or
    // start another run. ActionEnded is not sent on this path.
    if (closeAfterWork_) {
        close();
        return;
    }
    if (action == SiteAction::Report && !noneOpened && !end.stopped) {
        WriteReport();
    }
    // A stopped preview is not offered for writing, since it covers only part of the controllers.
    // ConfirmPreview takes over the end: it either calls EndAction or starts the writing run.
    if (action == SiteAction::Preview && !noneOpened && !end.stopped) {
        ConfirmPreview(previews);
        return;
    }
    EndAction();
}

// Marks the end of a whole chain, such as preview, question and writing, not of each run. The step
// is reset before the signal, so its receivers already find None.
void SiteWindow::EndAction() {
    cardsStep_ = CardsStep::None;
    emit ActionEnded();
}

// Builds one text for all buses, and beside it the items worth writing, grouped by bus so that
// each group can become a job.
void SiteWindow::ConfirmPreview(const std::vector<PreviewItem>& previews) {
    QString text;
    std::map<std::size_t, std::vector<PreviewItem>> changes;
    std::size_t changeCount = 0;
    for (const PreviewItem& item : previews) {
        const SitePlace place{item.bus, item.plan.address};
        text += PlaceLabel(place) + QStringLiteral(": ");
        if (item.Differs()) {
            // Both images are dereferenced unchecked; this relies on WouldChange coming only with
            // the memory before and after filled in.
            const std::vector<EntryDifference> differences =
                DiffImages(*item.dry.before, *item.dry.after, true);
            text += QStringLiteral("zmieni się %1\n").arg(differences.size());
            for (const EntryDifference& d : differences) {
                text += QStringLiteral("    ") + Utf8(DifferenceLine(d)) + QStringLiteral("\n");
            }
            changes[item.bus].push_back(item);
            ++changeCount;
        } else {
            // Reuses the wording OnDone put in the table, so the preview's rows must have been
            // shown before this runs.
            text += Cell(place, kColumnResult) + QStringLiteral("\n");
        }
    }
    if (changes.empty()) {
        ActiveSiteDialogs().Inform(this,
                                   QStringLiteral("Żaden sterownik nie wymaga zmian.\n\n") + text);
        EndAction();
        return;
    }
    // The counts are filled in before the long text is appended, so a percent sign followed by a
    // digit in a controller's line is not taken for a placeholder.
    text = QStringLiteral("Do zapisu: %1 z %2 sterowników. Każdy zapis jest sprawdzany "
                          "odczytem, a poprzednia pamięć zachowana w historii.\n\n")
               .arg(changeCount)
               .arg(previews.size()) +
           text;
    if (!ActiveSiteDialogs().ConfirmChanges(this, previewTitle_, text)) {
        // Only the rows that were to be written are reworded; the unchanged and the refused ones
        // keep their result.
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
        // The items take their dry run along, because ApplyStep hands the memory read in the
        // preview to the write as the expected one.
        job.changes = std::move(items);
        job.command = previewCommand_;
        jobs.push_back(std::move(job));
    }
    Start(std::move(jobs));
}
