// scan, read, reader and door: the commands that only ask controllers.

#include "bus_session.h"
#include "config_sources.h"
#include "configuration.h"
#include "site_work.h"

#include <algorithm>
#include <array>
#include <filesystem>

using json = nlohmann::ordered_json;

namespace {

// The keys come out in the order of kConfigFileEntries, because ordered_json keeps the order of
// insertion. A Check entry takes its value from checks, every other kind from texts. Both lookups
// use at(), so values has to hold each control that the table names.
json ConfigurationObject(const ConfigValues& values) {
    json object = json::object();
    for (const ConfigFileEntry& entry : kConfigFileEntries) {
        if (entry.kind == ConfigEntryKind::Check) {
            object[entry.key] = values.checks.at(entry.control);
        } else {
            object[entry.key] = values.texts.at(entry.control);
        }
    }
    return object;
}

// Pads short keys so the texts line up: a key of 5 characters gets 8 spaces. The max() is there
// because resize() would cut a longer key down to 13.
void PrintConfiguration(Output& out, const ConfigValues& values) {
    for (const ConfigEntryText& entry : EntryTexts(values)) {
        std::string key = entry.key;
        key.resize(std::max<std::size_t>(key.size(), 13), ' ');
        out.Line("  " + key + " " + entry.text);
    }
}

// Where a read of several controllers puts its files; nullopt after an error.
std::optional<std::string> BackupFolder(Output& out, const std::string& path) {
    // A folder that already exists is no error here, so a backup can go into it again. The error
    // code overloads keep a bad path from throwing. If creating fails, the second test is skipped,
    // and the message still carries the reason that create_directories gave.
    std::error_code error;
    std::filesystem::create_directories(PathFromUtf8(path), error);
    if (error || !std::filesystem::is_directory(PathFromUtf8(path), error)) {
        out.Error(path + ": cannot make a folder here" +
                  (error ? " (" + error.message() + ")" : std::string()));
        return std::nullopt;
    }
    return path;
}

// The position of the name is the index into kDoorCommands, so both tables must keep the same
// order: "TR" gives 1, which RunDoor uses to pick the command. The comparison is exact, so "tr"
// gives nullopt.
std::optional<std::uint8_t> DoorIndex(const std::string& door) {
    // The door table's order: TL, TR, BL, BR, then the service opening of all four.
    static constexpr std::array<std::string_view, kDoorCommands.size()> kNames{"TL", "TR", "BL",
                                                                               "BR", "S"};
    const auto it = std::find(kNames.begin(), kNames.end(), door);
    if (it == kNames.end()) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(it - kNames.begin());
}

} // namespace

