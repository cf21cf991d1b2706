#pragma once
// The site window's work on one bus, on a worker thread of that bus: it alone opens the
// bus's port, for the length of one action, goes through the controllers one by one and
// reports each as a value through a queued signal. Each bus of a site has its own worker,
// and they run side by side. A stop is taken between controllers, never inside one,
// so a controller being written always finishes its write and its verify.

#include "controller_change.h"
#include "site_report.h"
#include "site_work.h"
#include "tls_layer.h"

#include <QObject>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class SiteAction {
    Scan,       // is each controller there, with its status and reader code
    Backup,     // each controller's memory into addr-NN.tvk of the folder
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

struct SiteJob {
    SiteAction action = SiteAction::Scan;
    std::size_t bus = 0; // the bus's index in the site
    std::string busName; // a further bus's name, for the history; empty on the first
    std::string port;
    tls::Options tls;                         // for a port inside TLS
    std::vector<std::uint8_t> addresses;      // Scan, Backup, Compare, OpenOutput
    std::string folder;                       // Backup, Compare, Report: the bus's folder
    std::vector<PlannedChange> plans;         // Preview
    std::vector<PreviewItem> changes;         // Apply: the controllers that differ
    bool fromFolder = false;                  // Apply: the folder's files are what is written
    std::string command;                      // what the history records as the change
    std::string program;                      // "trevik4-site 5.0"
    std::optional<std::string> historyFolder; // nullopt: the platform's default
    std::size_t door = 0;                     // OpenOutput: index into kDoorCommands
    std::uint8_t tenths = 30;
};

// What became of one controller.
struct RowReport {
    std::uint8_t address = 0;
    std::size_t bus = 0;
    std::optional<bool> present;       // Scan
    std::string status;                // Scan, when present
    std::string code;                  // Scan, when present
    std::optional<std::string> folder; // the "Folder" column's new text, when known
    std::string result;                // the "Wynik" column
    bool failed = false;
    std::optional<PreviewItem> preview;     // Preview
    std::optional<ConfigImage> memory;      // ReadMemory, when read
    std::optional<ReportController> report; // Report
};

struct JobEnd {
    SiteAction action = SiteAction::Scan;
    std::size_t bus = 0;
    std::string portError;   // the port could not be opened: nothing was done
    unsigned reconnects = 0; // times its network connection was lost and made again
    bool stopped = false;    // stopped before every controller had its turn
    std::size_t done = 0;
    std::size_t count = 0;
    std::size_t failed = 0;
    std::vector<PreviewItem> previews;
    std::vector<ReportController> reports; // Report: the rows, in order
};

class SiteWorker : public QObject {
    Q_OBJECT
public:
    // Runs the job on this object's thread (call it queued from the window).
    void Run(const SiteJob& job);
    // Asks the running job to stop before its next controller; any thread.
    void RequestStop() { stop_ = true; }
    // Before a job is queued, so that a stop asked at once is not lost.
    void ClearStop() { stop_ = false; }

signals:
    void ControllerStarted(std::size_t index, std::size_t count, std::uint8_t address);
    void ControllerDone(const RowReport& report, std::size_t done, std::size_t count);
    void JobFinished(const JobEnd& end);

private:
    RowReport Step(const SiteJob& job, std::size_t index, CheckedBus* bus);
    std::atomic<bool> stop_ = false;
};

// How many controllers a job goes through.
std::size_t JobSize(const SiteJob& job);
// The address of a job's index-th controller.
std::uint8_t JobAddress(const SiteJob& job, std::size_t index);
// True when some controller of the job needs the bus (a refused plan needs none).
bool JobNeedsBus(const SiteJob& job);
