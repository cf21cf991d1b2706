/*
 * Reads and changes site.ini. A change arrives as a list of edits to EditSiteIni, which locks,
 * loads the document, lets EditApplier change it in memory edit by edit, checks the result and
 * writes once at the end, so an edit that fails leaves the disk as it was. The edits share that
 * one document, so a later edit sees what an earlier one did. An editor's bus list is merged into
 * the file's present buses through OriginsOf and EditedBuses instead of replacing them. Reading
 * takes no lock and goes through ReadSiteFolder, except for the card names.
 */
#include "site_folder.h"

#include "address_list.h"
#include "cards.h"
#include "file_access.h"
#include "ini_file.h"
#include "site_ini.h"
#include "site_lock.h"

#include <algorithm>
#include <stdexcept>

namespace {

// A bus's port and address list where the editor changed them.
void TakeChanges(SiteBus& bus, const SiteBus& was, const SiteBus& now) {
    // The comparison is with what the editor was shown, not with the file. If it was shown port 3
    // and still has 3 while the file now says 5, the 5 stays; had the editor set 4, 4 would win.
    if (now.port != was.port) {
        bus.port = now.port;
    }
    if (now.addresses != was.addresses) {
        bus.addresses = now.addresses;
    }
}

// The index of the bus of a name among the further buses, or none.
std::optional<std::size_t> IndexOfBus(const std::vector<SiteBus>& buses, const std::string& name) {
    // Index 0 is the first bus, which has no name of its own to match, so the search starts at 1.
    for (std::size_t i = 1; i < buses.size(); ++i) {
        if (SameBusName(buses[i].name, name)) {
            return i;
        }
    }
    return std::nullopt;
}

// For each bus of the editor's `after`, the bus of `before` that it continues, none for
// one added. A bus of the same name continues it; else, in their order, the next one
// not yet continued that has the same names and TLS keys (a bus renamed carries them).
std::vector<std::optional<std::size_t>> OriginsOf(const BusesEdit& edit) {
    const std::vector<SiteBus>& before = edit.before;
    const std::vector<SiteBus>& after = edit.after;
    std::vector<std::optional<std::size_t>> origins(after.size());
    std::vector<bool> taken(before.size());
    for (std::size_t k = 1; k < after.size(); ++k) {
        // This pass must finish before the next one, so that a renamed bus cannot claim an old bus
        // whose name is still in use. `taken` lets each old bus be continued once at most.
        if (const std::optional<std::size_t> b = IndexOfBus(before, after[k].name);
            b && !taken[*b]) {
            origins[k] = b;
            taken[*b] = true;
        }
    }
    std::size_t next = 1;
    for (std::size_t k = 1; k < after.size(); ++k) {
        // `next` only moves forward, so renamed buses pair up in list order. With A and B before,
        // X and Y after, and names and TLS keys all alike, X continues A and Y continues B; with X
        // alone, B counts as removed.
        for (std::size_t b = next; !origins[k] && b < before.size(); ++b) {
            if (!taken[b] && before[b].names == after[k].names && before[b].tls == after[k].tls) {
                origins[k] = b;
                taken[b] = true;
                next = b + 1;
            }
        }
    }
    return origins;
}

struct EditedList {
    std::vector<SiteBus> buses;
    std::vector<std::pair<std::string, std::string>> renames; // from, to
};

// The buses of the file as it stands with the editor's changes made, and the buses it
// renamed.
EditedList EditedBuses(const std::vector<SiteBus>& stored, const BusesEdit& edit) {
    const std::vector<std::optional<std::size_t>> origins = OriginsOf(edit);
    // The file's own first bus is the start; it can be changed but not removed.
    EditedList list{{stored.front()}, {}};
    std::vector<SiteBus>& buses = list.buses;
    if (!edit.before.empty() && !edit.after.empty()) {
        TakeChanges(buses.front(), edit.before.front(), edit.after.front());
    }
    std::vector<bool> placed(edit.after.size());
    // Walking the stored buses keeps the file's order for those that stay, whatever order the
    // editor's list has.
    for (std::size_t j = 1; j < stored.size(); ++j) {
        const std::optional<std::size_t> b = IndexOfBus(edit.before, stored[j].name);
        if (!b) {
            buses.push_back(stored[j]); // another program's: the editor never saw it
            continue;
        }
        // `b` holds a value here and origins[0] is never set, so the first bus cannot be found by
        // mistake.
        const auto k = std::find(origins.begin(), origins.end(), b);
        if (k == origins.end()) {
            continue; // removed
        }
        const auto index = static_cast<std::size_t>(k - origins.begin());
        // The copy is of the stored bus, so controller names that another program saved in the
        // meantime are kept; only the bus's name, port and address list can come from the editor.
        SiteBus kept = stored[j];
        kept.name = edit.after[index].name;
        if (kept.name != stored[j].name) {
            list.renames.emplace_back(stored[j].name, kept.name);
        }
        TakeChanges(kept, edit.before[*b], edit.after[index]);
        buses.push_back(std::move(kept));
        placed[index] = true;
    }
    // What is left is a bus the editor added, or one it kept that has since gone from the file;
    // the latter is put back as the editor has it.
    for (std::size_t k = 1; k < edit.after.size(); ++k) {
        if (placed[k]) {
            continue;
        }
        // A bus of this name is already in the list, so the two become one. Compared with an empty
        // SiteBus, only values the editor set count: with port 4 and no address list, the port
        // becomes 4 and the stored address list stays.
        if (const std::optional<std::size_t> same = IndexOfBus(buses, edit.after[k].name)) {
            TakeChanges(buses[*same], SiteBus{}, edit.after[k]);
        } else {
            buses.push_back(edit.after[k]);
        }
    }
    return list;
}

// Applies one edit to the document; empty when done, else why not.
struct EditApplier {
    // Both are borrowed from EditSiteIni for the length of one visit. The call operators are
    // const, yet they change the document through its reference.
    const std::string& folder;
    IniDocument& document;

