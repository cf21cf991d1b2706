#pragma once
// A site of several buses: site.ini names, beside the first bus of [OBIEKT], further
// buses each in a [MAGISTRALA name] section, in the file's order. A further bus keeps its
// controllers' files in a subfolder of its name and its controllers' names in [NAZWY]
// keyed "name/address"; the same address on two buses is two controllers.
//
//   [OBIEKT]                       the first bus: addr-NN.tvk in the site folder
//   Port=3
//   Adresy=1-12
//   [MAGISTRALA Brama]             a further bus: Brama/addr-NN.tvk
//   Port=rfc2217://10.0.0.7:4001
//   Adresy=1-4
//   TlsCa=ca.crt                   (the TLS keys as in [OBIEKT])
//   [NAZWY]
//   1=Wejście główne
//   Brama/3=Szlaban
//   [KARTY]
//   5A17E0C0DE=Jan Kowalski
//
// The first bus is called OBIEKT on the command line; a place on the site is "3" on the
// first bus and "Brama/3" on another. A folder of one bus reads and writes as
// site_folder.h has it.

#include "tls_layer.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The command-line name of the first bus, reserved (in any case) for it.
inline constexpr std::string_view kFirstBusName = "OBIEKT";
inline constexpr std::size_t kMaxBusNameLength = 32; // characters

struct SiteBus {
    std::string name;                          // UTF-8; empty for the first bus
    std::optional<std::string> port;           // the COM number text, or a server's URL
    std::optional<std::string> addresses;      // an address list, "1-12"
    tls::Options tls;                          // the files as whole paths; only read
    std::map<std::uint8_t, std::string> names; // UTF-8, by bus address
};

// A controller of a site: its bus's index in the site's list and its address.
struct SitePlace {
    std::size_t bus = 0;
    std::uint8_t address = 0;
    auto operator<=>(const SitePlace&) const = default;
};

struct SiteModel {
    std::vector<SiteBus> buses{SiteBus{}};        // the first is [OBIEKT]'s, always present
    std::map<std::string, std::string> cardNames; // by code in upper case; SaveCardName writes
};

struct SiteLoad {
    SiteModel site;
    std::string error; // set when site.ini is refused: "site.ini line 5: ..."
};

// The folder's site.ini (read by site_folder.cpp, its one reader and writer); a folder
// without one is a site of one bus with nothing set.
// Refused: a file that cannot be read, a bus name that is not one (BusNameError), two
// buses of one name (letter case aside), a port or address list that does not parse,
// two buses on one port (PortIdentityOf), and a [NAZWY] key "name/N" of no bus or with N not 1
// to 32.
SiteLoad LoadSite(const std::string& folder);

// Writes every bus to site.ini at once, as one edit (EditSiteIni: under the folder's
// lock, atomically, keeping what else it holds): the first bus as SaveSiteSettings
// writes it, a [MAGISTRALA name] section per further bus in the model's order with its
// port and address list, and each bus's names; a bus
// section and a "name/N" name that the model no longer has are removed. The TLS keys
// and the card names are only read (a kept bus keeps its TLS keys). Empty when written,
// else why not: the model is refused as LoadSite refuses a file, or site.ini cannot be
// read or written.
std::string SaveSiteBuses(const std::string& folder, const SiteModel& site);

// What a port text names, as the identity of a site's bus: two texts of one port have
// one key. A COM port is its number, so "3", "03" and "COM3" are one port (as a device
// "03" opens com03 on Linux, yet two buses on "3" and "03" are two buses on one port).
// A server is its host (letter case aside) and TCP port whatever the scheme: one TCP
// port of a serial server is one serial line, raw or telnet, inside TLS or not.
enum class PortKind { None, ComNumber, Server };

struct PortIdentity {
    PortKind kind = PortKind::None;
    std::string key;      // "COM3", or "host:port" with the host in small letters
    std::string error;    // why the text names no port (kind None)
    bool comName = false; // written "COM3", as messages name it, not as a port field takes it
};

// The identity of a port text (trimmed as a port field's text is).
PortIdentity PortIdentityOf(std::string_view portText);

// True when the two texts name one port; texts that name no port are one port only when
// they are the same text.
bool SamePort(std::string_view a, std::string_view b);

// Why the text cannot name a further bus, empty when it can: 1 to 32 letters, digits,
// spaces, '-' and '_', no space first or last, not OBIEKT and not a name Windows keeps
// for a device (CON, NUL, COM1...). The letters are those of windows-1250, the code page
// of site.ini: the Latin ones of Polish and its neighbours.
std::string BusNameError(std::string_view name);

// True when two bus names are one (as Windows folder names are: letter case aside).
bool SameBusName(std::string_view a, std::string_view b);

// The bus's name on the command line: OBIEKT for the first bus.
std::string BusCommandLineName(const SiteBus& bus);

// The bus of a command-line name (OBIEKT, or an empty name, for the first bus; letter
// case aside), nullptr when the site has none of that name.
const SiteBus* FindBus(const SiteModel& site, std::string_view commandLineName);

// "3" on the first bus, "Brama/3" on another.
std::string PlaceText(const std::string& busName, std::uint8_t address);

struct PlaceParse {
    std::string bus;          // empty for the first bus ("3" or "OBIEKT/3")
    std::uint8_t address = 0; // 1 to 32
    std::string error;        // set when the text is refused
};

// A place as PlaceText writes it: "3" or "Brama/3" (OBIEKT/3 is the first bus's).
PlaceParse ParsePlace(std::string_view text);

// The folder of a bus's controller files: the site folder for the first bus, its
// subfolder of the bus's name for another.
std::string BusFolder(const std::string& folder, const std::string& busName);

// The file of a controller: addr-03.tvk in the bus's folder.
std::string ControllerFilePath(const std::string& folder, const std::string& busName,
                               std::uint8_t address);

// Makes the bus's folder when it is missing (readable by its owner only, as the history
// folder). Empty when it is there, else why not, naming the folder.
std::string EnsureBusFolder(const std::string& folder, const std::string& busName);
