/*
 * Takes one ChangePlan through its steps and returns at the first one that settles the outcome, so
 * the filled parts of ChangeResult tell how far the change got. Before the write, an early return
 * sets the outcome directly; once the write has been tried, the outcome goes through Written,
 * which also settles the kept record in the history. The order matters: the old memory must be in
 * the history before the first block is sent.
 */
#include "controller_change.h"

#include "bus_link.h"

#include "network_port.h"

std::string_view ChangeOutcomeText(ChangeOutcome outcome) {
    switch (outcome) {
    case ChangeOutcome::Verified:
        return "written and verified";
    case ChangeOutcome::Written:
        return "written (not verified)";
    case ChangeOutcome::NoChange:
        return "no change";
    case ChangeOutcome::WouldChange:
        return "would change";
    case ChangeOutcome::Refused:
        return "refused";
    case ChangeOutcome::ReadFailed:
        return "read";
    case ChangeOutcome::ChangedSinceRead:
        return "changed since it was read";
    case ChangeOutcome::KeepFailed:
        return "history";
    case ChangeOutcome::WriteFailed:
        return "write";
    case ChangeOutcome::VerifyFailed:
        return "verify";
    case ChangeOutcome::VerifyDiffers:
        return "did not verify";
    }
    return "";
}

// WriteFailed counts too, since a write that stops halfway may have stored some blocks; the two
// verify outcomes come after a write that went through.
bool ChangeResult::Sent() const {
    return outcome == ChangeOutcome::Verified || outcome == ChangeOutcome::Written ||
           outcome == ChangeOutcome::WriteFailed || outcome == ChangeOutcome::VerifyFailed ||
           outcome == ChangeOutcome::VerifyDiffers;
}

// Not the same question as Sent: NoChange and WouldChange are fine with nothing sent, while
// WriteFailed was sent and is not fine.
bool ChangeResult::Ok() const {
    return outcome == ChangeOutcome::Verified || outcome == ChangeOutcome::Written ||
           outcome == ChangeOutcome::NoChange || outcome == ChangeOutcome::WouldChange;
}

namespace {

// Sets the outcome of a change whose write was tried and settles its kept record. VerifyFailed and
// VerifyDiffers settle as Failed although the write step succeeded, because the controller is then
// not known to hold the new memory. Without a kept record only the outcome is set.
ChangeOutcome Written(ChangeResult& result, ChangePlan& plan, ChangeOutcome outcome) {
    if (result.kept && plan.history != nullptr) {
        const bool done = outcome == ChangeOutcome::Verified || outcome == ChangeOutcome::Written;
        const ChangeEnd end = outcome == ChangeOutcome::Verified ? ChangeEnd::Verified
                              : done                             ? ChangeEnd::Written
                                                                 : ChangeEnd::Failed;
        // A result that cannot be recorded leaves "pending": the memory stays kept.
        plan.history->Settle(*result.kept, end);
    }
    result.outcome = outcome;
    return outcome;
}

// Writes the new memory. A network connection lost during the write and made again is no
// reason to write blindly once more: the controller is read first. Holding the new memory,
// it is written; holding the one it held before, nothing reached it and it is written once
// more; holding anything else (some blocks old, some new), the write failed.
bool WriteAcrossReconnect(std::uint8_t address, const ChangeResult& result,
                          const std::function<void(int)>& progress, const FrameExchange& exchange) {
    // Taken before the write, so that comparing it afterwards shows whether the connection was
    // made again meanwhile.
    const unsigned reconnects = exchange.bus->reconnects;
    if (WriteConfigMemory(address, *result.after, progress, exchange)) {
        return true;
    }
    // With the count unchanged the failure has another cause and there is no second try. A
    // broadcast has no single controller whose memory could decide.
    if (address == 0 || exchange.bus->reconnects == reconnects) {
        return false;
    }
    const std::optional<ConfigImage> now = ReadConfigMemory(address, {}, exchange);
    if (now && *now == *result.after) {
        return true;
    }
    // The second write starts only when the read succeeded and matches the old memory. If it fails
    // as well, that is final.
    return now && result.before && *now == *result.before &&
           WriteConfigMemory(address, *result.after, progress, exchange);
}

} // namespace

