#include "command_dispatch.h"

#include "address_list.h"
#include "bus_link.h"
#include "bus_session.h"
#include "config_sources.h"
#include "configuration.h"
#include "file_access.h"
#include "site_buses.h"
#include "site_commands.h"
#include "site_folder.h"
#include "site_report.h"

#include <algorithm>
#include <filesystem>
#include <functional>

namespace {

struct UsageError {
    std::string message;
};

// The bus a command works on: the bus of --port, or one bus of a --site (its BusWork,
// worked beside the others).
struct CommandBus {
    const GlobalOptions& options;
    Output& out;
    BusWork* work;                          // nullptr: the bus of --port
    const std::vector<std::uint8_t>& given; // the bus of --port: the command line's addresses

    // The addresses to ask: a site's bus's list (or its --address), else the given ones.
    std::vector<std::uint8_t> Addresses() const { return work ? work->Addresses() : given; }
    // The controllers to work on: those a site's bus finds (BusWork::Controllers), else the
    // given ones.
    std::vector<std::uint8_t> Controllers() const { return work ? work->Controllers() : given; }

    // `run` on the controllers; a site's bus with none to work on says so and runs nothing.
    int OnList(const std::vector<std::uint8_t>& controllers,
               const std::function<int(const std::vector<std::uint8_t>&)>& run) const {
        if (work && controllers.empty()) {
            out.Line("no controller on this bus");
            out.Count({});
            out.PrintJson(nlohmann::ordered_json::array());
            return kExitOk;
        }
        return run(controllers);
    }

    // A command of one controller on each of the bus's: the worst exit code. A site's bus
    // counts them and keeps their records as one JSON array.
    int Each(const std::function<int(std::uint8_t)>& run) const {
        ControllerCounts counts;
        int worst = kExitOk;
        nlohmann::ordered_json records = nlohmann::ordered_json::array();
        for (const std::uint8_t address : Controllers()) {
            const int code = run(address);
            unsigned& count = code == kExitOk      ? counts.ok
                              : code == kExitUsage ? counts.refused
                                                   : counts.failed;
            ++count;
            worst = std::max(worst, code);
            if (out.KeptJson()) {
                records.push_back(*out.KeptJson());
            }
        }
        if (work) {
            out.Count(counts);
            out.PrintJson(records);
        }
        return worst;
    }
};

using BusJob = std::function<int(const CommandBus& bus)>;

} // namespace

// The command as given; with --site, the site's buses chosen for it.
struct Invocation {
    CommandLine& line;
    const CLI::App& app;     // the global options
    const CLI::App& command; // the command given
    Output& out;
    std::optional<SiteTarget> site; // with --site: the buses chosen

    // The job on the bus of --port (its controllers `given`), or with --site on every
    // chosen bus at once.
    int OnBuses(const std::vector<std::uint8_t>& given, const BusJob& job) {
        if (!site) {
            return job(CommandBus{line.global, out, nullptr, given});
        }
        return RunOnSite(line.global, out, *site, [&](BusWork& work) {
            return job(CommandBus{work.options, work.out, &work, given});
        });
    }

    // A command of the bus of --port alone.
    void OneBusOnly() const {
        if (site) {
            throw UsageError{"this command works on one bus: name its port with --port"};
        }
    }
};

