/*
 * Builds the CLI11 parser for the program; what the user types lands in one shared CommandLine.
 * Options are bound to its fields by reference, so that object must outlive the parse. Its
 * siteGiven must be settled before the commands are registered, because several of them read it
 * then to decide what is required. Global options go in before the commands, which copy the
 * fallthrough setting and the footer from the app when they are created. Two scans read the raw
 * argv instead: one finds --site ahead of registration, the other looks for an unknown command and
 * needs the names already registered.
 */
#include "command_line.h"

#include <set>
#include <string_view>

namespace {

// A raw string: line breaks and leading blanks reach the help as typed, and a closing parenthesis
// directly followed by a double quote would end it early.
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

// The text goes into addressText unparsed, and no range check is attached, so 1,3,7-9 passes here
// as plain text. Commands that use this share the one field; only one of them can be chosen per
// run.
CLI::Option* AddAddressOption(CLI::App* command, CommandLine& line, const std::string& help,
                              bool required = true) {
    CLI::Option* option = command->add_option("--address,-a", line.addressText, help);
    // Changes only the placeholder in the help, not what is accepted. The lookup goes by the
    // command's name, so a command that should show LIST must be added to this set.
    const std::set<std::string> withList{"read", "write", "set", "report"};
    option->type_name(withList.count(command->get_name()) > 0 ? "LIST" : "A");
    // With --site the addresses can come from site.ini, so even a command that asks for a required
    // address gets an optional one.
    if (required && !line.siteGiven) {
        option->required();
    }
    return option;
}

// The options of every command that changes memories.
void AddHistoryOptions(CLI::App* command, CommandLine& line) {
    command
        ->add_option("--history", line.historyFolder, "keep the memories a change replaces in DIR")
        ->type_name("DIR");
    // A flag of its own, not an empty --history: the folder and the decision to keep nothing stay
    // in separate fields.
    command->add_flag("--no-history", line.noHistory,
                      "change memories without keeping what they held");
}

// The options that write and set share, after the history's.
void AddWriteOptions(CLI::App* command, CommandLine& line) {
    AddHistoryOptions(command, line);
    command->add_flag("--no-verify", line.noVerify, "do not read the memory back");
    // Write and set share this field, while restore and the card changes each have a dryRun
    // elsewhere in CommandLine. A handler must test the one its own command fills.
    command->add_flag("--dry-run", line.write.dryRun, "show what would change, write nothing");
    // 0 and 33 are refused while parsing. The empty description only keeps the range out of the
    // help's placeholder; the check itself stays.
    command->add_option("--new-address", line.newAddress, "bus address to store (one address)")
        ->type_name("N")
        ->check(CLI::Range(1u, 32u).description(""));
}

} // namespace

// Runs on the raw arguments because the parser cannot be asked yet: which options are required
// depends on this answer. Every position is searched, since fallthrough also allows --site after
// the command.
bool SiteGiven(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // Both spellings count, "--site DIR" and "--site=DIR". Requiring the equals sign in the
        // prefix keeps a longer option name that merely starts with --site from matching.
        if (argument == "--site" || argument.starts_with("--site=")) {
            return true;
        }
    }
    return false;
}

void AddGlobalOptions(CLI::App& app, CommandLine& line) {
    app.footer(kFooter);
    // Commands created later share this formatter, so the labels hold in their help too. They
    // alter displayed words only, not parsing.
    app.get_formatter()->label("SUBCOMMAND", "COMMAND");
    app.get_formatter()->label("SUBCOMMANDS", "COMMANDS");
    app.get_formatter()->label("Subcommands", "Commands");
    // The default named in a help text is only text. When an option is absent, CLI11 leaves the
    // bound field as it was, so the real default lives with the field or its reader and must be
    // changed together with the wording.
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
    // Zero is valid and means no repeats; 21 is refused. No default is set here, since the help
    // promises a different one for scan than for the other commands.
    app.add_option("--retries", line.retries,
                   "repeats of an exchange that gets no reply or a damaged one "
                   "(default 3; scan: 0)")
        ->type_name("N")
        ->check(CLI::Range(0u, 20u).description(""));
    // The match is exact, so "On" is refused.
    app.add_option("--echo", line.echo,
                   "auto: find out whether the line echoes each request (an RS-485 adapter "
                   "with its receiver on); on, off: it does, it does not (default auto)")
        ->type_name("auto|on|off")
        ->check(CLI::IsMember({"auto", "on", "off"}).description(""));
    // Exactly one command must be given; none is a parse error. Subcommands inherit the maximum of
    // one, and those with actions of their own set their limits again.
    app.require_subcommand(1);
    // Lets an option the command does not know be tried on its parent, so "read --port 2" works
    // like "--port 2 read". Subcommands copy this setting when they are created, so it must be set
    // before any is added.
    app.fallthrough();
}