ChangeResult ChangeController(ChangePlan plan, const FrameExchange& exchange,
                              const ChangeProgress& progress) {
    ChangeResult result;
    // The callback is optional, and calling an empty std::function throws.
    const auto report = [&](ChangeStage stage, int position) {
        if (progress) {
            progress(stage, position);
        }
    };
    const bool broadcast = plan.address == 0;
    if (!broadcast) {
        report(ChangeStage::Reading, 0);
        result.before = ReadConfigMemory(plan.address, {}, exchange);
        if (!result.before) {
            result.outcome = ChangeOutcome::ReadFailed;
            return result;
        }
        if (plan.expectedBefore && *plan.expectedBefore != *result.before) {
            result.outcome = ChangeOutcome::ChangedSinceRead;
            return result;
        }
    } else if (plan.history != nullptr && !plan.dryRun) {
        // Nothing answers a broadcast, so nothing can be read to keep.
        result.keeping = {HistoryFault::SaveFailed, "a broadcast cannot be read first", {}, {}};
        result.outcome = ChangeOutcome::KeepFailed;
        return result;
    }
    // For a broadcast, result.before is empty here, so the plan's build must manage without a
    // current memory.
    const ImageBuild built = plan.build(result.before);
    if (!built.image) {
        result.refusal = built.refusal;
        result.outcome = ChangeOutcome::Refused;
        return result;
    }
    result.after = built.image;
    // Needs a memory that was read, so a broadcast never ends as NoChange.
    if (result.before && *result.before == *result.after) {
        result.outcome = ChangeOutcome::NoChange;
        return result;
    }
    // Stops ahead of the history, so a dry run leaves no kept file behind.
    if (plan.dryRun) {
        result.outcome = ChangeOutcome::WouldChange;
        return result;
    }
    // With a history, result.before is set by now: a broadcast with one has either been turned
    // away above or ended as a dry run.
    if (plan.history != nullptr) {
        KeptMemory kept = plan.record;
        kept.address = plan.address;
        kept.memory = *result.before;
        kept.written = result.after;
        // Pending is saved before the write, so a run cut off in between leaves a record that
        // claims no result.
        kept.end = ChangeEnd::Pending;
        result.keeping = plan.history->Keep(kept);
        if (!result.keeping.Ok()) {
            result.outcome = ChangeOutcome::KeepFailed;
            return result;
        }
        // Set only after Keep succeeded and gave the record its id. Settle needs that id to find
        // the file again, and Written takes a set kept as the sign that there is a file to settle.
        result.kept = std::move(kept);
    }
    report(ChangeStage::Writing, 0);
    if (!WriteAcrossReconnect(
            plan.address, result, [&](int position) { report(ChangeStage::Writing, position); },
            exchange)) {
        Written(result, plan, ChangeOutcome::WriteFailed);
        return result;
    }
    if (!plan.verify) {
        Written(result, plan, ChangeOutcome::Written);
        return result;
    }
    report(ChangeStage::Verifying, 0);
    const std::optional<ConfigImage> back = ReadConfigMemory(plan.address, {}, exchange);
    if (!back) {
        Written(result, plan, ChangeOutcome::VerifyFailed);
        return result;
    }
    // An empty list means Verified; bytes 5 and 7 differing would give VerifyDiffers with the
    // offsets 5 and 7.
    result.differingOffsets = DifferingOffsets(*back, *result.after);
    Written(result, plan,
            result.differingOffsets.empty() ? ChangeOutcome::Verified
                                            : ChangeOutcome::VerifyDiffers);
    return result;
}
