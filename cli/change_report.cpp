/*
 * Turns the result of a change to one controller into printed lines and a JSON record, and builds
 * the restore command as text for a shell. ReportChange splits the outcomes in two: the good ones
 * print and return inside the switch, while the others only set a failure text there and share the
 * code after it, which records the error and may offer a mending command. ProgressOf serves the
 * time before that, with a callback that keeps the progress line current while the change runs.
 */
#include "change_report.h"

#include "config_sources.h"
#include "difference_report.h"

using json = nlohmann::ordered_json;

namespace {

// A word as a shell takes it back: quoted when it holds more than plain characters.
std::string ShellWord(const std::string& word) {
    // An empty word counts as not plain: without quotes the shell would drop it and the next word
    // would take its place.
    const bool plain =
        !word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                                "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                "0123456789_-./:\\+=,@") == std::string::npos;
    if (plain) {
        return word;
    }
#ifdef _WIN32
    return "\"" + word + "\"";
#else
    std::string quoted = "'";
    for (const char c : word) {
        // Nothing can be escaped inside single quotes, so a quote closes the string, adds an
        // escaped quote and opens it again: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
#endif
}

} // namespace

// A folder named in the options wins; the default is asked for only without one.
std::optional<HistoryStore> OpenHistory(const GlobalOptions& options, Output& out) {
    if (options.history.folder) {
        return HistoryStore(*options.history.folder);
    }
    if (std::optional<std::string> folder = DefaultHistoryFolder()) {
        return HistoryStore(*folder);
    }
    out.Error(std::string(HistoryFaultText(HistoryFault::NoLocation)) +
              ", or --no-history to change memories without keeping them");
    return std::nullopt;
}

std::string RestoreCommand(const GlobalOptions& options, std::uint8_t address,
                           const std::string& id, std::optional<std::uint8_t> toAddress) {
    std::string command = "trevik4-cli --port " + ShellWord(options.port) + " restore --address " +
                          std::to_string(address) + " " + ShellWord(id);
    if (toAddress) {
        command += " --to-address " + std::to_string(*toAddress);
    }
    // Without the same folder the pasted command would look for the ID in the default history.
    if (options.history.folder) {
        command += " --history " + ShellWord(*options.history.folder);
    }
    return command;
}

bool ReportChange(BusSession& session, std::uint8_t address, const ChangeResult& change,
                  const ChangeReport& report, json& result) {
    Output& out = session.Out();
    const std::string name = out.Place(address);
    // This is the session's last exchange fault, so the report must come before any further
    // exchange on the session. Only the read, write and verify failures below use it.
    const std::string fault = session.FaultText();
    std::vector<EntryDifference> changes;
    // Differences need both memories; when either is absent the list stays empty and no "changes"
    // entry is made.
    if (change.before && change.after) {
        changes = DiffImages(*change.before, *change.after, true);
        // For a dry run or an unchanged memory the differences are the result itself, so they go
        // into the JSON even when showChanges is off. After a write they are left to that option.
        if (report.showChanges || change.outcome == ChangeOutcome::WouldChange ||
            change.outcome == ChangeOutcome::NoChange) {
            result["changes"] = DifferencesJson(changes, report.leftName, report.rightName);
        }
    }
    if (change.kept) {
        result["kept"] = change.kept->id;
    }
    std::string failure;
    switch (change.outcome) {
    case ChangeOutcome::Verified:
    case ChangeOutcome::Written:
    case ChangeOutcome::NoChange:
    case ChangeOutcome::WouldChange:
        out.Line(name + (change.Sent() ? ": ok, " : ": ") +
                 std::string(ChangeOutcomeText(change.outcome)));
        if (change.outcome != ChangeOutcome::Written && change.outcome != ChangeOutcome::Verified) {
            PrintDifferences(out, changes);
        } else if (report.showChanges) {
            PrintDifferences(out, changes);
        }
        // A plain write leaves "verified" out, which keeps "not checked" apart from the false that
        // a differing memory gives.
        if (change.outcome == ChangeOutcome::Verified) {
            result["verified"] = true;
        }
        return true;
    case ChangeOutcome::Refused:
        // The refusal is read without a check: this outcome must come with one set.
        failure = RefusalText(report.refusalSource, *change.refusal);
        break;
    case ChangeOutcome::ReadFailed:
        failure = report.readFaultPrefix ? "read: " + fault : fault;
        break;
    case ChangeOutcome::ChangedSinceRead: // the command line plans on no earlier read
        failure = std::string(ChangeOutcomeText(change.outcome)) + "; nothing sent";
        break;
    case ChangeOutcome::KeepFailed:
        failure = "history: " + change.keeping.Text() + "; nothing sent";
        break;
    case ChangeOutcome::WriteFailed:
        failure = "write: " + fault;
        break;
    case ChangeOutcome::VerifyFailed:
        failure = "verify: " + fault;
        break;
    case ChangeOutcome::VerifyDiffers:
        result["verified"] = false;
        failure = "verify: memory differs at offsets " + OffsetRanges(change.differingOffsets);
        break;
    }
    result["error"] = failure;
    // A differing memory gets a fuller sentence on the printed line than in the JSON error; the
    // other failures use the same text in both.
    out.Line(
        name + ": FAILED: " +
        (change.outcome == ChangeOutcome::VerifyDiffers
             ? "did not verify, memory differs at offsets " + OffsetRanges(change.differingOffsets)
             : failure));
    // If nothing was sent, the controller still holds its old memory and there is nothing to mend.
    // An unset function or an empty text also means no advice.
    const std::string mend =
        change.Sent() && report.mendCommand ? report.mendCommand(change) : std::string();
    if (!mend.empty()) {
        result["restore"] = mend;
        // Only a kept memory can be named here; the mending command itself may exist without one.
        if (change.kept) {
            out.Line("  it may now hold part of the new memory; the memory it held is kept as " +
                     change.kept->id);
        }
        out.Line("  once it answers again, mend it with: " + mend);
    }
    return false;
}

ChangeProgress ProgressOf(Output& out, std::uint8_t address, std::size_t index, std::size_t count) {
    // The callback holds the output by reference, so the output must outlive it; the address and
    // counts are copied.
    return [&out, address, index, count](ChangeStage stage, int position) {
        switch (stage) {
        case ChangeStage::Reading:
            out.Progress(AddressStep("reading", address, index, count));
            break;
        case ChangeStage::Writing:
            // Blocks are 16 positions long, and whole division gives the number shown: position 48
            // reads "block 3 of 32", and 512 is the last.
            out.Progress(AddressStep("writing", address, index, count) + ", block " +
                         std::to_string(position / 16) + " of 32");
            break;
        case ChangeStage::Verifying:
            out.Progress(AddressStep("writing", address, index, count) + ", verifying");
            break;
        }
    };
}
