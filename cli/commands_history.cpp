// history and restore: the memories that changes replaced, and writing one back.

#include "change_report.h"
#include "difference_report.h"
#include "port_url.h"

#include <algorithm>

using json = nlohmann::ordered_json;

// Lists the kept memories that pass both filters, each with the changes made to it. A missing port
// or an empty address list lets everything through. Neither an empty listing nor damaged files
// change the exit code; only a history that cannot be opened does.
int RunHistory(const GlobalOptions& options, Output& out,
               const std::vector<std::uint8_t>& addresses, const std::optional<std::string>& port) {
    const std::optional<HistoryStore> history = OpenHistory(options, out);
    if (!history) {
        return kExitUsage;
    }
    const HistoryListing listing = history->List();
    json results = json::array();
    std::size_t shown = 0;
    for (const KeptMemory& kept : listing.kept) {
        // The port is compared as text and must match exactly. With a port and addresses both
        // given, an entry has to satisfy both.
        if ((port && kept.port != *port) ||
            (!addresses.empty() &&
             std::find(addresses.begin(), addresses.end(), kept.address) == addresses.end())) {
            continue;
        }
        ++shown;
        // Empty when the outcome of the change is not known. The text below then says why, by
        // whether the change failed or never finished.
        const auto changes = ChangesMade(kept);
        // A named bus is shown as "hall/3", one without a name as "address 3".
        const std::string place = kept.bus.empty() ? "address " + std::to_string(kept.address)
                                                   : kept.bus + "/" + std::to_string(kept.address);
        out.Line(kept.id + "  " + kept.time + "  COM" + kept.port + "  " + place + "  " +
                 std::string(ChangeEndName(kept.end)) + "  " + kept.command);
        if (changes) {
            PrintDifferences(out, *changes);
        } else {
            out.Line(kept.end == ChangeEnd::Failed
                         ? "  the change failed: what the controller holds since is not known"
                         : "  the change did not finish: what the controller holds since is not "
                           "known");
        }
        json entry{{"id", kept.id},
                   {"time", kept.time},
                   {"port", kept.port},
                   {"address", kept.address},
                   {"command", kept.command},
                   {"program", kept.program},
                   {"result", ChangeEndName(kept.end)},
                   {"file", history->PathOf(kept.id)}};
        // Null stands for changes that are not known, so that they are not mistaken for a list
        // without differences.
        entry["changes"] = changes ? DifferencesJson(*changes, "kept", "written") : json(nullptr);
        results.push_back(std::move(entry));
    }
    // Also printed when the folder holds memories but the filters matched none of them.
    if (shown == 0) {
        out.Line("no kept memories in " + history->Folder());
    }
    // Files that could not be taken as kept memories are named whatever the filters say, since
    // their port and address cannot be matched. They go to the error output and are not touched.
    for (const std::string& name : listing.other) {
        out.Error(history->Folder() + ": " + name + " is " +
                  std::string(HistoryFaultText(HistoryFault::Damaged)) + "; left alone");
    }
    out.PrintJson(results);
    return kExitOk;
}

// Writes a kept memory back, chosen by its id or as the latest one of the address on this port.
// All checks of the choice come before the session is opened, so a wrong choice never reaches the
// bus.
int RunRestore(const GlobalOptions& options, Output& out, const RestoreOptions& restore) {
    std::optional<HistoryStore> history = OpenHistory(options, out);
    if (!history) {
        return kExitUsage;
    }
    // Filled in by Load only. The message below therefore uses it only when an id was given, and
    // words the search for the latest memory by itself.
    HistoryResult fault;
    const std::optional<KeptMemory> kept = restore.id
                                               ? history->Load(*restore.id, &fault)
                                               : history->Latest(options.port, restore.address);
    if (!kept) {
        out.Error(restore.id ? *restore.id + ": " + fault.Text() + " in " + history->Folder() +
                                   " (see trevik4-cli history)"
                             : "no kept memory of address " + std::to_string(restore.address) +
                                   " on " + PortDisplayName(options.port) + " in " + history->Folder());
        return kExitUsage;
    }
    // Guards against writing one controller's memory to another by a mistaken id. For a memory of
    // address 3 and a request for address 5, the message spells out the deliberate way: --address
    // 3 --to-address 5.
    if (kept->address != restore.address) {
        out.Error(kept->id + " is the memory of address " + std::to_string(kept->address) +
                  ", not " + std::to_string(restore.address) + ": to write it to address " +
                  std::to_string(restore.address) + ", give --address " +
                  std::to_string(kept->address) + " --to-address " +
                  std::to_string(restore.address));
        return kExitUsage;
    }
    // Two buses can both have a controller at the same address, so a matching address does not
    // prove that it is the same controller. With samePortOnly set, the port must match too.
    if (restore.samePortOnly && kept->port != options.port) {
        out.Error(kept->id + " was kept from another bus (" + PortDisplayName(kept->port) +
                  "), not from " + out.Place(restore.address) + " on " +
                  PortDisplayName(options.port) + ": nothing written");
        return kExitUsage;
    }
    const std::uint8_t target = restore.toAddress.value_or(restore.address);
    BusSession session(options, out, kDefaultRetries);
    if (!session.Opened()) {
        return kExitNoPort;
    }
    out.Line("restoring " + kept->id + ": the memory of address " + std::to_string(kept->address) +
             " on " + PortDisplayName(kept->port) + " kept " + kept->time + " before '" + kept->command + "'");
    ChangePlan change;
    change.address = target;
    change.dryRun = restore.dryRun;
    // A dry run writes nothing and so keeps nothing. The plan holds a bare pointer to the local
    // store, which has to live until ChangeController returns.
    change.history = options.history.keep && !restore.dryRun ? &*history : nullptr;
    change.record.port = options.port;
    change.record.bus = options.busName;
    change.record.command = options.commandText;
    change.record.program = options.program;
    // The memory read from the controller is ignored, because a restore takes the kept image whole
    // and merges nothing. The lambda refers to kept and restore, so it must not outlive this
    // function.
    change.build = [&](const std::optional<ConfigImage>&) {
        ConfigImage image = kept->memory;
        // Byte 1 of the image is the address. Without toAddress it stays as kept, which the
        // address check above has already matched to the target.
        if (restore.toAddress) {
            image[1] = *restore.toAddress; // the controller keeps its own address
        }
        return ImageBuild{image, std::nullopt};
    };
    const ChangeResult changed = ChangeController(std::move(change), session.Bus().Repeating(),
                                                  ProgressOf(out, target, 0, 1));
    ChangeReport report;
    report.showChanges = true;
    report.rightName = "kept";
    // A restore cut off half way is mended by the same restore.
    report.mendCommand = [&](const ChangeResult&) {
        return RestoreCommand(options, restore.address, kept->id, restore.toAddress);
    };
    json result{{"address", target}, {"restored", kept->id}};
    const bool ok = ReportChange(session, target, changed, report, result);
    // A restore that sent nothing can still be ok, and then written is false. Both have to hold
    // before the JSON claims a write.
    result["written"] = ok && changed.Sent();
    result["ok"] = ok;
    out.PrintJson(result);
    return ok ? kExitOk : kExitFailed;
}
