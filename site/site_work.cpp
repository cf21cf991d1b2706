/*
 * Scans, backs up and compares controllers on an open bus, and plans changes to them. BusScan asks
 * one address at a time and keeps the silent ones in empty_, so that bytes arriving later can be
 * matched to them and those addresses asked again; Finish has to follow the last Ask. Comparisons
 * and changes are first planned from files, without the bus, and a refused plan carries its fault
 * and text along. BuildOfPlan then turns a change plan into a function that takes the memory read
 * and returns the image to write.
 */
#include "site_work.h"

#include "bus_link.h"
#include "file_access.h"
#include "frame.h"
#include "line_watch.h"
#include "requests.h"
#include "serial_port.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <utility>

ScanResult ScanController(std::uint8_t address, CheckedBus& bus, bool awaitLate) {
    ScanResult result;
    result.address = address;
    const std::optional<ReaderReading> reading =
        QueryReader(address, awaitLate ? bus.OnceAwaitingLate() : bus.Repeating());
    if (reading) {
        result.present = true;
        result.status = reading->statusBits;
        result.code = reading->code;
    } else {
        result.fault = bus.LastFault();
    }
    return result;
}

namespace {

// The reader query's header to `address`, which its reply echoes.
std::array<std::uint8_t, kFrameHeaderSize> ReaderHeader(std::uint8_t address) {
    return {address, CMD_READ_READER, 0, static_cast<std::uint8_t>(kReaderDataLength), 0, 0, 0, 0};
}

// A reply may start after stray bytes, so every offset is tried: two bytes more than
// kReaderReplyLength give offsets 0, 1 and 2. The bound adds to `at` rather than subtracting from
// size(), which is unsigned and would wrap for a buffer shorter than a reply.
bool HoldsReaderReply(const std::vector<std::uint8_t>& bytes, std::uint8_t address) {
    const auto header = ReaderHeader(address);
    for (std::size_t at = 0; at + kReaderReplyLength <= bytes.size(); ++at) {
        if (ReplyAnswersRequest(header.data(), bytes.data() + at, kReaderReplyLength)) {
            return true;
        }
    }
    return false;
}

} // namespace

std::vector<std::uint8_t> BusScan::LateAddresses(const std::vector<std::uint8_t>& bytes,
                                                 bool anyRecent) const {
    std::vector<std::uint8_t> named;
    for (const Empty& empty : empty_) {
        if (HoldsReaderReply(bytes, empty.address)) {
            named.push_back(empty.address);
        }
    }
    // An exact match wins over guessing by time. Without one, only a caller that passes anyRecent
    // gets the wider guess below.
    if (!named.empty() || !anyRecent) {
        return named;
    }
    // Bytes that answer no empty address (a late reply damaged on the way): every empty
    // address asked within the late-reply wait (and a quiet gap) may have sent them.
    const auto now = std::chrono::steady_clock::now();
    for (const Empty& empty : empty_) {
        // `asked` was taken before the request went out, so this age includes the address's own
        // poll. An age equal to the limit still counts.
        if (now - empty.asked <= std::chrono::milliseconds(kLateReplyMs + 2 * kQuietGapMs)) {
            named.push_back(empty.address);
        }
    }
    return named;
}

// Asks each address again with the long wait. One that stays silent gives no result and remains in
// empty_, so later bytes can still lead back to it. `addresses` must not refer into empty_, which
// shrinks during the loop.
std::vector<ScanResult> BusScan::AskLate(const std::vector<std::uint8_t>& addresses) {
    std::vector<ScanResult> found;
    for (const std::uint8_t address : addresses) {
        ScanResult result = ScanController(address, bus_, true);
        // A port error passes this test too, so it is reported and its address is not tried again.
        if (result.present || result.fault != ExchangeFault::NoReply) {
            // Found, or a damaged reply (worth saying): no longer an empty address.
            std::erase_if(empty_, [&](const Empty& e) { return e.address == address; });
            lastDamaged_ = result.fault == ExchangeFault::BadReply;
            found.push_back(std::move(result));
        }
    }
    return found;
}

