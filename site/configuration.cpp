/*
 * Converts between configuration entries keyed by control, the window's fields, and the
 * controller's 512-byte memory. Towards the memory, entries are laid over a fresh window's fields,
 * the bus address is put in, numbers are checked, and the encoder judges the rest; the other way,
 * decoded fields are laid over fresh ones and read out as entries. Merging, checking typed entries
 * and comparing memories all go through these two conversions, so they share the same defaults and
 * refusals. The address is no entry and is handled apart throughout.
 */
#include "configuration.h"

#include "number_text.h"

#include <algorithm>

namespace {

inline constexpr std::string_view kAddressField = "Edit27";
inline constexpr std::string_view kFreshAddressText = "1";

// Null for a field without a file entry, such as the address; RefusalOf then names it
// "(controller)" and "address".
const ConfigFileEntry* FileEntryOf(std::string_view control) {
    const auto it =
        std::find_if(kConfigFileEntries.begin(), kConfigFileEntries.end(),
                     [control](const ConfigFileEntry& e) { return e.control == control; });
    return it == kConfigFileEntries.end() ? nullptr : &*it;
}

// Every control other than kLockBox lands on the signalling box, so callers must pass check
// entries only.
bool& BoxOf(ConfigFields& fields, std::string_view control) {
    return control == kLockBox ? fields.lockOn : fields.signallingOn;
}

ConfigFields FieldsOfValues(const ConfigValues& values) {
    ConfigFields fields = FreshWindowFields();
    for (const ConfigFileEntry& entry : kConfigFileEntries) {
        if (entry.kind == ConfigEntryKind::Check) {
            const auto it = values.checks.find(entry.control);
            // An absent check entry means off, whereas an absent text entry keeps the fresh
            // window's default.
            BoxOf(fields, entry.control) = it != values.checks.end() && it->second;
        } else if (const auto it = values.texts.find(entry.control); it != values.texts.end()) {
            fields.Text(entry.control) = it->second;
        }
    }
    return fields;
}

// A refused number can be called out of range because FirstNonNumber has already turned away text
// that is no number. For example, 300 in a NumberByte field passes that check, and its refusal by
// the encoder is worded as not fitting one byte.
ValueFault FaultOf(ImageEncoding encoding) {
    switch (encoding) {
    case ImageEncoding::NumberByte:
    case ImageEncoding::SignallingPair:
        return ValueFault::OutOfRange;
    case ImageEncoding::LockTime:
        return ValueFault::NotLockTime;
    case ImageEncoding::Code:
        return ValueFault::NotCode;
    }
    return ValueFault::OutOfRange;
}

std::string RefusalReason(ValueFault fault) {
    switch (fault) {
    case ValueFault::NotNumber:
        return "is not a number";
    case ValueFault::OutOfRange:
        return "does not fit one byte (0 to 255)";
    case ValueFault::NotLockTime:
        return "is not a lock time from 0 to 65534";
    case ValueFault::NotCode:
        return "is not a card code (ten hexadecimal digits, 0-9 and A-F)";
    }
    return "cannot be written";
}

ValueRefusal RefusalOf(const ConfigFields& fields, std::string_view control, ValueFault fault) {
    const ConfigFileEntry* entry = FileEntryOf(control);
    return {entry != nullptr ? entry->section : "(controller)",
            entry != nullptr ? entry->key : "address", fields.Text(control).value_or(""),
            RefusalReason(fault), fault};
}

// A number field that the write reads and whose text is not a number: the window's
// write raises its conversion error there, in table order, before judging any value.
std::optional<ValueRefusal> FirstNonNumber(const ConfigFields& fields) {
    for (const ImageField& entry : kImageFields) {
        const std::string text = fields.Text(entry.field).value_or("");
        // Codes are left to the encoder, and a field whose check box is off is skipped: "abc" as a
        // lock time is no refusal while the lock is off.
        if (entry.encoding != ImageEncoding::Code && IsFieldRead(entry, fields) &&
            !ParseNumberText(text)) {
            return RefusalOf(fields, entry.field, ValueFault::NotNumber);
        }
    }
    return std::nullopt;
}

} // namespace