// An address that stays silent is an ordinary result and leaves the exit code at kExitOk. Only a
// PortError, at any address, turns it into kExitFailed, and the scan still goes on to the
// remaining addresses.
int RunScan(const GlobalOptions& options, Output& out, const std::vector<std::uint8_t>& addresses) {
    // Every empty address costs a whole poll limit per try: one try unless asked. A
    // controller that answers late is asked again once its late reply shows up.
    BusSession session(options, out, 0);
    if (!session.Opened()) {
        return kExitNoPort;
    }
    json results = json::array();
    std::vector<std::uint8_t> found;
    bool portFailed = false;
    // Handles both kinds of result. One that arrives in its turn is appended to results; a late
    // one replaces the entry its address already has. The JSON so keeps one entry for each address
    // asked, in the order of asking, provided a late result belongs to an address reported before.
    const auto report = [&](const ScanResult& scan, bool late) {
        const std::uint8_t address = scan.address;
        const ExchangeFault fault = scan.fault;
        json result{{"address", address}, {"present", scan.present}};
        // Both keys are present even without an answer, as null, so a reader of the JSON finds the
        // same fields in every entry.
        result["status"] = scan.present ? json(scan.status) : json(nullptr);
        result["code"] = scan.present ? json(scan.code) : json(nullptr);
        if (scan.present) {
            found.push_back(address);
            out.Line(out.Place(address) + ": present, status " + scan.status + ", code " +
                     scan.code);
        } else if (fault != ExchangeFault::NoReply) {
            // Silence gets neither a line nor an error field; it shows only as present being
            // false. Other faults are printed, since something other than an empty address was
            // met.
            result["error"] = ExchangeFaultText(fault);
            out.Line(out.Place(address) + ": " + std::string(ExchangeFaultText(fault)));
            portFailed = portFailed || fault == ExchangeFault::PortError;
        }
        if (!late) {
            results.push_back(std::move(result));
            return;
        }
        // The whole entry is replaced, not only its present flag, so an error noted at the first
        // try goes away as well.
        for (json& earlier : results) { // found late: its entry is put right
            if (earlier["address"] == address) {
                earlier = std::move(result);
            }
        }
    };
    BusScan scan(session.Bus());
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const std::uint8_t address = addresses[i];
        out.Progress(AddressStep("scanning", address, i, addresses.size()) + ", " +
                     std::to_string(found.size()) + " found");
        const std::vector<ScanResult> asked = scan.Ask(address);
        // Only the last result belongs to the address just asked; those before it are late replies
        // of earlier addresses. With three results, r = 0 and 1 are reported as late and r = 2 as
        // on time.
        for (std::size_t r = 0; r < asked.size(); ++r) {
            report(asked[r], r + 1 < asked.size());
        }
    }
    // Replies may still be due after the last address was asked. They have to be collected before
    // the sort and the count below, or those controllers would be missing from the summary.
    for (const ScanResult& late : scan.Finish()) {
        report(late, true);
    }
    // Late controllers were appended when they were noticed, not in address order.
    std::sort(found.begin(), found.end());
    std::string list;
    for (const std::uint8_t address : found) {
        // The first address brings the colon, so 3 and 7 give ": 3, 7", and with nothing found the
        // summary line ends without one.
        list += (list.empty() ? ": " : ", ") + std::to_string(address);
    }
    out.Line(std::to_string(found.size()) + " of " + std::to_string(addresses.size()) +
             " addresses answered" + list);
    out.Count({static_cast<unsigned>(found.size()), 0, 0});
    out.PrintJson(results);
    return portFailed ? kExitFailed : kExitOk;
}

int RunRead(const GlobalOptions& options, Output& out, const std::vector<std::uint8_t>& addresses,
            const std::optional<std::string>& outputPath) {
    // Several controllers, or one into an existing folder: addr-NN.tvk in the folder.
    std::optional<std::string> folder;
    std::error_code error;
    if (outputPath &&
        (addresses.size() > 1 || std::filesystem::is_directory(PathFromUtf8(*outputPath), error))) {
        // The folder is made before the port is opened, so an unusable path ends the command
        // before any controller is asked.
        folder = BackupFolder(out, *outputPath);
        if (!folder) {
            return kExitUsage;
        }
    }
    BusSession session(options, out, kDefaultRetries);
    if (!session.Opened()) {
        return kExitNoPort;
    }
    // True only for exactly one address, which is what makes results[0] below valid.
    const bool printObject = addresses.size() == 1 && !outputPath;
    json results = json::array();
    AddressTally tally;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const std::uint8_t address = addresses[i];
        const std::string step = AddressStep("reading", address, i, addresses.size());
        const ProgressReport progress = [&](int position) {
            out.Progress(step + ", " + std::to_string(position) + " of 512 bytes");
        };
        // With an output, the backup of site work; else the memory alone, to print.
        std::optional<BackupResult> backup;
        std::optional<ConfigImage> image;
        if (outputPath) {
            // Each file is saved right after its controller is read, so a later failure leaves the
            // earlier backups in place. The result tells two things apart: image says whether the
            // memory was read, outcome whether the file was written.
            backup =
                BackupController(address, folder ? AddressFileName(*folder, address) : *outputPath,
                                 session.Bus(), progress);
            image = backup->image;
        } else {
            image = ReadConfigMemory(address, progress, session.Bus().Repeating());
        }
        // A first value only: for a backup, ok is set again below from whether the file was saved.
        json result{{"address", address}, {"ok", image.has_value()}};
        const std::string name = out.Place(address);
        if (!image) {
            tally.Failed();
            result["error"] = session.FaultText();
            out.Line(name + ": FAILED: " + session.FaultText());
        } else if (backup) {
            const std::string& file = backup->file;
            const bool saved = backup->outcome == BackupOutcome::Saved;
            // A memory that was read but could not be saved counts as failed, because the command
            // was asked for the file.
            saved ? tally.Ok() : tally.Failed();
            result["ok"] = saved;
            result["file"] = file;
            if (!saved) {
                result["error"] = "cannot write the file";
            }
            out.Line(name + (saved ? ": ok, saved to " : ": FAILED: cannot write ") + file);
        } else {
            tally.Ok();
            const ConfigValues values = ValuesOfImage(*image);
            result["configuration"] = ConfigurationObject(values);
            out.Line(name + ": ok");
            PrintConfiguration(out, values);
        }
        results.push_back(std::move(result));
    }
    out.Count(tally.Counts());
    if (addresses.size() > 1) {
        out.Line(tally.Summary());
    }
    // A single successful read prints the bare configuration object. If that read failed, the
    // array is printed instead, so that its error field reaches the caller.
    const bool single = printObject && results[0]["ok"] == true;
    out.PrintJson(single ? results[0]["configuration"] : results);
    return tally.ExitCode();
}