namespace {

std::vector<std::uint8_t> AddressesOf(const std::string& text, bool allowBroadcast) {
    AddressListParse parse = ParseAddressList(text, allowBroadcast);
    if (!parse.error.empty()) {
        throw UsageError{"--address: " + parse.error};
    }
    return parse.addresses;
}

std::uint8_t SingleAddress(const std::string& text, bool allowBroadcast) {
    const std::vector<std::uint8_t> addresses = AddressesOf(text, allowBroadcast);
    if (addresses.size() != 1) {
        throw UsageError{"--address: this command takes one address"};
    }
    return addresses.front();
}

// The write's own rules beyond the address list (set's too: it is a merge).
std::vector<std::uint8_t> WriteAddresses(CommandLine& line, const CLI::App& command) {
    const bool merge = line.write.merge || line.write.entries;
    const std::vector<std::uint8_t> addresses =
        AddressesOf(line.addressText, !line.write.verify && !merge);
    if (Given(command, "--new-address")) {
        if (addresses.size() != 1) {
            throw UsageError{"--new-address: give exactly one --address"};
        }
        line.write.newAddress = static_cast<std::uint8_t>(line.newAddress);
    }
    if (addresses.front() == 0) {
        if (line.write.dryRun) {
            throw UsageError{"--dry-run reads each controller: address 0 (broadcast) has no reply"};
        }
        if (!line.write.newAddress) {
            throw UsageError{"a broadcast write gives every controller the same bus address: "
                             "name it with --new-address N"};
        }
        if (!line.noHistory) {
            throw UsageError{"a broadcast write gets no reply, so what the controllers hold "
                             "cannot be read first and kept in the history: add --no-history "
                             "to write without keeping it"};
        }
    }
    return addresses;
}

// set's SECTION.KEY=VALUE entries.
ConfigValues EntriesOf(const std::vector<std::string>& assignments) {
    ConfigValues entries;
    for (const std::string& assignment : assignments) {
        if (const std::string error = TakeEntryAssignment(assignment, entries); !error.empty()) {
            throw UsageError{error};
        }
    }
    return entries;
}

// restore's memory: its ID or --latest, and where it goes.
void TakeRestore(Invocation& call, std::uint8_t address) {
    CommandLine& line = call.line;
    const bool idGiven = Given(call.command, "ID");
    if (!idGiven && !line.latest) {
        throw UsageError{"restore: give the ID of a kept memory (see trevik4-cli "
                         "history) or --latest"};
    }
    line.restore.address = address;
    if (idGiven) {
        line.restore.id = line.restoreId;
    }
    if (Given(call.command, "--to-address")) {
        line.restore.toAddress = static_cast<std::uint8_t>(line.toAddress);
    }
}

CardCode CardCodeOf(const std::string& text) {
    CardCode code = ParseCardCode(text);
    if (!code.Ok()) {
        throw UsageError{code.error + "; nothing sent"};
    }
    return code;
}

// The cards command's options as parsed: the addresses (needed on the bus, every file of
// a folder by default), the site folder and the change.
void TakeCardsOptions(CommandLine& line, const std::string& verb) {
    CardsOptions& cards = line.cards;
    if (!line.cardFolder.empty()) {
        cards.folder = line.cardFolder;
        cards.siteFolder = line.cardFolder;
    }
    if (line.addressText.empty() && !cards.folder && verb != "name") {
        throw UsageError{"cards: name the controllers with --address LIST (a site folder's "
                         "files, --folder DIR, need none)"};
    }
    cards.addresses = AddressesOf(line.addressText.empty() ? "1-32" : line.addressText, false);
    cards.verb = verb.empty()     ? CardsVerb::List
                 : verb == "find" ? CardsVerb::Find
                 : verb == "name" ? CardsVerb::Name
                                  : CardsVerb::Change;
    if (verb == "find") {
        cards.code = CardCodeOf(line.codes.at(0)).code;
    } else if (verb == "name") {
        cards.code = CardCodeOf(line.nameCode).code;
    }
    if (verb == "revoke") {
        cards.change = {CardAction::Revoke, CardCodeOf(line.codes.at(0)).code, {}, {}, {}};
    } else if (verb == "replace") {
        cards.change = {CardAction::Replace,
                        CardCodeOf(line.codes.at(0)).code,
                        CardCodeOf(line.codes.at(1)).code,
                        {},
                        {}};
        if (cards.change.code == cards.change.newCode) {
            throw UsageError{"cards replace: the old and the new card are the same"};
        }
    } else if (verb == "add") {
        const SlotTarget target = ParseSlotTarget(line.slot);
        if (!target.error.empty()) {
            throw UsageError{"--slot: " + target.error};
        }
        cards.change = {
            CardAction::Add, CardCodeOf(line.codes.at(0)).code, {}, target.slotIndices, line.slot};
    }
}

// The name of the command's own command given (ports link, cards find, ...); "" for none.
std::string ChosenVerb(const CLI::App& command) {
    const std::vector<CLI::App*> chosen = command.get_subcommands();
    return chosen.empty() ? std::string() : chosen.front()->get_name();
}

// --site: the refusals that come before any command's own, then the buses chosen.
void ChooseSite(Invocation& call) {
    CommandLine& line = call.line;
    if (Given(call.app, "--port")) {
        throw UsageError{"--port: with --site, site.ini names each bus's port"};
    }
    if (line.global.tls != tls::Options{}) {
        throw UsageError{"--tls-*: with --site, site.ini names each bus's TLS settings"};
    }
    if (!line.trace.empty()) {
        throw UsageError{"--trace: not with --site; trace one bus with --port"};
    }
    std::optional<std::vector<std::uint8_t>> addresses;
    if (!line.addressText.empty()) {
        addresses = AddressesOf(line.addressText, false);
    }
    if (call.command.get_name() == "restore") {
        // One controller of one bus, and only a memory kept from that bus's port.
        const PlaceParse place = ParsePlace(line.restorePlace);
        if (!place.error.empty()) {
            throw UsageError{"--address: " + place.error};
        }
        line.busNames = {place.bus.empty() ? std::string(kFirstBusName) : place.bus};
        TakeRestore(call, place.address);
        line.restore.samePortOnly = true;
    }
    call.site.emplace();
    if (const auto refusal = ChooseSiteBuses(line.site, line.busNames, addresses, *call.site)) {
        throw UsageError{*refusal};
    }
}

// report --site: each bus's rows gathered side by side, then one document with a section
// per bus.
int RunSiteReport(const GlobalOptions& global, Output& out, const SiteTarget& target,
                  const ReportOptions& options) {
    if (options.folder) {
        throw UsageError{"--folder: with --site, the site folder is --site's"};
    }
    if (const std::string fault = OutputPathFault(options.output); !fault.empty()) {
        throw UsageError{fault};
    }
    std::vector<SiteReport> reports(target.buses.size());
    const int code = RunOnSite(global, out, target, [&](BusWork& work) {
        ReportOptions bus = options;
        // A bus not yet backed up has no folder: its controllers are compared with nothing.
        std::error_code error;
        if (std::filesystem::is_directory(PathFromUtf8(work.folder), error)) {
            bus.folder = work.folder;
        }
        bus.fromBus = true;
        bus.settings =
            SiteSettings{work.bus.port, work.bus.addresses, work.bus.names, work.bus.tls};
        if (work.target.addresses) {
            bus.addresses = *work.target.addresses;
            bus.addressesGiven = true;
        }
        SiteReport& site = reports[work.index];
        if (const int gathered = GatherReport(work.options, work.out, bus, site);
            gathered != kExitOk) {
            return gathered;
        }
        site.head.bus = work.name;
        site.head.site = SiteNameOfFolder(work.target.folder);
        site.cardNames = LoadCardNames(work.target.folder);
        AddressTally tally;
        work.out.PrintJson(PrintReportRows(work.out, site.controllers, tally));
        work.out.Count(tally.Counts());
        return tally.ExitCode();
    });
    std::vector<SiteReport> gathered;
    std::size_t controllers = 0;
    for (SiteReport& report : reports) {
        if (!report.head.bus.empty()) {
            controllers += report.controllers.size();
            gathered.push_back(std::move(report));
        }
    }
    if (gathered.empty()) {
        out.Error("no bus was read; no report written");
        return code;
    }
    if (!ReplaceFileContent(options.output, SiteReportHtml(gathered))) {
        out.Error(options.output + ": cannot write the report");
        return kExitUsage;
    }
    out.Line("report of " + std::to_string(controllers) + " controllers on " +
             std::to_string(gathered.size()) + " of " + std::to_string(reports.size()) +
             " buses written to " + options.output +
             (options.fullCodes ? " (card codes in full)" : ""));
    return code;
}

// cards find --site: where the card is on any bus; a bus without it is no failure, a site
// without it is (exit 1, as on one bus).
int RunSiteCardFind(const GlobalOptions& global, Output& out, const SiteTarget& target,
                    const CardsOptions& options) {
    std::vector<char> found(target.buses.size(), 0);
    const int code = RunOnSite(global, out, target, [&](BusWork& work) {
        CardsOptions cards = options;
        cards.addresses = work.Controllers();
        const int busCode = RunCards(work.options, work.out, cards);
        const bool absent = busCode == kExitFailed && work.out.KeptJson() &&
                            work.out.KeptJson()->is_null() &&
                            std::none_of(work.out.KeptLines().begin(), work.out.KeptLines().end(),
                                         [](const KeptLine& line) { return line.message; });
        found[work.index] = busCode == kExitOk;
        return absent ? static_cast<int>(kExitOk) : busCode;
    });
    if (code == kExitOk && std::find(found.begin(), found.end(), 1) == found.end()) {
        out.Line(options.code + " is on none of the site's controllers");
        return kExitFailed;
    }
    return code;
}

// write and set: with --site, write without a file writes each controller from its own
// file in its bus's folder.
int RunWriteOrSet(Invocation& call, bool set) {
    CommandLine& line = call.line;
    if (call.site && line.newAddress != 0) {
        throw UsageError{"--new-address: not with --site"};
    }
    if (set) {
        line.write.entries = EntriesOf(line.assignments);
    }
    const bool fromFolder = call.site && !set && line.write.source.empty();
    if (fromFolder && line.write.merge) {
        throw UsageError{"--merge: name the file whose entries to apply"};
    }
    const std::vector<std::uint8_t> addresses =
        call.site ? std::vector<std::uint8_t>{} : WriteAddresses(line, call.command);
    return call.OnBuses(addresses, [&line, fromFolder](const CommandBus& bus) {
        WriteOptions options = line.write;
        std::vector<std::uint8_t> controllers;
        if (fromFolder) {
            options.source = bus.work->folder;
            controllers =
                bus.work->target.addresses ? *bus.work->target.addresses : bus.work->WithFiles();
        } else {
            controllers = bus.Controllers();
        }
        return bus.OnList(controllers, [&](const std::vector<std::uint8_t>& list) {
            return RunWrite(bus.options, bus.out, list, options);
        });
    });
}

} // namespace