    std::optional<siteini::BusSpelling> Bus(const std::string& name, std::string& error) const {
        // The lookup runs on the document's present text, so a bus that an earlier edit of the
        // same list added or renamed is found under its new name.
        std::optional<siteini::BusSpelling> bus = siteini::FindBus(document.ToBytes(), name);
        if (!bus) {
            error = std::string(kSiteSettingsFileName) + " has no bus \"" + name + "\"";
        }
        return bus;
    }

    std::string operator()(const ControllerNameEdit& edit) const {
        std::string error;
        const std::optional<siteini::BusSpelling> bus = Bus(edit.bus, error);
        if (!bus) {
            return error;
        }
        if (edit.address < kLowestBusAddress || edit.address > kHighestBusAddress) {
            return "bus addresses are 1 to 32";
        }
        // The key is built from the name that the lookup gave back, not from the edit's own text,
        // which may differ in letter case.
        siteini::WriteOrRemove(document, siteini::kNamesSection, PlaceText(bus->name, edit.address),
                               edit.name);
        return {};
    }

    std::string operator()(const CardNameEdit& edit) const {
        const CardCode card = ParseCardCode(edit.code);
        if (!card.Ok()) {
            return "'" + edit.code + "' is not a card code";
        }
        siteini::WriteOrRemove(document, siteini::kCardsSection, card.code, edit.name);
        return {};
    }

    // Shared by the port and address list edits. An unset value removes the key, and the returned
    // error stays empty when the bus was found.
    std::string Entry(const std::string& busName, std::string_view key,
                      const std::optional<std::string>& value) const {
        std::string error;
        const std::optional<siteini::BusSpelling> bus = Bus(busName, error);
        if (bus) {
            siteini::WriteOrRemove(document, bus->section, std::string(key), value);
        }
        return error;
    }

