/*
 * Keeps controller memories as text files, one for each change, in the store's folder. Keep makes
 * a new file under an id built from time, port and address; Settle rewrites that file once the
 * outcome is known, so it needs the record to which Keep gave its id. KeptMemoryText and
 * KeptMemoryFromText are the two halves of the format and must change together. Load reads one
 * file by its id, List loads the folder's kept files newest first, and Latest picks from that
 * list.
 */
#include "history.h"

#include "file_access.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>

namespace {

// A file's first line must equal this exactly, so changing it makes the files already kept load as
// damaged.
constexpr std::string_view kFirstLine = "trevik4 kept memory 1";
constexpr std::string_view kExtension = ".kept";
// Two memories of 512 bytes take 2048 hex digits, which leaves ample room for the text lines.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

// Paths are held as UTF-8 in std::string. Going through u8string makes the library read them as
// UTF-8 instead of the platform's narrow encoding, which on Windows may be another one.
std::filesystem::path PathOfUtf8(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8OfPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The common reflected CRC-32, bit by bit without a table. The term 0u - (crc & 1u) is all ones
// when the low bit is set and 0 otherwise, so the polynomial is mixed in only for a set bit,
// without a branch.
std::uint32_t Crc32(const ConfigImage& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// High digit first: the byte 0xA7 becomes "A7", and ImageOfHex reads the pairs in the same order.
std::string HexOf(const ConfigImage& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 15]);
    }
    return text;
}

// The inverse of HexOf, also taking small letters. The text must have exactly two digits for each
// byte, and one character that is not a hex digit refuses it all. "3f" gives 3, then 3 * 16 + 15 =
// 63.
std::optional<ConfigImage> ImageOfHex(std::string_view text) {
    if (text.size() != kConfigImageSize * 2) {
        return std::nullopt;
    }
    ConfigImage image{};
    for (std::size_t i = 0; i < image.size(); ++i) {
        unsigned value = 0;
        for (const char c : text.substr(i * 2, 2)) {
            const int digit = std::isxdigit(static_cast<unsigned char>(c))
                                  ? (std::isdigit(static_cast<unsigned char>(c))
                                         ? c - '0'
                                         : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10)
                                  : -1;
            if (digit < 0) {
                return std::nullopt;
            }
            value = value * 16 + static_cast<unsigned>(digit);
        }
        image[i] = static_cast<std::uint8_t>(value);
    }
    return image;
}

// A value on one line: control characters (a line break in a file name) become '?'.
std::string OneLine(std::string_view text) {
    std::string line(text);
    std::replace_if(
        line.begin(), line.end(),
        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, '?');
    return line;
}

// "com7": the port's digits only, so no text of the command line steers a path.
std::string PortPart(const std::string& port) {
    // The port is expected as a bare number of one to three digits: "7" gives "com7", while "COM7"
    // or an empty port gives just "com".
    const bool digits =
        !port.empty() && port.size() <= 3 &&
        std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
    return digits ? "com" + port : "com";
}

// 20261216-152613-123 from 2026-12-16T15:26:13.123Z
std::string IdTime(const std::string& time) {
    std::string digits;
    for (const char c : time) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            digits.push_back(c);
        }
    }
    // Eight digits of date, six of time and three of milliseconds make 17. A shorter time is used
    // as its bare digits, since substr throws when its start lies past the end.
    if (digits.size() < 17) {
        return digits;
    }
    return digits.substr(0, 8) + "-" + digits.substr(8, 6) + "-" + digits.substr(14, 3);
}

// The name must be longer than the extension, so a file called just ".kept" is passed over and
// cannot yield an empty id.
bool IsKeptFileName(const std::string& name) {
    return name.size() > kExtension.size() &&
           name.compare(name.size() - kExtension.size(), kExtension.size(), kExtension) == 0;
}

} // namespace

// These words are part of the file format: KeptMemoryFromText compares the result line with them,
// so a changed word would no longer be recognized in files already kept.
std::string_view ChangeEndName(ChangeEnd end) {
    switch (end) {
    case ChangeEnd::Pending:
        return "pending";
    case ChangeEnd::Verified:
        return "verified";
    case ChangeEnd::Written:
        return "written";
    case ChangeEnd::Failed:
        return "failed";
    }
    return "pending";
}

std::string_view HistoryFaultText(HistoryFault fault) {
    switch (fault) {
    case HistoryFault::None:
        return "kept";
    case HistoryFault::NoLocation:
        return "no history folder is known (no home folder): give --history DIR";
    case HistoryFault::FolderFailed:
        return "cannot make the history folder";
    case HistoryFault::SaveFailed:
        return "cannot save the memory in the history folder";
    case HistoryFault::NotFound:
        return "no such kept memory";
    case HistoryFault::Damaged:
        return "not a complete kept memory";
    }
    return "history fault";
}

std::string HistoryResult::Text() const {
    std::string text(HistoryFaultText(fault));
    if (!detail.empty()) {
        text += " (" + detail + ")";
    }
    return text;
}

