#pragma once
// A site is a folder: addr-NN.tvk per controller (what a backup writes) and, written by
// the site window, site.ini with the bus's port, the address range and a name for each
// controller, in the windows-1250 INI form of the .tvk files. The command-line tool
// passes over site.ini and never changes it. A site of several buses adds sections of
// its own to the same file (site_buses.h); what is read and written here is the first
// bus's alone.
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

#include <cstdint>
#include <map>
#include <optional>
#include <string>

inline constexpr const char* kSiteSettingsFileName = "site.ini";

struct SiteSettings {
    std::optional<std::string> port;           // the COM number text, or a server's URL
    std::optional<std::string> addresses;      // an address list, "1-12"
    std::map<std::uint8_t, std::string> names; // UTF-8, by bus address
    tls::Options tls; // the files as whole paths; only read: the user writes these keys
};

// The folder's site.ini; empty settings when it has none or it cannot be read.
SiteSettings LoadSiteSettings(const std::string& folder);

// Writes site.ini whole (updating an existing one in place, keeping what else it holds)
// and atomically: a port or address list that is not set, and the name of an address
// (1 to 32) that is empty or not in `names`, is removed. False when it cannot be written
// (an existing site.ini that cannot be read is left as it is).
bool SaveSiteSettings(const std::string& folder, const SiteSettings& settings);

// The names of cards from the folder's site.ini ([KARTY] CODE=name), by code in upper
// case, UTF-8; empty when it has none or it cannot be read. Keys that are not card codes
// are passed over.
std::map<std::string, std::string> LoadCardNames(const std::string& folder);

// Sets one card's name (an empty name removes it), changing nothing else of site.ini
// and writing it atomically. False when it cannot be written, or when an existing
// site.ini cannot be read (it is then left as it is).
bool SaveCardName(const std::string& folder, const std::string& code, const std::string& name);

// The path of the folder's site.ini.
std::string SiteSettingsPath(const std::string& folder);