// Reads what waits on the line until it falls quiet; a late reply among it is asked for
// again. On a sound bus nothing waits and this is one query of the input queue.
std::vector<ScanResult> BusScan::SettleLine() {
    BusLink& link = bus_.Link();
    std::uint32_t waiting = 0;
    // A closed port or a failed query gives no results here and no fault of its own; in Ask the
    // request that follows reports what it meets.
    if (link.handle == InvalidPortHandle() || link.BytesWaiting(&waiting) != PortResult::Ok ||
        waiting == 0) {
        return {};
    }
    const QuietWait wait =
        WaitForQuietLine(link, kQuietGapMs, kQuietLimitMs, 4 * kReaderReplyLength);
    if (wait.result != PortResult::Ok || wait.discarded == 0) {
        return {};
    }
    // After a damaged reply the stray bytes are probably its remainder, so they do not cause every
    // recent silent address to be asked again. An intact late reply among them is still
    // recognised.
    return AskLate(LateAddresses(wait.bytes, !lastDamaged_));
}

// Clears the line first, so that old bytes are not taken for this address's reply, then asks. The
// result for `address` itself is added last, after those of earlier addresses.
std::vector<ScanResult> BusScan::Ask(std::uint8_t address) {
    std::vector<ScanResult> results = SettleLine();
    // Taken after SettleLine, whose repeated queries can last a while, and before the request, so
    // the age counts from this address's own poll.
    const auto asked = std::chrono::steady_clock::now();
    ScanResult result = ScanController(address, bus_);
    if (result.fault == ExchangeFault::BadReply) {
        // The reply may be a late one of an earlier address that crossed this request:
        // that address is asked again, and so is this one.
        const FrameBuffer& rx = bus_.Link().rx;
        const std::vector<std::uint8_t> reply(rx.begin(), rx.begin() + kReaderReplyLength);
        // The copy is exactly one reply long, so only offset 0 is tried. With anyRecent false, a
        // reply that matches no silent address is taken as this address's own damage, and nobody
        // is asked again.
        const std::vector<std::uint8_t> late = LateAddresses(reply, false);
        if (!late.empty()) {
            for (ScanResult& found : AskLate(late)) {
                results.push_back(std::move(found));
            }
            // Replaces the first result, so this address is reported once, with the outcome of the
            // second try.
            result = ScanController(address, bus_);
        }
    }
    // Set after AskLate, which writes the flag as well: what counts is the address asked last on
    // the line.
    lastDamaged_ = result.fault == ExchangeFault::BadReply;
    // Only silence makes an address a candidate for a late reply; a damaged reply or a port error
    // is reported and not watched further.
    if (!result.present && result.fault == ExchangeFault::NoReply) {
        empty_.push_back({address, asked});
    }
    results.push_back(std::move(result));
    return results;
}

std::vector<ScanResult> BusScan::Finish() {
    if (empty_.empty()) {
        return {};
    }
    // empty_ is in the order asked, so its last entry is the newest, and once that one has had its
    // full wait the older ones have too.
    const auto since = std::chrono::steady_clock::now() - empty_.back().asked;
    const auto sinceMs = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // Tested before the unsigned subtraction below, which would otherwise wrap. If the newest
    // silent address was asked 50 ms ago, the wait is kLateReplyMs less 50. When the time is
    // already up, the wait is skipped but the line is still read once.
    if (sinceMs < static_cast<long long>(kLateReplyMs)) {
        const Arrival arrival =
            AwaitArrival(bus_.Link(), 1, kLateReplyMs - static_cast<unsigned>(sinceMs));
        if (arrival.end == ArrivalEnd::QueryFailed || arrival.waiting == 0) {
            return {};
        }
    }
    return SettleLine();
}

// The bus fault is filled in only when the read fails. When saving fails, the image that was read
// stays in the result, so the caller still has it.
BackupResult BackupController(std::uint8_t address, const std::string& file, CheckedBus& bus,
                              const ProgressReport& progress) {
    BackupResult result;
    result.address = address;
    result.file = file;
    result.image = ReadConfigMemory(address, progress, bus.Repeating());
    if (!result.image) {
        result.fault = bus.LastFault();
        result.outcome = BackupOutcome::ReadFailed;
        return result;
    }
    result.outcome = SaveControllerMemory(file, *result.image) ? BackupOutcome::Saved
                                                               : BackupOutcome::SaveFailed;
    return result;
}