    std::string operator()(const BusPortEdit& edit) const {
        return Entry(edit.bus, siteini::kPortKey, edit.port);
    }

    std::string operator()(const BusAddressesEdit& edit) const {
        return Entry(edit.bus, siteini::kAddressesKey, edit.addresses);
    }

    std::string operator()(const BusesEdit& edit) const {
        // The merge needs a list of buses that loads, so a file that is refused stops the edit
        // here with its own error.
        SiteLoad load = siteini::ReadSite(folder, document.ToBytes());
        if (!load.error.empty()) {
            return load.error;
        }
        const EditedList list = EditedBuses(load.site.buses, edit);
        // The merged list is checked because two changes that are fine apart can clash together,
        // such as the editor adding a bus on a port that another program has just given to a new
        // one.
        if (std::string error = siteini::CheckBuses(list.buses); !error.empty()) {
            return error;
        }
        // A renamed bus's section keeps what else it holds (its TLS keys) under its new name.
        // Each goes by a name no bus can have first, so that names handed round all land.
        const auto passing = [](std::size_t i) {
            std::string name(1, '/');
            return name.append(std::to_string(i));
        };
        std::string bytes = document.ToBytes();
        // With renames A to B and B to A, the sections go to /0 and /1 first and then to B and A.
        // Renaming A straight to B would leave two sections called B, and the second rename could
        // not tell them apart.
        for (std::size_t i = 0; i < list.renames.size(); ++i) {
            bytes = siteini::RenameBusSection(bytes, list.renames[i].first, passing(i));
        }
        for (std::size_t i = 0; i < list.renames.size(); ++i) {
            bytes = siteini::RenameBusSection(bytes, passing(i), list.renames[i].second);
        }
        document = IniDocument::FromBytes(std::move(bytes));
        // Writing comes after the renames because it removes sections whose bus is not in the
        // list: a section still under its old name would go, and its TLS keys with it.
        siteini::WriteBuses(document, list.buses);
        return {};
    }

    std::string operator()(const WholeBusesEdit& edit) const {
        if (edit.buses.empty()) {
            return "a site has its first bus always";
        }
        if (std::string error = siteini::CheckBuses(edit.buses); !error.empty()) {
            return error;
        }
        siteini::WriteBuses(document, edit.buses);
        return {};
    }
};

// Why the edited text may not be written, empty when it may: a site of several buses
// that loaded before the edits must load after them. (Only the buses' edits, which
// check their own list, can make a site of one bus one of several.)
std::string CheckEdited(const std::string& folder, const std::string& before,
                        const std::string& after) {
    // A file that was refused before the edits is let through, so a card's name, say, can still be
    // saved in it.
    const SiteLoad was = siteini::ReadSite(folder, before);
    if (!was.error.empty() || was.site.buses.size() == 1) {
        return {};
    }
    return siteini::ReadSite(folder, after).error;
}

} // namespace

std::string SiteSettingsPath(const std::string& folder) {
    return folder + "/" + kSiteSettingsFileName;
}

std::string SiteSettingsLockPath(const std::string& folder) {
    return SiteSettingsPath(folder) + ".lock";
}

std::string EditSiteIni(const std::string& folder, const std::vector<SiteEdit>& edits) {
    const std::string path = SiteSettingsPath(folder);
    // The lock is taken before the file is read and lives until the function returns. Were it
    // taken only for the write, a change made by another program after the read would be
    // overwritten.
    const SiteIniLock lock(SiteSettingsLockPath(folder));
    if (!lock.Held()) {
        return path + ": cannot be locked (another program holds it, or the folder is not "
                      "writable)";
    }
    std::optional<IniDocument> document = siteini::DocumentToUpdate(path);
    if (!document) {
        return path + ": cannot be read";
    }
    // Text conversion may throw while edits are applied or checked; nothing has been written by
    // then, so returning just drops the document in memory.
    try {
        const std::string before = document->ToBytes();
        for (const SiteEdit& edit : edits) {
            if (std::string error = std::visit(EditApplier{folder, *document}, edit);
                !error.empty()) {
                return error;
            }
        }
        if (std::string error = CheckEdited(folder, before, document->ToBytes()); !error.empty()) {
            return error;
        }
    } catch (const std::runtime_error&) {
        return path + ": cannot be written (no windows-1250 converter)";
    }
    if (!WriteIniFile(path, *document)) {
        return path + ": cannot be written";
    }
    return {};
}

