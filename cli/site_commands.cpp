/*
 * Chooses the buses of a site, runs one command on all of them side by side, and merges the
 * results into one output. ChooseSiteBuses has to succeed first, because RunOnSite relies on its
 * checks. Each bus then works with its own Output, link, options and exit code, and the threads
 * share only the progress line, which a lock guards. Lines, JSON and counts are merged afterwards,
 * in the site's order.
 */
#include "site_commands.h"

#include "address_list.h"
#include "bus_link.h"
#include "bus_session.h"
#include "config_sources.h"
#include "file_access.h"
#include "network_port.h"
#include "port_url.h"
#include "site_run.h"
#include "site_work.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

using json = nlohmann::ordered_json;

namespace {

// One progress line for every bus, in the site's order: "OBIEKT: reading address 3 (2 of
// 8) | Brama: ...".
class SiteProgress {
public:
    explicit SiteProgress(Output& out) : out_(out) {}
    // Called from the bus threads. The line is printed under the lock too, so an older state
    // cannot overwrite a newer one. The map is keyed by the bus's index, which keeps the order
    // steady; an empty text takes the bus off the line.
    void Show(std::size_t bus, const std::string& name, std::string_view text) {
        const std::lock_guard lock(lock_);
        if (text.empty()) {
            steps_.erase(bus);
        } else {
            steps_[bus] = name + ": " + Short(text);
        }
        std::string line;
        for (const auto& [index, step] : steps_) {
            line += (line.empty() ? "" : " | ") + step;
        }
        out_.Progress(line);
    }

private:
    // "reading address 3 (2 of 8), 256 of 512 bytes" as "reading 3 (2 of 8)", so that
    // several buses fit on one line.
    static std::string Short(std::string_view step) {
        // Cuts just after the first ')'. A text without one is kept whole and needs its own case,
        // since npos + 1 wraps to 0 and would leave nothing.
        std::string text(step.substr(
            0, step.find(')') == std::string_view::npos ? step.size() : step.find(')') + 1));
        if (const std::size_t at = text.find("address "); at != std::string::npos) {
            text.erase(at, 8);
        }
        return text;
    }

    Output& out_;
    std::mutex lock_;
    std::map<std::size_t, std::string> steps_;
};

// "3 of 4" (with `what`: "3 of 4 controllers ok"), and how many failed or were refused.
std::string CountsText(const ControllerCounts& counts, const std::string& what = "") {
    std::string text = std::to_string(counts.ok) + " of " + std::to_string(counts.Total()) + what;
    if (counts.failed > 0) {
        text += ", " + std::to_string(counts.failed) + " failed";
    }
    if (counts.refused > 0) {
        text += ", " + std::to_string(counts.refused) + " refused";
    }
    return text;
}

// Stands in the summary for a bus that has no counts to show.
std::string ExitText(int code) {
    switch (code) {
    case kExitOk:
        return "ok";
    case kExitNoPort:
        return "its port did not open";
    case kExitUsage:
        return "refused";
    default:
        return "failed";
    }
}

// Each record of a bus's JSON gets its bus's name.
void AppendRecords(json& all, const json& document, const std::string& bus) {
    const auto marked = [&bus](const json& record) {
        // The name goes in first, and ordered_json keeps the order of insertion, so it leads the
        // record.
        json withBus{{"bus", bus}};
        for (const auto& [key, value] : record.items()) {
            withBus[key] = value;
        }
        return withBus;
    };
    // An array adds its elements one by one, and a lone object adds one record; any other kind of
    // document adds nothing.
    if (document.is_array()) {
        for (const json& record : document) {
            all.push_back(record.is_object() ? marked(record) : record);
        }
    } else if (document.is_object()) {
        all.push_back(marked(document));
    }
}

} // namespace

std::vector<std::uint8_t> BusWork::Addresses() const {
    if (target.addresses) {
        return *target.addresses;
    }
    return ParseAddressList(bus.addresses.value_or("1-32"), false).addresses;
}

std::vector<std::uint8_t> BusWork::WithFiles() const {
    return FolderControllerFiles(folder);
}

std::vector<std::uint8_t> BusWork::Controllers() {
    if (target.addresses) {
        return *target.addresses;
    }
    const std::vector<std::uint8_t> known = KnownControllers(folder, bus.names);
    // The known controllers go in before the scan, so one that stays silent is still in the
    // result. The set drops duplicates and sorts by address.
    std::set<std::uint8_t> controllers(known.begin(), known.end());
    // Its own output: a port that does not open is said once, by the command itself.
    Output quiet(true, bus.name, {});
    BusSession session(options, quiet, 0);
    if (session.Opened()) {
        BusScan scan(session.Bus());
        const auto note = [&](const std::vector<ScanResult>& results) {
            for (const ScanResult& result : results) {
                if (result.present) {
                    controllers.insert(result.address);
                }
            }
        };
        const std::vector<std::uint8_t> list = Addresses();
        for (std::size_t i = 0; i < list.size(); ++i) {
            // Goes to the bus's own output rather than to `quiet`, so that the scan shows on the
            // site's progress line.
            out.Progress(AddressStep("scanning", list[i], i, list.size()));
            note(scan.Ask(list[i]));
        }
        // Ask and Finish both hand back batches of results, so both have to pass through `note`.
        note(scan.Finish());
    } else {
        // The command's own open says why; it is given the whole list to fail.
        for (std::uint8_t address : Addresses()) {
            controllers.insert(address);
        }
    }
    return {controllers.begin(), controllers.end()};
}

