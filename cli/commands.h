#pragma once
// The commands of trevik4-cli: each parses nothing (main does), calls the core and
// prints its result through Output; each returns the process's exit code.

#include "cards.h"
#include "config_file.h"
#include "line_echo.h"
#include "output.h"
#include "site_folder.h"
#include "site_report.h"
#include "tls_layer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Where the memories that a change replaces are kept.
struct BusLink;
class AddressTally;

struct HistoryOptions {
    std::optional<std::string> folder; // --history DIR; else the platform's default
    bool keep = true;                  // false with --no-history
};

struct GlobalOptions {
    std::string port = "1";          // the COM number, as in the window's port field
    std::optional<unsigned> retries; // nullopt: the command's default
    HistoryOptions history;
    std::string program = "trevik4-cli"; // with its version, for the history
    std::string commandText;             // the command line, for the history
    EchoMode echo = EchoMode::Auto;      // does the line echo each request back
    tls::Options tls;                    // for a tls:// or rfc2217+tls:// port: given to its open
    BusLink* bus = nullptr; // the bus the port opens on (one bus of a site); else the main bus
    std::string busName;    // a further bus of a site: its name, for the history
};

inline constexpr unsigned kDefaultRetries = 3;

int RunScan(const GlobalOptions& options, Output& out, const std::vector<std::uint8_t>& addresses);

int RunRead(const GlobalOptions& options, Output& out, const std::vector<std::uint8_t>& addresses,
            const std::optional<std::string>& outputPath);

struct WriteOptions {
    std::string source; // a .tvk or .bin file, or a folder of addr-NN.tvk
    bool verify = true;
    bool dryRun = false;
    std::optional<std::uint8_t> newAddress;
    // Apply only the entries the source holds to each controller's memory, read first.
    bool merge = false;
    // set: the entries of the command line, applied as merge does; source unused.
    std::optional<ConfigValues> entries;
};

int RunWrite(const GlobalOptions& options, Output& out, const std::vector<std::uint8_t>& addresses,
             const WriteOptions& write);

// history: the kept memories, newest first; port filters when given.
int RunHistory(const GlobalOptions& options, Output& out,
               const std::vector<std::uint8_t>& addresses, const std::optional<std::string>& port);

struct RestoreOptions {
    std::uint8_t address = 0;              // whose kept memory
    std::optional<std::string> id;         // nullopt: --latest
    std::optional<std::uint8_t> toAddress; // write it to this controller instead
    bool dryRun = false;
    bool samePortOnly = false; // a memory kept from another port is refused (a site's bus)
};

int RunRestore(const GlobalOptions& options, Output& out, const RestoreOptions& restore);

int RunDiffController(const GlobalOptions& options, Output& out, std::uint8_t address,
                      const std::string& file);
int RunDiffFiles(Output& out, const std::string& left, const std::string& right);

int RunReader(const GlobalOptions& options, Output& out, std::uint8_t address);

// door: BR, BL, TR, TL or S; tenths 1 to 250.
int RunDoor(const GlobalOptions& options, Output& out, std::uint8_t address,
            const std::string& door, unsigned tenths);

// doctor: the port, the adapter behind it and the line; with an address, the timing
// of reader queries to that controller.
int RunDoctor(const GlobalOptions& options, Output& out, std::optional<std::uint8_t> address);

struct ReportOptions {
    std::vector<std::uint8_t> addresses; // --address
    bool addressesGiven = false;
    std::optional<std::string> folder; // --folder: the site folder (names, files)
    bool fromBus = true;               // false: the folder's files, no bus
    bool fullCodes = false;            // card codes whole instead of masked
    std::string output;                // the HTML file
    // A bus of a site: its port, address list and names, in place of the folder's site.ini.
    std::optional<SiteSettings> settings;
};

// report: what every controller holds, as an HTML document; never writes to a controller.
int RunReport(const GlobalOptions& options, Output& out, const ReportOptions& report);
// Why the report cannot be written at `path`, before anything is read; empty when it can
// be tried (the write itself may still fail).
std::string OutputPathFault(const std::string& path);
// The report's rows without the document: from the bus or the files, as RunReport reads
// them (kExitOk, or why not). Then each row printed, counted in `tally`, as JSON rows.
int GatherReport(const GlobalOptions& options, Output& out, const ReportOptions& report,
                 SiteReport& site);
nlohmann::ordered_json
PrintReportRows(Output& out, const std::vector<ReportController>& controllers, AddressTally& tally);

int RunPortsList(Output& out);
int RunPortsLink(Output& out, const std::string& number, const std::string& device, bool force);
int RunPortsUnlink(Output& out, const std::string& number);

// cards: the cards of a bus (the controllers at `addresses`) or of a site folder's files.
enum class CardsVerb { List, Find, Change, Name };

struct CardsOptions {
    CardsVerb verb = CardsVerb::List;
    std::vector<std::uint8_t> addresses;
    std::optional<std::string> folder; // the office copy: the files of this folder
    std::string siteFolder = ".";      // whose site.ini names the cards
    std::string code;                  // find, name
    std::string name;                  // name
    CardChange change;                 // revoke, replace, add
    bool dryRun = false;
    bool verify = true;
};

int RunCards(const GlobalOptions& options, Output& out, const CardsOptions& cards);
