/*
 * Converts between a controller's memory image, the window's fields and the file's values, and
 * compares two images entry by entry. Both directions start from the fields of a fresh window, so
 * whatever the source leaves out keeps a default. Building an image loads the values into the
 * fields, sets the bus address, checks the number fields and then encodes, giving either an image
 * or a refusal that names the file entry. Comparing decodes both images to entry texts and adds
 * the differing bytes that no entry covers. The tables of file entries and image fields drive all
 * of this, and their order sets the order of the results.
 */
#include "configuration.h"

#include "number_text.h"

#include <algorithm>

namespace {

inline constexpr std::string_view kAddressField = "Edit27";
inline constexpr std::string_view kFreshAddressText = "1";

// Null when the control has no entry in the file; RefusalOf then names the controller's address
// instead.
const ConfigFileEntry* FileEntryOf(std::string_view control) {
    const auto it =
        std::find_if(kConfigFileEntries.begin(), kConfigFileEntries.end(),
                     [control](const ConfigFileEntry& e) { return e.control == control; });
    return it == kConfigFileEntries.end() ? nullptr : &*it;
}

// Every control other than kLockBox lands on signallingOn, so pass only Check entries; another
// check box in the table would need its own branch here.
bool& BoxOf(ConfigFields& fields, std::string_view control) {
    return control == kLockBox ? fields.lockOn : fields.signallingOn;
}

// Missing values are treated differently by kind: an absent check box is cleared, while an absent
// text keeps the fresh window's default. EntryTexts follows the same rule.
ConfigFields FieldsOfValues(const ConfigValues& values) {
    ConfigFields fields = FreshWindowFields();
    for (const ConfigFileEntry& entry : kConfigFileEntries) {
        if (entry.kind == ConfigEntryKind::Check) {
            const auto it = values.checks.find(entry.control);
            BoxOf(fields, entry.control) = it != values.checks.end() && it->second;
        } else if (const auto it = values.texts.find(entry.control); it != values.texts.end()) {
            fields.Text(entry.control) = it->second;
        }
    }
    return fields;
}

std::string RefusalReason(ImageEncoding encoding) {
    switch (encoding) {
    case ImageEncoding::NumberByte:
    case ImageEncoding::SignallingPair:
        return "does not fit one byte (0 to 255)";
    case ImageEncoding::LockTime:
        return "is not a lock time from 0 to 65534";
    case ImageEncoding::Code:
        return "is not a card code (ten hexadecimal digits, 0-9 and A-F)";
    }
    return "cannot be written";
}

// The text quoted is the one in the fields, so for an entry the file lacked it is the default that
// was refused, or empty if the field is unset.
ValueRefusal RefusalOf(const ConfigFields& fields, std::string_view control, std::string reason) {
    const ConfigFileEntry* entry = FileEntryOf(control);
    return {entry != nullptr ? entry->section : "(controller)",
            entry != nullptr ? entry->key : "address", fields.Text(control).value_or(""),
            std::move(reason)};
}

// A number field that the write reads and whose text is not a number: the window's
// write raises its conversion error there, in table order, before judging any value.
std::optional<ValueRefusal> FirstNonNumber(const ConfigFields& fields) {
    for (const ImageField& entry : kImageFields) {
        const std::string text = fields.Text(entry.field).value_or("");
        // Fields the write does not read may hold anything and are skipped. Card codes are not
        // numbers and are left for EncodeConfigImage to judge.
        if (entry.encoding != ImageEncoding::Code && IsFieldRead(entry, fields) &&
            !ParseNumberText(text)) {
            return RefusalOf(fields, entry.field, "is not a number");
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
    // Set apart from the loop, which fills only the text entries of the file table.
    // BuildImageFromValues later replaces it with the real address.
    fields.Text(kAddressField) = std::string(kFreshAddressText);
    return fields;
}

ConfigValues ValuesOfImage(const ConfigImage& image) {
    ConfigFields fields = FreshWindowFields();
    const ConfigFields decoded = DecodeConfigImage(image);
    for (std::size_t i = 0; i < kImageFields.size(); ++i) {
        // A field the decoder left unset keeps its fresh default instead of being blanked. The
        // texts share their index with kImageFields.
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

// Gives exactly one text per row of kConfigFileEntries, in table order, whatever the values
// contain; DiffImages relies on this to pair two results by index.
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
    // Must follow the loading of the values, because those fields start with the fresh window's
    // address "1".
    fields.Text(kAddressField) = std::to_string(busAddress);
    // Checked before encoding so that text such as "abc" is reported as not a number, not as a
    // value out of range.
    if (std::optional<ValueRefusal> refusal = FirstNonNumber(fields)) {
        return {std::nullopt, std::move(refusal)};
    }
    const EncodeResult encoded = EncodeConfigImage(fields);
    if (encoded.refusedField) {
        // The encoder names only the field; its row in kImageFields supplies the encoding that
        // selects the reason. A name outside that table would make value() throw.
        const auto index = ImageFieldIndex(*encoded.refusedField);
        return {std::nullopt, RefusalOf(fields, *encoded.refusedField,
                                        RefusalReason(kImageFields[index.value()].encoding))};
    }
    return {encoded.image, std::nullopt};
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

// Needs ascending offsets, as DifferingOffsets returns them. For {5, 7, 8, 9} the first pass finds
// no neighbour and writes "5"; the second runs end from index 1 to 3 and writes "7-9"; i becomes 4
// and the loop stops. An empty list gives empty text.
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
                                        bool compareAddress) {
    std::vector<EntryDifference> differences;
    if (compareAddress && left[1] != right[1]) {
        differences.push_back(
            {"(controller)", "address", std::to_string(left[1]), std::to_string(right[1])});
    }
    const std::vector<ConfigEntryText> a = EntryTexts(ValuesOfImage(left));
    const std::vector<ConfigEntryText> b = EntryTexts(ValuesOfImage(right));
    // Compares the decoded texts, not the bytes, so both sides read as the window would show them.
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].text != b[i].text) {
            differences.push_back({a[i].section, a[i].key, a[i].text, b[i].text});
        }
    }
    std::vector<std::size_t> outside;
    for (const std::size_t offset : DifferingOffsets(left, right)) {
        const bool inEntry = std::any_of(
            kImageFields.begin(), kImageFields.end(), [offset](const ImageField& field) {
                // The end is exclusive: a field at offset 10 with length 2 covers 10 and 11, not
                // 12.
                return offset >= field.offset && offset < field.offset + field.length;
            });
        // Offset 1 is the bus address, already listed above or left out at the caller's request,
        // so it must not reappear as plain memory.
        if (!inEntry && offset != 1) {
            outside.push_back(offset);
        }
    }
    if (!outside.empty()) {
        differences.push_back({"(memory)", "offsets " + OffsetRanges(outside), "differ", "differ"});
    }
    return differences;
}
