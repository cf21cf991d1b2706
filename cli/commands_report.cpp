// report: what every controller of a site holds, as an HTML document to hand over.

#include "address_list.h"
#include "bus_session.h"
#include "change_report.h"
#include "config_sources.h"
#include "file_access.h"
#include "operations.h"
#include "port_url.h"
#include "site_folder.h"
#include "site_report.h"

#include <algorithm>
#include <filesystem>

using json = nlohmann::ordered_json;

namespace {} // namespace

// Returns an empty text when the path can be tried. It runs before anything is gathered, so that a
// mistyped path is refused at once and not after a long read of the bus. The write itself can
// still fail, which RunReport handles.
std::string OutputPathFault(const std::string& path) {
    std::error_code error;
    const std::filesystem::path file = PathFromUtf8(path);
    // The error_code overload does not throw; a path that cannot be examined simply counts as no
    // folder.
    if (std::filesystem::is_directory(file, error)) {
        return path + ": is a folder; give the name of the report file";
    }
    // A bare name such as "report.html" has no parent path, so the current folder is checked
    // instead.
    const std::filesystem::path parent = file.parent_path().empty() ? "." : file.parent_path();
    if (!std::filesystem::is_directory(parent, error)) {
        return path + ": cannot write the report (no such folder)";
    }
    return {};
}

namespace {

// General wording for a row without a memory. PrintReportRows replaces it where the controller's
// own fault or file error says more.
std::string_view GapName(ReportGap gap) {
    switch (gap) {
    case ReportGap::None:
        return "";
    case ReportGap::NoAnswer:
        return "no answer";
    case ReportGap::NoFile:
        return "no file";
    case ReportGap::FileRefused:
        return "file refused";
    }
    return "";
}

// The bus's rows: every address asked for; without a list, those that answer a query and
// those the folder knows (a file or a name), so that a missing one is a row that says so.
std::vector<ReportController> ReadFromBus(BusSession& session, const ReportOptions& report,
                                          const std::vector<std::uint8_t>& addresses,
                                          const SiteSettings& settings) {
    // From here on an empty text means that no folder was given.
    const std::string folder = report.folder.value_or("");
    std::vector<ReportController> rows;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const std::uint8_t address = addresses[i];
        session.Out().Progress(AddressStep("reading", address, i, addresses.size()));
        // A known address gets its row without being asked first. Any other is asked once, without
        // repeats, and dropped if silent. If only 7 has a file and neither 7 nor 8 answers, 7
        // becomes a row with a gap and 8 is left out.
        const bool known = report.addressesGiven || settings.names.count(address) > 0 ||
                           (!folder.empty() && PathExists(AddressFileName(folder, address)));
        if (!known && !QueryReader(address, session.Bus().Once())) {
            continue;
        }
        rows.push_back(ReportFromBus(address, folder, session.Bus()));
    }
    return rows;
}

} // namespace

