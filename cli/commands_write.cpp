// write and diff against a controller: the commands that compare or change memory.

#include "bus_session.h"
#include "config_sources.h"
#include "configuration.h"
#include "difference_report.h"

#include <filesystem>
#include <map>

using json = nlohmann::ordered_json;

namespace {

// The memory each address is to get, or why it cannot.
struct PlannedWrite {
    std::uint8_t address = 0;
    std::string file;
    std::optional<ConfigImage> image;
    std::string refusal;
};

std::vector<PlannedWrite> PlanWrites(const std::vector<std::uint8_t>& addresses,
                                     const WriteOptions& write) {
    std::error_code error;
    const bool folder = std::filesystem::is_directory(PathFromUtf8(write.source), error);
    std::vector<PlannedWrite> plans;
    std::map<std::string, SourceLoad> loaded;
    for (const std::uint8_t address : addresses) {
        PlannedWrite plan{address,
                          folder ? AddressFileName(write.source, address) : write.source,
                          std::nullopt,
                          {}};
        auto it = loaded.find(plan.file);
        if (it == loaded.end()) {
            it = loaded.emplace(plan.file, LoadConfigSource(plan.file)).first;
        }
        FileImage file = ImageFromSource(it->second, write.newAddress.value_or(address));
        plan.image = file.image;
        plan.refusal = std::move(file.error);
        plans.push_back(std::move(plan));
    }
    return plans;
}

// What --dry-run shows for one controller: its memory against the planned one.
bool ShowPlannedChanges(BusSession& session, const PlannedWrite& plan, json& result) {
    Output& out = session.Out();
    const std::string name = "address " + std::to_string(plan.address);
    const auto current = ReadConfigMemory(plan.address, {}, session.Bus().Repeating());
    if (!current) {
        result["error"] = session.FaultText();
        out.Line(name + ": FAILED: " + session.FaultText());
        return false;
    }
    const auto changes = DiffImages(*current, *plan.image, true);
    result["changes"] = DifferencesJson(changes, "controller", "file");
    out.Line(name + (changes.empty() ? ": no change" : ": would change"));
    PrintDifferences(out, changes);
    return true;
}

// Writes the 32 blocks and, unless told not to, reads the memory back.
bool WriteAndVerify(BusSession& session, const PlannedWrite& plan, const WriteOptions& write,
                    const std::string& step, json& result) {
    Output& out = session.Out();
    const std::string name = "address " + AddressName(plan.address);
    const bool written = WriteConfigMemory(
        plan.address, *plan.image,
        [&](int position) {
            out.Progress(step + ", block " + std::to_string(position / 16) + " of 32");
        },
        session.Bus().Repeating());
    if (!written) {
        result["error"] = "write: " + session.FaultText();
        out.Line(name + ": FAILED: write: " + session.FaultText());
        return false;
    }
    if (!write.verify) {
        out.Line(name + ": ok, written (not verified)");
        return true;
    }
    out.Progress(step + ", verifying");
    const auto back = ReadConfigMemory(plan.address, {}, session.Bus().Repeating());
    if (!back) {
        result["error"] = "verify: " + session.FaultText();
        out.Line(name + ": FAILED: verify: " + session.FaultText());
        return false;
    }
    const std::vector<std::size_t> offsets = DifferingOffsets(*back, *plan.image);
    result["verified"] = offsets.empty();
    if (!offsets.empty()) {
        const std::string where = OffsetRanges(offsets);
        result["error"] = "verify: memory differs at offsets " + where;
        out.Line(name + ": FAILED: did not verify, memory differs at offsets " + where);
        return false;
    }
    out.Line(name + ": ok, written and verified");
    return true;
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
    if (anySendable) {
        session.emplace(options, out, kDefaultRetries);
        if (!session->Opened()) {
            return kExitNoPort;
        }
    }
    for (std::size_t i = 0; i < plans.size(); ++i) {
        const PlannedWrite& plan = plans[i];
        json result{{"address", plan.address}, {"file", plan.file}};
        bool ok = false;
        if (!plan.refusal.empty()) {
            tally.Refused();
            result["error"] = plan.refusal;
        } else if (write.dryRun) {
            out.Progress(AddressStep("reading", plan.address, i, plans.size()));
            ok = ShowPlannedChanges(*session, plan, result);
            ok ? tally.Ok() : tally.Failed();
        } else {
            const std::string step = AddressStep("writing", plan.address, i, plans.size());
            ok = WriteAndVerify(*session, plan, write, step, result);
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
    const FileImage planned = ImageFromFile(file, address);
    if (!planned.image) {
        out.Error(planned.error);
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
    const auto differences = DiffImages(*current, *planned.image, true);
    const std::string left = "controller " + std::to_string(address);
    out.Line((differences.empty() ? "no difference between " : "differences between ") + left +
             " and " + file);
    PrintDifferences(out, differences);
    out.PrintJson({{"left", left},
                   {"right", file},
                   {"differences", DifferencesJson(differences, "left", "right")}});
    return differences.empty() ? kExitOk : kExitFailed;
}
