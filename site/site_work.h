#pragma once
// Site work on one controller of a bus: a scan, a backup into a site folder, a
// comparison with it, and the plan of a change (a whole file, a file's entries merged,
// or the command line's / a dialog's entries). Each result is a value with a fault enum
// beside its text, for the command-line tool to print and the site window to show.
// Nothing here opens a port, prints or shows anything; the bus is given, open.

#include "cards.h"
#include "checked_operations.h"
#include "config_sources.h"
#include "configuration.h"
#include "controller_change.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

// --- Scan: is a controller there, and what does its reader hold.

struct ScanResult {
    std::uint8_t address = 0;
    bool present = false;
    std::string status; // the reader's status bits, when present
    std::string code;   // the reader's code text, when present
    // NoReply for an empty address; another fault (a port error) is worth saying.
    ExchangeFault fault = ExchangeFault::None;
};

// With the bus's retries; `awaitLate` sends once and waits for a late reply instead, so a
// controller that answers late is found (each empty address then costs that wait).
ScanResult ScanController(std::uint8_t address, CheckedBus& bus, bool awaitLate = false);

// Many addresses in turn, each asked once within the poll limit, so an empty address
// costs no more than the poll limit; a controller that answers late is still found.
// Its reply arrives while a later address is asked, or before the next request: the
// bytes waiting on the line before each request are read (not only dropped), and an
// empty address that they answer (or, when they answer none, each empty address asked
// within the late-reply wait) is asked again with the late-reply wait. After the last
// address, Finish waits out the late-reply wait once and does the same.
class BusScan {
public:
    explicit BusScan(CheckedBus& bus) : bus_(bus) {}
    // Asks `address`. The results: first any earlier address asked again meanwhile (when
    // it answered then, or its reply was damaged), then this address's own.
    std::vector<ScanResult> Ask(std::uint8_t address);
    // After the last address: the earlier addresses asked again, as for Ask.
    std::vector<ScanResult> Finish();

private:
    struct Empty {
        std::uint8_t address;
        std::chrono::steady_clock::time_point asked;
    };
    std::vector<ScanResult> AskLate(const std::vector<std::uint8_t>& addresses);
    std::vector<std::uint8_t> LateAddresses(const std::vector<std::uint8_t>& bytes,
                                            bool anyRecent) const;
    std::vector<ScanResult> SettleLine();

    CheckedBus& bus_;
    std::vector<Empty> empty_; // addresses with no reply so far, in the order asked
    bool lastDamaged_ = false; // the last address's reply was damaged: stray bytes are its own
};

// --- Backup: a controller's memory into its file (.tvk as a fresh window saves it, or .bin).

enum class BackupOutcome { Saved, ReadFailed, SaveFailed };

struct BackupResult {
    std::uint8_t address = 0;
    BackupOutcome outcome = BackupOutcome::ReadFailed;
    ExchangeFault fault = ExchangeFault::None; // ReadFailed: why
    std::string file;
    std::optional<ConfigImage> image; // what was read
};

BackupResult BackupController(std::uint8_t address, const std::string& file, CheckedBus& bus,
                              const ProgressReport& progress = {});

// --- Comparison of a controller with its file.

enum class FileMatch {
    Same,        // the controller holds what the file gives it
    Differs,     // differences lists the entries
    NoFile,      // no file for this controller
    FileRefused, // the file is not a configuration, or a value of it cannot be written
    ReadFailed,  // the controller could not be read
};

struct CompareResult {
    std::uint8_t address = 0;
    FileMatch match = FileMatch::ReadFailed;
    std::string file;
    std::vector<EntryDifference> differences;    // controller left, file right
    SourceFault sourceFault = SourceFault::None; // NoFile, FileRefused: why
    std::string sourceError;                     // its text, naming the file
    std::optional<ValueRefusal> valueRefusal;    // BadValue: the refused entry
    ExchangeFault fault = ExchangeFault::None;   // ReadFailed: why
};

// A file that lacks entries is compared as a merge would apply it: the entries it holds
// over the controller's memory, the others shown as missing.
CompareResult CompareWithFile(std::uint8_t address, const std::string& file, CheckedBus& bus);

// CompareWithFile in two steps, so that a file that cannot be compared is known before
// any port is opened: what the file gives the controller, then the comparison.
struct ComparisonPlan {
    std::uint8_t address = 0;
    std::string file;
    std::optional<ConfigImage> image;      // the file's memory for this address
    std::optional<ConfigValues> merged;    // a file that lacks entries: applied as merge does
    std::set<std::string> lacked;          // the controls of the entries the file lacks
    FileMatch refusedAs = FileMatch::Same; // NoFile or FileRefused when it cannot be compared
    SourceFault sourceFault = SourceFault::None;
    std::string sourceError;
    std::optional<ValueRefusal> valueRefusal;
    bool Comparable() const { return sourceFault == SourceFault::None; }
};
ComparisonPlan PlanComparison(std::uint8_t address, const std::string& file);
CompareResult CompareWithPlan(const ComparisonPlan& plan, CheckedBus& bus);
// The comparison of a memory read already (a report's) with the plan's file.
CompareResult CompareMemoryWithPlan(const ComparisonPlan& plan, const ConfigImage& current);

// --- The plan of a change: what each address is to get, or why it cannot.

struct ChangeSource {
    std::string path;   // a .tvk or .bin file, or a folder of addr-NN.tvk; unused with entries
    bool merge = false; // apply only the entries the file holds to each controller's memory
    std::optional<std::uint8_t> newAddress;
    std::optional<ConfigValues> entries; // entries to apply, as merge does
};

struct PlannedChange {
    std::uint8_t address = 0;
    std::string file;                    // empty for entries not from a file
    std::optional<ConfigImage> image;    // a whole memory to write
    std::optional<ConfigValues> entries; // entries to apply to the memory it holds
    std::optional<CardChange> cards;     // a card change worked out on the memory it holds
    SourceFault fault = SourceFault::None;
    std::string refusal; // the fault's text naming the file; empty when it can be sent
    std::optional<ValueRefusal> valueRefusal; // BadValue: the refused entry
    bool Sendable() const { return refusal.empty(); }
};

// One plan per address, in their order; a file shared by several addresses is read once.
// `entriesSource` names the entries in a refusal when they are not a file's.
std::vector<PlannedChange> PlanChanges(const std::vector<std::uint8_t>& addresses,
                                       const ChangeSource& source,
                                       const std::string& entriesSource = "the command line");

// The memory a planned change gives a controller that holds `current` (entries need
// the memory read first: never address 0).
std::function<ImageBuild(const std::optional<ConfigImage>& current)>
BuildOfPlan(const PlannedChange& plan, std::optional<std::uint8_t> newAddress);
