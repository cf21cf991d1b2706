// trevik4-cli: commissioning a whole bus of Trevik4 controllers from the command line.

#include "address_list.h"
#include "bus_link.h"
#include "bus_session.h"
#include "commands.h"
#include "config_sources.h"
#include "configuration.h"
#include "file_access.h"
#include "network_port.h"
#include "port_url.h"
#include "program_arguments.h"
#include "serial_port.h"
#include "site_buses.h"
#include "site_folder.h"
#include "site_report.h"
#include "site_run.h"
#include "timer_resolution.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <set>

namespace {

struct CommandLine {
    GlobalOptions global;
    bool json = false;
    std::string trace;
    unsigned retries = kDefaultRetries;
    std::string addressText;
    std::optional<std::string> output;
    WriteOptions write;
    unsigned newAddress = 0;
    std::vector<std::string> files;
    std::vector<std::string> assignments;
    std::string door;
    unsigned tenths = 30;
    std::string portNumber;
    std::string device;
    bool force = false;
    std::string historyFolder;
    bool noHistory = false;
    RestoreOptions restore;
    std::string restoreId;
    bool latest = false;
    unsigned restoreAddress = 0;
    std::string restorePlace; // with --site
    unsigned toAddress = 0;
    std::string echo = "auto";
    CardsOptions cards;
    std::string cardFolder;
    std::vector<std::string> codes;
    std::string slot;
    std::string nameCode;
    std::string site;                  // --site: every bus of this folder's site.ini
    std::vector<std::string> busNames; // --bus: only these
};

constexpr const char* kFooter =
    R"(LIST: addresses and ranges such as 1-32 or 1,3,7-9, each 1 to 32; 0 (broadcast)
only for door and for write --no-verify --no-history --new-address N.
On Linux, COM N is the link ~/.trevik4/ports/comN when it exists, else /dev/ttyS<N-1>.
A bus on a serial device server: --port tcp://HOST:PORT (raw) or rfc2217://HOST:PORT,
inside TLS tls://HOST:PORT or rfc2217+tls://HOST:PORT: the server's certificate is
checked against --tls-ca, or pinned with --tls-fingerprint, or else against the
system's trusted CAs.

Before write, set and restore change a controller, the memory it held is kept in
the history: $XDG_DATA_HOME/trevik4/history (~/.local/share/trevik4/history) on
Linux, %LOCALAPPDATA%\Trevik4\history on Windows, or --history DIR.

A site of several buses: --site DIR takes the buses, their ports and addresses from
DIR's site.ini and works them side by side; --bus NAME keeps to some (OBIEKT: the
first), --address only with a single --bus. Without a file, read backs up each
controller into its own file in DIR (a further bus's in DIR/NAME), diff compares each
with its own file and write writes each from its own file.

Exit status: 0 all done; 1 a controller failed, did not verify, or differs;
2 a bad command line, a bad or unreadable file, or a refused value;
3 the port cannot be opened (or its server cannot be reached).

Examples:
  trevik4-cli ports link 1 /dev/ttyUSB0
  trevik4-cli --port 1 scan
  trevik4-cli read --address 1-32 --output backup
  trevik4-cli write --address 1-8 site.tvk
  trevik4-cli write --address 1-8 --merge door-times.tvk
  trevik4-cli set --address 1-32 CZASY.Output1=50 CZY_BLOKADA.Blokowac=1
  trevik4-cli diff --address 3 site.tvk
  trevik4-cli --port 1 report --folder site --output site.html
  trevik4-cli history --address 3
  trevik4-cli restore --address 3 --latest
  trevik4-cli cards find 0A0B0C0D0E --address 1-12
  trevik4-cli cards revoke 0A0B0C0D0E --address 1-12 --dry-run
  trevik4-cli doctor --address 1
  trevik4-cli --site site read
  trevik4-cli --site site --bus Brama set CZASY.Output1=50)";

struct UsageError {
    std::string message;
};

