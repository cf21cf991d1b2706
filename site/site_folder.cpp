#include "site_folder.h"

#include "address_list.h"
#include "cards.h"
#include "file_access.h"
#include "ini_file.h"

#include <stdexcept>
#include <vector>

namespace {

constexpr const char* kSiteSection = "OBIEKT";
constexpr const char* kPortKey = "Port";
constexpr const char* kAddressesKey = "Adresy";
constexpr const char* kTlsCaKey = "TlsCa";
constexpr const char* kTlsFingerprintKey = "TlsFingerprint";
constexpr const char* kTlsCertKey = "TlsCert";
constexpr const char* kTlsKeyKey = "TlsKey";
constexpr const char* kNamesSection = "NAZWY";
constexpr const char* kCardsSection = "KARTY";

// An existing site.ini, or a new empty one; nullopt when one exists that cannot be read
// (what it holds would be lost).
std::optional<IniDocument> DocumentToUpdate(const std::string& path) {
    if (PathExists(path)) {
        return ReadIniFile(path);
    }
    return IniDocument::FromBytes({});
}

void WriteOrRemove(IniDocument& document, const char* section, const std::string& key,
                   const std::optional<std::string>& value) {
    if (value && !value->empty()) {
        document.WriteText(section, key, *value);
    } else {
        document.Remove(section, key);
    }
}

// A file named in site.ini: a whole path as it is, a bare name in the site folder.
std::string InFolder(const std::string& folder, const std::optional<std::string>& name) {
    if (!name || name->empty()) {
        return "";
    }
    const bool whole =
        name->front() == '/' || name->front() == '\\' || (name->size() > 1 && (*name)[1] == ':');
    return whole ? *name : folder + "/" + *name;
}

} // namespace

std::string SiteSettingsPath(const std::string& folder) {
    return folder + "/" + kSiteSettingsFileName;
}

SiteSettings LoadSiteSettings(const std::string& folder) {
    SiteSettings settings;
    const std::optional<IniDocument> document = ReadIniFile(SiteSettingsPath(folder));
    if (!document) {
        return settings;
    }
    std::vector<std::string> keys;
    for (unsigned address = kLowestBusAddress; address <= kHighestBusAddress; ++address) {
        keys.push_back(std::to_string(address));
    }
    std::vector<IniName> names{{kSiteSection, kPortKey},    {kSiteSection, kAddressesKey},
                               {kSiteSection, kTlsCaKey},   {kSiteSection, kTlsFingerprintKey},
                               {kSiteSection, kTlsCertKey}, {kSiteSection, kTlsKeyKey}};
    constexpr std::size_t kFirstName = 6;
    for (const std::string& key : keys) {
        names.push_back({kNamesSection, key});
    }
    try {
        const std::vector<std::optional<std::string>> values = document->Values(names);
        settings.port = values[0];
        settings.addresses = values[1];
        settings.tls.caFile = InFolder(folder, values[2]);
        settings.tls.fingerprint = values[3].value_or("");
        settings.tls.certFile = InFolder(folder, values[4]);
        settings.tls.keyFile = InFolder(folder, values[5]);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (const std::optional<std::string>& name = values[kFirstName + i];
                name && !name->empty()) {
                settings.names[static_cast<std::uint8_t>(kLowestBusAddress + i)] = *name;
            }
        }
    } catch (const std::runtime_error&) {
        return {}; // no code page converter: nothing can be read
    }
    return settings;
}

bool SaveSiteSettings(const std::string& folder, const SiteSettings& settings) {
    const std::string path = SiteSettingsPath(folder);
    std::optional<IniDocument> document = DocumentToUpdate(path);
    if (!document) {
        return false;
    }
    try {
        WriteOrRemove(*document, kSiteSection, kPortKey, settings.port);
        WriteOrRemove(*document, kSiteSection, kAddressesKey, settings.addresses);
        for (unsigned address = kLowestBusAddress; address <= kHighestBusAddress; ++address) {
            const auto it = settings.names.find(static_cast<std::uint8_t>(address));
            WriteOrRemove(*document, kNamesSection, std::to_string(address),
                          it != settings.names.end() ? std::optional(it->second) : std::nullopt);
        }
    } catch (const std::runtime_error&) {
        return false;
    }
    return WriteIniFile(path, *document);
}

std::map<std::string, std::string> LoadCardNames(const std::string& folder) {
    std::map<std::string, std::string> names;
    const std::optional<IniDocument> document = ReadIniFile(SiteSettingsPath(folder));
    if (!document) {
        return names;
    }
    try {
        for (const std::string& key : document->Keys(kCardsSection)) {
            const std::string code = ParseCardCode(key).code;
            if (code.empty() || names.count(code) != 0) {
                continue;
            }
            if (std::optional<std::string> name = document->Value(kCardsSection, key);
                name && !name->empty()) {
                names[code] = *name;
            }
        }
    } catch (const std::runtime_error&) {
        return {};
    }
    return names;
}

bool SaveCardName(const std::string& folder, const std::string& code, const std::string& name) {
    const std::string path = SiteSettingsPath(folder);
    std::optional<IniDocument> document = DocumentToUpdate(path);
    if (!document) {
        return false;
    }
    try {
        const CardCode card = ParseCardCode(code);
        if (!card.Ok()) {
            return false;
        }
        WriteOrRemove(*document, kCardsSection, card.code, name);
    } catch (const std::runtime_error&) {
        return false;
    }
    return WriteIniFile(path, *document);
}