int RunChosenCommand(const CLI::App& app, const std::vector<CommandEntry>& commands,
                     CommandLine& line, Output& out) {
    if (!line.trace.empty() && line.site.empty() && !StartFrameTrace(line.trace)) {
        out.Error("--trace: cannot open " + line.trace);
        return kExitUsage;
    }
    const auto chosen =
        std::find_if(commands.begin(), commands.end(),
                     [](const CommandEntry& entry) { return entry.command->parsed(); });
    int status = kExitOk;
    if (chosen != commands.end()) {
        Invocation call{line, app, *chosen->command, out, std::nullopt};
        try {
            if (!line.site.empty()) {
                ChooseSite(call);
            }
            status = chosen->run(call);
        } catch (const UsageError& error) {
            out.Error(error.message);
            status = kExitUsage;
        }
    }
    StopFrameTrace();
    return status;
}

int RunPortsCommand(Invocation& call) {
    call.OneBusOnly();
    const CommandLine& line = call.line;
    const std::string verb = ChosenVerb(call.command);
    return verb == "link"     ? RunPortsLink(call.out, line.portNumber, line.device, line.force)
           : verb == "unlink" ? RunPortsUnlink(call.out, line.portNumber)
                              : RunPortsList(call.out);
}

int RunScanCommand(Invocation& call) {
    const std::vector<std::uint8_t> addresses =
        call.site ? std::vector<std::uint8_t>{} : AddressesOf(call.line.scanAddresses, false);
    return call.OnBuses(addresses, [](const CommandBus& bus) {
        return RunScan(bus.options, bus.out, bus.Addresses());
    });
}