// A bus with no controller to work on says so; the command is not run on an empty list.
int RunSiteList(BusWork& work, const std::vector<std::uint8_t>& controllers,
                const std::function<int(const std::vector<std::uint8_t>&)>& run) {
    if (controllers.empty()) {
        work.out.Line("no controller on this bus");
        work.out.Count({});
        work.out.PrintJson(nlohmann::ordered_json::array());
        return kExitOk;
    }
    return run(controllers);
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

int RunSiteRead(BusWork& work, const std::vector<std::uint8_t>& controllers) {
    return RunSiteList(work, controllers, [&](const std::vector<std::uint8_t>& list) {
        return RunRead(work.options, work.out, list, work.folder);
    });
}

// A command of one controller, on each of the bus's: the worst exit code, and the counts.
int RunEach(BusWork& work, const std::vector<std::uint8_t>& controllers,
            const std::function<int(std::uint8_t)>& run) {
    ControllerCounts counts;
    int worst = kExitOk;
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    for (const std::uint8_t address : controllers) {
        const int code = run(address);
        (code == kExitOk ? counts.ok : code == kExitUsage ? counts.refused : counts.failed) += 1;
        worst = std::max(worst, code);
        if (work.out.KeptJson()) {
            records.push_back(*work.out.KeptJson());
        }
    }
    work.out.Count(counts);
    work.out.PrintJson(records);
    return worst;
}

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
std::vector<std::uint8_t> WriteAddresses(CommandLine& line, const CLI::Option* newAddress) {
    const bool merge = line.write.merge || line.write.entries;
    const std::vector<std::uint8_t> addresses =
        AddressesOf(line.addressText, !line.write.verify && !merge);
    if (newAddress->count() > 0) {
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

// With --site, the buses come from site.ini: nothing else names the controllers or the
// source that a lone bus needs.
bool SiteGiven(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--site" || argument.starts_with("--site=")) {
            return true;
        }
    }
    return false;
}

bool siteGiven = false;

CLI::Option* AddAddressOption(CLI::App* command, CommandLine& line, const std::string& help,
                              bool required = true) {
    CLI::Option* option = command->add_option("--address,-a", line.addressText, help);
    const std::set<std::string> withList{"read", "write", "set", "report"};
    option->type_name(withList.count(command->get_name()) > 0 ? "LIST" : "A");
    if (required && !siteGiven) {
        option->required();
    }
    return option;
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

// CLI11 reports a word that names no command as a missing command; say what it is.
std::optional<std::string> UnknownCommand(const CLI::App& app, int argc, char** argv) {
    const std::set<std::string> withValue{"--port",
                                          "-p",
                                          "--trace",
                                          "--retries",
                                          "--echo",
                                          "--tls-ca",
                                          "--tls-fingerprint",
                                          "--tls-cert",
                                          "--tls-key",
                                          "--site",
                                          "--bus"};
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (withValue.count(argument) > 0) {
            ++i;
        } else if (!argument.empty() && argument.front() != '-') {
            try {
                app.get_subcommand(argument);
                return std::nullopt;
            } catch (const CLI::OptionNotFound&) {
                return "'" + argument + "' is not a command";
            }
        }
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    const FineTimerResolution fineTimer; // Windows: 1 ms sleeps for the program's life
    ProgramArguments arguments(argc, argv);
    CommandLine line;
    siteGiven = SiteGiven(arguments.Count(), arguments.Values());
    CLI::App app{"Commissions Trevik4 access controllers on an RS-485 bus: finds them, backs up\n"
                 "and writes their configuration memory with verification, compares it with\n"
                 "files, reads card codes and opens doors.",
                 "trevik4-cli"};
    app.set_version_flag("--version", "trevik4-cli " TREVIK4_VERSION);
    app.footer(kFooter);
    app.get_formatter()->label("SUBCOMMAND", "COMMAND");
    app.get_formatter()->label("SUBCOMMANDS", "COMMANDS");
    app.get_formatter()->label("Subcommands", "Commands");
    app.add_option("--port,-p", line.global.port,
                   "COM number of the bus port, as in the window's port field, or a serial "
                   "server's tcp://HOST:PORT or rfc2217://HOST:PORT, or either inside TLS: "
                   "tls://HOST:PORT, rfc2217+tls://HOST:PORT (default 1)")
        ->type_name("N|URL");
    app.add_option("--tls-ca", line.global.tls.caFile,
                   "TLS: trust the server's certificate when FILE's CA (PEM) signed it")
        ->type_name("FILE");
    app.add_option("--tls-fingerprint", line.global.tls.fingerprint,
                   "TLS: trust only the server certificate of this SHA-256 (64 hex digits; "
                   "doctor prints it)")
        ->type_name("HEX");
    app.add_option("--tls-cert", line.global.tls.certFile,
                   "TLS: offer this client certificate (PEM) to a server that asks for one")
        ->type_name("FILE");
    app.add_option("--tls-key", line.global.tls.keyFile,
                   "TLS: the client certificate's private key (PEM, unencrypted, 0600)")
        ->type_name("FILE");
    app.add_option("--site", line.site,
                   "work every bus that DIR's site.ini names, side by side (instead of --port)")
        ->type_name("DIR");
    app.add_option("--bus", line.busNames,
                   "with --site: only this bus (repeatable; OBIEKT: the first)")
        ->type_name("NAME");
    app.add_flag("--json", line.json, "print only JSON on stdout");
    app.add_option("--trace", line.trace, "append one line per frame to FILE")->type_name("FILE");
    CLI::Option* retries =
        app.add_option("--retries", line.retries,
                       "repeats of an exchange that gets no reply or a damaged one "
                       "(default 3; scan: 0)")
            ->type_name("N")
            ->check(CLI::Range(0u, 20u).description(""));
    app.add_option("--echo", line.echo,
                   "auto: find out whether the line echoes each request (an RS-485 adapter "
                   "with its receiver on); on, off: it does, it does not (default auto)")
        ->type_name("auto|on|off")
        ->check(CLI::IsMember({"auto", "on", "off"}).description(""));
    app.require_subcommand(1);
    app.fallthrough();

    CLI::App* ports =
        app.add_subcommand("ports", "serial ports and the COM numbers that name them");
    ports->require_subcommand(0, 1);
    CLI::App* link = ports->add_subcommand("link", "make COM N name DEVICE (Linux)");
    link->add_option("N", line.portNumber, "COM number, 1 to 3 digits")->required();
    link->add_option("DEVICE", line.device, "the serial device, e.g. /dev/ttyUSB0")->required();
    link->add_flag("--force", line.force, "replace an existing link");
    CLI::App* unlink = ports->add_subcommand("unlink", "remove the link of COM N");
    unlink->add_option("N", line.portNumber, "COM number")->required();

    CLI::App* scan = app.add_subcommand("scan", "which controllers answer");
    std::string scanAddresses = "1-32";
    scan->add_option("--address,-a", scanAddresses, "addresses to ask (default 1-32)")
        ->type_name("LIST");

    CLI::App* read = app.add_subcommand("read", "read configuration memories");
    AddAddressOption(read, line, "addresses to read");
    read->add_option("--output,-o", line.output,
                     "a .tvk or .bin file (one address) or a folder (several)")
        ->type_name("PATH");

    CLI::App* write = app.add_subcommand("write", "write configuration memories and verify them");
    AddAddressOption(write, line, "addresses to write (0: broadcast, with --no-verify)");
    write
        ->add_option("SOURCE", line.write.source,
                     "a .tvk or .bin file, or a folder of addr-NN.tvk (with --site: none, each "
                     "controller from its own file)")
        ->required(!siteGiven);
    write->add_flag("--merge", line.write.merge,
                    "apply only the entries SOURCE holds to what each controller holds");
    bool noVerify = false;
    // The options that write and set share.
    const auto addWriteOptions = [&](CLI::App* command) {
        command->add_flag("--no-verify", noVerify, "do not read the memory back");
        command->add_flag("--dry-run", line.write.dryRun, "show what would change, write nothing");
        return command
            ->add_option("--new-address", line.newAddress, "bus address to store (one address)")
            ->type_name("N")
            ->check(CLI::Range(1u, 32u).description(""));
    };
    // The options of every command that changes memories.
    const auto addHistoryOptions = [&](CLI::App* command) {
        command
            ->add_option("--history", line.historyFolder,
                         "keep the memories a change replaces in DIR")
            ->type_name("DIR");
        command->add_flag("--no-history", line.noHistory,
                          "change memories without keeping what they held");
    };
    addHistoryOptions(write);
    CLI::Option* newAddress = addWriteOptions(write);

    CLI::App* set = app.add_subcommand(
        "set", "change configuration entries on each controller, keeping the others");
    AddAddressOption(set, line, "addresses to change");
    set->add_option("ENTRY", line.assignments,
                    "SECTION.KEY=VALUE, such as CZASY.Output1=50 (a switch: 0 or 1)")
        ->required();
    addHistoryOptions(set);
    CLI::Option* setNewAddress = addWriteOptions(set);

    CLI::App* history =
        app.add_subcommand("history", "the memories kept before each change, newest first");
    history->add_option("--address,-a", line.addressText, "only these addresses")
        ->type_name("LIST");
    history->add_option("--history", line.historyFolder, "the history folder")->type_name("DIR");

    CLI::App* restore = app.add_subcommand(
        "restore", "write a kept memory back and verify it; the one it replaces is kept");
    if (siteGiven) {
        // A place of the site: "3" on the first bus, "Brama/3" on another.
        restore->add_option("--address,-a", line.restorePlace, "the controller whose memory it is")
            ->type_name("PLACE")
            ->required();
    } else {
        restore
            ->add_option("--address,-a", line.restoreAddress, "the controller whose memory it is")
            ->type_name("A")
            ->required()
            ->check(CLI::Range(1u, 32u).description(""));
    }
    CLI::Option* restoreId = restore->add_option(
        "ID", line.restoreId, "a kept memory, as 'trevik4-cli history' names it");
    CLI::Option* latest = restore->add_flag("--latest", line.latest,
                                            "the newest kept memory of this address on this port");
    restoreId->excludes(latest);
    CLI::Option* toAddress =
        restore
            ->add_option("--to-address", line.toAddress,
                         "write it to this controller instead (its address byte follows)")
            ->type_name("N")
            ->check(CLI::Range(1u, 32u).description(""));
    restore->add_flag("--dry-run", line.restore.dryRun, "show what would change, write nothing");
    addHistoryOptions(restore);

    CLI::App* diff =
        app.add_subcommand("diff", "entries that differ: controller and file, or two files");
    const CLI::Option* diffAddress =
        AddAddressOption(diff, line, "compare this controller with FILE", false);
    diff->add_option("FILE", line.files,
                     "one file with --address, else two (with --site: none, each controller's "
                     "own file, or one for every controller)")
        ->required(!siteGiven)
        ->expected(siteGiven ? 0 : 1, 2);

    CLI::App* report = app.add_subcommand(
        "report", "what every controller holds, as an HTML document to hand over (card codes "
                  "masked); from the bus, or with --folder and no --port from its files");
    ReportOptions reportOptions;
    CLI::Option* reportAddress =
        AddAddressOption(report, line, "only these addresses (default: those that answer)", false);
    report
        ->add_option("--folder", reportOptions.folder,
                     "the site folder: its names, and its files to compare with or report on")
        ->type_name("DIR");
    report->add_flag("--full-codes", reportOptions.fullCodes,
                     "print card codes whole (the document then lets cards be copied)");
    report->add_option("--output,-o", reportOptions.output, "the HTML file to write")
        ->type_name("FILE.html")
        ->required();
    report->add_option("--history", line.historyFolder, "the history folder (last changes)")
        ->type_name("DIR");

    CLI::App* reader = app.add_subcommand("reader", "status bits and reader code");
    AddAddressOption(reader, line, "the controller");

    CLI::App* door = app.add_subcommand("door", "open a door");
    AddAddressOption(door, line, "the controller (0: every controller)");
    door->add_option("DOOR", line.door, "BR, BL, TR, TL or S")->required();
    door->add_option("--time,-t", line.tenths,
                     "opening time in tenths of a second, 1 to 250 (default 30)")
        ->type_name("T");

    CLI::App* doctor = app.add_subcommand(
        "doctor", "what slows or silences the bus: port, adapter, latency, timer, echo");
    const CLI::Option* doctorAddress =
        AddAddressOption(doctor, line, "time 20 reader queries to this controller", false);

    CLI::App* cards = app.add_subcommand(
        "cards",
        "the cards of the bus or of a site folder's files: list, find, revoke, replace, add");
    cards->require_subcommand(0, 1);
    cards
        ->add_option("--address,-a", line.addressText,
                     "the controllers (needed on the bus; a folder: every file)")
        ->type_name("LIST");
    cards
        ->add_option("--folder", line.cardFolder,
                     "the site folder: its addr-NN.tvk files instead of the bus, its site.ini "
                     "for the names (default: names from the current folder)")
        ->type_name("DIR");
    const auto addCardChange = [&](const char* name, const char* help) {
        CLI::App* command = cards->add_subcommand(name, help);
        command->add_flag("--dry-run", line.cards.dryRun, "show what would change, write nothing");
        command->add_flag("--no-verify", noVerify, "do not read the memory back");
        addHistoryOptions(command);
        return command;
    };
    CLI::App* cardsFind = cards->add_subcommand("find", "where a card is (exit 1: nowhere)");
    cardsFind->add_option("CODE", line.codes, "the card, 10 hexadecimal digits")
        ->required()
        ->expected(1);
    CLI::App* cardsRevoke =
        addCardChange("revoke", "empty every slot that holds the card (a lock card: lock off)");
    cardsRevoke->add_option("CODE", line.codes, "the card")->required()->expected(1);
    CLI::App* cardsReplace = addCardChange("replace", "put NEW into every slot that holds OLD");
    cardsReplace->add_option("CODE", line.codes, "OLD NEW")->required()->expected(2);
    CLI::App* cardsAdd = addCardChange(
        "add", "put the card into the first free slot of a kind, or into a named slot");
    cardsAdd->add_option("CODE", line.codes, "the card")->required()->expected(1);
    cardsAdd
        ->add_option("--slot", line.slot,
                     "master, service, user-TL, user-TR, user-BL, user-BR, or a slot such as "
                     "KARTY_SERVICE.Service3")
        ->type_name("S")
        ->required();
    CLI::App* cardsName =
        cards->add_subcommand("name", "name a card in the site folder's site.ini (\"\": remove)");
    cardsName->add_option("CODE", line.nameCode, "the card")->required();
    cardsName->add_option("TEXT", line.cards.name, "a person's or the card's name")->required();

    if (const auto unknown = UnknownCommand(app, arguments.Count(), arguments.Values())) {
        std::cerr << "trevik4-cli: " << *unknown << "\nRun 'trevik4-cli --help' for usage.\n";
        return kExitUsage;
    }
    try {
        app.parse(arguments.Count(), arguments.Values());
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) {
            return app.exit(error); // --help, --version
        }
        std::cerr << "trevik4-cli: " << error.what() << "\nRun 'trevik4-cli --help' for usage.\n";
        return kExitUsage;
    }
    line.write.verify = !noVerify;
    line.global.port = TrimPortText(line.global.port);
    if (const std::optional<std::string> error = PortTextError(line.global.port);
        error && line.site.empty()) {
        std::cerr << "trevik4-cli: --port: " << *error << "\n";
        return kExitUsage;
    }
    if (const std::optional<std::string> error = NetworkTlsError(line.global.port, line.global.tls);
        error && line.site.empty()) {
        std::cerr << "trevik4-cli: " << *error << "\n";
        return kExitUsage;
    }
    line.global.history.keep = !line.noHistory;
    if (!line.historyFolder.empty()) {
        line.global.history.folder = line.historyFolder;
    }
    line.global.program = "trevik4-cli " TREVIK4_VERSION;
    line.global.commandText = "trevik4-cli";
    for (int i = 1; i < arguments.Count(); ++i) {
        line.global.commandText += " " + std::string(arguments.Values()[i]);
    }
    (void)EchoModeFromText(line.echo, line.global.echo);
    if (retries->count() > 0) {
        line.global.retries = line.retries;
    }

    Output out(line.json);
    const auto takeRestore = [&](std::uint8_t address) {
        if (restoreId->count() == 0 && !line.latest) {
            throw UsageError{"restore: give the ID of a kept memory (see trevik4-cli "
                             "history) or --latest"};
        }
        line.restore.address = address;
        if (restoreId->count() > 0) {
            line.restore.id = line.restoreId;
        }
        if (toAddress->count() > 0) {
            line.restore.toAddress = static_cast<std::uint8_t>(line.toAddress);
        }
    };
    // --site: the command on every chosen bus at once, each bus's share given by `command`.
    const auto onSite = [&]() -> int {
        if (app.get_option("--port")->count() > 0) {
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
        if (restore->parsed()) {
            // One controller of one bus, and only a memory kept from that bus's port.
            const PlaceParse place = ParsePlace(line.restorePlace);
            if (!place.error.empty()) {
                throw UsageError{"--address: " + place.error};
            }
            line.busNames = {place.bus.empty() ? std::string(kFirstBusName) : place.bus};
            takeRestore(place.address);
            line.restore.samePortOnly = true;
        }
        SiteTarget target;
        if (const auto refusal = ChooseSiteBuses(line.site, line.busNames, addresses, target)) {
            throw UsageError{*refusal};
        }
        BusCommand command;
        if (scan->parsed()) {
            command = [](BusWork& work) {
                return RunScan(work.options, work.out, work.Addresses());
            };
        } else if (read->parsed()) {
            if (line.output) {
                throw UsageError{"--output: with --site, each controller is backed up into its "
                                 "own file in the site folder"};
            }
            // Every bus's folder is made before anything is sent.
            for (const SiteBus* bus : target.buses) {
                if (const std::string error = EnsureBusFolder(target.folder, bus->name);
                    !error.empty()) {
                    throw UsageError{error};
                }
            }
            command = [](BusWork& work) { return RunSiteRead(work, work.Controllers()); };
        } else if (write->parsed() || set->parsed()) {
            if (line.newAddress != 0) {
                throw UsageError{"--new-address: not with --site"};
            }
            if (set->parsed()) {
                ConfigValues entries;
                for (const std::string& assignment : line.assignments) {
                    if (const std::string error = TakeEntryAssignment(assignment, entries);
                        !error.empty()) {
                        throw UsageError{error};
                    }
                }
                line.write.entries = std::move(entries);
            }
            const bool fromFolder = write->parsed() && line.write.source.empty();
            if (fromFolder && line.write.merge) {
                throw UsageError{"--merge: name the file whose entries to apply"};
            }
            command = [&line, fromFolder](BusWork& work) {
                WriteOptions options = line.write;
                std::vector<std::uint8_t> controllers;
                if (fromFolder) {
                    options.source = work.folder;
                    controllers = work.target.addresses ? *work.target.addresses : work.WithFiles();
                } else {
                    controllers = work.Controllers();
                }
                return RunSiteList(work, controllers, [&](const std::vector<std::uint8_t>& list) {
                    return RunWrite(work.options, work.out, list, options);
                });
            };
        } else if (diff->parsed()) {
            if (line.files.size() > 1) {
                throw UsageError{"diff FILE FILE compares two files: no --site"};
            }
            const std::optional<std::string> file =
                line.files.empty() ? std::nullopt : std::optional(line.files[0]);
            command = [file](BusWork& work) {
                return RunEach(work, work.Controllers(), [&](std::uint8_t address) {
                    return RunDiffController(work.options, work.out, address,
                                             file ? *file : AddressFileName(work.folder, address));
                });
            };
        } else if (reader->parsed()) {
            command = [](BusWork& work) {
                return RunEach(work, work.Controllers(), [&](std::uint8_t address) {
                    return RunReader(work.options, work.out, address);
                });
            };
        } else if (doctor->parsed()) {
            command = [](BusWork& work) {
                const std::optional<std::uint8_t> address =
                    work.target.addresses && work.target.addresses->size() == 1
                        ? std::optional(work.target.addresses->front())
                        : std::nullopt;
                return RunDoctor(work.options, work.out, address);
            };
        } else if (report->parsed()) {
            return RunSiteReport(line.global, out, target, reportOptions);
        } else if (restore->parsed()) {
            command = [&line](BusWork& work) {
                return RunRestore(work.options, work.out, line.restore);
            };
        } else if (history->parsed()) {
            command = [](BusWork& work) {
                return RunHistory(work.options, work.out,
                                  work.target.addresses.value_or(std::vector<std::uint8_t>{}),
                                  work.options.port);
            };
        } else if (cards->parsed()) {
            std::string verb;
            for (const CLI::App* command :
                 {cardsFind, cardsRevoke, cardsReplace, cardsAdd, cardsName}) {
                if (command->parsed()) {
                    verb = command->get_name();
                }
            }
            if (!line.cardFolder.empty()) {
                throw UsageError{"--folder: with --site, the site folder is --site's"};
            }
            line.addressText = "1-32"; // each bus's controllers are put in below
            TakeCardsOptions(line, verb);
            line.cards.verify = !noVerify;
            line.cards.siteFolder = line.site;
            if (verb == "name") {
                return RunCards(line.global, out, line.cards);
            }
            if (verb == "find") {
                return RunSiteCardFind(line.global, out, target, line.cards);
            }
            command = [&line](BusWork& work) {
                CardsOptions cards = line.cards;
                cards.addresses = work.Controllers();
                return RunSiteList(work, cards.addresses, [&](const std::vector<std::uint8_t>&) {
                    return RunCards(work.options, work.out, cards);
                });
            };
        } else {
            throw UsageError{"this command works on one bus: name its port with --port"};
        }
        return RunOnSite(line.global, out, target, command);
    };
    if (!line.trace.empty() && line.site.empty() && !StartFrameTrace(line.trace)) {
        out.Error("--trace: cannot open " + line.trace);
        return kExitUsage;
    }
    int status = kExitOk;
    try {
        if (!line.site.empty()) {
            status = onSite();
        } else if (ports->parsed()) {
            status = link->parsed() ? RunPortsLink(out, line.portNumber, line.device, line.force)
                     : unlink->parsed() ? RunPortsUnlink(out, line.portNumber)
                                        : RunPortsList(out);
        } else if (scan->parsed()) {
            status = RunScan(line.global, out, AddressesOf(scanAddresses, false));
        } else if (read->parsed()) {
            status = RunRead(line.global, out, AddressesOf(line.addressText, false), line.output);
        } else if (write->parsed()) {
            status = RunWrite(line.global, out, WriteAddresses(line, newAddress), line.write);
        } else if (set->parsed()) {
            ConfigValues entries;
            for (const std::string& assignment : line.assignments) {
                if (const std::string error = TakeEntryAssignment(assignment, entries);
                    !error.empty()) {
                    throw UsageError{error};
                }
            }
            line.write.entries = std::move(entries);
            status = RunWrite(line.global, out, WriteAddresses(line, setNewAddress), line.write);
        } else if (history->parsed()) {
            const std::vector<std::uint8_t> addresses = line.addressText.empty()
                                                            ? std::vector<std::uint8_t>{}
                                                            : AddressesOf(line.addressText, false);
            const bool portGiven = app.get_option("--port")->count() > 0;
            status =
                RunHistory(line.global, out, addresses,
                           portGiven ? std::optional<std::string>(line.global.port) : std::nullopt);
        } else if (restore->parsed()) {
            takeRestore(static_cast<std::uint8_t>(line.restoreAddress));
            status = RunRestore(line.global, out, line.restore);
        } else if (diff->parsed()) {
            const bool withController = diffAddress->count() > 0;
            if (withController != (line.files.size() == 1)) {
                throw UsageError{"diff takes --address A FILE, or FILE FILE"};
            }
            status = withController
                         ? RunDiffController(line.global, out,
                                             SingleAddress(line.addressText, false), line.files[0])
                         : RunDiffFiles(out, line.files[0], line.files[1]);
        } else if (report->parsed()) {
            reportOptions.addressesGiven = reportAddress->count() > 0;
            if (reportOptions.addressesGiven) {
                reportOptions.addresses = AddressesOf(line.addressText, false);
            }
            reportOptions.fromBus = !reportOptions.folder || app.get_option("--port")->count() > 0;
            status = RunReport(line.global, out, reportOptions);
        } else if (reader->parsed()) {
            status = RunReader(line.global, out, SingleAddress(line.addressText, false));
        } else if (doctor->parsed()) {
            status = RunDoctor(line.global, out,
                               doctorAddress->count() > 0
                                   ? std::optional(SingleAddress(line.addressText, false))
                                   : std::nullopt);
        } else if (cards->parsed()) {
            std::string verb;
            for (const CLI::App* command :
                 {cardsFind, cardsRevoke, cardsReplace, cardsAdd, cardsName}) {
                if (command->parsed()) {
                    verb = command->get_name();
                }
            }
            TakeCardsOptions(line, verb);
            line.cards.verify = !noVerify;
            status = RunCards(line.global, out, line.cards);
        } else if (door->parsed()) {
            status = RunDoor(line.global, out, SingleAddress(line.addressText, true), line.door,
                             line.tenths);
        }
    } catch (const UsageError& error) {
        out.Error(error.message);
        status = kExitUsage;
    }
    StopFrameTrace();
    return status;
}
