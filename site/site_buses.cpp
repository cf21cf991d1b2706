/*
 * Reads, checks and writes the buses of a site kept in site.ini. The same bytes are read two ways:
 * IniDocument supplies the values, while the Outline built here supplies line numbers for
 * refusals, the order of sections and the byte ranges for cutting and moving text. Loading fills
 * the buses, checks them and then attaches the names of [NAZWY]; saving edits the document, moves
 * whole sections as bytes and parses the result again. The first bus is the nameless one of
 * [OBIEKT], so a bus list must not be empty, and searches among further buses start at index 1.
 */
#include "site_buses.h"

#include "address_list.h"
#include "codepage.h"
#include "config_sources.h"
#include "file_access.h"
#include "ini_file.h"
#include "port_url.h"
#include "serial_port.h"
#include "site_folder.h"
#include "site_ini.h"
#include "utf8_text.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <stdexcept>
#include <utility>

namespace {

constexpr std::string_view kBusSectionWord = "MAGISTRALA";

// The letters of windows-1250 beyond ASCII: the only ones site.ini can hold.
constexpr std::string_view kCodePageLetters =
    "ŠŚŤŽŹšśťžźŁĄŞŻłąşĽľżŔÁÂĂÄĹĆÇČÉĘËĚÍÎĎĐŃŇÓÔŐÖŘŮÚŰÜÝŢßŕáâăäĺćçčéęëěíîďđńňóôőöřůúűüýţ";

// Names Windows keeps for devices: no folder can have them.
constexpr std::array<std::string_view, 4> kDeviceNames{"con", "prn", "aux", "nul"};

// --- letters -------------------------------------------------------------------------

// The small letter of a Latin capital (ASCII, Latin-1 and Latin Extended-A), as Windows
// folds folder names; any other character is itself.
char32_t FoldedLetter(char32_t c) {
    // 0xD7 is the multiplication sign, which stands among the Latin-1 capitals but has no small
    // form.
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) {
        return c + 0x20;
    }
    // The small letter of this capital lies back in Latin-1, so the step of one used below would
    // not reach it.
    if (c == 0x178) {
        return 0xFF;
    }
    // Latin Extended-A sets a capital right before its small letter, but the capital's parity
    // changes between ranges: U+0160 is even and folds to U+0161, while U+0141 is odd and folds to
    // U+0142. A single parity rule would turn some small letters into the next capital.
    const bool capitalEven = (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
    const bool capitalOdd = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    return (capitalEven && c % 2 == 0) || (capitalOdd && c % 2 == 1) ? c + 1 : c;
}

std::u32string CodePoints(std::string_view text) {
    std::u32string points;
    // The loop has no step of its own: NextCodePoint moves pos past the character it reads.
    for (std::size_t pos = 0; pos < text.size();) {
        points.push_back(utf8::NextCodePoint(text, pos));
    }
    return points;
}

std::u32string Folded(std::string_view text) {
    std::u32string folded = CodePoints(text);
    std::transform(folded.begin(), folded.end(), folded.begin(), FoldedLetter);
    return folded;
}

bool IsNameCharacter(char32_t c) {
    const bool ascii = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == ' ' || c == '-' || c == '_';
    // Letters outside windows-1250 are refused because the name has to survive being written to
    // site.ini in that code page.
    return ascii || (c >= 0x80 && CodePoints(kCodePageLetters).find(c) != std::u32string::npos);
}

bool IsDeviceName(std::string_view name) {
    const std::u32string folded = Folded(name);
    // Matches exactly four characters, so "COM1" and "lpt9" are device names here while "COM10" is
    // not.
    const bool numbered = folded.size() == 4 &&
                          (folded.starts_with(U"com") || folded.starts_with(U"lpt")) &&
                          folded[3] >= '0' && folded[3] <= '9';
    return numbered || std::any_of(kDeviceNames.begin(), kDeviceNames.end(),
                                   [&](std::string_view d) { return folded == Folded(d); });
}

std::string Quoted(std::string_view text) {
    std::string quoted(1, '"');
    quoted.append(text).push_back('"');
    return quoted;
}

std::string CharacterText(char32_t c) {
    std::string text;
    // Bytes that are not valid UTF-8 are shown as a question mark, so the refusal itself stays
    // valid text.
    utf8::AppendCodePoint(text, c == utf8::kInvalid ? U'?' : c);
    return text;
}

// --- the lines of site.ini -----------------------------------------------------------

// An entry or a section header of site.ini as the INI layer reads it (names trimmed, the
// value as it follows "="), UTF-8, with its line's number and bytes [begin, next).
struct OutlineEntry {
    std::string key;
    std::string value;
    int line = 0;
    std::size_t begin = 0;
    std::size_t next = 0;
};

struct OutlineSection {
    std::string name;
    int line = 0;
    std::size_t begin = 0; // the header line's first byte
    // Set to the end of the header line at first, then moved on by AddLine at the next header or
    // by OutlineOf at the end of the text.
    std::size_t end = 0;   // the next header line's first byte, or the text's end
    std::vector<OutlineEntry> entries;
};

using Outline = std::vector<OutlineSection>;

bool IsBlank(char c) {
    // 0xA0 is the no-break space of windows-1250. Where char is signed it would be negative and
    // miss the comparison without this cast.
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 0x09 && byte <= 0x0D) || byte == 0x20 || byte == 0xA0;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Takes one line without its line ending. A header closes the section before it and opens a new
// one; a "key=value" line joins the section opened last.
void AddLine(Outline& outline, std::string_view line, const OutlineEntry& where) {
    const std::string_view trimmed = Trimmed(line);
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') {
        return;
    }
    // A line that starts with '[' but has no ']' is not a header and is tried as an entry below.
    // Text after the ']' is ignored.
    if (const std::size_t close = trimmed.find(']');
        trimmed.front() == '[' && close != trimmed.npos) {
        if (!outline.empty()) {
            outline.back().end = where.begin;
        }
        outline.push_back({Windows1250ToUtf8(Trimmed(trimmed.substr(1, close - 1))),
                           where.line,
                           where.begin,
                           where.next,
                           {}});
        return;
    }
    const std::size_t equals = line.find('=');
    // A line without '=' and an entry before the first header belong to nothing and are left out
    // of the outline; their bytes stay in the text.
    if (equals == line.npos || outline.empty()) {
        return;
    }
    OutlineEntry entry = where;
    // Trimming comes before the conversion, because IsBlank tests windows-1250 bytes. The first
    // '=' splits the line, so "a=b=c" has the key "a" and the value "b=c".
    entry.key = Windows1250ToUtf8(Trimmed(line.substr(0, equals)));
    entry.value = Windows1250ToUtf8(line.substr(equals + 1));
    outline.back().entries.push_back(std::move(entry));
}

