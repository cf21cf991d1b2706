#pragma once
// The entries of site.ini that the one-bus settings (site_folder.h) and the site of
// several buses (site_buses.h) read and write alike: a bus section's port, address list
// and TLS keys, the names of a bus's controllers in [NAZWY], and the card names. The
// readers throw std::runtime_error when the platform has no windows-1250 converter.

#include "ini_document.h"
#include "site_buses.h"
#include "tls_layer.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace siteini {

inline constexpr std::string_view kSiteSection = "OBIEKT";
inline constexpr std::string_view kNamesSection = "NAZWY";
inline constexpr std::string_view kCardsSection = "KARTY";
inline constexpr std::string_view kPortKey = "Port";
inline constexpr std::string_view kAddressesKey = "Adresy";

// An existing site.ini, or a new empty one; nullopt when one exists that cannot be read
// (what it holds would be lost).
std::optional<IniDocument> DocumentToUpdate(const std::string& path);

// Sets the entry, or removes it when the value is not set or empty.
void WriteOrRemove(IniDocument& document, std::string_view section, const std::string& key,
                   const std::optional<std::string>& value);

struct BusEntries {
    std::optional<std::string> port;
    std::optional<std::string> addresses;
    tls::Options tls; // the files as whole paths
};

// The port, address list and TLS keys of a bus section; a file named by a TLS key is
// taken from `folder` unless it is a whole path.
BusEntries ReadBusEntries(const IniDocument& document, std::string_view section,
                          const std::string& folder);

// Writes the port and address list of a bus section. The TLS keys are the user's: they
// are only read.
void WriteBusEntries(IniDocument& document, std::string_view section,
                     const std::optional<std::string>& port,
                     const std::optional<std::string>& addresses);

// The names in [NAZWY] keyed `prefix` + address (1 to 32), those not empty.
std::map<std::uint8_t, std::string> ReadNames(const IniDocument& document, std::string_view prefix);

// Sets the names keyed `prefix` + address (1 to 32); an address with no name or an
// empty one loses its entry.
void WriteNames(IniDocument& document, std::string_view prefix,
                const std::map<std::uint8_t, std::string>& names);

// [KARTY] CODE=name by code in upper case; keys that are not card codes are passed over.
std::map<std::string, std::string> ReadCardNames(const IniDocument& document);

// The site model of site.ini's bytes (every bus, its names, the card names), or why the
// text is refused (as LoadSite says it). Throws as the readers do.
SiteLoad ReadSite(const std::string& folder, const std::string& bytes);

// The first refusal of a list of buses, empty when none: names, ports and address lists
// as the loader checks them.
std::string CheckBuses(const std::vector<SiteBus>& buses);

// Writes every bus of the list into the document: the first bus's entries, a
// [MAGISTRALA name] section per further bus in the list's order (a kept one whole, its
// header spelled anew), each bus's names; a bus section and a "name/N" name of no bus in
// the list go. The TLS keys and the card names are left as they are.
void WriteBuses(IniDocument& document, const std::vector<SiteBus>& buses);

// The text with the section of the further bus `from` (letter case aside) headed as
// that of the bus `to`: what else the section holds (its TLS keys) goes with it. The text
// as it was when it has no such bus. Throws as the readers do.
std::string RenameBusSection(const std::string& bytes, const std::string& from,
                             const std::string& to);

// A bus as the text spells it: its section's name and its own name.
struct BusSpelling {
    std::string section; // "OBIEKT" or "MAGISTRALA Brama"
    std::string name;    // empty for the first bus
};

// The bus of a name in the text: the first bus for an empty name, else the
// [MAGISTRALA name] section of that name (letter case aside); nullopt when the text has
// no such bus. Throws as the readers do.
std::optional<BusSpelling> FindBus(const std::string& bytes, const std::string& busName);

} // namespace siteini
