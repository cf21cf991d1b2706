#pragma once
// A site is a folder: addr-NN.tvk per controller (what a backup writes) and site.ini
// with the bus's port, the address range and a name for each controller, in the
// windows-1250 INI form of the .tvk files. A site of several buses adds sections of its
// own to the same file (site_buses.h).
//
// This is site.ini's one reader and one writer. Every change is an edit (SiteEdit)
// applied to the file as it stands on disk at that moment: under a lock between programs
// (site_lock.h) site.ini is read again, the edit applied and the file written atomically.
// So two programs, or two installers on a shared drive, never drop each other's names.
//
//   [OBIEKT]
//   Port=3
//   Adresy=1-12
//   TlsCa=ca.crt           (a bus inside TLS: its CA, pinned fingerprint, client
//   TlsFingerprint=...      certificate and key; a file's name is taken from the
//   TlsCert=installer.crt   site folder unless it is a whole path)
//   TlsKey=installer.key
//   [NAZWY]
//   1=Wejście główne
//   [KARTY]
//   5A17E0C0DE=Jan Kowalski

#include "tls_layer.h"

#include "site_buses.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

inline constexpr const char* kSiteSettingsFileName = "site.ini";

struct SiteSettings {
    std::optional<std::string> port;           // the COM number text, or a server's URL
    std::optional<std::string> addresses;      // an address list, "1-12"
    std::map<std::uint8_t, std::string> names; // UTF-8, by bus address
    tls::Options tls; // the files as whole paths; only read: the user writes these keys
};

// The folder's site.ini; empty settings when it has none or it cannot be read.
SiteSettings LoadSiteSettings(const std::string& folder);

// The folder's site.ini read once: the first bus's settings (as LoadSiteSettings, read
// even when the site's buses are refused) and the whole site (as LoadSite).
struct SiteRead {
    SiteSettings first;
    SiteLoad site;
};
SiteRead ReadSiteFolder(const std::string& folder);

// --- edits ---------------------------------------------------------------------------
// Each edit changes what it names and nothing else of site.ini; a value that is not set,
// or is empty, removes the entry. A bus is named as on the command line's places: empty
// for the first bus, else its name (letter case aside).

// A controller's name ([NAZWY] "N" or "name/N").
struct ControllerNameEdit {
    std::string bus;
    std::uint8_t address = 0; // 1 to 32
    std::optional<std::string> name;
};

// A card's name ([KARTY] CODE=name; the code in any case, written in upper case).
struct CardNameEdit {
    std::string code;
    std::optional<std::string> name;
};

// A bus's port or address list.
struct BusPortEdit {
    std::string bus;
    std::optional<std::string> port;
};
struct BusAddressesEdit {
    std::string bus;
    std::optional<std::string> addresses;
};

// The buses as an editor changed them from `before` (the list it was shown) to `after`
// (a kept bus by its row, a new one added at the end, a removed one gone, a bus renamed
// keeping its names and TLS keys). Applied to the buses of the file as it stands: those
// removed go, those renamed take their new names (their controllers' names and TLS keys
// kept), a port or list that the editor changed is set, new ones are added; a bus or name
// that the editor never saw (another program's) is kept.
struct BusesEdit {
    std::vector<SiteBus> before;
    std::vector<SiteBus> after;
};

// Every bus and every bus's names exactly as the list has them (SaveSiteBuses).
struct WholeBusesEdit {
    std::vector<SiteBus> buses;
};

using SiteEdit = std::variant<ControllerNameEdit, CardNameEdit, BusPortEdit, BusAddressesEdit,
                              BusesEdit, WholeBusesEdit>;

// Applies the edits, in order, to site.ini as it is on disk now (a new one when it has
// none), under the folder's lock, and writes it once, atomically. Empty when written,
// else why not, and site.ini is left as it was: it exists and cannot be read, the lock
// cannot be had, an edit names a bus the file lacks or a card code that is none, the
// buses it would give are refused as LoadSite refuses them (checked whenever the file
// has, or would have, more than one bus and was not refused already), or it cannot be
// written.
std::string EditSiteIni(const std::string& folder, const std::vector<SiteEdit>& edits);

// The edits that make the first bus's entries those of `settings`: its port, address
// list and the names of every address 1 to 32 (an address not in `names` loses its
// name).
std::vector<SiteEdit> FirstBusEdits(const SiteSettings& settings);

// Writes the first bus's settings as FirstBusEdits has them (updating an existing
// site.ini in place, keeping what else it holds). False when it cannot be written (an
// existing site.ini that cannot be read is left as it is).
bool SaveSiteSettings(const std::string& folder, const SiteSettings& settings);

// The names of cards from the folder's site.ini ([KARTY] CODE=name), by code in upper
// case, UTF-8; empty when it has none or it cannot be read. Keys that are not card codes
// are passed over.
std::map<std::string, std::string> LoadCardNames(const std::string& folder);

// Sets one card's name (an empty name removes it), changing nothing else of site.ini
// and writing it atomically. False when it cannot be written, or when an existing
// site.ini cannot be read (it is then left as it is).
bool SaveCardName(const std::string& folder, const std::string& code, const std::string& name);

// The path of the folder's site.ini, and of the lock file beside it.
std::string SiteSettingsPath(const std::string& folder);
std::string SiteSettingsLockPath(const std::string& folder);