ConfigFields FreshWindowFields() {
    ConfigFields fields;
    for (const ConfigFileEntry& entry : kConfigFileEntries) {
        if (entry.kind == ConfigEntryKind::Text) {
            fields.Text(entry.control) = entry.defaultText;
        }
    }
    // Set apart from the loop because the table of file entries has no address.
    fields.Text(kAddressField) = std::string(kFreshAddressText);
    return fields;
}

ConfigValues ValuesOfImage(const ConfigImage& image) {
    ConfigFields fields = FreshWindowFields();
    const ConfigFields decoded = DecodeConfigImage(image);
    // Field texts lie in the order of kImageFields, so one index serves both. A field the decoding
    // leaves unset keeps the fresh window's text, which is why the result has a value for every
    // entry. The decoded address gets into the fields but not into the result, as only file
    // entries are read out below.
    for (std::size_t i = 0; i < kImageFields.size(); ++i) {
        if (decoded.texts[i]) {
            fields.texts[i] = decoded.texts[i];
        }
    }
    fields.lockOn = decoded.lockOn;
    fields.signallingOn = decoded.signallingOn;
    ConfigValues values;
    for (const ConfigFileEntry& entry : kConfigFileEntries) {
        if (entry.kind == ConfigEntryKind::Check) {
            values.checks[entry.control] = BoxOf(fields, entry.control);
        } else {
            values.texts[entry.control] = fields.Text(entry.control).value_or("");
        }
    }
    return values;
}

// Gives exactly one item per table entry, in table order, whatever the values lack; DiffImages
// relies on this to pair two lists by index. A lacking switch reads "0" and a lacking text its
// default.
std::vector<ConfigEntryText> EntryTexts(const ConfigValues& values) {
    const ConfigValues defaults = DefaultConfigValues();
    std::vector<ConfigEntryText> entries;
    for (const ConfigFileEntry& entry : kConfigFileEntries) {
        std::string text;
        if (entry.kind == ConfigEntryKind::Check) {
            const auto it = values.checks.find(entry.control);
            text.push_back(it != values.checks.end() && it->second ? '1' : '0');
        } else {
            const auto it = values.texts.find(entry.control);
            text = it != values.texts.end() ? it->second : defaults.texts.at(entry.control);
        }
        entries.push_back({entry.section, entry.key, std::move(text)});
    }
    return entries;
}

ImageBuild BuildImageFromValues(const ConfigValues& values, std::uint8_t busAddress) {
    ConfigFields fields = FieldsOfValues(values);
    // Replaces the fresh window's "1", so the encoded address is the caller's and not a default.
    fields.Text(kAddressField) = std::to_string(busAddress);
    // Must come before encoding: otherwise a text such as "abc" would be reported through FaultOf
    // as out of range instead of as no number.
    if (std::optional<ValueRefusal> refusal = FirstNonNumber(fields)) {
        return {std::nullopt, std::move(refusal)};
    }
    const EncodeResult encoded = EncodeConfigImage(fields);
    if (encoded.refusedField) {
        // The refused field is looked up in the table for its encoding, which picks the wording;
        // value() would throw for a field outside the table.
        const auto index = ImageFieldIndex(*encoded.refusedField);
        return {std::nullopt, RefusalOf(fields, *encoded.refusedField,
                                        FaultOf(kImageFields[index.value()].encoding))};
    }
    return {encoded.image, std::nullopt};
}

