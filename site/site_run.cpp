/*
 * Runs one action over several buses at once. SiteRun::Start gives each BusJob a thread, and
 * WorkBus opens that job's port, walks its controllers in index order and has a step function turn
 * each exchange into a ControllerResult. Results go through Report to the caller's sink, while
 * each bus gathers its own BusEnd. The thread that brings running_ to zero merges the ends and
 * announces the end of the site. The threads share the sink, the counts and the ends under lock_,
 * and the atomic stop_, which is looked at between controllers.
 */
#include "site_run.h"

#include "bus_link.h"
#include "history.h"
#include "network_port.h"
#include "operations.h"
#include "port_access.h"
#include "serial_port.h"

#include <algorithm>
#include <set>

std::size_t BusJob::Size() const {
    switch (action) {
    case SiteAction::Preview:
        return plans.size();
    case SiteAction::Apply:
        return changes.size();
    default:
        return addresses.size();
    }
}

// The index must be below Size(): nothing checks it here. Both switches have to pick the same list
// for an action, or the loop in WorkBus would run past the end of the other one.
std::uint8_t BusJob::Address(std::size_t index) const {
    switch (action) {
    case SiteAction::Preview:
        return plans[index].address;
    case SiteAction::Apply:
        return changes[index].plan.address;
    default:
        return addresses[index];
    }
}

// A preview whose plans are all unsendable opens no port, so WorkBus leaves its bus pointer null.
// An empty job needs no bus under any action.
bool BusJob::NeedsBus() const {
    if (action != SiteAction::Preview) {
        return Size() > 0;
    }
    return std::any_of(plans.begin(), plans.end(),
                       [](const PlannedChange& plan) { return plan.Sendable(); });
}

