// write and diff against a controller: the commands that compare or change memory.

#include "bus_session.h"
#include "change_report.h"
#include "config_sources.h"
#include "configuration.h"
#include "difference_report.h"
#include "site_work.h"

#include <algorithm>
#include <map>

using json = nlohmann::ordered_json;

namespace {

// Stands in for a file name in two places: as the source PlanChanges gets for values typed as
// arguments, and in RunWrite's reports for a plan whose file is empty.
constexpr const char* kCommandLine = "the command line";

// Each refusal once, with the addresses it keeps from being written, before anything
// is sent: one bad file named for every controller would say the same thing 32 times.
void ReportRefusals(Output& out, const std::vector<PlannedChange>& plans) {
    std::map<std::string, std::string> addressesOf;
    // The map sorts by refusal text, so this list keeps the order in which refusals first
    // appeared, and messages come out in plan order.
    std::vector<std::string> order;
    for (const PlannedChange& plan : plans) {
        if (plan.Sendable()) {
            continue;
        }
        std::string& addresses = addressesOf[plan.refusal];
        // Empty text means operator[] has just created the entry, so the refusal is new; later
        // addresses with the same refusal are joined with commas to one message.
        if (addresses.empty()) {
            order.push_back(plan.refusal);
        } else {
            addresses += ", ";
        }
        addresses += AddressName(plan.address);
    }
    for (const std::string& refusal : order) {
        out.Error(refusal + "; nothing sent to address " + addressesOf[refusal]);
    }
}

} // namespace

// Plans every address before touching the bus, so refusals are known and printed first and one
// refused plan does not stop the others. Each plan then adds one object to the JSON array, in plan
// order, and one mark to the tally, which decides the exit code.
int RunWrite(const GlobalOptions& options, Output& out, const std::vector<std::uint8_t>& addresses,
             const WriteOptions& write) {
    const std::vector<PlannedChange> plans = PlanChanges(
        addresses, {write.source, write.merge, write.newAddress, write.entries}, kCommandLine);
    const bool anySendable = std::any_of(plans.begin(), plans.end(),
                                         [](const PlannedChange& p) { return p.Sendable(); });
    ReportRefusals(out, plans);
    json results = json::array();
    AddressTally tally;
    std::optional<BusSession> session;
    std::optional<HistoryStore> history;
    // When every plan is refused, neither history nor port is opened, yet the loop below still
    // runs to fill the JSON and the tally.
    if (anySendable) {
        // A dry run opens no history. Opening comes before the port, so a history that fails to
        // open ends the command with nothing sent.
        if (options.history.keep && !write.dryRun) {
            history = OpenHistory(options, out);
            if (!history) {
                return kExitUsage;
            }
        }
        session.emplace(options, out, kDefaultRetries);
        if (!session->Opened()) {
            return kExitNoPort;
        }
    }
    for (std::size_t i = 0; i < plans.size(); ++i) {
        const PlannedChange& plan = plans[i];
        json result{{"address", plan.address}};
        if (!plan.file.empty()) {
            result["file"] = plan.file;
        }
        bool ok = false;
        // The session may be empty here, so this branch must not use it. The other branch may,
        // because anySendable was computed with the same Sendable test.
        if (!plan.Sendable()) {
            tally.Refused();
            result["error"] = plan.refusal;
        } else {
            ChangePlan change;
            change.address = plan.address;
            change.verify = write.verify;
            change.dryRun = write.dryRun;
            // A pointer into the optional declared above the loop, which outlives every change;
            // null when no history is kept.
            change.history = history ? &*history : nullptr;
            change.record.port = options.port;
            change.record.bus = options.busName;
            change.record.command = options.commandText;
            change.record.program = options.program;
            change.build = BuildOfPlan(plan, write.newAddress);
            const ChangeResult changed =
                ChangeController(std::move(change), session->Bus().Repeating(),
                                 ProgressOf(out, plan.address, i, plans.size()));
            ChangeReport report;
            report.refusalSource = plan.file.empty() ? kCommandLine : plan.file;
            report.showChanges = plan.entries.has_value();
            // False only for a dry run of a plan without entries.
            report.readFaultPrefix = plan.entries.has_value() || !write.dryRun;
            report.rightName = plan.entries ? "new" : "file";
            // Captures by reference, so it may be called only during this pass of the loop.
            // Without a kept record there is no id to restore, and the command is empty.
            report.mendCommand = [&](const ChangeResult& c) {
                return c.kept ? RestoreCommand(options, plan.address, c.kept->id) : std::string();
            };
            ok = ReportChange(*session, plan.address, changed, report, result);
            // A dry run without entries leaves "written" out altogether; a dry run with entries
            // has it, true only if something was sent.
            if (plan.entries || !write.dryRun) {
                result["written"] = ok && changed.Sent();
            }
            ok ? tally.Ok() : tally.Failed();
        }
        result["ok"] = ok;
        results.push_back(std::move(result));
    }
    out.Count(tally.Counts());
    // A single controller needs no summary line, but its counts are still handed to the output,
    // where a site's summary can pick them up.
    if (plans.size() > 1) {
        out.Line(tally.Summary());
    }
    out.PrintJson(results);
    return tally.ExitCode();
}

// The file side is planned first, so an unusable file ends the command before the port is opened.
// Found differences return kExitFailed just as a failed read does; only a finished comparison
// prints the JSON document.
int RunDiffController(const GlobalOptions& options, Output& out, std::uint8_t address,
                      const std::string& file) {
    const ComparisonPlan plan = PlanComparison(address, file);
    if (!plan.Comparable()) {
        out.Error(plan.sourceError);
        return kExitUsage;
    }
    BusSession session(options, out, kDefaultRetries);
    if (!session.Opened()) {
        return kExitNoPort;
    }
    const CompareResult compared = CompareWithPlan(plan, session.Bus());
    if (compared.match == FileMatch::ReadFailed) {
        out.Error(out.Place(address) + ": " + std::string(ExchangeFaultText(compared.fault)));
        return kExitFailed;
    }
    // Place would give "address 3" on an unnamed bus, hence the bare number there: "controller 3",
    // but "controller Brama/3" on a named bus.
    const std::string left =
        "controller " + (out.OnNamedBus() ? out.Place(address) : std::to_string(address));
    out.Line((compared.differences.empty() ? "no difference between " : "differences between ") +
             left + " and " + file);
    PrintDifferences(out, compared.differences);
    out.PrintJson({{"left", left},
                   {"right", file},
                   {"differences", DifferencesJson(compared.differences, "left", "right")}});
    return compared.differences.empty() ? kExitOk : kExitFailed;
}
