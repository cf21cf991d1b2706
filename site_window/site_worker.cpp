/*
 * Turns one job into a report for each controller and a single closing JobEnd. Run opens the port
 * if the job needs it, walks the list and emits what each step returns; the step functions
 * translate the outcome of a bus operation into the row's flags and Polish wording. Scan and Apply
 * are driven by Run itself, one because its BusScan lives across addresses, the other because it
 * needs the history store, and the remaining actions go through Step. All steps of a job share one
 * CheckedBus, whose last fault has to be read before the next exchange.
 */
#include "site_worker.h"

#include "bus_link.h"

#include "history.h"
#include "line_echo.h"
#include "network_port.h"
#include "operations.h"
#include "port_access.h"
#include "serial_port.h"
#include "site_texts.h"

#include <memory>

// The action decides which of the job's three lists counts, and JobAddress must choose the same
// way. A list filled for another action is ignored: a Preview job with addresses but no plans has
// size 0.
std::size_t JobSize(const SiteJob& job) {
    switch (job.action) {
    case SiteAction::Preview:
        return job.plans.size();
    case SiteAction::Apply:
        return job.changes.size();
    default:
        return job.addresses.size();
    }
}

// The index must be below JobSize; it is not checked here.
std::uint8_t JobAddress(const SiteJob& job, std::size_t index) {
    switch (job.action) {
    case SiteAction::Preview:
        return job.plans[index].address;
    case SiteAction::Apply:
        return job.changes[index].plan.address;
    default:
        return job.addresses[index];
    }
}

// When every plan of a preview is refused, the port is not opened at all, so the refusals are
// reported even if the port is unavailable. An empty job needs no bus either.
bool JobNeedsBus(const SiteJob& job) {
    if (job.action != SiteAction::Preview) {
        return JobSize(job) > 0;
    }
    for (const PlannedChange& plan : job.plans) {
        if (plan.Sendable()) {
            return true;
        }
    }
    return false;
}