namespace {

ControllerOutcome OutcomeOf(bool ok) {
    return ok ? ControllerOutcome::Ok : ControllerOutcome::Failed;
}

// Silence means an empty address, so NoReply gives NotReached and does not count as a failure;
// another fault means that something went wrong on the line. The address is set here because a
// scan can also return results for earlier addresses.
ControllerResult ScanStep(const ScanResult& scan) {
    ControllerResult result;
    result.place.address = scan.address;
    result.outcome = scan.present                           ? ControllerOutcome::Ok
                     : scan.fault == ExchangeFault::NoReply ? ControllerOutcome::NotReached
                                                            : ControllerOutcome::Failed;
    result.fault = scan.fault;
    result.scan = scan;
    return result;
}

ControllerResult BackupStep(std::uint8_t address, const std::string& folder, CheckedBus& bus) {
    ControllerResult result;
    result.backup = BackupController(address, AddressFileName(folder, address), bus);
    result.outcome = OutcomeOf(result.backup->outcome == BackupOutcome::Saved);
    result.fault = result.backup->fault;
    return result;
}

ControllerResult CompareStep(std::uint8_t address, const std::string& folder, CheckedBus& bus) {
    ControllerResult result;
    result.compare = CompareWithFile(address, AddressFileName(folder, address), bus);
    const FileMatch match = result.compare->match;
    // A controller that differs from its file is still Ok: the outcome tells whether the
    // comparison could be made, and its finding stays in result.compare.
    result.outcome = match == FileMatch::FileRefused  ? ControllerOutcome::Refused
                     : match == FileMatch::ReadFailed ? ControllerOutcome::Failed
                                                      : ControllerOutcome::Ok;
    result.fault = result.compare->fault;
    return result;
}

// The bus may be null only when the plan is not sendable; NeedsBus makes sure that one sendable
// plan is enough to have it opened.
ControllerResult PreviewStep(const PlannedChange& plan, std::size_t busIndex, CheckedBus* bus) {
    ControllerResult result;
    PreviewItem item{plan, {}, busIndex};
    if (!plan.Sendable()) {
        item.dry.outcome = ChangeOutcome::Refused;
        result.outcome = ControllerOutcome::Refused;
    } else {
        ChangePlan dry;
        dry.address = plan.address;
        dry.build = BuildOfPlan(plan, std::nullopt);
        dry.dryRun = true;
        item.dry = ChangeController(std::move(dry), bus->Repeating());
        result.fault = bus->LastFault();
        result.outcome = item.dry.outcome == ChangeOutcome::ReadFailed ? ControllerOutcome::Failed
                         : item.dry.outcome == ChangeOutcome::Refused  ? ControllerOutcome::Refused
                                                                       : ControllerOutcome::Ok;
    }
    result.preview = std::move(item);
    return result;
}

// Without a history the step fails before it touches the bus, so no controller is changed without
// a place to keep its earlier memory.
ControllerResult ApplyStep(const BusJob& job, const PreviewItem& item, HistoryStore* history,
                           CheckedBus& bus) {
    ControllerResult result;
    if (history == nullptr) {
        result.noHistory = true;
        result.outcome = ControllerOutcome::Failed;
        return result;
    }
    ChangePlan plan;
    plan.address = item.plan.address;
    plan.build = BuildOfPlan(item.plan, std::nullopt);
    // Ties the write to the preview: the memory the dry run found is passed on as what the
    // controller is expected to hold.
    plan.expectedBefore = item.dry.before;
    plan.history = history;
    plan.record.port = job.port;
    plan.record.bus = job.busName;
    plan.record.command = job.command;
    plan.record.program = job.program;
    result.change = ChangeController(std::move(plan), bus.Repeating());
    result.fault = bus.LastFault();
    result.outcome = result.change->Ok()                                ? ControllerOutcome::Ok
                     : result.change->outcome == ChangeOutcome::Refused ? ControllerOutcome::Refused
                                                                        : ControllerOutcome::Failed;
    return result;
}

ControllerResult ReadMemoryStep(std::uint8_t address, CheckedBus& bus) {
    ControllerResult result;
    result.memory = ReadConfigMemory(address, {}, bus.Repeating());
    result.fault = bus.LastFault();
    result.outcome = OutcomeOf(result.memory.has_value());
    return result;
}

ControllerResult OutputStep(const BusJob& job, std::uint8_t address, CheckedBus& bus) {
    // Goes through Once, unlike the Repeating used for changes and memory reads: a door command
    // acts when it is received, so repeating it after a lost reply could open the output again.
    // job.door must be a valid index into kDoorCommands.
    OpenOutputs(address, kDoorCommands[job.door], job.tenths, bus.Once());
    ControllerResult result;
    result.fault = bus.LastFault();
    result.outcome = OutcomeOf(result.fault == ExchangeFault::None);
    return result;
}

ControllerResult ReportStep(std::uint8_t address, const std::string& folder, CheckedBus& bus) {
    ControllerResult result;
    result.report = ReportFromBus(address, folder, bus);
    result.fault = result.report->fault;
    result.outcome = OutcomeOf(result.report->memory.has_value());
    return result;
}

// One controller's step of a job other than a scan.
ControllerResult Step(const BusJob& job, std::size_t index, HistoryStore* history,
                      CheckedBus* bus) {
    const std::uint8_t address = job.Address(index);
    switch (job.action) {
    case SiteAction::Scan:
        break; // asked through WorkBus's BusScan, which carries the line from one address on
    case SiteAction::Backup:
        return BackupStep(address, job.folder, *bus);
    case SiteAction::Compare:
        return CompareStep(address, job.folder, *bus);
    case SiteAction::Preview:
        return PreviewStep(job.plans[index], job.bus, bus);
    case SiteAction::Apply:
        return ApplyStep(job, job.changes[index], history, *bus);
    case SiteAction::OpenOutput:
        return OutputStep(job, address, *bus);
    case SiteAction::ReadMemory:
        return ReadMemoryStep(address, *bus);
    case SiteAction::Report:
        return ReportStep(address, job.folder, *bus);
    }
    // A default result has the outcome Ok, so a new action without a case of its own above would
    // be counted as a success.
    return {};
}

// Why the job's port cannot be worked: its TLS settings or its open.
std::optional<std::string> OpenJobPort(const BusJob& job, BusLink& link) {
    // The TLS settings are checked first, so that wrong ones are reported before any attempt to
    // open the port.
    if (std::optional<std::string> reason = NetworkTlsError(job.port, job.tls)) {
        return reason;
    }
    return OpenBusPort(link, job.port, job.tls);
}

} // namespace