// Gives nullopt, not an empty list, when the change is pending or failed or the new memory was not
// recorded, because what the controller then got is unknown. An empty list means that no entry
// differs.
std::optional<std::vector<EntryDifference>> ChangesMade(const KeptMemory& kept) {
    if (!kept.written || (kept.end != ChangeEnd::Verified && kept.end != ChangeEnd::Written)) {
        return std::nullopt;
    }
    return DiffImages(kept.memory, *kept.written, true);
}

// Every field has a fixed width with leading zeros, so comparing two such texts orders them by
// time; List sorts on that, and IdTime counts on the 17 digits.
std::string UtcTimeNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm utc{};
#ifdef _WIN32
    // The Windows function takes its arguments in the opposite order to the POSIX one.
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(milliseconds));
    return text;
}

// Texts from outside pass through OneLine, so a line break in a command cannot start a line of its
// own and pose as another key. The bus and written lines appear only when there is something to
// put in them. The closing "end" line lets the reader tell a whole file from one cut short.
std::string KeptMemoryText(const KeptMemory& kept) {
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(Crc32(kept.memory)));
    std::string text = std::string(kFirstLine) + "\n";
    text += "time=" + OneLine(kept.time) + "\n";
    text += "port=" + OneLine(kept.port) + "\n";
    if (!kept.bus.empty()) {
        text += "bus=" + OneLine(kept.bus) + "\n";
    }
    text += "address=" + std::to_string(kept.address) + "\n";
    text += "command=" + OneLine(kept.command) + "\n";
    text += "program=" + OneLine(kept.program) + "\n";
    text += "result=" + std::string(ChangeEndName(kept.end)) + "\n";
    text += "memory=" + HexOf(kept.memory) + "\n";
    text += "memory-crc32=" + std::string(crc) + "\n";
    if (kept.written) {
        text += "written=" + HexOf(*kept.written) + "\n";
    }
    return text + "end\n";
}

// Accepts a file only when its first line, the required keys, the "end" line and the checksum of
// the memory all hold. Lines without '=' and unknown keys are passed over, a repeated key keeps
// its last value, and whatever follows "end" is not read.
std::optional<KeptMemory> KeptMemoryFromText(std::string_view text) {
    std::map<std::string, std::string, std::less<>> values;
    bool first = true;
    bool ended = false;
    while (!text.empty() && !ended) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            return std::nullopt; // the last line is not whole
        }
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        // Lets a file whose line ends became CR LF still load.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (first) {
            if (line != kFirstLine) {
                return std::nullopt;
            }
            first = false;
        } else if (line == "end") {
            ended = true;
        } else if (const std::size_t equals = line.find('='); equals != std::string_view::npos) {
            // Splits at the first '=' only, so a value may hold more of them: "command=set A.B=1"
            // gives the key "command" and the value "set A.B=1".
            values[std::string(line.substr(0, equals))] = std::string(line.substr(equals + 1));
        }
    }
    // The pointer is null for an absent key. The loop below checks the required keys once, which
    // is why they can be dereferenced later without a test; bus and written are optional and are
    // tested where they are used.
    const auto value = [&](std::string_view key) -> const std::string* {
        const auto it = values.find(key);
        return it == values.end() ? nullptr : &it->second;
    };
    for (const char* key :
         {"time", "port", "address", "command", "program", "result", "memory", "memory-crc32"}) {
        if (value(key) == nullptr) {
            return std::nullopt;
        }
    }
    if (!ended) {
        return std::nullopt;
    }
    KeptMemory kept;
    const std::optional<ConfigImage> memory = ImageOfHex(*value("memory"));
    char crc[16];
    if (!memory) {
        return std::nullopt;
    }
    std::snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(Crc32(*memory)));
    std::string given = *value("memory-crc32");
    // The sum is compared as text with capital hex digits, so small letters in the file are raised
    // first.
    std::transform(given.begin(), given.end(), given.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // One or two digits, so 0 to 99: stoi cannot throw on that, and the number fits the byte.
    const std::string& address = *value("address");
    if (given != crc || address.empty() || address.size() > 2 ||
        !std::all_of(address.begin(), address.end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; })) {
        return std::nullopt;
    }
    kept.memory = *memory;
    kept.address = static_cast<std::uint8_t>(std::stoi(address));
    kept.time = *value("time");
    kept.port = *value("port");
    if (const std::string* bus = value("bus")) {
        kept.bus = *bus;
    }
    kept.command = *value("command");
    kept.program = *value("program");
    // An unknown result word does not refuse the file; kept.end then stays at its default.
    for (const ChangeEnd end :
         {ChangeEnd::Pending, ChangeEnd::Verified, ChangeEnd::Written, ChangeEnd::Failed}) {
        if (*value("result") == ChangeEndName(end)) {
            kept.end = end;
        }
    }
    // A file may lack the new memory, but one that is present and malformed makes the whole file
    // count as damaged.
    if (const std::string* written = value("written")) {
        kept.written = ImageOfHex(*written);
        if (!kept.written) {
            return std::nullopt;
        }
    }
    return kept;
}

std::string HistoryStore::PathOf(const std::string& id) const {
    return Utf8OfPath(PathOfUtf8(folder_) / PathOfUtf8(id + std::string(kExtension)));
}