std::optional<std::string>
ChooseSiteBuses(const std::string& folder, const std::vector<std::string>& busNames,
                const std::optional<std::vector<std::uint8_t>>& addresses, SiteTarget& target) {
    SiteLoad load = LoadSite(folder);
    if (!load.error.empty()) {
        return load.error;
    }
    target.folder = folder;
    // Moved into place before any bus is looked up, because target.buses points into target.site.
    // A copy of `target` would still point into the original's site.
    target.site = std::move(load.site);
    for (const std::string& name : busNames) {
        const SiteBus* bus = FindBus(target.site, name);
        if (bus == nullptr) {
            return "--bus: the site has no bus '" + name + "'";
        }
        // A bus named twice is taken once; otherwise two threads would work on the same port.
        if (std::find(target.buses.begin(), target.buses.end(), bus) == target.buses.end()) {
            target.buses.push_back(bus);
        }
    }
    if (target.buses.empty()) {
        for (const SiteBus& bus : target.site.buses) {
            target.buses.push_back(&bus);
        }
    }
    // The pointers lead into one list, so sorting them by address restores its order, whatever the
    // order of the --bus names.
    std::sort(target.buses.begin(), target.buses.end()); // the site's order
    if (addresses && target.buses.size() != 1) {
        return "--address: with --site, name the one bus it is on with --bus";
    }
    target.addresses = addresses;
    for (const SiteBus* bus : target.buses) {
        const std::string name = BusCommandLineName(*bus);
        // RunOnSite dereferences the port without asking again, so no bus may pass without one.
        if (!bus->port) {
            return "site.ini: the bus " + name + " names no Port";
        }
        if (const auto error = NetworkTlsError(*bus->port, bus->tls)) {
            return "the bus " + name + ": " + *error;
        }
    }
    return std::nullopt;
}

int RunOnSite(const GlobalOptions& options, Output& out, const SiteTarget& target,
              const BusCommand& command) {
    // Declared before the outputs, whose callbacks refer to it, so that it outlives them.
    SiteProgress progress(out);
    std::vector<std::unique_ptr<Output>> outputs;
    std::vector<std::unique_ptr<BusLink>> links;
    // Sized in advance: each thread writes only its own element, which needs no lock.
    std::vector<int> codes(target.buses.size(), kExitOk);
    // Every bus's output and link are made before any thread starts: the lists do not
    // move under a running bus.
    for (const SiteBus* bus : target.buses) {
        const std::string name = BusCommandLineName(*bus);
        // Taken before the push, so it equals the bus's place in target.buses. The callback
        // captures it and the name by value, because both end with this pass of the loop.
        const std::size_t index = outputs.size();
        outputs.push_back(std::make_unique<Output>(
            out.Json(), bus->name,
            [&progress, index, name](std::string_view text) { progress.Show(index, name, text); }));
        links.push_back(std::make_unique<BusLink>());
    }
    // The code after this call reads outputs and codes without a lock, so the call may return only
    // when every bus is done.
    WorkBusesSideBySide(target.buses.size(), [&](std::size_t i) {
        BusWork work{*target.buses[i],
                     BusCommandLineName(*target.buses[i]),
                     options,
                     *outputs[i],
                     BusFolder(target.folder, target.buses[i]->name),
                     target,
                     i};
        // work.options is this bus's own copy, so the threads can set different ports and links
        // without touching the caller's options.
        work.options.port = *target.buses[i]->port;
        work.options.bus = links[i].get();
        work.options.tls = target.buses[i]->tls;
        work.options.busName = target.buses[i]->name;
        codes[i] = command(work);
        work.out.Progress("");
    });
    json all = json::array();
    ControllerCounts site;
    // Stays true while each bus either has counts or did not open its port. One bus that ran
    // without counts makes the summary show the exit code's words instead of a total.
    bool counted = true;
    std::string perBus;
    for (std::size_t i = 0; i < target.buses.size(); ++i) {
        const SiteBus& bus = *target.buses[i];
        const std::string name = BusCommandLineName(bus);
        const Output& kept = *outputs[i];
        out.Line("bus " + name + " (" + PortDisplayName(*bus.port) + "):");
        for (const KeptLine& line : kept.KeptLines()) {
            // Messages go out as errors and carry the bus's name, since they may be read apart
            // from the heading above.
            line.message ? out.Error(name + ": " + line.text) : out.Line(line.text);
        }
        if (kept.KeptJson()) {
            AppendRecords(all, *kept.KeptJson(), name);
        }
        std::string busText = ExitText(codes[i]);
        // A bus whose port did not open adds nothing to the site's total, even if it has counts.
        if (kept.Counts() && codes[i] != kExitNoPort) {
            site.ok += kept.Counts()->ok;
            site.failed += kept.Counts()->failed;
            site.refused += kept.Counts()->refused;
            busText = CountsText(*kept.Counts());
        } else {
            counted = counted && codes[i] == kExitNoPort;
        }
        perBus += (perBus.empty() ? "" : "; ") + name + " " + busText;
    }
    const int code = SiteExitCode(codes);
    // With 3 of 4 ok on one bus and 4 of 4 on the other: "site: 7 of 8 controllers ok, 1 failed
    // (OBIEKT 3 of 4, 1 failed; Brama 4 of 4)".
    out.Line("site: " + (counted ? CountsText(site, " controllers ok") : ExitText(code)) + " (" +
             perBus + ")");
    out.PrintJson(all);
    return code;
}