std::vector<SiteEdit> FirstBusEdits(const SiteSettings& settings) {
    std::vector<SiteEdit> edits{BusPortEdit{{}, settings.port},
                                BusAddressesEdit{{}, settings.addresses}};
    // The loop goes over the addresses, not over the names, so an address without a name yields an
    // edit that removes its entry. That makes 34 edits in all: port, address list and 32 names.
    for (unsigned address = kLowestBusAddress; address <= kHighestBusAddress; ++address) {
        const auto it = settings.names.find(static_cast<std::uint8_t>(address));
        edits.push_back(ControllerNameEdit{{},
                                           static_cast<std::uint8_t>(address),
                                           it != settings.names.end() ? std::optional(it->second)
                                                                      : std::nullopt});
    }
    return edits;
}

SiteRead ReadSiteFolder(const std::string& folder) {
    const std::string path = SiteSettingsPath(folder);
    // A missing file is no error: the result is a site of one bus with nothing set. One that
    // exists but cannot be read sets the site's error below.
    if (!PathExists(path)) {
        return {};
    }
    std::optional<std::string> bytes = ReadWholeFile(path, kMaxIniFileBytes);
    if (!bytes) {
        return {{}, {{}, path + ": cannot be read"}};
    }
    try {
        // This has to come before the next line, which moves the bytes away.
        SiteLoad site = siteini::ReadSite(folder, *bytes);
        const IniDocument document = IniDocument::FromBytes(std::move(*bytes));
        // The first bus's entries are read from the document and not taken from `site`, so they
        // are there even when `site` carries an error.
        siteini::BusEntries entries =
            siteini::ReadBusEntries(document, siteini::kSiteSection, folder);
        return {{std::move(entries.port), std::move(entries.addresses),
                 siteini::ReadNames(document, ""), std::move(entries.tls)},
                std::move(site)};
    } catch (const std::runtime_error&) {
        return {{}, {{}, path + ": cannot be read (no windows-1250 converter)"}};
    }
}

SiteSettings LoadSiteSettings(const std::string& folder) {
    // The site's error is dropped here; a caller that must tell an unreadable file from an empty
    // one needs ReadSiteFolder.
    return ReadSiteFolder(folder).first;
}

bool SaveSiteSettings(const std::string& folder, const SiteSettings& settings) {
    return EditSiteIni(folder, FirstBusEdits(settings)).empty();
}

std::map<std::string, std::string> LoadCardNames(const std::string& folder) {
    const std::optional<IniDocument> document = ReadIniFile(SiteSettingsPath(folder));
    if (!document) {
        return {};
    }
    try {
        return siteini::ReadCardNames(*document);
    } catch (const std::runtime_error&) {
        return {};
    }
}

bool SaveCardName(const std::string& folder, const std::string& code, const std::string& name) {
    return EditSiteIni(folder, {CardNameEdit{code, name}}).empty();
}

SiteLoad LoadSite(const std::string& folder) {
    return ReadSiteFolder(folder).site;
}

std::string SaveSiteBuses(const std::string& folder, const SiteModel& site) {
    // Unlike BusesEdit this merges nothing: a bus that another program added since the model was
    // loaded is removed unless the model has it too.
    return EditSiteIni(folder, {WholeBusesEdit{site.buses}});
}
