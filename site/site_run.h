#pragma once
// The run of a site: every chosen bus worked side by side, one worker thread and one link
// each, the only one that holds that bus's port during the run. Each bus goes through its
// controllers one by one; a stop is taken between controllers, never inside one, so a
// controller being written finishes its write and its verify. Each controller's result is
// a value (what happened, never words), each bus ends with its counts, and the ends of
// every bus are merged once into the site's end with the exit code of the command line.
// Front ends word the results and the events; they schedule and merge nothing.

#include "controller_change.h"
#include "run_counts.h"
#include "site_buses.h"
#include "site_report.h"
#include "site_work.h"
#include "tls_layer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

enum class SiteAction {
    Scan,       // is each controller there, with its status and reader code
    Backup,     // each controller's memory into addr-NN.tvk of the bus's folder
    Compare,    // each controller against its file
    Preview,    // what a change would do to each controller: read, nothing sent
    Apply,      // the previewed changes, each kept in the history, written and verified
    OpenOutput, // a door command to each controller
    ReadMemory, // each controller's memory, for the cards it holds
    Report,     // each controller read for the site report, compared with its file
};

// One controller's dry run: its plan and what it would get.
struct PreviewItem {
    PlannedChange plan;
    ChangeResult dry;
    std::size_t bus = 0; // the index of the controller's bus in the site
    // True when it would be written: read, built, and different.
    bool Differs() const { return dry.outcome == ChangeOutcome::WouldChange; }
};

// One bus's share of a run.
struct BusJob {
    SiteAction action = SiteAction::Scan;
    std::size_t bus = 0; // the bus's index in the site
    std::string busName; // a further bus's name, for the history; empty on the first
    std::string port;
    tls::Options tls;                         // for a port inside TLS
    std::vector<std::uint8_t> addresses;      // Scan, Backup, Compare, OpenOutput, ...
    std::string folder;                       // Backup, Compare, Report: the bus's folder
    std::vector<PlannedChange> plans;         // Preview
    std::vector<PreviewItem> changes;         // Apply: the controllers that differ
    std::string command;                      // what the history records as the change
    std::string program;                      // "trevik4-site 5.0"
    std::optional<std::string> historyFolder; // nullopt: the platform's default
    std::size_t door = 0;                     // OpenOutput: index into kDoorCommands
    std::uint8_t tenths = 30;

    // How many controllers it goes through, and the address of the index-th.
    std::size_t Size() const;
    std::uint8_t Address(std::size_t index) const;
    // True when some controller of the job needs the bus (a refused plan needs none).
    bool NeedsBus() const;
};

enum class ControllerOutcome {
    Ok,         // done as asked
    Refused,    // not sent: the plan or the controller's memory refused it
    Failed,     // tried, and it went wrong
    NotReached, // an empty address, or the bus did not open
};

// What became of one controller; the member of its job's action is set.
struct ControllerResult {
    SitePlace place;
    ControllerOutcome outcome = ControllerOutcome::Ok;
    // False for an earlier controller's result put right later (a scan's late reply):
    // it does not count as a step done.
    bool ownStep = true;
    std::optional<ScanResult> scan;
    std::optional<BackupResult> backup;
    std::optional<CompareResult> compare;
    std::optional<PreviewItem> preview;     // Preview
    std::optional<ChangeResult> change;     // Apply
    bool noHistory = false;                 // Apply: no history folder, nothing written
    std::optional<ConfigImage> memory;      // ReadMemory, when read
    std::optional<ReportController> report; // Report
    ExchangeFault fault = ExchangeFault::None;
    bool Failed() const { return outcome == ControllerOutcome::Failed; }
};

// How one bus's run ended.
struct BusEnd {
    SiteAction action = SiteAction::Scan;
    std::size_t bus = 0;
    std::string portError;   // the port could not be opened: nothing was done
    unsigned reconnects = 0; // times its network connection was lost and made again
    bool stopped = false;    // stopped before every controller had its turn
    std::size_t done = 0;
    std::size_t count = 0;
    std::size_t failed = 0;
    std::vector<PreviewItem> previews;     // Preview: in order
    std::vector<ReportController> reports; // Report: the rows, in order
};

// The ends of every bus merged once.
struct SiteEnd {
    std::vector<BusEnd> buses; // in the site's order
    bool stopped = false;
    std::size_t done = 0;
    std::size_t count = 0;
    std::size_t failed = 0;
    unsigned reconnects = 0;
    std::vector<std::size_t> unopened; // the buses whose port did not open, in order
    // True when no bus opened (each bus's portError says why).
    bool NoneOpened() const { return !buses.empty() && unopened.size() == buses.size(); }
    // The command line's exit code: each bus's own (kExitNoPort when its port did not
    // open, kExitFailed when a controller failed or was refused) merged by SiteExitCode.
    int ExitCode() const;
};

SiteEnd MergeBusEnds(std::vector<BusEnd> ends);

// What a run tells as it goes, from its buses' threads; each call is made under the
// run's lock, so a sink sees one at a time.
struct SiteRunSink {
    // A controller's turn has begun; `done` counts the whole site's steps so far.
    std::function<void(SitePlace place, std::size_t done, std::size_t count)> started;
    std::function<void(const ControllerResult& result, std::size_t done, std::size_t count)>
        finished;
    // A bus has ended (the others may still be at work).
    std::function<void(const BusEnd& end)> busEnded;
    // Every bus has ended; called once, last, from the thread of the bus that ended last.
    std::function<void(const SiteEnd& end)> ended;
};

// A run of a site's bus jobs, each on a thread of its own. Start returns at once; the
// destructor asks the run to stop and waits for it.
class SiteRun {
public:
    SiteRun() = default;
    ~SiteRun();
    SiteRun(const SiteRun&) = delete;
    SiteRun& operator=(const SiteRun&) = delete;

    // At most one run at a time; an earlier one must have ended (Wait).
    void Start(std::vector<BusJob> jobs, SiteRunSink sink);
    // Asks every bus to stop before its next controller; any thread.
    void RequestStop() { stop_ = true; }
    // Waits until every bus has ended.
    void Wait();

private:
    void WorkBus(std::size_t index);
    void Report(const ControllerResult& result);

    std::vector<BusJob> jobs_;
    SiteRunSink sink_;
    std::vector<BusEnd> ends_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stop_ = false;
    std::mutex lock_; // over the sink, the counts and the ends
    std::size_t done_ = 0;
    std::size_t count_ = 0;
    std::size_t running_ = 0;
};

// The controllers that a bus's folder knows, rising: those with a file there or a name in
// `names`; only those of `within` when given.
std::vector<std::uint8_t>
KnownControllers(const std::string& busFolder, const std::map<std::uint8_t, std::string>& names,
                 const std::optional<std::vector<std::uint8_t>>& within = std::nullopt);

// Works every bus at once: `work(i)` for i = 0 .. count-1, each on a thread of its own
// that alone holds bus i's link, and returns once all have ended.
void WorkBusesSideBySide(std::size_t count, const std::function<void(std::size_t bus)>& work);
