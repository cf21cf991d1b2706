// cards: the cards that a bus or a site folder's files hold, where one card is, and
// revoking, replacing or adding a card on every controller at once.

#include "bus_session.h"
#include "change_report.h"
#include "config_sources.h"
#include "difference_report.h"
#include "file_access.h"
#include "site_folder.h"

using json = nlohmann::ordered_json;

namespace {

// The memories of the controllers, and how many could not be read (each said on stderr).
struct ReadMemories {
    std::vector<ControllerMemory> memories;
    // Kept apart because ExitOfReads gives them different exit codes: failed counts controllers
    // that could not be read over the bus, refused counts files of a folder that could not be
    // used.
    unsigned failed = 0;
    unsigned refused = 0;
};

// A controller that cannot be read is reported and counted, and the loop goes on, so the caller
// gets the cards of the others. The memories can therefore be fewer than the addresses.
ReadMemories ReadFromBus(BusSession& session, const std::vector<std::uint8_t>& addresses) {
    ReadMemories read;
    Output& out = session.Out();
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const std::uint8_t address = addresses[i];
        const std::string step = AddressStep("reading", address, i, addresses.size());
        const std::optional<ConfigImage> image = ReadConfigMemory(
            address,
            [&](int position) {
                out.Progress(step + ", " + std::to_string(position) + " of 512 bytes");
            },
            session.Bus().Repeating());
        if (image) {
            read.memories.push_back({address, *image});
        } else {
            ++read.failed;
            out.Error(out.Place(address) + ": FAILED: " + session.FaultText() +
                      "; its cards are not listed");
        }
    }
    out.Progress("");
    return read;
}

// One file is enough. The callers ask this first, so that a wrong folder ends in an error instead
// of looking like a site without cards.
bool HasControllerFiles(const std::string& folder, const std::vector<std::uint8_t>& addresses) {
    for (const std::uint8_t address : addresses) {
        if (PathExists(AddressFileName(folder, address))) {
            return true;
        }
    }
    return false;
}

std::string NoFilesText(const std::string& folder) {
    return "no controller files (addr-NN.tvk) for these addresses in " + folder;
}

// No bus is involved, so failed stays 0 and each unusable file counts as refused.
ReadMemories ReadFromFolder(Output& out, const std::string& folder,
                            const std::vector<std::uint8_t>& addresses) {
    FolderMemories found = ReadFolderMemories(folder, addresses);
    for (const CardFileResult& refused : found.refused) {
        out.Error(refused.error + "; its cards are not listed");
    }
    return {std::move(found.memories), 0, static_cast<unsigned>(found.refused.size())};
}

// "1:KARTY_USER.User1 3:..." ("Brama/1:..." on a further bus of a site).
std::string PlacesText(const Output& out, const CardHolding& card) {
    std::string text;
    for (const CardPlace& place : card.places) {
        if (!text.empty()) {
            text += ' ';
        }
        // The slot of a place is an index into CardSlots(), whose entry name is what gets printed.
        text.append(out.OnNamedBus() ? out.Place(place.address) : std::to_string(place.address))
            .append(":")
            .append(CardSlots()[place.slot].entry);
    }
    return text;
}

// A card without a name gets null here, where PrintCard shows "-", so a script cannot take the
// dash for a name.
json CardJson(const CardHolding& card, const std::map<std::string, std::string>& names) {
    const auto name = names.find(card.code);
    json slots = json::array();
    for (const CardPlace& place : card.places) {
        slots.push_back({{"address", place.address},
                         {"entry", CardSlots()[place.slot].entry},
                         {"label", CardSlots()[place.slot].label}});
    }
    return {{"code", card.code},
            {"name", name != names.end() ? json(name->second) : json(nullptr)},
            {"slots", std::move(slots)}};
}

void PrintCard(Output& out, const CardHolding& card,
               const std::map<std::string, std::string>& names) {
    const auto name = names.find(card.code);
    out.Line(card.code + "  " + (name != names.end() ? name->second : std::string("-")) + "  " +
             PlacesText(out, card));
}

// Refused files outrank failed reads. In practice only one count can be above zero, since
// ReadFromFolder sets just refused and ReadFromBus just failed.
int ExitOfReads(const ReadMemories& read) {
    return read.refused > 0 ? kExitUsage : read.failed > 0 ? kExitFailed : kExitOk;
}

