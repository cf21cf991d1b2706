/*
 * Moves bus settings, controller names and card names between an INI document and plain C++
 * values. ReadBusEntries and ReadNames build a list of section and key pairs, fetch them with one
 * call to Values and pick the results out by position, so the order asked and the order used must
 * agree. The writers go through WriteOrRemove, where an empty value and a missing one both mean no
 * entry. They change the document in memory only: a caller gets it from DocumentToUpdate, applies
 * the writers and stores it itself.
 */
#include "site_ini.h"

#include "address_list.h"
#include "cards.h"
#include "file_access.h"
#include "ini_file.h"

#include <array>
#include <vector>

namespace siteini {
namespace {

constexpr std::string_view kTlsCaKey = "TlsCa";
constexpr std::string_view kTlsFingerprintKey = "TlsFingerprint";
constexpr std::string_view kTlsCertKey = "TlsCert";
constexpr std::string_view kTlsKeyKey = "TlsKey";

// A file named in site.ini: a whole path as it is, a bare name in the site folder.
std::string InFolder(const std::string& folder, const std::optional<std::string>& name) {
    // A key that is unset or empty must give an empty string; joined to the folder it would look
    // like a file that had been named.
    if (!name || name->empty()) {
        return "";
    }
    // A leading slash or backslash, or a colon as second character, marks a whole path:
    // "C:\ca.pem" stays as it is, while "ca.pem" becomes the folder, a slash and "ca.pem".
    const bool whole =
        name->front() == '/' || name->front() == '\\' || (name->size() > 1 && (*name)[1] == ':');
    return whole ? *name : folder + "/" + *name;
}

// The address is written in decimal without padding, so prefix "X" and address 7 give "X7".
// ReadNames and WriteNames both build their keys here and so agree on the spelling.
std::string NameKey(std::string_view prefix, unsigned address) {
    std::string key(prefix);
    key += std::to_string(address);
    return key;
}

} // namespace

std::optional<IniDocument> DocumentToUpdate(const std::string& path) {
    // Only a path that does not exist leads to the empty document; a read that fails passes its
    // nullopt on to the caller.
    if (PathExists(path)) {
        return ReadIniFile(path);
    }
    return IniDocument::FromBytes({});
}

void WriteOrRemove(IniDocument& document, std::string_view section, const std::string& key,
                   const std::optional<std::string>& value) {
    if (value && !value->empty()) {
        document.WriteText(section, key, *value);
    } else {
        document.Remove(section, key);
    }
}

BusEntries ReadBusEntries(const IniDocument& document, std::string_view section,
                          const std::string& folder) {
    // The indexes 0 to 5 below follow this order. A key put in the middle shifts those after it.
    const std::array<IniName, 6> names{{{section, kPortKey},
                                        {section, kAddressesKey},
                                        {section, kTlsCaKey},
                                        {section, kTlsFingerprintKey},
                                        {section, kTlsCertKey},
                                        {section, kTlsKeyKey}}};
    const std::vector<std::optional<std::string>> values = document.Values(names);
    BusEntries entries;
    entries.port = values[0];
    entries.addresses = values[1];
    entries.tls.caFile = InFolder(folder, values[2]);
    // The fingerprint is text and not a file name, so it does not go through InFolder.
    entries.tls.fingerprint = values[3].value_or("");
    entries.tls.certFile = InFolder(folder, values[4]);
    entries.tls.keyFile = InFolder(folder, values[5]);
    return entries;
}

void WriteBusEntries(IniDocument& document, std::string_view section,
                     const std::optional<std::string>& port,
                     const std::optional<std::string>& addresses) {
    WriteOrRemove(document, section, std::string(kPortKey), port);
    WriteOrRemove(document, section, std::string(kAddressesKey), addresses);
}

std::map<std::uint8_t, std::string> ReadNames(const IniDocument& document,
                                              std::string_view prefix) {
    std::vector<std::string> keys;
    for (unsigned address = kLowestBusAddress; address <= kHighestBusAddress; ++address) {
        keys.push_back(NameKey(prefix, address));
    }
    std::vector<IniName> wanted;
    for (const std::string& key : keys) {
        wanted.push_back({kNamesSection, key});
    }
    const std::vector<std::optional<std::string>> values = document.Values(wanted);
    std::map<std::uint8_t, std::string> names;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i] && !values[i]->empty()) {
            // Index 0 belongs to the lowest address: with a lowest address of 1, the value at
            // index 4 is the name of controller 5.
            names[static_cast<std::uint8_t>(kLowestBusAddress + i)] = *values[i];
        }
    }
    return names;
}

void WriteNames(IniDocument& document, std::string_view prefix,
                const std::map<std::uint8_t, std::string>& names) {
    // The loop runs over the address range and not over the map, so an address missing from the
    // map loses its old entry, and a map key outside the range is not written.
    for (unsigned address = kLowestBusAddress; address <= kHighestBusAddress; ++address) {
        const auto it = names.find(static_cast<std::uint8_t>(address));
        WriteOrRemove(document, kNamesSection, NameKey(prefix, address),
                      it != names.end() ? std::optional(it->second) : std::nullopt);
    }
}

std::map<std::string, std::string> ReadCardNames(const IniDocument& document) {
    std::map<std::string, std::string> names;
    for (const std::string& key : document.Keys(kCardsSection)) {
        const std::string code = ParseCardCode(key).code;
        // A code enters the map only with a name that is not empty. A blank entry therefore does
        // not block a later key that parses to the same code, while after a stored name later ones
        // are passed over.
        if (code.empty() || names.count(code) != 0) {
            continue;
        }
        if (std::optional<std::string> name = document.Value(kCardsSection, key);
            name && !name->empty()) {
            names[code] = *name;
        }
    }
    return names;
}

} // namespace siteini
