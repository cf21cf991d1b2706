#pragma once
// What trevik4-cli runs for the command given: one handler per command, the same on the bus
// of --port and, with --site, on every chosen bus of the site side by side (each bus worked
// through its BusWork by RunOnSite).

#include "command_line.h"
#include "output.h"

#include <vector>

struct Invocation;
using CommandHandler = int (*)(Invocation& call);

// A command of the command line and its handler.
struct CommandEntry {
    const CLI::App* command;
    CommandHandler run;
};

// Runs the handler of the command given (after --site's own checks and choice of buses);
// a refused command line is said and exits kExitUsage.
int RunChosenCommand(const CLI::App& app, const std::vector<CommandEntry>& commands,
                     CommandLine& line, Output& out);

int RunPortsCommand(Invocation& call);
int RunScanCommand(Invocation& call);
int RunReadCommand(Invocation& call);
int RunWriteCommand(Invocation& call);
int RunSetCommand(Invocation& call);
int RunHistoryCommand(Invocation& call);
int RunRestoreCommand(Invocation& call);
int RunDiffCommand(Invocation& call);
int RunReportCommand(Invocation& call);
int RunReaderCommand(Invocation& call);
int RunDoorCommand(Invocation& call);
int RunDoctorCommand(Invocation& call);
int RunCardsCommand(Invocation& call);