SiteEnd MergeBusEnds(std::vector<BusEnd> ends) {
    // Ends arrive in the order the buses finish, say 2, 0, 1; sorting restores the site's order
    // for both buses and unopened.
    std::sort(ends.begin(), ends.end(),
              [](const BusEnd& a, const BusEnd& b) { return a.bus < b.bus; });
    SiteEnd site;
    for (const BusEnd& end : ends) {
        site.stopped = site.stopped || end.stopped;
        site.done += end.done;
        site.count += end.count;
        site.failed += end.failed;
        site.reconnects += end.reconnects;
        if (!end.portError.empty()) {
            site.unopened.push_back(end.bus);
        }
    }
    site.buses = std::move(ends);
    return site;
}

int SiteEnd::ExitCode() const {
    std::vector<int> codes;
    for (const BusEnd& end : buses) {
        codes.push_back(!end.portError.empty() ? kExitNoPort
                        : end.failed > 0       ? kExitFailed
                                               : kExitOk);
    }
    return SiteExitCode(codes);
}

// The order of the tests matters. Two buses without a port give kExitNoPort, but one without a
// port beside one that is Ok gives kExitFailed, and a kExitUsage among mixed codes wins over both.
// An empty list gives kExitOk; it needs the test of its own because all_of is true for it.
int SiteExitCode(const std::vector<int>& codes) {
    if (!codes.empty() &&
        std::all_of(codes.begin(), codes.end(), [](int code) { return code == kExitNoPort; })) {
        return kExitNoPort;
    }
    if (std::find(codes.begin(), codes.end(), kExitUsage) != codes.end()) {
        return kExitUsage;
    }
    return std::any_of(codes.begin(), codes.end(), [](int code) { return code != kExitOk; })
               ? kExitFailed
               : kExitOk;
}

// The threads use this object's members, and destroying a joinable std::thread ends the program,
// so they must be joined first. For the same reason a run must not be destroyed from a sink call,
// where a thread would wait for itself.
SiteRun::~SiteRun() {
    RequestStop();
    Wait();
}

// Joins the earlier run's threads before replacing the jobs and the sink they read. Not to be
// called from a sink call, which runs on one of those threads. A stop requested before this point
// is forgotten.
void SiteRun::Start(std::vector<BusJob> jobs, SiteRunSink sink) {
    Wait();
    jobs_ = std::move(jobs);
    sink_ = std::move(sink);
    stop_ = false;
    done_ = 0;
    count_ = 0;
    ends_.clear();
    for (const BusJob& job : jobs_) {
        count_ += job.Size();
    }
    // Set before the first thread exists, since a quick bus may count it down while the others are
    // still being started.
    running_ = jobs_.size();
    // With no bus there is no thread to announce the end, so the caller's own thread does it
    // before Start returns.
    if (jobs_.empty()) {
        if (sink_.ended) {
            sink_.ended(MergeBusEnds({}));
        }
        return;
    }
    // Every thread is made before any reads the list: it does not move under a bus.
    threads_.reserve(jobs_.size());
    for (std::size_t i = 0; i < jobs_.size(); ++i) {
        threads_.emplace_back([this, i] { WorkBus(i); });
    }
}

void SiteRun::Wait() {
    for (std::thread& thread : threads_) {
        thread.join();
    }
    threads_.clear();
}

// The count and the call share one lock, so the sink sees done rise in step with the results. A
// slow sink holds up the other buses at their next event.
void SiteRun::Report(const ControllerResult& result) {
    const std::lock_guard guard(lock_);
    done_ += result.ownStep ? 1 : 0;
    if (sink_.finished) {
        sink_.finished(result, done_, count_);
    }
}

