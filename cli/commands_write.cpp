// write and diff against a controller: the commands that compare or change memory.

#include "bus_session.h"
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
bool WriteAndVerify(BusSession& session, std::uint8_t address, const ConfigImage& image,
                    const WriteOptions& write, const std::string& step, json& result) {
    Output& out = session.Out();
    const std::string name = "address " + AddressName(address);
    const bool written = WriteConfigMemory(
        address, image,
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
    const auto back = ReadConfigMemory(address, {}, session.Bus().Repeating());
    if (!back) {
        result["error"] = "verify: " + session.FaultText();
        out.Line(name + ": FAILED: verify: " + session.FaultText());
        return false;
    }
    const std::vector<std::size_t> offsets = DifferingOffsets(*back, image);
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

// --merge and set for one controller: read its memory, apply the entries, and write
// the result only when it differs from what the controller holds.
bool MergeAndWrite(BusSession& session, const PlannedWrite& plan, const WriteOptions& write,
                   std::size_t index, std::size_t count, json& result) {
    Output& out = session.Out();
    const std::string name = "address " + AddressName(plan.address);
    out.Progress(AddressStep("reading", plan.address, index, count));
    const auto current = ReadConfigMemory(plan.address, {}, session.Bus().Repeating());
    if (!current) {
        result["error"] = "read: " + session.FaultText();
        out.Line(name + ": FAILED: read: " + session.FaultText());
        return false;
    }
    const ImageBuild merged =
        MergeIntoImage(*current, *plan.entries, write.newAddress.value_or((*current)[1]));
    if (!merged.image) { // checked before anything was sent; kept for safety
        result["error"] =
            RefusalText(plan.file.empty() ? kCommandLine : plan.file, *merged.refusal);
        out.Line(name + ": FAILED: " + result["error"].get<std::string>());
        return false;
    }
    const auto changes = DiffImages(*current, *merged.image, true);
    result["changes"] = DifferencesJson(changes, "controller", "new");
    const bool same = *merged.image == *current;
    result["written"] = false;
    if (same || write.dryRun) {
        out.Line(name + (same ? ": no change" : ": would change"));
        PrintDifferences(out, changes);
        return true;
    }
    const std::string step = AddressStep("writing", plan.address, index, count);
    const bool ok = WriteAndVerify(session, plan.address, *merged.image, write, step, result);
    result["written"] = ok;
    if (ok) {
        PrintDifferences(out, changes);
    }
    return ok;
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
        json result{{"address", plan.address}};
        if (!plan.file.empty()) {
            result["file"] = plan.file;
        }
        bool ok = false;
        if (!plan.refusal.empty()) {
            tally.Refused();
            result["error"] = plan.refusal;
        } else if (plan.entries) {
            ok = MergeAndWrite(*session, plan, write, i, plans.size(), result);
            ok ? tally.Ok() : tally.Failed();
        } else if (write.dryRun) {
            out.Progress(AddressStep("reading", plan.address, i, plans.size()));
            ok = ShowPlannedChanges(*session, plan, result);
            ok ? tally.Ok() : tally.Failed();
        } else {
            const std::string step = AddressStep("writing", plan.address, i, plans.size());
            ok = WriteAndVerify(*session, plan.address, *plan.image, write, step, result);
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