namespace {

RowReport ScanRow(const ScanResult& scan) {
    RowReport row;
    row.address = scan.address;
    row.present = scan.present;
    row.status = scan.status;
    row.code = scan.code;
    if (scan.present) {
        row.result = "obecny";
    } else {
        row.result = ExchangeFaultWords(scan.fault);
        // Silence is a normal finding for an address with no controller, so it is not counted as a
        // failure; any other fault is.
        row.failed = scan.fault != ExchangeFault::NoReply;
    }
    return row;
}

RowReport BackupStep(std::uint8_t address, const std::string& folder, CheckedBus& bus) {
    const BackupResult backup = BackupController(address, AddressFileName(folder, address), bus);
    RowReport row;
    row.address = address;
    switch (backup.outcome) {
    case BackupOutcome::Saved:
        row.present = true;
        // The file has just been written from this controller's memory, so the two agree without a
        // comparison.
        row.folder = std::string(kFolderSame);
        row.result = "odczytano do " + FileNameOf(backup.file);
        break;
    // `present` stays unset rather than false: a failed read does not prove the controller absent,
    // and the table keeps what it showed. A failed save sets it, since the reading had worked.
    case BackupOutcome::ReadFailed:
        row.failed = true;
        row.result = "BŁĄD odczytu: " + ExchangeFaultWords(backup.fault);
        break;
    case BackupOutcome::SaveFailed:
        row.present = true;
        row.failed = true;
        row.result = "BŁĄD: nie można zapisać pliku " + FileNameOf(backup.file);
        break;
    }
    return row;
}

// A difference or a lack of a file is a finding, not a failure; a refused file and a failed read
// are failures. `present` is set only where the controller's memory was really compared.
RowReport CompareStep(std::uint8_t address, const std::string& folder, CheckedBus& bus) {
    const CompareResult compare = CompareWithFile(address, AddressFileName(folder, address), bus);
    RowReport row;
    row.address = address;
    switch (compare.match) {
    case FileMatch::Same:
        row.present = true;
        row.folder = std::string(kFolderSame);
        row.result = "zgodny z plikiem " + FileNameOf(compare.file);
        break;
    case FileMatch::Differs:
        row.present = true;
        row.folder = std::string(kFolderDiffers);
        row.result = "różni się: " + DifferenceWords(compare.differences);
        break;
    case FileMatch::NoFile:
        row.folder = std::string(kFolderNoFile);
        row.result = "brak pliku " + FileNameOf(compare.file);
        break;
    case FileMatch::FileRefused:
        row.failed = true;
        row.result = "plik odrzucony: " + compare.sourceError;
        break;
    case FileMatch::ReadFailed:
        row.failed = true;
        row.result = "BŁĄD odczytu: " + ExchangeFaultWords(compare.fault);
        break;
    }
    return row;
}

RowReport PreviewStep(const PlannedChange& plan, bool fromFolder, CheckedBus* bus) {
    RowReport row;
    row.address = plan.address;
    PreviewItem item{plan, {}, 0};
    // Must return before `bus` is used, as it is null when no plan of the job can be sent. The
    // item still goes with the row, so the refused controller counts in the total the user is
    // shown.
    if (!plan.Sendable()) {
        item.dry.outcome = ChangeOutcome::Refused;
        row.failed = true;
        row.result = "odrzucono, nic nie wysłano: " + SourceRefusalWords(plan);
        row.preview = std::move(item);
        return row;
    }
    ChangePlan dry;
    dry.address = plan.address;
    dry.build = BuildOfPlan(plan, std::nullopt);
    // A dry run reads the controller and works out the new memory without writing it.
    dry.dryRun = true;
    item.dry = ChangeController(std::move(dry), bus->Repeating());
    if (item.dry.outcome == ChangeOutcome::ReadFailed) {
        row.failed = true;
        row.result = "BŁĄD odczytu: " + ExchangeFaultWords(bus->LastFault());
    } else if (item.dry.outcome == ChangeOutcome::Refused) {
        row.failed = true;
        row.result = "odrzucono, nic nie wysłano: " + ChangeWords(item.dry);
    } else {
        row.present = true;
        row.result = item.Differs() ? "do zmiany (podgląd)" : "bez zmian";
        // Only when the plans come from the folder's files does "differs" say something about the
        // file; for other changes the folder cell is left alone.
        if (fromFolder) {
            row.folder = std::string(item.Differs() ? kFolderDiffers : kFolderSame);
        }
    }
    // Moved last, because the wording above still reads the item.
    row.preview = std::move(item);
    return row;
}

RowReport ApplyStep(const SiteJob& job, const PreviewItem& item, HistoryStore* history,
                    CheckedBus& bus) {
    ChangePlan plan;
    plan.address = item.plan.address;
    plan.build = BuildOfPlan(item.plan, std::nullopt);
    // Passes on the memory the user saw in the preview, so that the write is tied to that state
    // and not just to the new contents.
    plan.expectedBefore = item.dry.before;
    plan.history = history;
    plan.record.port = job.port;
    plan.record.bus = job.busName;
    plan.record.command = job.command;
    plan.record.program = job.program;
    RowReport row;
    // Taken before the plan is moved into ChangeController.
    row.address = plan.address;
    const ChangeResult change = ChangeController(std::move(plan), bus.Repeating());
    row.failed = !change.Ok();
    row.result = ChangeWords(change);
    if (change.outcome == ChangeOutcome::ReadFailed) {
        row.result += ": " + ExchangeFaultWords(bus.LastFault());
    }
    if (change.Ok()) {
        row.present = true;
    }
    if (change.outcome == ChangeOutcome::Verified || change.outcome == ChangeOutcome::NoChange) {
        // From the folder it now holds its file; after other entries, nobody knows yet.
        row.folder = job.fromFolder ? std::string(kFolderSame) : std::string();
    }
    // When the write did not succeed but the old memory was already kept, the row names its
    // history entry, so it can be found again.
    if (change.kept && !change.Ok()) {
        row.result += "; poprzednia pamięć zachowana (" + change.kept->id + ")";
    }
    return row;
}

RowReport ReadMemoryStep(std::uint8_t address, CheckedBus& bus) {
    RowReport row;
    row.address = address;
    // An empty result means the read failed; the reason is then taken from the bus, as the result
    // carries none.
    row.memory = ReadConfigMemory(address, {}, bus.Repeating());
    if (row.memory) {
        row.present = true;
        row.result = "odczytano karty";
    } else {
        row.failed = true;
        row.result = "BŁĄD odczytu: " + ExchangeFaultWords(bus.LastFault());
    }
    return row;
}

RowReport OutputStep(const SiteJob& job, std::uint8_t address, CheckedBus& bus) {
    const DoorCommand& door = kDoorCommands[job.door];
    // `job.door` must be a valid index into the table; it is not checked here.
    OpenOutputs(address, door, job.tenths, bus.Once());
    RowReport row;
    // OpenOutputs' own result is not used: the bus's last fault decides. The command goes through
    // Once, not Repeating like the reads, since a repeat would drive the output again.
    row.address = address;
    if (bus.LastFault() == ExchangeFault::None) {
        row.present = true;
        row.result = std::string(door.sentText);
    } else {
        row.failed = true;
        row.result = "BŁĄD: " + ExchangeFaultWords(bus.LastFault());
    }
    return row;
}

RowReport ReportStep(std::uint8_t address, const std::string& folder, CheckedBus& bus) {
    RowReport row;
    row.address = address;
    ReportController controller = ReportFromBus(address, folder, bus);
    // Success depends on the memory alone. With no file, or one that could not be compared, the
    // controller is still read for the report and its folder cell stays as it was.
    if (controller.memory) {
        row.present = true;
        row.result = "odczytano do raportu";
        if (controller.comparison && controller.comparison->match == FileMatch::Same) {
            row.folder = std::string(kFolderSame);
        } else if (controller.comparison && controller.comparison->match == FileMatch::Differs) {
            row.folder = std::string(kFolderDiffers);
        }
    } else {
        row.failed = true;
        row.result = "BŁĄD odczytu: " + ExchangeFaultWords(controller.fault);
    }
    // Attached after a failed read too, so the site report has an entry for that controller as
    // well.
    row.report = std::move(controller);
    return row;
}

} // namespace