namespace {

// The refusal of entries to apply, before any controller is read: its text (empty when
// none) and the refused entry.
struct EntriesCheck {
    std::string text;
    std::optional<ValueRefusal> refusal;
};

EntriesCheck EntriesRefusal(const std::string& source, const ConfigValues& entries) {
    std::optional<ValueRefusal> refusal = RefusalOfEntries(entries);
    // Braced initialisers run left to right, so the text is built from the refusal before the
    // refusal is moved away.
    return {refusal ? RefusalText(source, *refusal) : std::string(), std::move(refusal)};
}

// The text decides: an empty one sets the fault to None, so callers can pass a check's outcome
// without testing it first. The fault is set before the text is moved, since the test needs it.
void Refuse(PlannedChange& plan, SourceFault fault, std::string text,
            std::optional<ValueRefusal> refusal = std::nullopt) {
    plan.fault = text.empty() ? SourceFault::None : fault;
    plan.refusal = std::move(text);
    plan.valueRefusal = std::move(refusal);
}

// Takes the check by value, because PlanChanges passes one check to the plans of many addresses.
void Refuse(PlannedChange& plan, EntriesCheck check) {
    Refuse(plan, SourceFault::BadValue, std::move(check.text), std::move(check.refusal));
}

void PlanFromFile(PlannedChange& plan, const SourceLoad& load, const ChangeSource& source) {
    if (!load.source) {
        Refuse(plan, load.fault, load.error);
        return;
    }
    // Null when the source holds something other than entries; the pointer looks into `load`,
    // which other addresses may share, so the entries are copied into the plan.
    const auto* held = std::get_if<ConfigValues>(&load.source->content);
    if (source.merge) {
        if (held == nullptr) {
            Refuse(plan, SourceFault::MergeNeedsConfiguration,
                   plan.file + ": --merge takes a configuration file (.tvk); a .bin file is a "
                               "whole memory");
            return;
        }
        plan.entries = *held;
        Refuse(plan, EntriesRefusal(plan.file, *held));
        return;
    }
    // LackText is empty when the file lacks nothing; Refuse then leaves the plan without a refusal
    // and the image is built.
    Refuse(plan, SourceFault::LacksEntries, LackText(*load.source));
    if (plan.refusal.empty()) {
        // With plan address 5 and newAddress 9 the image is made for 9, while plan.address stays
        // 5, the controller to be written.
        FileImage file = ImageFromSource(load, source.newAddress.value_or(plan.address));
        plan.image = file.image;
        Refuse(plan, file.fault, std::move(file.error), std::move(file.refusal));
    }
}

} // namespace

ComparisonPlan PlanComparison(std::uint8_t address, const std::string& file) {
    ComparisonPlan plan;
    plan.address = address;
    plan.file = file;
    const SourceLoad load = LoadConfigSource(file);
    FileImage planned = ImageFromSource(load, address);
    EntriesCheck check{std::move(planned.error), std::move(planned.refusal)};
    SourceFault fault = planned.fault;
    // An image with lacked entries is no refusal here: the fault from ImageFromSource is dropped,
    // and only a bad value among the entries present can still refuse the file. std::get throws
    // unless the content is ConfigValues.
    if (planned.image && !planned.lacked.empty()) {
        plan.merged = std::get<ConfigValues>(load.source->content);
        check = EntriesRefusal(file, *plan.merged);
        fault = check.text.empty() ? SourceFault::None : SourceFault::BadValue;
    }
    if (fault != SourceFault::None) {
        plan.refusedAs = PathExists(file) ? FileMatch::FileRefused : FileMatch::NoFile;
        plan.sourceFault = fault;
        plan.sourceError = std::move(check.text);
        plan.valueRefusal = std::move(check.refusal);
        // A refused plan keeps no contents to compare, only the reason.
        plan.merged.reset();
        return plan;
    }
    plan.image = planned.image;
    plan.lacked = std::move(planned.lacked);
    return plan;
}

namespace {

CompareResult RefusedComparison(const ComparisonPlan& plan) {
    CompareResult result;
    result.address = plan.address;
    result.file = plan.file;
    result.match = plan.refusedAs;
    result.sourceFault = plan.sourceFault;
    result.sourceError = plan.sourceError;
    result.valueRefusal = plan.valueRefusal;
    return result;
}

} // namespace