// The sections of a windows-1250 text, in order. Throws std::runtime_error when the
// platform has no windows-1250 converter.
Outline OutlineOf(std::string_view bytes) {
    Outline outline;
    int number = 0;
    for (std::size_t begin = 0; begin < bytes.size();) {
        const std::size_t feed = bytes.find('\n', begin);
        const std::size_t stop = feed == bytes.npos ? bytes.size() : feed;
        std::string_view line = bytes.substr(begin, stop - begin);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        // The offset just past the line feed, so that [begin, next) covers the whole line with its
        // ending and cutting that range leaves no empty line behind.
        const std::size_t next = feed == bytes.npos ? bytes.size() : feed + 1;
        AddLine(outline, line, {{}, {}, ++number, begin, next});
        begin = next;
    }
    if (!outline.empty()) {
        outline.back().end = bytes.size();
    }
    return outline;
}

// Section and key names match as the INI layer has them: letter case aside for A to Z.
bool SameIniName(std::string_view a, std::string_view b) {
    // Folds ASCII alone, unlike SameBusName: two headers that differ in the case of an accented
    // letter are different sections to the INI layer, yet name the same bus.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

// The first section of the name counts, as in the INI layer.
const OutlineSection* FirstSection(const Outline& outline, std::string_view name) {
    const auto it = std::find_if(outline.begin(), outline.end(), [&](const OutlineSection& s) {
        return SameIniName(s.name, name);
    });
    return it != outline.end() ? &*it : nullptr;
}

// Gives 0 for a missing section or key, which Refusal takes as "line not known".
int KeyLine(const OutlineSection* section, std::string_view key) {
    if (section == nullptr) {
        return 0;
    }
    const auto it = std::find_if(section->entries.begin(), section->entries.end(),
                                 [&](const OutlineEntry& e) { return SameIniName(e.key, key); });
    return it != section->entries.end() ? it->line : 0;
}

// The bus name of a [MAGISTRALA name] section (empty when it has none); nullopt for any
// other section.
std::optional<std::string> BusNameOfSection(std::string_view section) {
    if (section.size() < kBusSectionWord.size() ||
        !SameIniName(section.substr(0, kBusSectionWord.size()), kBusSectionWord)) {
        return std::nullopt;
    }
    const std::string_view rest = section.substr(kBusSectionWord.size());
    // "MAGISTRALA Brama" leaves " Brama" and so the name "Brama". A bare "MAGISTRALA" yields an
    // empty name, not nullopt, so the section is loaded as a bus and then refused for having no
    // name instead of being passed over.
    if (!rest.empty() && !IsBlank(rest.front())) {
        return std::nullopt; // another word, such as [MAGISTRALAX]
    }
    return std::string(Trimmed(rest));
}

std::string SectionOfBus(const std::string& name) {
    return std::string(kBusSectionWord) + " " + name;
}

// --- checks shared by loading and saving ---------------------------------------------

// Where a bus stands in site.ini, for refusals; zero where it is not known.
struct BusLines {
    int section = 0;
    int port = 0;
    int addresses = 0;
};

BusLines LinesOf(const OutlineSection* section) {
    return {section != nullptr ? section->line : 0, KeyLine(section, siteini::kPortKey),
            KeyLine(section, siteini::kAddressesKey)};
}

std::string Refusal(int line, const std::string& text) {
    if (line <= 0) {
        return text;
    }
    return std::string(kSiteSettingsFileName) + " line " + std::to_string(line) + ": " + text;
}

std::string NotAPortText(const std::string& trimmed) {
    return "'" + trimmed + "' is not a COM number (1 to 3 digits) or a port URL";
}

// Needs at least one bus. Each further bus is compared with those before it, so of two equal names
// the later one's line is reported.
std::string CheckBusNames(const std::vector<SiteBus>& buses, const std::vector<BusLines>& lines) {
    if (!buses.front().name.empty()) {
        return "the first bus has no name of its own: it is " + std::string(kFirstBusName);
    }
    for (std::size_t i = 1; i < buses.size(); ++i) {
        if (const std::string error = BusNameError(buses[i].name); !error.empty()) {
            return Refusal(lines[i].section, error);
        }
        for (std::size_t j = 1; j < i; ++j) {
            if (SameBusName(buses[i].name, buses[j].name)) {
                return Refusal(lines[i].section,
                               "bus name " + Quoted(buses[i].name) + " is taken by the bus " +
                                   Quoted(buses[j].name) + " (letter case aside)");
            }
        }
    }
    return {};
}

std::string CheckPorts(const std::vector<SiteBus>& buses, const std::vector<BusLines>& lines) {
    std::map<std::string, std::size_t> taken; // port identity: the bus on it
    for (std::size_t i = 0; i < buses.size(); ++i) {
        // A bus without a port is allowed, and several such buses do not clash.
        if (!buses[i].port || TrimPortText(*buses[i].port).empty()) {
            continue;
        }
        const std::string port =
            "Port=" + *buses[i].port + " of bus " + Quoted(BusCommandLineName(buses[i]));
        const PortIdentity identity = PortIdentityOf(*buses[i].port);
        // PortIdentityOf also understands "COM7", but an entry of site.ini must be the bare
        // number, so a text recognised by its COM prefix is refused here.
        if (identity.kind == PortKind::None || identity.comName) {
            return Refusal(lines[i].port,
                           port + ": " +
                               (identity.comName ? NotAPortText(TrimPortText(*buses[i].port))
                                                 : identity.error));
        }
        // The key is the normalised port, so "7" and "007" both give "COM7" and clash. The index
        // stored first names the bus that already has the port.
        if (const auto [it, added] = taken.emplace(identity.key, i); !added) {
            return Refusal(lines[i].port, port + " is the port of bus " +
                                              Quoted(BusCommandLineName(buses[it->second])) +
                                              " already");
        }
    }
    return {};
}

std::string CheckAddresses(const std::vector<SiteBus>& buses, const std::vector<BusLines>& lines) {
    for (std::size_t i = 0; i < buses.size(); ++i) {
        const std::string text(buses[i].addresses ? Trimmed(*buses[i].addresses) : "");
        if (text.empty()) {
            continue;
        }
        if (const AddressListParse parse = ParseAddressList(text, false); !parse.error.empty()) {
            return Refusal(lines[i].addresses, "Adresy=" + text + " of bus " +
                                                   Quoted(BusCommandLineName(buses[i])) + ": " +
                                                   parse.error);
        }
    }
    return {};
}

// The first refusal of the buses; `lines` has one entry per bus, zeros when unknown.
std::string CheckBuses(const std::vector<SiteBus>& buses, const std::vector<BusLines>& lines) {
    // The order decides which refusal is reported when several apply. Names go first, so the later
    // refusals identify a bus by a name already checked.
    for (const auto check : {CheckBusNames, CheckPorts, CheckAddresses}) {
        if (std::string error = check(buses, lines); !error.empty()) {
            return error;
        }
    }
    return {};
}

// --- loading -------------------------------------------------------------------------

// A bus address as a [NAZWY] key writes it: 1 to 32, no leading zero.
std::optional<std::uint8_t> KeyAddress(const std::string& text) {
    const AddressListParse parse = ParseAddressList(text, false);
    // Turning the address back into text and comparing refuses other spellings: "3" passes, "03"
    // does not, and "1-3" fails for giving three addresses. One address thus has one key.
    if (!parse.error.empty() || parse.addresses.size() != 1 ||
        std::to_string(parse.addresses.front()) != text) {
        return std::nullopt;
    }
    return parse.addresses.front();
}

// The names keyed "name/N" of [NAZWY] (those keyed "N" alone are the first bus's, read
// already); the first entry of a key counts.
std::string ReadBusNames(const OutlineSection* section, std::vector<SiteBus>& buses) {
    // Runs after CheckBuses has passed, since finding a bus by name counts on the names being
    // unique. It returns the first refusal, or an empty text.
    if (section == nullptr) {
        return {};
    }
    std::set<std::pair<std::size_t, std::uint8_t>> seen;
    for (const OutlineEntry& entry : section->entries) {
        // A bus name cannot hold '/', so the last one parts name and address: "Brama/3" gives
        // "Brama" and "3".
        const std::size_t slash = entry.key.rfind('/');
        if (slash == std::string::npos) {
            continue;
        }
        const std::string busName = entry.key.substr(0, slash);
        const auto bus = std::find_if(buses.begin() + 1, buses.end(), [&](const SiteBus& b) {
            return SameBusName(b.name, busName);
        });
        const std::string key = "[NAZWY] key " + Quoted(entry.key);
        // A key for an unknown bus refuses the whole file rather than being skipped.
        if (bus == buses.end()) {
            return Refusal(entry.line, key + ": site.ini has no bus " + Quoted(busName));
        }
        const std::optional<std::uint8_t> address = KeyAddress(entry.key.substr(slash + 1));
        if (!address) {
            return Refusal(entry.line, key + ": bus addresses are 1 to 32");
        }
        // Remembered by bus and address, not by the key's text, so "Brama/3" and "BRAMA/3" count
        // as one. An empty first value is remembered too, and a later entry does not replace it.
        const auto [it, first] =
            seen.emplace(static_cast<std::size_t>(bus - buses.begin()), *address);
        if (first && !entry.value.empty()) {
            bus->names[*address] = entry.value;
        }
    }
    return {};
}

SiteLoad ReadSiteText(const std::string& folder, const std::string& bytes) {
    const IniDocument document = IniDocument::FromBytes(bytes);
    const Outline outline = OutlineOf(bytes);
    SiteLoad load;
    siteini::BusEntries first = siteini::ReadBusEntries(document, siteini::kSiteSection, folder);
    load.site.buses.front() = {
        {}, first.port, first.addresses, first.tls, siteini::ReadNames(document, "")};
    // Runs parallel to the buses: entry i holds the lines of bus i, so each bus added below must
    // add one here as well.
    std::vector<BusLines> lines{LinesOf(FirstSection(outline, siteini::kSiteSection))};
    for (const OutlineSection& section : outline) {
        if (const std::optional<std::string> name = BusNameOfSection(section.name)) {
            // Two sections of the same name would both read the first one's entries here, but
            // CheckBuses then refuses the repeated name.
            siteini::BusEntries bus = siteini::ReadBusEntries(document, section.name, folder);
            load.site.buses.push_back({*name, bus.port, bus.addresses, bus.tls, {}});
            lines.push_back(LinesOf(&section));
        }
    }
    load.error = CheckBuses(load.site.buses, lines);
    if (load.error.empty()) {
        load.error = ReadBusNames(FirstSection(outline, siteini::kNamesSection), load.site.buses);
    }
    if (!load.error.empty()) {
        // A refused file gives an empty site with the error, never the buses read so far.
        return {{}, std::move(load.error)};
    }
    load.site.cardNames = siteini::ReadCardNames(document);
    return load;
}

// --- saving --------------------------------------------------------------------------

// Where new bus sections go when the text has none: after the [OBIEKT] section, or at
// the end.
std::size_t BusSectionsPlace(std::string_view bytes) {
    const Outline outline = OutlineOf(bytes);
    const OutlineSection* site = FirstSection(outline, siteini::kSiteSection);
    return site != nullptr ? site->end : bytes.size();
}

// The text (every line ending in CRLF) with its bus sections in the buses' order, where
// the first of them stood: a kept bus's section whole (its header spelled as the bus's
// name now is), a new bus's as a header alone; a section of no bus is dropped.
std::string PlaceBusSections(const std::string& bytes, const std::vector<SiteBus>& buses) {
    // `rest` collects the text without its bus sections, `place` is the offset in `rest` where the
    // first of them stood, and `copied` is how far the input has been dealt with. With a bus
    // section at bytes 100 to 150 of 200, rest takes 0 to 100, place becomes 100, and the tail
    // from 150 follows.
    std::string rest;
    std::optional<std::size_t> place;
    std::map<std::u32string, std::pair<std::string, std::string>> found; // section, bytes
    std::size_t copied = 0;
    for (const OutlineSection& section : OutlineOf(bytes)) {
        const std::optional<std::string> name = BusNameOfSection(section.name);
        if (!name) {
            continue;
        }
        rest.append(bytes, copied, section.begin - copied);
        place = place.value_or(rest.size());
        // The section is kept as raw bytes, so its comments and unknown keys survive the move. The
        // first section of a folded name counts.
        found.emplace(
            Folded(*name),
            std::pair(section.name, bytes.substr(section.begin, section.end - section.begin)));
        copied = section.end;
    }
    rest.append(bytes, copied);
    std::string sections;
    for (std::size_t i = 1; i < buses.size(); ++i) {
        std::string header = "[";
        header.append(SectionOfBus(buses[i].name)).append("]\r\n");
        const auto it = found.find(Folded(buses[i].name));
        // A bus renamed by more than letter case is not found and gets a bare header, while its
        // old section is dropped. To carry the section over, the header has to be renamed first,
        // as RenameBusSection does.
        if (it == found.end()) {
            sections += Utf8ToWindows1250(header);
        } else if (it->second.first == SectionOfBus(buses[i].name)) {
            sections += it->second.second;
        } else {
            const std::string& block = it->second.second;
            // Replaces the header line alone, cutting after its line feed; this relies on every
            // line having its ending, as required above.
            sections += Utf8ToWindows1250(header) + block.substr(block.find('\n') + 1);
        }
    }
    // The fallback is worked out on `rest`, not on the input, because the offset must fit the text
    // being inserted into.
    rest.insert(place.value_or(BusSectionsPlace(rest)), sections);
    return rest;
}

// The text without the [NAZWY] entries keyed "name/N" that the buses do not write
// themselves: of no bus, of a bus spelled otherwise, with N other than 1 to 32, or a key
// a second time.
std::string DropStaleNames(const std::string& bytes, const std::vector<SiteBus>& buses) {
    const Outline outline = OutlineOf(bytes);
    const OutlineSection* section = FirstSection(outline, siteini::kNamesSection);
    if (section == nullptr) {
        return bytes;
    }
    // Holds the exact keys already kept, so the second entry of a key is dropped.
    std::set<std::string> kept;
    std::string text;
    std::size_t copied = 0;
    for (const OutlineEntry& entry : section->entries) {
        const std::size_t slash = entry.key.rfind('/');
        // A key without '/' belongs to the first bus and stays untouched.
        if (slash == std::string::npos) {
            continue;
        }
        const std::string busName = entry.key.substr(0, slash);
        // Compares exact spelling, whereas ReadBusNames ignores letter case. After a bus "brama"
        // becomes "Brama", the entry "brama/3" goes, and WriteBusList writes the name anew as
        // "Brama/3" from the bus's own names.
        const bool known = std::any_of(buses.begin() + 1, buses.end(),
                                       [&](const SiteBus& b) { return b.name == busName; }) &&
                           KeyAddress(entry.key.substr(slash + 1)).has_value();
        if (known && kept.insert(entry.key).second) {
            continue;
        }
        // Copies what lies between the last cut and this entry, then skips the entry's line, so
        // comments and kept entries in between remain.
        text.append(bytes, copied, entry.begin - copied);
        copied = entry.next;
    }
    text.append(bytes, copied);
    return text;
}

// Writes the buses into the document: the first bus's entries, the bus sections placed,
// then each further bus's entries and every bus's names.
void WriteBusList(IniDocument& document, const std::vector<SiteBus>& buses) {
    siteini::WriteBusEntries(document, siteini::kSiteSection, buses.front().port,
                             buses.front().addresses);
    siteini::WriteNames(document, "", buses.front().names);
    // The sections are moved as bytes, outside the document's own view of them, so the result has
    // to be parsed again before further writes.
    document = IniDocument::FromBytes(PlaceBusSections(document.ToBytes(), buses));
    document = IniDocument::FromBytes(DropStaleNames(document.ToBytes(), buses));
    for (std::size_t i = 1; i < buses.size(); ++i) {
        siteini::WriteBusEntries(document, SectionOfBus(buses[i].name), buses[i].port,
                                 buses[i].addresses);
        siteini::WriteNames(document, buses[i].name + "/", buses[i].names);
    }
}

} // namespace