// `bus` may be null only for a preview whose plans are all refused; the other actions need the bus
// as soon as they have one controller. An action that breaks out of the switch yields an empty
// report with address 0, which is why Run handles those itself.
RowReport SiteWorker::Step(const SiteJob& job, std::size_t index, CheckedBus* bus) {
    const std::uint8_t address = JobAddress(job, index);
    switch (job.action) {
    case SiteAction::Scan:
        break; // asked through Run's BusScan, which carries the line from one address on
    case SiteAction::Backup:
        return BackupStep(address, job.folder, *bus);
    case SiteAction::Compare:
        return CompareStep(address, job.folder, *bus);
    case SiteAction::Preview:
        return PreviewStep(job.plans[index], job.fromFolder, bus);
    case SiteAction::Apply:
        break;
    case SiteAction::OpenOutput:
        return OutputStep(job, address, *bus);
    case SiteAction::ReadMemory:
        return ReadMemoryStep(address, *bus);
    case SiteAction::Report:
        return ReportStep(address, job.folder, *bus);
    }
    return {};
}

void SiteWorker::Run(const SiteJob& job) {
    JobEnd end;
    end.action = job.action;
    end.bus = job.bus;
    end.count = JobSize(job);
    BusLink link; // this job's bus, held by this thread alone
    std::unique_ptr<CheckedBus> bus;
    const bool needsBus = JobNeedsBus(job);
    if (needsBus) {
        // A failure here or on opening ends the job with `count` set and `done` at 0, and without
        // a single row. JobFinished is emitted on these paths as well, since the window learns of
        // the end through it.
        if (const std::optional<std::string> reason = NetworkTlsError(job.port, job.tls)) {
            end.portError = *reason;
            emit JobFinished(end);
            return;
        }
        if (const std::optional<std::string> reason = OpenBusPort(link, job.port, job.tls)) {
            end.portError = *reason;
            emit JobFinished(end);
            return;
        }
        // An empty address costs the poll limit per try: a scan tries once.
        bus = std::make_unique<CheckedBus>(link, job.action == SiteAction::Scan ? 0 : 3);
    }
    // Stays empty if neither the job nor the platform gives a folder; the loop then refuses each
    // write, so no controller is changed without its old memory being kept.
    std::optional<HistoryStore> history;
    if (job.action == SiteAction::Apply) {
        const std::optional<std::string> folder =
            job.historyFolder ? job.historyFolder : DefaultHistoryFolder();
        if (folder) {
            history.emplace(*folder);
        }
    }
    // A scan asks each address within the poll limit and still finds one that answers
    // late: BusScan asks it again once its late reply shows up (an earlier row, then).
    std::optional<BusScan> scan;
    if (job.action == SiteAction::Scan && bus) {
        scan.emplace(*bus);
    }
    // `endsWithOwn`: the last result is the address asked now (a step done); the others
    // are earlier rows put right.
    const auto emitScanRows = [&](const std::vector<ScanResult>& results, bool endsWithOwn) {
        for (std::size_t r = 0; r < results.size(); ++r) {
            RowReport row = ScanRow(results[r]);
            row.bus = job.bus;
            // Say asking address 5 also brings a late reply from 3: the results are 3, then 5. Row
            // 3 is sent again with `done` unchanged, as it was counted at its own turn, and only 5
            // raises it, so `done` cannot pass `count`.
            const bool isOwn = endsWithOwn && r + 1 == results.size();
            end.failed += isOwn && row.failed ? 1 : 0;
            end.done += isOwn ? 1 : 0;
            emit ControllerDone(row, end.done, end.count);
        }
    };
    for (std::size_t i = 0; i < end.count; ++i) {
        // Looked at between controllers only. A stop asked during the last one finds nothing left
        // to skip, and the job ends as complete. Run does not clear the flag itself, so a stop
        // asked before it began still holds.
        if (stop_) {
            end.stopped = true;
            break;
        }
        emit ControllerStarted(i, end.count, JobAddress(job, i));
        if (scan) {
            emitScanRows(scan->Ask(JobAddress(job, i)), true);
            continue;
        }
        RowReport row;
        if (job.action == SiteAction::Apply) {
            if (history) {
                row = ApplyStep(job, job.changes[i], &*history, *bus);
            } else {
                row.address = JobAddress(job, i);
                row.failed = true;
                row.result = "nie zapisano: brak folderu historii (nie ma folderu domowego)";
            }
        } else {
            row = Step(job, i, bus.get());
        }
        row.bus = job.bus;
        if (row.preview) {
            // The steps do not know the bus's index. It is stamped before the copy goes into the
            // end, because the window groups the writes by it.
            row.preview->bus = job.bus;
            end.previews.push_back(*row.preview);
        }
        if (row.report) {
            end.reports.push_back(*row.report);
        }
        end.failed += row.failed ? 1 : 0;
        ++end.done;
        emit ControllerDone(row, end.done, end.count);
    }
    // Collects replies that came after the last address was asked. None of them is a new step, so
    // the counts stay as they are; after a stop this is left out.
    if (scan && !end.stopped) {
        emitScanRows(scan->Finish(), false);
    }
    // The scan uses the bus and the bus uses the link, so they are taken down in that order before
    // the port is closed. Without a bus no port was opened.
    if (bus) {
        scan.reset();
        bus.reset();
        ClosePort(link);
    }
    end.reconnects = link.reconnects;
    emit JobFinished(end);
}