// Fills site from the bus or from the folder's files, then adds the last changes from the history.
// On any code but kExitOk the site may be half filled and must not be used. When fromBus is false
// the folder has to be set, because it is dereferenced without a test.
int GatherReport(const GlobalOptions& options, Output& out, const ReportOptions& report,
                 SiteReport& site) {
    if (const std::string fault = OutputPathFault(report.output); !fault.empty()) {
        out.Error(fault);
        return kExitUsage;
    }
    std::error_code error;
    if (report.folder && !std::filesystem::is_directory(PathFromUtf8(*report.folder), error)) {
        out.Error(*report.folder + ": not a folder");
        return kExitUsage;
    }
    // Settings passed in by the caller come before those of the folder; with neither, the names
    // and the address list are empty.
    const SiteSettings settings = report.settings ? *report.settings
                                  : report.folder ? LoadSiteSettings(*report.folder)
                                                  : SiteSettings{};
    site.names = settings.names;
    if (report.folder) {
        site.cardNames = LoadCardNames(*report.folder);
    }
    site.head.site = report.folder ? SiteNameOfFolder(*report.folder) : std::string();
    site.head.time = LocalTimeNow();
    site.head.program = options.program;
    site.head.fullCodes = report.fullCodes;
    std::string port = options.port;
    if (report.fromBus) {
        site.head.source = ReportSource::Bus;
        std::vector<std::uint8_t> addresses = report.addresses;
        // Without addresses from the caller, the list in the settings is used if there is one and
        // it parses. Otherwise the whole range 1 to 32 is tried. An absent setting is parsed as an
        // empty text here, which is why the next statement tests settings.addresses as well.
        if (!report.addressesGiven) {
            const AddressListParse listed =
                ParseAddressList(settings.addresses.value_or(""), false);
            addresses = settings.addresses && listed.error.empty()
                            ? listed.addresses
                            : ParseAddressList("1-32", false).addresses;
        }
        BusSession session(options, out, kDefaultRetries);
        if (!session.Opened()) {
            return kExitNoPort;
        }
        site.controllers = ReadFromBus(session, report, addresses, settings);
        // Happens only when no address was known beforehand and none answered. Known controllers
        // that stay silent still have rows, and a report of those gaps is written.
        if (site.controllers.empty()) {
            out.Error("no controller answered at addresses " + AddressRangesText(addresses) +
                      " on " + PortDisplayName(options.port) + "; no report written");
            return kExitFailed;
        }
    } else {
        site.head.source = ReportSource::Files;
        const std::vector<std::uint8_t> addresses =
            report.addressesGiven ? report.addresses : FolderControllerFiles(*report.folder);
        if (addresses.empty()) {
            out.Error(*report.folder +
                      ": no controller files (addr-01.tvk to addr-32.tvk) to report on; "
                      "back the bus up with 'trevik4-cli read --address LIST --output " +
                      *report.folder + "', or give --port N to read the bus");
            return kExitUsage;
        }
        for (const std::uint8_t address : addresses) {
            site.controllers.push_back(ReportFromFile(address, *report.folder));
        }
        // Files carry no live port, so the one in the settings is taken. If there is none, the
        // text stays empty and the history is not looked up below.
        port = settings.port.value_or("");
    }
    // The heading lists the addresses that became rows, which can be fewer than those that were
    // tried on the bus.
    std::vector<std::uint8_t> shown;
    for (const ReportController& controller : site.controllers) {
        shown.push_back(controller.address);
    }
    site.head.port = port;
    site.head.addresses = AddressRangesText(shown);
    // The history is searched by port, so without one no entry could be assigned to these
    // controllers. A folder from the options goes before the default one.
    if (!port.empty()) {
        const std::optional<std::string> history =
            options.history.folder ? options.history.folder : DefaultHistoryFolder();
        if (history) {
            AddLastChanges(site.controllers, HistoryStore(*history), port);
        }
    }
    return kExitOk;
}

// Prints one line per controller and returns the same rows as JSON. It also counts each row in the
// caller's tally, from which RunReport takes its exit code.
json PrintReportRows(Output& out, const std::vector<ReportController>& controllers,
                     AddressTally& tally) {
    json rows = json::array();
    for (const ReportController& controller : controllers) {
        const std::string name = out.Place(controller.address);
        json row{{"address", controller.address}, {"ok", controller.memory.has_value()}};
        if (controller.memory) {
            tally.Ok();
            out.Line(name + ": ok");
        } else {
            tally.Failed();
            std::string why(GapName(controller.gap));
            // The fault of the exchange or the file's own error is more exact than the general
            // name. A missing file has nothing to add and keeps the name from GapName.
            if (controller.gap == ReportGap::NoAnswer) {
                why = std::string(ExchangeFaultText(controller.fault));
            } else if (controller.gap == ReportGap::FileRefused) {
                why = controller.fileError;
            }
            row["error"] = why;
            out.Line(name + ": " + why);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Gathers first and writes the file only when that succeeded, so a failed run leaves an earlier
// report as it was.
int RunReport(const GlobalOptions& options, Output& out, const ReportOptions& report) {
    SiteReport site;
    if (const int code = GatherReport(options, out, report, site); code != kExitOk) {
        return code;
    }
    // The report is written before the rows are printed and whether or not some of them have gaps.
    // Failing here gives kExitUsage and no JSON.
    if (!ReplaceFileContent(report.output, SiteReportHtml(site))) {
        out.Error(report.output + ": cannot write the report");
        return kExitUsage;
    }
    AddressTally tally;
    const json rows = PrintReportRows(out, site.controllers, tally);
    out.Line("report of " + std::to_string(site.controllers.size()) +
             (site.controllers.size() == 1 ? " controller" : " controllers") + " written to " +
             report.output + (report.fullCodes ? " (card codes in full)" : ""));
    out.PrintJson({{"output", report.output},
                   {"source", report.fromBus ? "bus" : "files"},
                   {"fullCodes", report.fullCodes},
                   {"controllers", rows}});
    // Decided by the rows, not by the file: the report can be written and the code still tell that
    // controllers are missing from it.
    return tally.ExitCode();
}