namespace siteini {

SiteLoad ReadSite(const std::string& folder, const std::string& bytes) {
    return ReadSiteText(folder, bytes);
}

std::string CheckBuses(const std::vector<SiteBus>& buses) {
    // The leading "::" reaches the two-argument check, which this function's own name would hide.
    // All-zero lines make the refusals come without a line number.
    return ::CheckBuses(buses, std::vector<BusLines>(buses.size()));
}

void WriteBuses(IniDocument& document, const std::vector<SiteBus>& buses) {
    WriteBusList(document, buses);
}

// Changes the first matching header and nothing else: keys such as "from/3" in [NAZWY] stay as
// they are. Text without such a bus comes back unchanged.
std::string RenameBusSection(const std::string& bytes, const std::string& from,
                             const std::string& to) {
    for (const OutlineSection& section : OutlineOf(bytes)) {
        if (const std::optional<std::string> name = BusNameOfSection(section.name);
            name && SameBusName(*name, from)) {
            std::size_t end = bytes.find('\n', section.begin);
            // The header may be the last line and have no line feed.
            end = end == std::string::npos ? bytes.size() : end;
            // Leaves a carriage return out of the replaced range, so the line keeps its ending.
            end -= end > section.begin && bytes[end - 1] == '\r' ? 1 : 0;
            std::string header = "[";
            header.append(SectionOfBus(to)).push_back(']');
            return std::string(bytes).replace(section.begin, end - section.begin,
                                              Utf8ToWindows1250(header));
        }
    }
    return bytes;
}

// Gives the section and bus name as the file spells them. That spelling is needed to address the
// section through the INI layer, which ignores case for A to Z alone. The empty name gives
// [OBIEKT] without looking into the text.
std::optional<BusSpelling> FindBus(const std::string& bytes, const std::string& busName) {
    if (busName.empty()) {
        return BusSpelling{std::string(kSiteSection), {}};
    }
    for (const OutlineSection& section : OutlineOf(bytes)) {
        if (const std::optional<std::string> name = BusNameOfSection(section.name);
            name && SameBusName(*name, busName)) {
            return BusSpelling{section.name, *name};
        }
    }
    return std::nullopt;
}

} // namespace siteini

