/*
 * Turns one controller's result from a run into the texts and flags of its table row. RowOfResult
 * hands the result to Worded, which picks the function for the action, and then adds the bus and
 * address. Those functions set present and folder only when the outcome says something about them:
 * unset means no news, while an empty folder text is a deliberate blank. A failure is marked in
 * the failed flag as well as in the words, so a caller need not read the text to know it.
 */
#include "site_rows.h"

#include "operations.h"
#include "site_texts.h"

namespace {

RowReport ScanRow(const ScanResult& scan) {
    RowReport row;
    row.present = scan.present;
    row.status = scan.status;
    row.code = scan.code;
    if (scan.present) {
        row.result = "obecny";
    } else {
        row.result = ExchangeFaultWords(scan.fault);
        // Silence is the ordinary answer of an address without a controller, so a scan shows it as
        // absent and not as failed. Any other fault marks the row as failed.
        row.failed = scan.fault != ExchangeFault::NoReply;
    }
    return row;
}

RowReport BackupRow(const BackupResult& backup) {
    RowReport row;
    switch (backup.outcome) {
    case BackupOutcome::Saved:
        row.present = true;
        // The file has just been made from this controller's memory, so the column can say "same"
        // without a comparison.
        row.folder = std::string(kFolderSame);
        row.result = "odczytano do " + FileNameOf(backup.file);
        break;
    case BackupOutcome::ReadFailed:
        row.failed = true;
        row.result = "BŁĄD odczytu: " + ExchangeFaultWords(backup.fault);
        break;
    case BackupOutcome::SaveFailed:
        // The read worked and only the file could not be saved, so the controller still counts as
        // present.
        row.present = true;
        row.failed = true;
        row.result = "BŁĄD: nie można zapisać pliku " + FileNameOf(backup.file);
        break;
    }
    return row;
}

RowReport CompareRow(const CompareResult& compare) {
    RowReport row;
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
    // With a missing or refused file present stays unset, because these outcomes do not tell
    // whether the controller answers.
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

RowReport PreviewRow(const PreviewItem& item, ExchangeFault fault, bool fromFolder) {
    RowReport row;
    // The earliest obstacle is reported first: a plan that cannot be sent, then a failed read,
    // then a refusal by the dry run. Past these, Differs() alone decides between a change and
    // none.
    if (!item.plan.Sendable()) {
        row.failed = true;
        row.result = "odrzucono, nic nie wysłano: " + SourceRefusalWords(item.plan);
    } else if (item.dry.outcome == ChangeOutcome::ReadFailed) {
        row.failed = true;
        row.result = "BŁĄD odczytu: " + ExchangeFaultWords(fault);
    } else if (item.dry.outcome == ChangeOutcome::Refused) {
        row.failed = true;
        row.result = "odrzucono, nic nie wysłano: " + ChangeWords(item.dry);
    } else {
        row.present = true;
        row.result = item.Differs() ? "do zmiany (podgląd)" : "bez zmian";
        // When the values do not come from the folder, a difference says nothing about the
        // folder's file, so the column is left alone.
        if (fromFolder) {
            row.folder = std::string(item.Differs() ? kFolderDiffers : kFolderSame);
        }
    }
    return row;
}

RowReport ApplyRow(const ControllerResult& result, bool fromFolder) {
    RowReport row;
    // Without a history folder the previous memory cannot be kept, so nothing was written. Testing
    // change here too is what makes the dereference below valid.
    if (result.noHistory || !result.change) {
        row.failed = true;
        row.result = "nie zapisano: brak folderu historii (nie ma folderu domowego)";
        return row;
    }
    const ChangeResult& change = *result.change;
    row.failed = !change.Ok();
    row.result = ChangeWords(change);
    if (change.outcome == ChangeOutcome::ReadFailed) {
        // ChangeWords says only that the read before the write failed; the cause is in the
        // result's own fault.
        row.result += ": " + ExchangeFaultWords(result.fault);
    }
    if (change.Ok()) {
        row.present = true;
    }
    // A change that is merely Written is not in this test: nothing was read back, so the row makes
    // no claim about the folder.
    if (change.outcome == ChangeOutcome::Verified || change.outcome == ChangeOutcome::NoChange) {
        // From the folder it now holds its file; after other entries, nobody knows yet.
        row.folder = fromFolder ? std::string(kFolderSame) : std::string();
    }
    // After a failure the controller may no longer hold what it held before, so the row names the
    // id of the kept memory, which a restore can use.
    if (change.kept && !change.Ok()) {
        row.result += "; poprzednia pamięć zachowana (" + change.kept->id + ")";
    }
    return row;
}

// A row that is done or failed with `done` as its words, or the fault read.
RowReport ReadRow(bool ok, const std::string& done, ExchangeFault fault,
                  const std::string& failedPrefix = "BŁĄD odczytu: ") {
    RowReport row;
    if (ok) {
        row.present = true;
        row.result = done;
    } else {
        row.failed = true;
        row.result = failedPrefix + ExchangeFaultWords(fault);
    }
    return row;
}

RowReport ReportRow(const ReportController& controller) {
    RowReport row =
        ReadRow(controller.memory.has_value(), "odczytano do raportu", controller.fault);
    if (controller.memory && controller.comparison) {
        // Other outcomes of the comparison, such as NoFile, leave the folder text unset.
        if (controller.comparison->match == FileMatch::Same) {
            row.folder = std::string(kFolderSame);
        } else if (controller.comparison->match == FileMatch::Differs) {
            row.folder = std::string(kFolderDiffers);
        }
    }
    return row;
}

// The result must come from a run of the same action: the scan, backup, compare, preview and
// report branches dereference their part without a test. door is used for OpenOutput alone and
// must then be an index into kDoorCommands.
RowReport Worded(const ControllerResult& result, SiteAction action, bool fromFolder,
                 std::size_t door) {
    switch (action) {
    case SiteAction::Scan:
        return ScanRow(*result.scan);
    case SiteAction::Backup:
        return BackupRow(*result.backup);
    case SiteAction::Compare:
        return CompareRow(*result.compare);
    case SiteAction::Preview:
        return PreviewRow(*result.preview, result.fault, fromFolder);
    case SiteAction::Apply:
        return ApplyRow(result, fromFolder);
    case SiteAction::OpenOutput:
        return ReadRow(result.outcome == ControllerOutcome::Ok,
                       std::string(kDoorCommands[door].sentText), result.fault, "BŁĄD: ");
    case SiteAction::ReadMemory:
        return ReadRow(result.memory.has_value(), "odczytano karty", result.fault);
    case SiteAction::Report:
        return ReportRow(*result.report);
    }
    return {};
}

} // namespace

RowReport RowOfResult(const ControllerResult& result, SiteAction action, bool fromFolder,
                      std::size_t door) {
    RowReport row = Worded(result, action, fromFolder, door);
    // Set here for every action, so the functions above need not know the place.
    row.address = result.place.address;
    row.bus = result.place.bus;
    return row;
}