int RunReader(const GlobalOptions& options, Output& out, std::uint8_t address) {
    BusSession session(options, out, kDefaultRetries);
    if (!session.Opened()) {
        return kExitNoPort;
    }
    // A query changes nothing in the controller, so it may go through Repeating(), unlike the door
    // command below.
    const auto reading = QueryReader(address, session.Bus().Repeating());
    const std::string name = out.Place(address);
    if (!reading) {
        out.Line(name + ": FAILED: " + session.FaultText());
        out.PrintJson({{"address", address}, {"ok", false}, {"error", session.FaultText()}});
        return kExitFailed;
    }
    out.Line(name + ": status " + reading->statusBits + ", code " + reading->code);
    out.PrintJson({{"address", address},
                   {"ok", true},
                   {"status", reading->statusBits},
                   {"code", reading->code}});
    return kExitOk;
}

int RunDoor(const GlobalOptions& options, Output& out, std::uint8_t address,
            const std::string& door, unsigned tenths) {
    const std::optional<std::uint8_t> index = DoorIndex(door);
    // Checked before the port opens, so a wrong argument sends nothing. The upper limit of 250
    // also lets tenths fit the std::uint8_t it is cast to below.
    if (!index || tenths < 1 || tenths > 250) {
        out.Error(!index ? "'" + door + "' is not a door: BR, BL, TR, TL or S"
                         : "--time is in tenths of a second, 1 to 250");
        return kExitUsage;
    }
    BusSession session(options, out, 0);
    if (!session.Opened()) {
        return kExitNoPort;
    }
    // Sent through Once(), because a repeated command would act on the door again. The outcome is
    // taken from LastFault(), which has to be read before anything else uses this bus.
    OpenOutputs(address, kDoorCommands[*index], static_cast<std::uint8_t>(tenths),
                session.Bus().Once());
    const ExchangeFault fault = session.Bus().LastFault();
    // Whole seconds and the remaining tenth: 30 gives "3.0" and 5 gives "0.5".
    const std::string what = "door " + door + " for " + std::to_string(tenths / 10) + "." +
                             std::to_string(tenths % 10) + " s at address " + AddressName(address);
    json result{{"address", address}, {"door", door}, {"tenths", tenths}};
    result["ok"] = fault == ExchangeFault::None;
    if (fault != ExchangeFault::None) {
        result["error"] = ExchangeFaultText(fault);
        out.Line("FAILED: " + what + ": " + std::string(ExchangeFaultText(fault)));
    } else {
        // Address 0 gets no reply, so there the absence of a fault proves only that the command
        // was sent. The JSON field ok is true in both cases and does not tell them apart.
        out.Line(address == 0 ? "sent: " + what + " (no reply is awaited)"
                              : "acknowledged: " + what);
    }
    out.PrintJson(result);
    return fault == ExchangeFault::None ? kExitOk : kExitFailed;
}