PortIdentity PortIdentityOf(std::string_view portText) {
    const std::string trimmed = TrimPortText(portText);
    if (IsPortUrl(trimmed)) {
        PortUrlParse parse = ParsePortUrl(trimmed);
        if (!parse.url) {
            return {PortKind::None, {}, std::move(parse.text)};
        }
        std::string host = parse.url->host;
        // Host names ignore letter case, so folding makes "Serwer" and "serwer" the same port.
        std::transform(host.begin(), host.end(), host.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
        // The key holds host and port number alone, so URLs that differ elsewhere still count as
        // the same port.
        return {PortKind::Server, host + ":" + std::to_string(parse.url->port), {}};
    }
    // Needs more than three characters, so a bare "COM" is not taken as a prefix without a number.
    const bool comName = trimmed.size() > 3 && SameIniName(trimmed.substr(0, 3), "COM");
    const std::string_view number = std::string_view(trimmed).substr(comName ? 3 : 0);
    const bool digits =
        !number.empty() && number.size() <= 3 &&
        std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) {
        return {PortKind::None, {}, NotAPortText(trimmed)};
    }
    // The conversion drops leading zeros, so "7", "007" and "com7" share the key "COM7". Three
    // digits at most were let through, so stoi cannot overflow.
    return {
        PortKind::ComNumber, "COM" + std::to_string(std::stoi(std::string(number))), {}, comName};
}

