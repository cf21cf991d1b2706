// trevik4-cli: commissioning a whole bus of Trevik4 controllers from the command line.

#include "command_dispatch.h"
#include "command_line.h"
#include "program_arguments.h"
#include "timer_resolution.h"

#include <CLI/CLI.hpp>

#include <iostream>

// Parses the arguments, turns them into global settings and hands over to the chosen command. The
// settings are derived only after parsing, since they read what the parser stored in line. Usage
// errors found here go straight to stderr, before any Output exists.
int main(int argc, char** argv) {
    const FineTimerResolution fineTimer; // Windows: 1 ms sleeps for the program's life
    ProgramArguments arguments(argc, argv);
    CommandLine line;
    // Taken from the raw arguments, so it is already set when the options and commands are added
    // to the parser below.
    line.siteGiven = SiteGiven(arguments.Count(), arguments.Values());
    CLI::App app{"Commissions Trevik4 access controllers on an RS-485 bus: finds them, backs up\n"
                 "and writes their configuration memory with verification, compares it with\n"
                 "files, reads card codes and opens doors.",
                 "trevik4-cli"};
    app.set_version_flag("--version", "trevik4-cli " TREVIK4_VERSION);
    AddGlobalOptions(app, line);
    // Each command and what it runs, in the order of the help.
    const std::vector<CommandEntry> commands{
        {AddPortsCommand(app, line), RunPortsCommand},
        {AddScanCommand(app, line), RunScanCommand},
        {AddReadCommand(app, line), RunReadCommand},
        {AddWriteCommand(app, line), RunWriteCommand},
        {AddSetCommand(app, line), RunSetCommand},
        {AddHistoryCommand(app, line), RunHistoryCommand},
        {AddRestoreCommand(app, line), RunRestoreCommand},
        {AddDiffCommand(app, line), RunDiffCommand},
        {AddReportCommand(app, line), RunReportCommand},
        {AddReaderCommand(app, line), RunReaderCommand},
        {AddDoorCommand(app, line), RunDoorCommand},
        {AddDoctorCommand(app, line), RunDoctorCommand},
        {AddCardsCommand(app, line), RunCardsCommand},
    };

    // Needs the commands registered above, and runs before parsing so that its message comes ahead
    // of the parser's own error.
    if (const auto unknown = UnknownCommand(app, arguments.Count(), arguments.Values())) {
        std::cerr << "trevik4-cli: " << *unknown << "\nRun 'trevik4-cli --help' for usage.\n";
        return kExitUsage;
    }
    try {
        app.parse(arguments.Count(), arguments.Values());
    } catch (const CLI::ParseError& error) {
        // CLI11 reports help and version requests by throwing too, with exit code 0; exit() prints
        // their text. Real errors return kExitUsage in place of the library's own codes.
        if (error.get_exit_code() == 0) {
            return app.exit(error); // --help, --version
        }
        std::cerr << "trevik4-cli: " << error.what() << "\nRun 'trevik4-cli --help' for usage.\n";
        return kExitUsage;
    }
    line.write.verify = !line.noVerify;
    // Trimmed before the two checks, so that they and the commands see the same text.
    line.global.port = TrimPortText(line.global.port);
    // With a site given, a bad --port text does not stop the program; the TLS check below makes
    // the same exception.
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
    // Without a folder option the folder already in the settings stays.
    if (!line.historyFolder.empty()) {
        line.global.history.folder = line.historyFolder;
    }
    line.global.program = "trevik4-cli " TREVIK4_VERSION;
    // This text becomes the command in the record of each change. It starts with a fixed name, not
    // argv[0], and joins the arguments with single spaces and no quotes.
    line.global.commandText = "trevik4-cli";
    for (int i = 1; i < arguments.Count(); ++i) {
        line.global.commandText += " " + std::string(arguments.Values()[i]);
    }
    (void)EchoModeFromText(line.echo, line.global.echo);
    // Copied only when the option was really typed, so otherwise the global setting keeps its own
    // initial state.
    if (Given(app, "--retries")) {
        line.global.retries = line.retries;
    }

    Output out(line.json);
    return RunChosenCommand(app, commands, line, out);
}