// Saves the record in a new file and fills in its id, and its time if that was empty. Time
// 2026-12-16T15:26:13.123Z, port "7" and address 5 give the id 20261216-152613-123-com7-a05. On
// failure the id is left empty.
HistoryResult HistoryStore::Keep(KeptMemory& kept) {
    std::error_code error;
    const std::filesystem::path folder = PathOfUtf8(folder_);
    // Asked before the folder is made, so that only a folder new in this call gets its permissions
    // set; one that was there keeps its own.
    const bool existed = std::filesystem::exists(folder, error);
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder, error)) {
        return {
            HistoryFault::FolderFailed, folder_ + (error ? ": " + error.message() : ""), {}, {}};
    }
    if (!existed) {
        // Card codes are kept here: the folder is its owner's alone.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, error);
    }
    // Must come before the id is built and the text is written, since both use the time.
    if (kept.time.empty()) {
        kept.time = UtcTimeNow();
    }
    char address[8];
    std::snprintf(address, sizeof address, "a%02u", static_cast<unsigned>(kept.address));
    const std::string base = IdTime(kept.time) + "-" + PortPart(kept.port) + "-" + address;
    std::string reason;
    // Two records of the same millisecond, port and address would share a name, so later attempts
    // add "-2", "-3" and so on up to "-100". An empty reason stands for a taken name; any other
    // failure would only repeat and ends the loop.
    for (int attempt = 1; attempt <= 100; ++attempt) {
        kept.id = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        const std::string path = PathOf(kept.id);
        if (CreateNewFile(path, KeptMemoryText(kept), reason)) {
            return {HistoryFault::None, {}, kept.id, path};
        }
        if (!reason.empty()) {
            break; // not a name taken by another run
        }
    }
    kept.id.clear();
    return {HistoryFault::SaveFailed, folder_ + (reason.empty() ? "" : ": " + reason), {}, {}};
}

// Writes the whole text again with the new end, under the id that Keep set. kept.end is changed
// even when the file cannot be replaced, so the record in memory may then differ from the one on
// disk.
HistoryResult HistoryStore::Settle(KeptMemory& kept, ChangeEnd end) {
    kept.end = end;
    const std::string path = PathOf(kept.id);
    if (!ReplaceFileContent(path, KeptMemoryText(kept))) {
        return {HistoryFault::SaveFailed, path, kept.id, path};
    }
    return {HistoryFault::None, {}, kept.id, path};
}

// Without a record, *fault tells NotFound (also for an id that is not a plain name) from Damaged.
// On success *fault is left untouched, and a null pointer asks for no reason.
std::optional<KeptMemory> HistoryStore::Load(const std::string& id, HistoryResult* fault) const {
    // An id is a file name in the folder, never a path.
    const bool plain =
        !id.empty() && id.find_first_of("/\\:") == std::string::npos && id != "." && id != "..";
    const std::optional<std::string> text =
        plain ? ReadWholeFile(PathOf(id), kMaxFileBytes) : std::nullopt;
    if (!text) {
        if (fault != nullptr) {
            *fault = {HistoryFault::NotFound, {}, {}, {}};
        }
        return std::nullopt;
    }
    std::optional<KeptMemory> kept = KeptMemoryFromText(*text);
    if (!kept) {
        if (fault != nullptr) {
            *fault = {HistoryFault::Damaged, PathOf(id), {}, {}};
        }
        return std::nullopt;
    }
    // The text does not hold the id; the file name is its only source.
    kept->id = id;
    return kept;
}

// A folder that cannot be opened gives an empty listing, since the error_code forms set an error
// instead of throwing. Files with the extension that do not load are listed by name in other, so
// they do not vanish unnoticed.
HistoryListing HistoryStore::List() const {
    HistoryListing listing;
    std::error_code error;
    for (std::filesystem::directory_iterator it(PathOfUtf8(folder_), error), end;
         !error && it != end; it.increment(error)) {
        const std::string name = Utf8OfPath(it->path().filename());
        if (!IsKeptFileName(name)) {
            continue;
        }
        const std::string id = name.substr(0, name.size() - kExtension.size());
        if (std::optional<KeptMemory> kept = Load(id)) {
            listing.kept.push_back(std::move(*kept));
        } else {
            listing.other.push_back(name);
        }
    }
    // Newest first, which Latest depends on; records of the same time are ordered by id, so the
    // order does not hang on how the folder is read.
    std::sort(listing.kept.begin(), listing.kept.end(),
              [](const KeptMemory& a, const KeptMemory& b) {
                  return a.time != b.time ? a.time > b.time : a.id > b.id;
              });
    std::sort(listing.other.begin(), listing.other.end());
    return listing;
}

std::optional<KeptMemory> HistoryStore::Latest(const std::string& port,
                                               std::uint8_t address) const {
    // The first match is the newest. The loop keeps the temporary listing alive while it runs, and
    // the match is moved out of it instead of copied.
    for (KeptMemory& kept : List().kept) {
        if (kept.port == port && kept.address == address) {
            return std::move(kept);
        }
    }
    return std::nullopt;
}