namespace {

// Whether applying `entries` builds this field's bytes anew: its own entry, or the
// check box that decides whether the write reads it.
bool IsGoverned(const ImageField& field, const ConfigValues& entries) {
    // A check box alone is enough: entries holding just the lock box also govern each field
    // conditioned on LockOn, since switching the lock changes what those bytes must be even when
    // no text for them is given.
    return entries.texts.count(std::string(field.field)) > 0 ||
           (field.condition == ImageCondition::LockOn &&
            entries.checks.count(std::string(kLockBox)) > 0) ||
           (field.condition == ImageCondition::SignallingOn &&
            entries.checks.count(std::string(kSignallingBox)) > 0);
}

// Entries win over values; a control they don't mention keeps what it had. The first parameter is
// a copy, so the caller's values stay as they were.
ConfigValues Overlaid(ConfigValues values, const ConfigValues& entries) {
    for (const auto& [control, text] : entries.texts) {
        values.texts[control] = text;
    }
    for (const auto& [control, checked] : entries.checks) {
        values.checks[control] = checked;
    }
    return values;
}

// "  KARTY_MASTER: Master1 Master2" a line per section, in file order.
std::string EntryList() {
    // A vector searched by name keeps the sections in order of first appearance, where a map would
    // sort them.
    std::vector<std::pair<std::string, std::string>> sections;
    for (const ConfigFileEntry& entry : kConfigFileEntries) {
        auto it = std::find_if(sections.begin(), sections.end(),
                               [&](const auto& section) { return section.first == entry.section; });
        if (it == sections.end()) {
            it = sections.insert(sections.end(), {entry.section, {}});
        }
        it->second += ' ';
        it->second += entry.key;
    }
    std::string list;
    for (const auto& [section, keys] : sections) {
        list += "\n  " + section + ":" + keys;
    }
    return list;
}

} // namespace

// Builds a complete memory from the current values with the entries on top, then uses it only as a
// source of bytes for the governed fields. If any value is refused, the whole merge is refused and
// no partly merged memory is returned.
ImageBuild MergeIntoImage(const ConfigImage& current, const ConfigValues& entries,
                          std::uint8_t busAddress) {
    ImageBuild built = BuildImageFromValues(Overlaid(ValuesOfImage(current), entries), busAddress);
    if (!built.image) {
        return built;
    }
    // Starting from the current bytes, not the built ones, preserves whatever lies outside the
    // fields and whatever decoding and encoding would not reproduce exactly. With a single text
    // entry given, only that field's bytes and the address byte can change.
    ConfigImage image = current;
    image[1] = busAddress;
    for (const ImageField& field : kImageFields) {
        if (IsGoverned(field, entries)) {
            std::copy_n(built.image->begin() + static_cast<std::ptrdiff_t>(field.offset),
                        field.length, image.begin() + static_cast<std::ptrdiff_t>(field.offset));
        }
    }
    return {image, std::nullopt};
}

// Judges entries without a controller at hand: defaults fill the gaps, and both boxes start on so
// that conditional fields are read and their texts checked. The entries are overlaid last, so one
// that switches a box off still takes effect. The address 1 merely completes the build.
std::optional<ValueRefusal> RefusalOfEntries(const ConfigValues& entries) {
    ConfigValues everyValueRead = DefaultConfigValues();
    everyValueRead.checks[std::string(kLockBox)] = true;
    everyValueRead.checks[std::string(kSignallingBox)] = true;
    return BuildImageFromValues(Overlaid(std::move(everyValueRead), entries), 1).refusal;
}

// Returns an empty text on success; on an error the entries are left untouched. A repeated
// assignment replaces the earlier one. Texts are stored unjudged, even empty ones;
// RefusalOfEntries or a build decides whether they can be written.
std::string TakeEntryAssignment(const std::string& text, ConfigValues& entries) {
    const std::size_t equals = text.find('=');
    const std::size_t dot = text.find('.');
    // Both searches find the first occurrence, so the value may itself contain "=" or ".". In
    // "A=1.5" the dot comes after the equals sign and belongs to the value, which leaves no
    // section and is refused.
    if (equals == std::string::npos || dot == std::string::npos || dot > equals) {
        return "'" + text + "' is not SECTION.KEY=VALUE (such as CZASY.Output1=50)";
    }
    const std::string name = text.substr(0, equals);
    const std::string value = text.substr(equals + 1);
    // For "CZASY.Output1=50" the dot is at 5 and the equals sign at 13: the section is the first 5
    // characters, the key the 7 from position 6.
    const ConfigFileEntry* entry =
        FindConfigFileEntry(std::string_view(text).substr(0, dot),
                            std::string_view(text).substr(dot + 1, equals - dot - 1));
    if (entry == nullptr) {
        return "'" + name + "' is no entry of a configuration; the entries are:" + EntryList();
    }
    if (entry->kind == ConfigEntryKind::Text) {
        entries.texts[entry->control] = value;
    } else if (value == "0" || value == "1") {
        entries.checks[entry->control] = value == "1";
    } else {
        return std::string(entry->section) + "." + entry->key + "=" + value +
               ": a switch takes 0 (off) or 1 (on)";
    }
    return {};
}