CLI::App* AddPortsCommand(CLI::App& app, CommandLine& line) {
    CLI::App* ports =
        app.add_subcommand("ports", "serial ports and the COM numbers that name them");
    // The minimum of zero makes plain "ports" valid. The caller gets the outer command back, so
    // which action was chosen has to be asked of it after the parse.
    ports->require_subcommand(0, 1);
    CLI::App* link = ports->add_subcommand("link", "make COM N name DEVICE (Linux)");
    // Positionals fill in the order they are added: in "ports link 1 /dev/ttyUSB0" the 1 is N. The
    // unlink action stores its number in the same field.
    link->add_option("N", line.portNumber, "COM number, 1 to 3 digits")->required();
    link->add_option("DEVICE", line.device, "the serial device, e.g. /dev/ttyUSB0")->required();
    link->add_flag("--force", line.force, "replace an existing link");
    CLI::App* unlink = ports->add_subcommand("unlink", "remove the link of COM N");
    unlink->add_option("N", line.portNumber, "COM number")->required();
    return ports;
}

CLI::App* AddScanCommand(CLI::App& app, CommandLine& line) {
    CLI::App* scan = app.add_subcommand("scan", "which controllers answer");
    // Has its own field instead of addressText and is never required, so an absent list can stand
    // for the whole range.
    scan->add_option("--address,-a", line.scanAddresses, "addresses to ask (default 1-32)")
        ->type_name("LIST");
    return scan;
}

CLI::App* AddReadCommand(CLI::App& app, CommandLine& line) {
    CLI::App* read = app.add_subcommand("read", "read configuration memories");
    AddAddressOption(read, line, "addresses to read");
    read->add_option("--output,-o", line.output,
                     "a .tvk or .bin file (one address) or a folder (several)")
        ->type_name("PATH");
    return read;
}

CLI::App* AddWriteCommand(CLI::App& app, CommandLine& line) {
    CLI::App* write = app.add_subcommand("write", "write configuration memories and verify them");
    AddAddressOption(write, line, "addresses to write (0: broadcast, with --no-verify)");
    // Required only without --site, where there is no file per controller to fall back on.
    write
        ->add_option("SOURCE", line.write.source,
                     "a .tvk or .bin file, or a folder of addr-NN.tvk (with --site: none, each "
                     "controller from its own file)")
        ->required(!line.siteGiven);
    write->add_flag("--merge", line.write.merge,
                    "apply only the entries SOURCE holds to what each controller holds");
    AddWriteOptions(write, line);
    return write;
}

CLI::App* AddSetCommand(CLI::App& app, CommandLine& line) {
    CLI::App* set = app.add_subcommand(
        "set", "change configuration entries on each controller, keeping the others");
    AddAddressOption(set, line, "addresses to change");
    // Required even with --site: site.ini can supply addresses, but not the entries to change. The
    // parser does not look inside SECTION.KEY=VALUE.
    set->add_option("ENTRY", line.assignments,
                    "SECTION.KEY=VALUE, such as CZASY.Output1=50 (a switch: 0 or 1)")
        ->required();
    AddWriteOptions(set, line);
    return set;
}

CLI::App* AddHistoryCommand(CLI::App& app, CommandLine& line) {
    CLI::App* history =
        app.add_subcommand("history", "the memories kept before each change, newest first");
    // Registered directly rather than through AddAddressOption, whose set of names would label
    // this one A instead of LIST.
    history->add_option("--address,-a", line.addressText, "only these addresses")
        ->type_name("LIST");
    history->add_option("--history", line.historyFolder, "the history folder")->type_name("DIR");
    return history;
}