int RunReadCommand(Invocation& call) {
    const CommandLine& line = call.line;
    std::vector<std::uint8_t> addresses;
    if (!call.site) {
        addresses = AddressesOf(line.addressText, false);
    } else {
        if (line.output) {
            throw UsageError{"--output: with --site, each controller is backed up into its "
                             "own file in the site folder"};
        }
        // Every bus's folder is made before anything is sent.
        for (const SiteBus* bus : call.site->buses) {
            if (const std::string error = EnsureBusFolder(call.site->folder, bus->name);
                !error.empty()) {
                throw UsageError{error};
            }
        }
    }
    return call.OnBuses(addresses, [&line](const CommandBus& bus) {
        return bus.OnList(bus.Controllers(), [&](const std::vector<std::uint8_t>& list) {
            // A site's bus backs each controller up into its own file in its folder.
            return RunRead(bus.options, bus.out, list,
                           bus.work ? std::optional(bus.work->folder) : line.output);
        });
    });
}

int RunWriteCommand(Invocation& call) {
    return RunWriteOrSet(call, false);
}

int RunSetCommand(Invocation& call) {
    return RunWriteOrSet(call, true);
}

int RunHistoryCommand(Invocation& call) {
    const CommandLine& line = call.line;
    // With --site, --address is only given with a single bus.
    const std::vector<std::uint8_t> addresses = line.addressText.empty()
                                                    ? std::vector<std::uint8_t>{}
                                                    : AddressesOf(line.addressText, false);
    // A site's bus shows only the memories kept from its own port.
    const bool byPort = call.site || Given(call.app, "--port");
    return call.OnBuses({}, [&addresses, byPort](const CommandBus& bus) {
        return RunHistory(bus.options, bus.out, addresses,
                          byPort ? std::optional<std::string>(bus.options.port) : std::nullopt);
    });
}