bool SamePort(std::string_view a, std::string_view b) {
    const PortIdentity first = PortIdentityOf(a);
    const PortIdentity second = PortIdentityOf(b);
    if (first.kind == PortKind::None || second.kind == PortKind::None) {
        // Without an identity for both, the trimmed texts are compared; two empty ports are
        // therefore the same.
        return TrimPortText(a) == TrimPortText(b);
    }
    return first.key == second.key;
}

std::string BusNameError(std::string_view name) {
    const std::string quoted = "bus name " + Quoted(name);
    const std::u32string points = CodePoints(name);
    if (points.empty()) {
        return "a bus needs a name";
    }
    // Counts characters, not bytes: "Łódź" is 4 characters in 7 bytes of UTF-8.
    if (points.size() > kMaxBusNameLength) {
        return quoted + " is longer than " + std::to_string(kMaxBusNameLength) + " characters";
    }
    // Among the characters refused are '/', '.' and ']'. The name becomes a folder below the
    // site's, the part before '/' in a place or a [NAZWY] key, and the inside of a section header,
    // and each of these would be read differently with them.
    if (const auto bad = std::find_if_not(points.begin(), points.end(), IsNameCharacter);
        bad != points.end()) {
        return quoted + " holds '" + CharacterText(*bad) +
               "': a bus name is letters (those of windows-1250, as site.ini), digits, "
               "spaces, '-' and '_'";
    }
    // Reading a section header trims its name, so a space at either end would not come back after
    // saving.
    if (points.front() == ' ' || points.back() == ' ') {
        return quoted + " starts or ends with a space";
    }
    if (SameBusName(name, kFirstBusName)) {
        return quoted + " is the first bus's, that of [OBIEKT]";
    }
    if (IsDeviceName(name)) {
        return quoted + " is a device's on Windows and cannot name a folder";
    }
    return {};
}

