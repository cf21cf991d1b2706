#pragma once
// trevik4-cli's command line: the values its options fill in, and the declaration of the
// global options and of each command's (help texts, checks, what is required).

#include "commands.h"
#include "network_port.h"

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

struct CommandLine {
    bool siteGiven = false; // --site is on the command line: each command's options differ
    GlobalOptions global;
    bool json = false;
    std::string trace;
    unsigned retries = kDefaultRetries;
    std::string addressText;
    std::string scanAddresses = "1-32";
    std::optional<std::string> output;
    WriteOptions write;
    bool noVerify = false; // write, set and the cards' changes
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
    ReportOptions report;
    std::string echo = "auto";
    CardsOptions cards;
    std::string cardFolder;
    std::vector<std::string> codes;
    std::string slot;
    std::string nameCode;
    std::string site;                  // --site: every bus of this folder's site.ini
    std::vector<std::string> busNames; // --bus: only these
};

// With --site, the buses come from site.ini: nothing else names the controllers or the
// source that a lone bus needs.
bool SiteGiven(int argc, char** argv);

// The program's options before the command (--port, --site, --json, ...), its footer and
// the words of its help.
void AddGlobalOptions(CLI::App& app, CommandLine& line);

// Each command with its options; each returns the command.
CLI::App* AddPortsCommand(CLI::App& app, CommandLine& line);
CLI::App* AddScanCommand(CLI::App& app, CommandLine& line);
CLI::App* AddReadCommand(CLI::App& app, CommandLine& line);
CLI::App* AddWriteCommand(CLI::App& app, CommandLine& line);
CLI::App* AddSetCommand(CLI::App& app, CommandLine& line);
CLI::App* AddHistoryCommand(CLI::App& app, CommandLine& line);
CLI::App* AddRestoreCommand(CLI::App& app, CommandLine& line);
CLI::App* AddDiffCommand(CLI::App& app, CommandLine& line);
CLI::App* AddReportCommand(CLI::App& app, CommandLine& line);
CLI::App* AddReaderCommand(CLI::App& app, CommandLine& line);
CLI::App* AddDoorCommand(CLI::App& app, CommandLine& line);
CLI::App* AddDoctorCommand(CLI::App& app, CommandLine& line);
CLI::App* AddCardsCommand(CLI::App& app, CommandLine& line);

// CLI11 reports a word that names no command as a missing command; say what it is.
std::optional<std::string> UnknownCommand(const CLI::App& app, int argc, char** argv);

// Whether the option (by any of its names) was given to `command`.
bool Given(const CLI::App& command, const std::string& option);