int RunRestoreCommand(Invocation& call) {
    const CommandLine& line = call.line;
    if (!call.site) { // with --site, ChooseSite took it with its place
        TakeRestore(call, static_cast<std::uint8_t>(line.restoreAddress));
    }
    return call.OnBuses({}, [&line](const CommandBus& bus) {
        return RunRestore(bus.options, bus.out, line.restore);
    });
}

int RunDiffCommand(Invocation& call) {
    const CommandLine& line = call.line;
    std::vector<std::uint8_t> addresses;
    if (call.site) {
        if (line.files.size() > 1) {
            throw UsageError{"diff FILE FILE compares two files: no --site"};
        }
    } else {
        const bool withController = Given(call.command, "--address");
        if (withController != (line.files.size() == 1)) {
            throw UsageError{"diff takes --address A FILE, or FILE FILE"};
        }
        if (!withController) {
            return RunDiffFiles(call.out, line.files[0], line.files[1]);
        }
        addresses = {SingleAddress(line.addressText, false)};
    }
    // One file for every controller; with --site and none, each controller's own.
    const std::optional<std::string> file =
        line.files.empty() ? std::nullopt : std::optional(line.files[0]);
    return call.OnBuses(addresses, [&file](const CommandBus& bus) {
        return bus.Each([&](std::uint8_t address) {
            return RunDiffController(bus.options, bus.out, address,
                                     file ? *file : AddressFileName(bus.work->folder, address));
        });
    });
}

int RunReportCommand(Invocation& call) {
    CommandLine& line = call.line;
    if (call.site) {
        return RunSiteReport(line.global, call.out, *call.site, line.report);
    }
    line.report.addressesGiven = Given(call.command, "--address");
    if (line.report.addressesGiven) {
        line.report.addresses = AddressesOf(line.addressText, false);
    }
    line.report.fromBus = !line.report.folder || Given(call.app, "--port");
    return RunReport(line.global, call.out, line.report);
}

int RunReaderCommand(Invocation& call) {
    const std::vector<std::uint8_t> addresses =
        call.site ? std::vector<std::uint8_t>{}
                  : std::vector<std::uint8_t>{SingleAddress(call.line.addressText, false)};
    return call.OnBuses(addresses, [](const CommandBus& bus) {
        return bus.Each(
            [&bus](std::uint8_t address) { return RunReader(bus.options, bus.out, address); });
    });
}

int RunDoorCommand(Invocation& call) {
    call.OneBusOnly();
    const CommandLine& line = call.line;
    return RunDoor(line.global, call.out, SingleAddress(line.addressText, true), line.door,
                   line.tenths);
}

int RunDoctorCommand(Invocation& call) {
    std::optional<std::uint8_t> address;
    if (call.site) {
        // A site's one bus with --address: its controller, when it names one.
        if (call.site->addresses && call.site->addresses->size() == 1) {
            address = call.site->addresses->front();
        }
    } else if (Given(call.command, "--address")) {
        address = SingleAddress(call.line.addressText, false);
    }
    return call.OnBuses(
        {}, [address](const CommandBus& bus) { return RunDoctor(bus.options, bus.out, address); });
}

int RunCardsCommand(Invocation& call) {
    CommandLine& line = call.line;
    const std::string verb = ChosenVerb(call.command);
    if (call.site) {
        if (!line.cardFolder.empty()) {
            throw UsageError{"--folder: with --site, the site folder is --site's"};
        }
        line.addressText = "1-32"; // each bus's controllers are put in below
    }
    TakeCardsOptions(line, verb);
    line.cards.verify = !line.noVerify;
    if (call.site) {
        line.cards.siteFolder = line.site;
        if (verb == "find") {
            return RunSiteCardFind(line.global, call.out, *call.site, line.cards);
        }
    }
    if (verb == "name") { // site.ini's names: no bus
        return RunCards(line.global, call.out, line.cards);
    }
    // On the bus of --port (or a folder's files), or on each bus of the site its controllers.
    return call.OnBuses(line.cards.addresses, [&line](const CommandBus& bus) {
        CardsOptions cards = line.cards;
        cards.addresses = bus.Controllers();
        return bus.OnList(cards.addresses, [&](const std::vector<std::uint8_t>&) {
            return RunCards(bus.options, bus.out, cards);
        });
    });
}
