// write and diff against a controller: the commands that compare or change memory.

#include "bus_session.h"
#include "change_report.h"
#include "config_sources.h"
#include "configuration.h"
#include "difference_report.h"

#include <filesystem>
#include <map>

using json = nlohmann::ordered_json;

namespace {

constexpr const char* kCommandLine = "the command line";

// What each address is to get, or why it cannot: a whole memory, or the entries to
// apply to the memory it holds.
struct PlannedWrite {
    std::uint8_t address = 0;
    std::string file; // empty for the command line's entries
    std::optional<ConfigImage> image;
    std::optional<ConfigValues> entries;
    std::string refusal;
};

// The refusal of entries to apply, before any controller is read.
std::string EntriesRefusal(const std::string& source, const ConfigValues& entries) {
    const std::optional<ValueRefusal> refusal = RefusalOfEntries(entries);
    return refusal ? RefusalText(source, *refusal) : std::string();
}

void PlanFromFile(PlannedWrite& plan, const SourceLoad& load, const WriteOptions& write) {
    if (!load.source) {
        plan.refusal = load.error;
        return;
    }
    const auto* held = std::get_if<ConfigValues>(&load.source->content);
    if (write.merge) {
        if (held == nullptr) {
            plan.refusal = plan.file + ": --merge takes a configuration file (.tvk); a .bin file "
                                       "is a whole memory";
            return;
        }
        plan.entries = *held;
        plan.refusal = EntriesRefusal(plan.file, *held);
        return;
    }
    plan.refusal = LackText(*load.source);
    if (plan.refusal.empty()) {
        FileImage file = ImageFromSource(load, write.newAddress.value_or(plan.address));
        plan.image = file.image;
        plan.refusal = std::move(file.error);
    }
}

std::vector<PlannedWrite> PlanWrites(const std::vector<std::uint8_t>& addresses,
                                     const WriteOptions& write) {
    std::vector<PlannedWrite> plans;
    if (write.entries) {
        const std::string refusal = EntriesRefusal(kCommandLine, *write.entries);
        for (const std::uint8_t address : addresses) {
            plans.push_back({address, {}, std::nullopt, write.entries, refusal});
        }
        return plans;
    }
    std::error_code error;
    const bool folder = std::filesystem::is_directory(PathFromUtf8(write.source), error);
    std::map<std::string, SourceLoad> loaded;
    for (const std::uint8_t address : addresses) {
        PlannedWrite plan{address,
                          folder ? AddressFileName(write.source, address) : write.source,
                          std::nullopt,
                          std::nullopt,
                          {}};
        auto it = loaded.find(plan.file);
        if (it == loaded.end()) {
            it = loaded.emplace(plan.file, LoadConfigSource(plan.file)).first;
        }
        PlanFromFile(plan, it->second, write);
        plans.push_back(std::move(plan));
    }
    return plans;
}

// Each refusal once, with the addresses it keeps from being written, before anything
// is sent: one bad file named for every controller would say the same thing 32 times.
void ReportRefusals(Output& out, const std::vector<PlannedWrite>& plans) {
    std::map<std::string, std::string> addressesOf;
    std::vector<std::string> order;
    for (const PlannedWrite& plan : plans) {
        if (plan.refusal.empty()) {
            continue;
        }
        std::string& addresses = addressesOf[plan.refusal];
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

int RunWrite(const GlobalOptions& options, Output& out, const std::vector<std::uint8_t>& addresses,
             const WriteOptions& write) {
    const std::vector<PlannedWrite> plans = PlanWrites(addresses, write);
    const bool anySendable = std::any_of(plans.begin(), plans.end(),
                                         [](const PlannedWrite& p) { return p.refusal.empty(); });
    ReportRefusals(out, plans);
    json results = json::array();
    AddressTally tally;
    std::optional<BusSession> session;
    std::optional<HistoryStore> history;
    if (anySendable) {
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
        const PlannedWrite& plan = plans[i];
        json result{{"address", plan.address}};
        if (!plan.file.empty()) {
            result["file"] = plan.file;
        }
        bool ok = false;
        if (!plan.refusal.empty()) {
            tally.Refused();
            result["error"] = plan.refusal;
        } else {
            ChangePlan change;
            change.address = plan.address;
            change.verify = write.verify;
            change.dryRun = write.dryRun;
            change.history = history ? &*history : nullptr;
            change.record.port = options.port;
            change.record.command = options.commandText;
            change.record.program = options.program;
            if (plan.entries) {
                change.build = [&](const std::optional<ConfigImage>& current) {
                    return MergeIntoImage(*current, *plan.entries,
                                          write.newAddress.value_or((*current)[1]));
                };
            } else {
                change.build = [&](const std::optional<ConfigImage>&) {
                    return ImageBuild{plan.image, std::nullopt};
                };
            }
            const ChangeResult changed =
                ChangeController(std::move(change), session->Bus().Repeating(),
                                 ProgressOf(out, plan.address, i, plans.size()));
            ChangeReport report;
            report.refusalSource = plan.file.empty() ? kCommandLine : plan.file;
            report.showChanges = plan.entries.has_value();
            report.readFaultPrefix = plan.entries.has_value() || !write.dryRun;
            report.rightName = plan.entries ? "new" : "file";
            report.mendCommand = [&](const ChangeResult& c) {
                return c.kept ? RestoreCommand(options, plan.address, c.kept->id) : std::string();
            };
            ok = ReportChange(*session, plan.address, changed, report, result);
            if (plan.entries || !write.dryRun) {
                result["written"] = ok && changed.Sent();
            }
            ok ? tally.Ok() : tally.Failed();
        }
        result["ok"] = ok;
        results.push_back(std::move(result));
    }
    if (plans.size() > 1) {
        out.Line(tally.Summary());
    }
    out.PrintJson(results);
    return tally.ExitCode();
}

int RunDiffController(const GlobalOptions& options, Output& out, std::uint8_t address,
                      const std::string& file) {
    // A file that lacks entries is compared as --merge would apply it: the entries it
    // holds over the controller's memory, the others shown as missing.
    const SourceLoad load = LoadConfigSource(file);
    const FileImage planned = ImageFromSource(load, address);
    if (!planned.image) {
        out.Error(planned.error);
        return kExitUsage;
    }
    const ConfigValues* held =
        planned.lacked.empty() ? nullptr : std::get_if<ConfigValues>(&load.source->content);
    if (const std::string refusal = held != nullptr ? EntriesRefusal(file, *held) : "";
        !refusal.empty()) {
        out.Error(refusal);
        return kExitUsage;
    }
    BusSession session(options, out, kDefaultRetries);
    if (!session.Opened()) {
        return kExitNoPort;
    }
    const auto current = ReadConfigMemory(address, {}, session.Bus().Repeating());
    if (!current) {
        out.Error("address " + std::to_string(address) + ": " + session.FaultText());
        return kExitFailed;
    }
    const ConfigImage right = held != nullptr
                                  ? MergeIntoImage(*current, *held, (*current)[1]).image.value()
                                  : *planned.image;
    const auto differences = DiffImages(*current, right, true, {}, planned.lacked);
    const std::string left = "controller " + std::to_string(address);
    out.Line((differences.empty() ? "no difference between " : "differences between ") + left +
             " and " + file);
    PrintDifferences(out, differences);
    out.PrintJson({{"left", left},
                   {"right", file},
                   {"differences", DifferencesJson(differences, "left", "right")}});
    return differences.empty() ? kExitOk : kExitFailed;
}