bool SameBusName(std::string_view a, std::string_view b) {
    return Folded(a) == Folded(b);
}

std::string BusCommandLineName(const SiteBus& bus) {
    return bus.name.empty() ? std::string(kFirstBusName) : bus.name;
}

// The result points into site.buses and is valid until that list changes. An empty name means the
// first bus, as does its command-line name; null means there is no such bus.
const SiteBus* FindBus(const SiteModel& site, std::string_view commandLineName) {
    if (commandLineName.empty() || SameBusName(commandLineName, kFirstBusName)) {
        return &site.buses.front();
    }
    const auto it = std::find_if(site.buses.begin() + 1, site.buses.end(), [&](const SiteBus& b) {
        return SameBusName(b.name, commandLineName);
    });
    return it != site.buses.end() ? &*it : nullptr;
}

// Writes the form that ParsePlace reads: "3" for the first bus, "Brama/3" for a further one.
std::string PlaceText(const std::string& busName, std::uint8_t address) {
    const std::string number = std::to_string(address);
    return busName.empty() ? number : busName + "/" + number;
}

PlaceParse ParsePlace(std::string_view text) {
    // The last '/' parts bus and address, so "a/b/3" gives the bus "a/b", which BusNameError then
    // refuses for its '/'.
    const std::size_t slash = text.rfind('/');
    PlaceParse place;
    if (slash != std::string_view::npos) {
        place.bus = std::string(text.substr(0, slash));
        if (SameBusName(place.bus, kFirstBusName)) {
            // The first bus is held as an empty name, so its command-line name is turned into that
            // form before it is compared or used for a path.
            place.bus.clear();
        } else if (std::string error = BusNameError(place.bus); !error.empty()) {
            return {{}, 0, std::move(error)};
        }
    }
    const std::string_view number = text.substr(slash == std::string_view::npos ? 0 : slash + 1);
    const AddressListParse parse = ParseAddressList(number, false);
    // A range such as "1-3" parses without error but gives several addresses; that case gets the
    // "one address only" text.
    if (!parse.error.empty() || parse.addresses.size() != 1) {
        std::string refusal = "'";
        refusal.append(text).append("' is not a place such as 3 or Brama/3: ");
        refusal.append(parse.error.empty() ? "one address only" : parse.error);
        return {{}, 0, std::move(refusal)};
    }
    place.address = parse.addresses.front();
    return place;
}