std::set<std::string> LackedControls(const ConfigValues& held) {
    std::set<std::string> controls;
    for (const ConfigFileEntry* entry : LackedEntries(held)) {
        controls.insert(entry->control);
    }
    return controls;
}

std::vector<std::size_t> DifferingOffsets(const ConfigImage& left, const ConfigImage& right) {
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < kConfigImageSize; ++i) {
        if (left[i] != right[i]) {
            offsets.push_back(i);
        }
    }
    return offsets;
}

// Expects ascending offsets without duplicates, as DifferingOffsets gives them. For 3, 4, 5, 9 the
// inner loop runs from 3 to 5, then starts anew at 9: "3-5, 9". No offsets give an empty text.
std::string OffsetRanges(const std::vector<std::size_t>& offsets) {
    std::string text;
    for (std::size_t i = 0; i < offsets.size();) {
        std::size_t end = i;
        while (end + 1 < offsets.size() && offsets[end + 1] == offsets[end] + 1) {
            ++end;
        }
        if (!text.empty()) {
            text += ", ";
        }
        text += std::to_string(offsets[i]);
        if (end > i) {
            text += '-';
            text += std::to_string(offsets[end]);
        }
        i = end + 1;
    }
    return text;
}

std::vector<EntryDifference> DiffImages(const ConfigImage& left, const ConfigImage& right,
                                        bool compareAddress, const std::set<std::string>& leftLacks,
                                        const std::set<std::string>& rightLacks) {
    std::vector<EntryDifference> differences;
    // Byte 1 is compared directly because the entry lists below carry no address.
    if (compareAddress && left[1] != right[1]) {
        differences.push_back(
            {"(controller)", "address", std::to_string(left[1]), std::to_string(right[1])});
    }
    const std::vector<ConfigEntryText> a = EntryTexts(ValuesOfImage(left));
    const std::vector<ConfigEntryText> b = EntryTexts(ValuesOfImage(right));
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::string control = kConfigFileEntries[i].control;
        const bool leftMissing = leftLacks.count(control) > 0;
        const bool rightMissing = rightLacks.count(control) > 0;
        if (leftMissing || rightMissing) {
            // An entry lacking on one side is reported even if the default filled in equals the
            // other side's value; lacking on both sides, it is no difference.
            if (leftMissing != rightMissing) {
                differences.push_back({a[i].section, a[i].key,
                                       leftMissing ? kMissingText : a[i].text,
                                       rightMissing ? kMissingText : b[i].text});
            }
        } else if (a[i].text != b[i].text) {
            differences.push_back({a[i].section, a[i].key, a[i].text, b[i].text});
        }
    }
    // Bytes that belong to no field have no entry to show them, so they are gathered here and
    // reported together as offset ranges; otherwise two memories could differ with nothing listed.
    std::vector<std::size_t> outside;
    for (const std::size_t offset : DifferingOffsets(left, right)) {
        const bool inEntry = std::any_of(
            kImageFields.begin(), kImageFields.end(), [offset](const ImageField& field) {
                // The range is half open: a field at offset 10 with length 5 covers 10 to 14.
                return offset >= field.offset && offset < field.offset + field.length;
            });
        // The address byte is left out even when compareAddress is false, so a caller who ignores
        // addresses does not see it return as a memory difference.
        if (!inEntry && offset != 1) {
            outside.push_back(offset);
        }
    }
    if (!outside.empty()) {
        differences.push_back({"(memory)", "offsets " + OffsetRanges(outside), "differ", "differ"});
    }
    return differences;
}