CompareResult CompareMemoryWithPlan(const ComparisonPlan& plan, const ConfigImage& current) {
    if (!plan.Comparable()) {
        return RefusedComparison(plan);
    }
    CompareResult result;
    result.address = plan.address;
    result.file = plan.file;
    // The merge keeps byte 1 of the memory read, the one BuildOfPlan replaces with a new address,
    // so it does not show up as a difference. value() throws if the merge gives no image;
    // PlanComparison has checked these entries beforehand.
    const ConfigImage right =
        plan.merged ? MergeIntoImage(current, *plan.merged, current[1]).image.value() : *plan.image;
    result.differences = DiffImages(current, right, true, {}, plan.lacked);
    result.match = result.differences.empty() ? FileMatch::Same : FileMatch::Differs;
    return result;
}

CompareResult CompareWithPlan(const ComparisonPlan& plan, CheckedBus& bus) {
    // Tested before the read, so a refused file costs no bus traffic.
    if (!plan.Comparable()) {
        return RefusedComparison(plan);
    }
    const std::optional<ConfigImage> current = ReadConfigMemory(plan.address, {}, bus.Repeating());
    if (!current) {
        CompareResult result;
        result.address = plan.address;
        result.file = plan.file;
        result.match = FileMatch::ReadFailed;
        result.fault = bus.LastFault();
        return result;
    }
    return CompareMemoryWithPlan(plan, *current);
}

CompareResult CompareWithFile(std::uint8_t address, const std::string& file, CheckedBus& bus) {
    return CompareWithPlan(PlanComparison(address, file), bus);
}

std::vector<PlannedChange> PlanChanges(const std::vector<std::uint8_t>& addresses,
                                       const ChangeSource& source,
                                       const std::string& entriesSource) {
    std::vector<PlannedChange> plans;
    // Entries given directly take precedence over source.path. They are checked once, and every
    // address gets the same verdict.
    if (source.entries) {
        const EntriesCheck check = EntriesRefusal(entriesSource, *source.entries);
        for (const std::uint8_t address : addresses) {
            PlannedChange plan;
            plan.address = address;
            plan.entries = source.entries;
            Refuse(plan, check);
            plans.push_back(std::move(plan));
        }
        return plans;
    }
    std::error_code error;
    // The error_code overload returns false instead of throwing, so a path that does not exist
    // goes on as a file name to LoadConfigSource.
    const bool folder = std::filesystem::is_directory(PathFromUtf8(source.path), error);
    std::map<std::string, SourceLoad> loaded;
    for (const std::uint8_t address : addresses) {
        PlannedChange plan;
        plan.address = address;
        plan.file = folder ? AddressFileName(source.path, address) : source.path;
        // Looked up first because the argument of emplace would load the file even when its key
        // exists. Addresses 3, 4 and 5 with one file give one load and three plans.
        auto it = loaded.find(plan.file);
        if (it == loaded.end()) {
            it = loaded.emplace(plan.file, LoadConfigSource(plan.file)).first;
        }
        PlanFromFile(plan, it->second, source);
        plans.push_back(std::move(plan));
    }
    return plans;
}

// Cards come before entries, and entries before a whole image. The returned function holds copies
// of what it needs, so it may outlive the plan.
std::function<ImageBuild(const std::optional<ConfigImage>& current)>
BuildOfPlan(const PlannedChange& plan, std::optional<std::uint8_t> newAddress) {
    if (plan.cards) {
        return [change = *plan.cards](const std::optional<ConfigImage>& current) {
            return BuildCardChange(current, change);
        };
    }
    if (plan.entries) {
        return [entries = *plan.entries, newAddress](const std::optional<ConfigImage>& current) {
            // `current` must hold a memory here, as it is dereferenced unchecked. Without a new
            // address, byte 1 of that memory is kept.
            return MergeIntoImage(*current, entries, newAddress.value_or((*current)[1]));
        };
    }
    // newAddress is not used for a whole image, since PlanFromFile has already built it for the
    // address wanted.
    return [image = plan.image](const std::optional<ConfigImage>&) {
        return ImageBuild{image, std::nullopt};
    };
}