// list and find: the card map of the bus or the folder.
int ShowCards(const GlobalOptions& options, Output& out, const CardsOptions& cards) {
    // Stays empty when a folder is given: the office copy is listed without opening a port.
    std::optional<BusSession> session;
    ReadMemories read;
    if (cards.folder) {
        if (!HasControllerFiles(*cards.folder, cards.addresses)) {
            out.Error(NoFilesText(*cards.folder));
            return kExitUsage;
        }
        read = ReadFromFolder(out, *cards.folder, cards.addresses);
    } else {
        session.emplace(options, out, kDefaultRetries);
        if (!session->Opened()) {
            return kExitNoPort;
        }
        read = ReadFromBus(*session, cards.addresses);
    }
    // The names come from siteFolder even when the memories come from cards.folder; the two may be
    // different folders.
    const std::map<std::string, std::string> names = LoadCardNames(cards.siteFolder);
    std::vector<CardHolding> map = MapCards(read.memories);
    if (cards.verb == CardsVerb::Find) {
        // The codes are compared as plain strings, so the code asked for must be written exactly
        // as MapCards gives it.
        std::erase_if(map, [&](const CardHolding& card) { return card.code != cards.code; });
    }
    json list = json::array();
    for (const CardHolding& card : map) {
        PrintCard(out, card, names);
        list.push_back(CardJson(card, names));
    }
    // Counts the memories that were read, not the addresses asked for: with 4 addresses and one
    // failure the text says "3 controllers".
    const std::string source = std::to_string(read.memories.size()) +
                               (read.memories.size() == 1 ? " controller" : " controllers");
    if (cards.verb == CardsVerb::Find) {
        if (map.empty()) {
            out.Line(cards.code + " is on none of " + source);
        }
        // Find prints one object, or null when the card is nowhere, while List prints an array.
        out.PrintJson(list.empty() ? json(nullptr) : list[0]);
        const int status = ExitOfReads(read);
        // A read problem takes precedence over the search result, because a card missing from the
        // memories that were read may still be on the controller that was not. Only after complete
        // reads does an empty map itself decide the exit code.
        return status != kExitOk ? status : map.empty() ? kExitFailed : kExitOk;
    }
    out.Line(std::to_string(map.size()) + (map.size() == 1 ? " card on " : " cards on ") + source);
    out.PrintJson(list);
    return ExitOfReads(read);
}

// The caller passes whether the change was really made, and that picks between "is off now" and
// "would be". The JSON field is set in both cases, so it must be read together with written.
// Without a lock change the field is absent.
void ReportLock(Output& out, const CardEdit& edit, bool sent, json& result) {
    if (edit.lockSwitchedOff) {
        result["lockSwitchedOff"] = true;
        out.Line(sent ? "  the lock is off now: its card was revoked"
                      : "  the lock would be switched off: its card is revoked");
    }
}

json SlotsJson(const CardEdit& edit) {
    json slots = json::array();
    for (const std::size_t i : edit.slotIndices) {
        slots.push_back({{"entry", CardSlots()[i].entry}, {"label", CardSlots()[i].label}});
    }
    return slots;
}

// Controllers are changed one after another, each with its own result. A refusal or failure at one
// neither stops the rest nor undoes those already changed, so a run can end with the card changed
// on some controllers only; the tally and the exit code tell.
int ChangeOnBus(const GlobalOptions& options, Output& out, const CardsOptions& cards) {
    std::optional<HistoryStore> history;
    // The history is opened before the port: if it cannot be, the command ends before anything is
    // sent. A dry run replaces no memory, so it needs no history.
    if (options.history.keep && !cards.dryRun) {
        history = OpenHistory(options, out);
        if (!history) {
            return kExitUsage;
        }
    }
    BusSession session(options, out, kDefaultRetries);
    if (!session.Opened()) {
        return kExitNoPort;
    }
    json results = json::array();
    AddressTally tally;
    for (std::size_t i = 0; i < cards.addresses.size(); ++i) {
        const std::uint8_t address = cards.addresses[i];
        // Built anew for each address, because the plan is moved into ChangeCardsOn below.
        ChangePlan plan;
        plan.address = address;
        plan.verify = cards.verify;
        plan.dryRun = cards.dryRun;
        // Points into the optional declared above the loop, which outlives each plan. Null means
        // that the replaced memory is not kept.
        plan.history = history ? &*history : nullptr;
        plan.record = {};
        plan.record.port = options.port;
        plan.record.bus = options.busName;
        plan.record.command = options.commandText;
        plan.record.program = options.program;
        const CardChangeResult changed =
            ChangeCardsOn(std::move(plan), cards.change, session.Bus().Repeating(),
                          ProgressOf(out, address, i, cards.addresses.size()));
        json result{{"address", address}};
        bool ok = false;
        // The edit itself was turned down, so there is no exchange to report and ReportChange is
        // skipped. The variable ok stays false, and the address counts as failed in the tally.
        if (changed.change.outcome == ChangeOutcome::Refused) {
            out.Line(out.Place(address) + ": refused: " + changed.edit.reason + "; nothing sent");
            result["error"] = changed.edit.reason;
        } else {
            ChangeReport report;
            report.refusalSource = "the command line";
            report.showChanges = true;
            // The restore command needs the id of a kept memory. When none was kept, as with
            // --no-history, the text is empty.
            report.mendCommand = [&](const ChangeResult& c) {
                return c.kept ? RestoreCommand(options, address, c.kept->id) : std::string();
            };
            ok = ReportChange(session, address, changed.change, report, result);
            // Success alone does not mean that the controller was written to: Sent() must hold
            // too, which keeps written apart from ok.
            result["written"] = ok && changed.change.Sent();
            // The slots and the lock are described only when there is a resulting memory to
            // describe.
            if (changed.change.after) {
                result["slots"] = SlotsJson(changed.edit);
                ReportLock(out, changed.edit, changed.change.Sent(), result);
            }
        }
        ok ? tally.Ok() : tally.Failed();
        result["ok"] = ok;
        results.push_back(std::move(result));
    }
    out.Count(tally.Counts());
    if (cards.addresses.size() > 1) {
        out.Line(tally.Summary());
    }
    out.PrintJson(results);
    return tally.ExitCode();
}