CLI::App* AddRestoreCommand(CLI::App& app, CommandLine& line) {
    CLI::App* restore = app.add_subcommand(
        "restore", "write a kept memory back and verify it; the one it replaces is kept");
    // The same option fills a different field in each branch: restorePlace as text, because
    // "Brama/3" is no number, or restoreAddress as a number from 1 to 32. Code reading the result
    // must pick the field by siteGiven.
    if (line.siteGiven) {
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
    // The exclusion works both ways, so an ID together with --latest is refused in either order.
    // Neither one is marked required, so the parser accepts a line with none of them.
    restoreId->excludes(latest);
    restore
        ->add_option("--to-address", line.toAddress,
                     "write it to this controller instead (its address byte follows)")
        ->type_name("N")
        ->check(CLI::Range(1u, 32u).description(""));
    restore->add_flag("--dry-run", line.restore.dryRun, "show what would change, write nothing");
    AddHistoryOptions(restore, line);
    return restore;
}

CLI::App* AddDiffCommand(CLI::App& app, CommandLine& line) {
    CLI::App* diff =
        app.add_subcommand("diff", "entries that differ: controller and file, or two files");
    AddAddressOption(diff, line, "compare this controller with FILE", false);
    // Takes one or two files on a single bus, and none to two with --site. Only the count is
    // checked here, not whether it fits the presence of --address.
    diff->add_option("FILE", line.files,
                     "one file with --address, else two (with --site: none, each controller's "
                     "own file, or one for every controller)")
        ->required(!line.siteGiven)
        ->expected(line.siteGiven ? 0 : 1, 2);
    return diff;
}

CLI::App* AddReportCommand(CLI::App& app, CommandLine& line) {
    CLI::App* report = app.add_subcommand(
        "report", "what every controller holds, as an HTML document to hand over (card codes "
                  "masked); from the bus, or with --folder and no --port from its files");
    // Optional even without --site, because leaving it out has a meaning: report on the
    // controllers that answer.
    AddAddressOption(report, line, "only these addresses (default: those that answer)", false);
    report
        ->add_option("--folder", line.report.folder,
                     "the site folder: its names, and its files to compare with or report on")
        ->type_name("DIR");
    report->add_flag("--full-codes", line.report.fullCodes,
                     "print card codes whole (the document then lets cards be copied)");
    report->add_option("--output,-o", line.report.output, "the HTML file to write")
        ->type_name("FILE.html")
        ->required();
    report->add_option("--history", line.historyFolder, "the history folder (last changes)")
        ->type_name("DIR");
    return report;
}

CLI::App* AddReaderCommand(CLI::App& app, CommandLine& line) {
    CLI::App* reader = app.add_subcommand("reader", "status bits and reader code");
    AddAddressOption(reader, line, "the controller");
    return reader;
}

CLI::App* AddDoorCommand(CLI::App& app, CommandLine& line) {
    CLI::App* door = app.add_subcommand("door", "open a door");
    AddAddressOption(door, line, "the controller (0: every controller)");
    // The parser checks neither the door's letters nor the range of the time. The time counts
    // tenths, so 30 is 3 seconds and the upper limit of 250 is 25 seconds.
    door->add_option("DOOR", line.door, "BR, BL, TR, TL or S")->required();
    door->add_option("--time,-t", line.tenths,
                     "opening time in tenths of a second, 1 to 250 (default 30)")
        ->type_name("T");
    return door;
}

CLI::App* AddDoctorCommand(CLI::App& app, CommandLine& line) {
    CLI::App* doctor = app.add_subcommand(
        "doctor", "what slows or silences the bus: port, adapter, latency, timer, echo");
    AddAddressOption(doctor, line, "time 20 reader queries to this controller", false);
    return doctor;
}

CLI::App* AddCardsCommand(CLI::App& app, CommandLine& line) {
    CLI::App* cards = app.add_subcommand(
        "cards",
        "the cards of the bus or of a site folder's files: list, find, revoke, replace, add");
    cards->require_subcommand(0, 1);
    // Address and folder belong to cards itself, not to its actions. In "cards find CODE --address
    // 1-12" the option comes after find and reaches cards only through the inherited fallthrough.
    cards
        ->add_option("--address,-a", line.addressText,
                     "the controllers (needed on the bus; a folder: every file)")
        ->type_name("LIST");
    cards
        ->add_option("--folder", line.cardFolder,
                     "the site folder: its addr-NN.tvk files instead of the bus, its site.ini "
                     "for the names (default: names from the current folder)")
        ->type_name("DIR");
    // Gives the actions that change cards the same options and returns the new command, so that
    // each caller can add its own CODE with its own count. It captures by reference and must not
    // outlive this function.
    const auto addCardChange = [&](const char* name, const char* help) {
        CLI::App* command = cards->add_subcommand(name, help);
        command->add_flag("--dry-run", line.cards.dryRun, "show what would change, write nothing");
        command->add_flag("--no-verify", line.noVerify, "do not read the memory back");
        AddHistoryOptions(command, line);
        return command;
    };
    // Only looks, so it gets no dry-run, verify or history options.
    CLI::App* find = cards->add_subcommand("find", "where a card is (exit 1: nowhere)");
    find->add_option("CODE", line.codes, "the card, 10 hexadecimal digits")
        ->required()
        ->expected(1);
    addCardChange("revoke", "empty every slot that holds the card (a lock card: lock off)")
        ->add_option("CODE", line.codes, "the card")
        ->required()
        ->expected(1);
    // Exactly two codes, kept in the order typed: the first is OLD, the second NEW. With a single
    // code the parse fails, so a half-given replacement does not get through.
    addCardChange("replace", "put NEW into every slot that holds OLD")
        ->add_option("CODE", line.codes, "OLD NEW")
        ->required()
        ->expected(2);
    CLI::App* add = addCardChange(
        "add", "put the card into the first free slot of a kind, or into a named slot");
    add->add_option("CODE", line.codes, "the card")->required()->expected(1);
    add->add_option("--slot", line.slot,
                    "master, service, user-TL, user-TR, user-BL, user-BR, or a slot such as "
                    "KARTY_SERVICE.Service3")
        ->type_name("S")
        ->required();
    // Works on site.ini rather than on a controller's memory, hence no history or verify options.
    // TEXT must be present, so removing a name takes an explicit empty argument.
    CLI::App* name =
        cards->add_subcommand("name", "name a card in the site folder's site.ini (\"\": remove)");
    name->add_option("CODE", line.nameCode, "the card")->required();
    name->add_option("TEXT", line.cards.name, "a person's or the card's name")->required();
    return cards;
}

std::optional<std::string> UnknownCommand(const CLI::App& app, int argc, char** argv) {
    // Must list every global option that takes a separate value, in step with AddGlobalOptions. If
    // --trace were missing, "--trace log.txt read" would report log.txt as an unknown command.
    // Plain flags such as --json must stay out, or the command after them would be skipped.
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
        // Steps over the option's value: in "--port 1 scan" the 1 is skipped and scan is the first
        // word tested. A joined form such as --port=1 carries its value itself, begins with a dash
        // and is passed over.
        if (withValue.count(argument) > 0) {
            ++i;
        } else if (!argument.empty() && argument.front() != '-') {
            try {
                // CLI11 throws OptionNotFound for a name it does not have, so the call serves
                // purely as a test. It searches the top level only: "link" without "ports" before
                // it counts as unknown.
                app.get_subcommand(argument);
                // Stops at the first word that is a command; what follows are its own arguments,
                // which may be any text.
                return std::nullopt;
            } catch (const CLI::OptionNotFound&) {
                return "'" + argument + "' is not a command";
            }
        }
    }
    // No command word was found at all. That is not an unknown command, and require_subcommand
    // refuses it during the parse.
    return std::nullopt;
}

// Tells an option that was typed from one left at its default, which the field's value alone may
// not show. Useful only after the parse, as the count is zero before it. The name must be one the
// command has, because get_option throws when it finds none.
bool Given(const CLI::App& command, const std::string& option) {
    return command.get_option(option)->count() > 0;
}
