/*
 * Gets from a path to the memory a controller is to receive in two steps: loading turns the file
 * into raw bytes or configuration entries, chosen by the name's ending alone, and a second step
 * sets the bus address and encodes. With the steps apart, one loaded file can serve several
 * addresses. A failure of either step travels in the returned struct as a fault and a text naming
 * the file. Saving uses the same name test, so a saved file loads back in the form it was written.
 */
#include "config_sources.h"

#include "file_access.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

bool IsRawImageName(const std::string& path) {
    constexpr std::string_view kRaw = ".bin";
    if (path.size() < kRaw.size()) {
        return false;
    }
    // Only the path's side is lowered, since kRaw is lower case already; the cast keeps bytes
    // above 127, as in UTF-8 names, from reaching tolower as negative values.
    return std::equal(kRaw.begin(), kRaw.end(), path.end() - kRaw.size(), [](char a, char b) {
        return a == std::tolower(static_cast<unsigned char>(b));
    });
}

SourceLoad LoadConfigSource(const std::string& path) {
    if (IsRawImageName(path)) {
        const std::optional<std::string> bytes = ReadWholeFile(path, kConfigImageSize + 1);
        if (!bytes) {
            return {std::nullopt, path + ": cannot be read", SourceFault::Unreadable};
        }
        if (bytes->size() != kConfigImageSize) {
            return {std::nullopt,
                    path + ": a memory image has 512 bytes, this file has " +
                        std::to_string(bytes->size()),
                    SourceFault::WrongSize};
        }
        ConfigImage image{};
        std::copy(bytes->begin(), bytes->end(), image.begin());
        return {ConfigSource{path, image}, {}};
    }
    std::optional<ConfigValues> held = LoadConfigFileEntries(path);
    if (!held) {
        return {std::nullopt, path + ": cannot be read (missing, not a file, or too large)",
                SourceFault::Unreadable};
    }
    // One recognised entry is enough to pass; what a partly filled file lacks is told later by
    // LackText and FileImage::lacked.
    if (held->texts.empty() && held->checks.empty()) {
        return {std::nullopt,
                path + ": not a configuration file: it holds none of the " +
                    std::to_string(kConfigFileEntries.size()) + " entries of one (such as " +
                    EntryName(kConfigFileEntries.front()) + ")",
                SourceFault::NotConfiguration};
    }
    return {ConfigSource{path, std::move(*held)}, {}};
}

std::string LackText(const ConfigSource& source) {
    const auto* held = std::get_if<ConfigValues>(&source.content);
    const std::vector<const ConfigFileEntry*> lacked =
        held != nullptr ? LackedEntries(*held) : std::vector<const ConfigFileEntry*>{};
    if (lacked.empty()) {
        return {};
    }
    // Every name when few are lacking; the first few and a count when most are.
    constexpr std::size_t kNamed = 5;
    // Six lacking entries are all named, seven become five names "and 2 more entries": the count
    // is never 1, so the plural holds.
    const std::size_t named = lacked.size() <= kNamed + 1 ? lacked.size() : kNamed;
    std::string text = source.path + " lacks ";
    for (std::size_t i = 0; i < named; ++i) {
        text += (i > 0 ? ", " : "") + EntryName(*lacked[i]);
    }
    if (named < lacked.size()) {
        text += " and " + std::to_string(lacked.size() - named) + " more entries";
    }
    return text + "; a write would give them a fresh window's values, --merge writes only the "
                  "entries the file holds";
}

ImageBuild ImageForController(const ConfigSource& source, std::uint8_t busAddress) {
    if (const auto* values = std::get_if<ConfigValues>(&source.content)) {
        return BuildImageFromValues(*values, busAddress);
    }
    // A raw image cannot be refused here: its bytes are taken as they are, apart from the address.
    ConfigImage image = std::get<ConfigImage>(source.content);
    image[1] = busAddress;
    return {image, std::nullopt};
}

FileImage ImageFromSource(const SourceLoad& load, std::uint8_t busAddress) {
    if (!load.source) {
        return {std::nullopt, load.error, {}, load.fault, std::nullopt};
    }
    const ImageBuild build = ImageForController(*load.source, busAddress);
    // A build without an image must carry its refusal, which is dereferenced below without a test.
    if (!build.image) {
        return {std::nullopt,
                RefusalText(load.source->path, *build.refusal),
                {},
                SourceFault::BadValue,
                build.refusal};
    }
    // Lacked entries have default values in the image by now, so their controls are handed along
    // for DiffImages to tell them from values the file really held.
    const auto* held = std::get_if<ConfigValues>(&load.source->content);
    return {build.image,
            {},
            held != nullptr ? LackedControls(*held) : std::set<std::string>{},
            SourceFault::None,
            std::nullopt};
}

FileImage ImageFromFile(const std::string& path, std::uint8_t busAddress) {
    return ImageFromSource(LoadConfigSource(path), busAddress);
}

std::string RefusalText(const std::string& path, const ValueRefusal& refusal) {
    return path + ": [" + refusal.section + "] " + refusal.key + "=" + refusal.text + " " +
           refusal.reason;
}

bool SaveControllerMemory(const std::string& path, const ConfigImage& image) {
    if (IsRawImageName(path)) {
        return ReplaceFileContent(
            path, std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
    }
    return SaveConfigFile(path, ValuesOfImage(image));
}

std::string AddressFileName(const std::string& folder, std::uint8_t address) {
    // The longest name, "addr-255.tvk", needs 13 bytes with its terminator; %02u pads to two
    // digits but does not cut three.
    char name[16];
    std::snprintf(name, sizeof name, "addr-%02u.tvk", static_cast<unsigned>(address));
    return folder + "/" + name;
}

std::filesystem::path PathFromUtf8(const std::string& utf8Path) {
    // The char8_t string makes the path constructor read the bytes as UTF-8; plain char would be
    // read in the system's code page on Windows.
    return std::filesystem::path(std::u8string(utf8Path.begin(), utf8Path.end()));
}
