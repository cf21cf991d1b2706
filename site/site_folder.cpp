#include "site_folder.h"

#include "cards.h"
#include "ini_file.h"
#include "site_ini.h"

#include <stdexcept>

std::string SiteSettingsPath(const std::string& folder) {
    return folder + "/" + kSiteSettingsFileName;
}

SiteSettings LoadSiteSettings(const std::string& folder) {
    const std::optional<IniDocument> document = ReadIniFile(SiteSettingsPath(folder));
    if (!document) {
        return {};
    }
    try {
        siteini::BusEntries entries =
            siteini::ReadBusEntries(*document, siteini::kSiteSection, folder);
        return {std::move(entries.port), std::move(entries.addresses),
                siteini::ReadNames(*document, ""), std::move(entries.tls)};
    } catch (const std::runtime_error&) {
        return {}; // no code page converter: nothing can be read
    }
}

bool SaveSiteSettings(const std::string& folder, const SiteSettings& settings) {
    const std::string path = SiteSettingsPath(folder);
    std::optional<IniDocument> document = siteini::DocumentToUpdate(path);
    if (!document) {
        return false;
    }
    try {
        siteini::WriteBusEntries(*document, siteini::kSiteSection, settings.port,
                                 settings.addresses);
        siteini::WriteNames(*document, "", settings.names);
    } catch (const std::runtime_error&) {
        return false;
    }
    return WriteIniFile(path, *document);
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
    const std::string path = SiteSettingsPath(folder);
    std::optional<IniDocument> document = siteini::DocumentToUpdate(path);
    if (!document) {
        return false;
    }
    try {
        const CardCode card = ParseCardCode(code);
        if (!card.Ok()) {
            return false;
        }
        siteini::WriteOrRemove(*document, siteini::kCardsSection, card.code, name);
    } catch (const std::runtime_error&) {
        return false;
    }
    return WriteIniFile(path, *document);
}