const char* FileOutcomeText(CardFileOutcome outcome) {
    switch (outcome) {
    case CardFileOutcome::Changed:
        return "changed";
    case CardFileOutcome::WouldChange:
        return "would change";
    case CardFileOutcome::NoChange:
        return "no change";
    case CardFileOutcome::Refused:
        return "refused";
    case CardFileOutcome::Unreadable:
        return "cannot be read";
    case CardFileOutcome::SaveFailed:
        return "cannot be written";
    }
    return "";
}

// Works through the files one by one, and a file already saved stays changed if a later one fails.
// No port is opened and no history is kept on this path.
int ChangeInFolder(Output& out, const CardsOptions& cards) {
    const std::string& folder = *cards.folder;
    if (!HasControllerFiles(folder, cards.addresses)) {
        out.Error(NoFilesText(folder));
        return kExitUsage;
    }
    json results = json::array();
    AddressTally tally;
    for (const std::uint8_t address : cards.addresses) {
        // An address without a file is passed over silently and stays out of the tally and the
        // JSON. With addresses 1 to 32 and three files, the summary covers three. The check above
        // made sure that there is at least one.
        if (!PathExists(AddressFileName(folder, address))) {
            continue;
        }
        const CardFileResult changed =
            ChangeCardsInFile(folder, address, cards.change, cards.dryRun);
        json result{{"address", address}, {"file", changed.file}};
        const std::string name = changed.file + ": ";
        switch (changed.outcome) {
        // These three outcomes share a branch because each has the old image in before and the new
        // one in the edit; before is dereferenced here, so a further outcome may join only if it
        // sets it.
        case CardFileOutcome::Changed:
        case CardFileOutcome::WouldChange:
        case CardFileOutcome::NoChange: {
            // A dry run and a file that needs no change count as ok too; whether the file was
            // saved shows only in written.
            tally.Ok();
            out.Line(name + FileOutcomeText(changed.outcome));
            const std::vector<EntryDifference> changes =
                DiffImages(*changed.before, changed.edit.image, false);
            PrintDifferences(out, changes);
            result["changes"] = DifferencesJson(changes, "file", "new");
            result["slots"] = SlotsJson(changed.edit);
            ReportLock(out, changed.edit, changed.outcome == CardFileOutcome::Changed, result);
            result["written"] = changed.outcome == CardFileOutcome::Changed;
            result["ok"] = true;
            break;
        }
        // The file was readable but the edit was turned down. This counts as failed and is printed
        // as a result, whereas the file errors below count as refused and go to the error output.
        case CardFileOutcome::Refused:
            tally.Failed();
            out.Line(name + "refused: " + changed.edit.reason);
            result["error"] = changed.edit.reason;
            result["ok"] = false;
            break;
        case CardFileOutcome::Unreadable:
        case CardFileOutcome::SaveFailed:
            tally.Refused();
            out.Error(changed.error);
            result["error"] = changed.error;
            result["ok"] = false;
            break;
        }
        results.push_back(std::move(result));
    }
    out.Count(tally.Counts());
    out.Line(tally.Summary());
    out.PrintJson(results);
    return tally.ExitCode();
}

// An empty name removes the card's entry, and the JSON then holds null for it. Only the site
// settings are touched, neither a controller nor a controller file.
int NameCard(Output& out, const CardsOptions& cards) {
    if (!SaveCardName(cards.siteFolder, cards.code, cards.name)) {
        out.Error(SiteSettingsPath(cards.siteFolder) + " cannot be written; it is left as it was");
        return kExitUsage;
    }
    out.Line(cards.code + (cards.name.empty() ? ": name removed" : ": " + cards.name) + " (" +
             SiteSettingsPath(cards.siteFolder) + ")");
    out.PrintJson(
        {{"code", cards.code}, {"name", cards.name.empty() ? json(nullptr) : json(cards.name)}});
    return kExitOk;
}

} // namespace

// The folder decides where a change goes: with one, the files are edited and the bus is left
// alone; without one, the controllers are written. ShowCards makes the same choice for itself.
int RunCards(const GlobalOptions& options, Output& out, const CardsOptions& cards) {
    switch (cards.verb) {
    case CardsVerb::List:
    case CardsVerb::Find:
        return ShowCards(options, out, cards);
    case CardsVerb::Change:
        return cards.folder ? ChangeInFolder(out, cards) : ChangeOnBus(options, out, cards);
    case CardsVerb::Name:
        return NameCard(out, cards);
    }
    // Reached only by a value outside the enumeration, since each named verb returns above.
    return kExitUsage;
}