std::string BusFolder(const std::string& folder, const std::string& busName) {
    return busName.empty() ? folder : folder + "/" + busName;
}

std::string ControllerFilePath(const std::string& folder, const std::string& busName,
                               std::uint8_t address) {
    return AddressFileName(BusFolder(folder, busName), address);
}

// Returns an empty text on success. The first bus's files lie in the site folder itself, so there
// is nothing to make for it, and the site folder must exist already because a single level is
// created.
std::string EnsureBusFolder(const std::string& folder, const std::string& busName) {
    if (busName.empty()) {
        return {};
    }
    if (std::string error = BusNameError(busName); !error.empty()) {
        return error;
    }
    const std::string path = BusFolder(folder, busName);
    const std::filesystem::path where = PathFromUtf8(path);
    std::error_code error;
    if (std::filesystem::is_directory(where, error)) {
        return {};
    }
    const std::string cannot = "cannot make the bus folder " + path + ": ";
    // Asked after the directory test, so whatever exists under this name is not a folder.
    if (std::filesystem::exists(where, error)) {
        return cannot + "a file has its name";
    }
    // Returns false without an error when the folder has appeared since the test above. That
    // counts as success, but the permissions are set only on a folder made here.
    const bool made = std::filesystem::create_directory(where, error);
    if (error) {
        return cannot + error.message();
    }
    if (made) {
        // The controllers' files hold card codes: the folder is its owner's alone.
        std::filesystem::permissions(where, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, error);
    }
    return {};
}