void SiteRun::WorkBus(std::size_t index) {
    const BusJob& job = jobs_[index];
    BusEnd end;
    end.action = job.action;
    end.bus = job.bus;
    end.count = job.Size();
    BusLink link; // this bus's port, held by this thread alone
    std::unique_ptr<CheckedBus> bus;
    if (job.NeedsBus()) {
        if (std::optional<std::string> reason = OpenJobPort(job, link)) {
            // A port error keeps the loop below from running: the bus ends with done at 0, its
            // full count, and no result per controller.
            end.portError = *reason;
        } else {
            // An empty address costs the poll limit per try: a scan tries once.
            bus = std::make_unique<CheckedBus>(link, job.action == SiteAction::Scan ? 0 : 3);
        }
    }
    std::optional<HistoryStore> history;
    if (job.action == SiteAction::Apply) {
        if (const std::optional<std::string> folder =
                job.historyFolder ? job.historyFolder : DefaultHistoryFolder()) {
            history.emplace(*folder);
        }
    }
    // A scan asks each address within the poll limit and still finds one that answers
    // late: BusScan asks it again once its late reply shows up (an earlier one, then).
    std::optional<BusScan> scan;
    if (job.action == SiteAction::Scan && bus) {
        scan.emplace(*bus);
    }
    const auto report = [&](ControllerResult result, bool ownStep) {
        result.place.bus = job.bus;
        result.ownStep = ownStep;
        if (ownStep) {
            // Refused counts as failed here, which is how it reaches the exit code; NotReached
            // does not. Corrections of earlier addresses are left out, so done cannot pass count.
            end.failed += result.Failed() || result.outcome == ControllerOutcome::Refused;
            ++end.done;
        }
        if (result.preview) {
            end.previews.push_back(*result.preview);
        }
        if (result.report) {
            end.reports.push_back(*result.report);
        }
        Report(result);
    };
    // `endsWithOwn`: the last result is the address asked now; the others are earlier
    // addresses put right.
    const auto reportScan = [&](const std::vector<ScanResult>& results, bool endsWithOwn) {
        // Three results from one Ask make two corrections and one own step; those from Finish are
        // all corrections.
        for (std::size_t r = 0; r < results.size(); ++r) {
            report(ScanStep(results[r]), endsWithOwn && r + 1 == results.size());
        }
    };
    for (std::size_t i = 0; end.portError.empty() && i < end.count; ++i) {
        // Checked before started is called, so a controller that was announced also gets its
        // result.
        if (stop_) {
            end.stopped = true;
            break;
        }
        {
            const std::lock_guard guard(lock_);
            if (sink_.started) {
                sink_.started({job.bus, job.Address(i)}, done_, count_);
            }
        }
        if (scan) {
            reportScan(scan->Ask(job.Address(i)), true);
            continue;
        }
        ControllerResult result = Step(job, i, history ? &*history : nullptr, bus.get());
        result.place.address = job.Address(i);
        report(std::move(result), true);
    }
    // A stopped scan does not wait for late replies.
    if (scan && !end.stopped) {
        reportScan(scan->Finish(), false);
    }
    if (bus) {
        // Released from the user inwards: the scan refers to the bus and the bus to the link, so
        // both go before the port is closed.
        scan.reset();
        bus.reset();
        ClosePort(link);
    }
    end.reconnects = link.reconnects;
    // One lock covers busEnded, the stored end and the countdown. So exactly one thread sees zero,
    // and ended comes after every busEnded.
    const std::lock_guard guard(lock_);
    if (sink_.busEnded) {
        sink_.busEnded(end);
    }
    ends_.push_back(std::move(end));
    if (--running_ == 0 && sink_.ended) {
        sink_.ended(MergeBusEnds(ends_));
    }
}

// The set sorts and drops duplicates: files 1 and 3 with names for 3 and 7 give 1, 3, 7. A
// `within` of 3, 7, 9 leaves 3 and 7, as it only filters and never adds; an empty list leaves
// nothing.
std::vector<std::uint8_t> KnownControllers(const std::string& busFolder,
                                           const std::map<std::uint8_t, std::string>& names,
                                           const std::optional<std::vector<std::uint8_t>>& within) {
    std::set<std::uint8_t> known;
    for (const std::uint8_t address : FolderControllerFiles(busFolder)) {
        known.insert(address);
    }
    for (const auto& [address, name] : names) {
        known.insert(address);
    }
    if (within) {
        const std::set<std::uint8_t> chosen(within->begin(), within->end());
        std::erase_if(known, [&chosen](std::uint8_t address) { return !chosen.contains(address); });
    }
    return {known.begin(), known.end()};
}

void WorkBusesSideBySide(std::size_t count, const std::function<void(std::size_t bus)>& work) {
    std::vector<std::thread> threads;
    threads.reserve(count);
    for (std::size_t bus = 0; bus < count; ++bus) {
        // The index is copied because the loop variable moves on; `work` can be held by reference
        // because the threads are joined before returning. An exception that leaves `work` ends
        // the program.
        threads.emplace_back([&work, bus] { work(bus); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}
