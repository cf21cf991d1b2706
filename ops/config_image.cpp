/*
 * Turns a configuration image into field texts and back, driven by the kImageFields table, whose
 * index also numbers the texts and the conversions. Decoding derives the lockOn and signallingOn
 * switches from the same bytes as the texts. Encoding uses those switches to choose which fields
 * to convert, and looks for a field that does not fit only after all are written. The image is
 * therefore filled in even when a field is refused, and refusedField has to be checked as well.
 */
#include "config_image.h"

#include "code_text.h"
#include "number_text.h"

#include <algorithm>

namespace {

// High byte first: the bytes 1 and 44 give 1 * 256 + 44 = 300. It also reads offset + 1, so an
// entry read this way cannot start on the image's last byte.
std::uint16_t BigEndianPair(const ConfigImage& image, std::size_t offset) {
    return static_cast<std::uint16_t>(image[offset] << 8 | image[offset + 1]);
}

// The text the read shows for one entry; nullopt leaves the field alone.
std::optional<std::string> DecodedText(const ImageField& entry, const ConfigImage& image) {
    switch (entry.encoding) {
    case ImageEncoding::NumberByte:
        return std::to_string(image[entry.offset]);
    case ImageEncoding::Code:
        return CodeToText(&image[entry.offset]);
    case ImageEncoding::LockTime: {
        const std::uint16_t hours = BigEndianPair(image, entry.offset);
        return hours == kLockOffValue ? std::string(kLockOffTimeText) : std::to_string(hours);
    }
    case ImageEncoding::SignallingPair:
        // Any other flag value counts as off, and the number beside it is then not shown.
        if (image[entry.offset] != kSignallingOnFlag) {
            return std::nullopt;
        }
        return std::to_string(image[entry.offset + 1]);
    }
    return std::nullopt;
}

// One field's conversion: the number its text gives, or whether its code text is valid.
struct Conversion {
    // Stays false for a field that encoding skips, which Fits then accepts whatever the other
    // members hold.
    bool read = false;
    std::int32_t number = 0;
    bool validCode = true;
};

// Judges the whole number, not the bytes kept from it: 300 in a NumberByte is stored as 44, yet
// refused here because 300 is above 255.
bool Fits(const ImageField& entry, const Conversion& conversion) {
    if (!conversion.read) {
        return true;
    }
    switch (entry.encoding) {
    case ImageEncoding::Code:
        return conversion.validCode;
    case ImageEncoding::LockTime:
        return conversion.number >= 0 && conversion.number <= kLargestLockTime;
    case ImageEncoding::NumberByte:
    case ImageEncoding::SignallingPair:
        return conversion.number >= 0 && conversion.number <= 0xFF;
    }
    return false;
}

// Converts one field into its bytes. Numbers keep their low bits, code text writes its
// valid leading pairs: the bytes are what the field gives, whether or not it fits.
Conversion ConvertField(const ImageField& entry, const std::string& text, ConfigImage& image) {
    Conversion conversion;
    conversion.read = true;
    std::uint8_t* bytes = &image[entry.offset];
    switch (entry.encoding) {
    case ImageEncoding::Code:
        conversion.validCode = CodeFromText(text, bytes) == 1;
        break;
    case ImageEncoding::NumberByte:
        conversion.number = NumberFromTextStrict(text);
        bytes[0] = static_cast<std::uint8_t>(conversion.number);
        break;
    case ImageEncoding::LockTime:
        conversion.number = NumberFromTextStrict(text);
        // High byte first, as BigEndianPair reads it back: 300 is stored as 1, then 44.
        bytes[0] = static_cast<std::uint8_t>(conversion.number >> 8);
        bytes[1] = static_cast<std::uint8_t>(conversion.number);
        break;
    case ImageEncoding::SignallingPair:
        conversion.number = NumberFromTextStrict(text);
        // The flag goes in with the number, so decoding the image finds signalling on.
        bytes[0] = kSignallingOnFlag;
        bytes[1] = static_cast<std::uint8_t>(conversion.number);
        break;
    }
    return conversion;
}

// The lowest offset wins, whatever the table's order: with refusals at offsets 12 and 4, the field
// at 4 is named. The search starts from kConfigImageSize, past the image's last byte, and nullopt
// means that every converted field fits.
std::optional<std::string_view>
FirstRefusedInImageOrder(const std::array<Conversion, kImageFields.size()>& conversions) {
    std::optional<std::string_view> refused;
    std::size_t refusedOffset = kConfigImageSize;
    for (std::size_t i = 0; i < kImageFields.size(); ++i) {
        const ImageField& entry = kImageFields[i];
        if (!Fits(entry, conversions[i]) && entry.offset < refusedOffset) {
            refused = entry.field;
            refusedOffset = entry.offset;
        }
    }
    return refused;
}

} // namespace

std::optional<std::size_t> ImageFieldIndex(std::string_view field) {
    const auto it = std::find_if(kImageFields.begin(), kImageFields.end(),
                                 [field](const ImageField& entry) { return entry.field == field; });
    if (it == kImageFields.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(it - kImageFields.begin());
}

// The name must be in the table: for an unknown one, value() throws std::bad_optional_access.
std::optional<std::string>& ConfigFields::Text(std::string_view field) {
    return texts.at(ImageFieldIndex(field).value());
}

const std::optional<std::string>& ConfigFields::Text(std::string_view field) const {
    return texts.at(ImageFieldIndex(field).value());
}

bool IsFieldRead(const ImageField& entry, const ConfigFields& fields) {
    switch (entry.condition) {
    case ImageCondition::Always:
        return true;
    case ImageCondition::LockOn:
        return fields.lockOn;
    case ImageCondition::SignallingOn:
        return fields.signallingOn;
    }
    return false;
}

ConfigFields DecodeConfigImage(const ConfigImage& image) {
    ConfigFields fields;
    for (std::size_t i = 0; i < kImageFields.size(); ++i) {
        const ImageField& entry = kImageFields[i];
        fields.texts[i] = DecodedText(entry, image);
        // The switch comes from the raw pair rather than from the text, by the same comparison
        // that DecodedText makes, so the two agree.
        if (entry.encoding == ImageEncoding::LockTime) {
            fields.lockOn = BigEndianPair(image, entry.offset) != kLockOffValue;
        }
        if (entry.encoding == ImageEncoding::SignallingPair) {
            fields.signallingOn = image[entry.offset] == kSignallingOnFlag;
        }
    }
    return fields;
}

EncodeResult EncodeConfigImage(const ConfigFields& fields) {
    EncodeResult result;
    // Bytes that no converted field writes keep this value, among them those of fields whose
    // switch is off.
    result.image.fill(kErasedByte);
    std::array<Conversion, kImageFields.size()> conversions;
    for (std::size_t i = 0; i < kImageFields.size(); ++i) {
        const ImageField& entry = kImageFields[i];
        if (IsFieldRead(entry, fields)) {
            // A missing text is converted as an empty one. For a code field that means a refusal,
            // since its first pair already fails.
            conversions[i] = ConvertField(entry, fields.texts[i].value_or(""), result.image);
        }
    }
    result.refusedField = FirstRefusedInImageOrder(conversions);
    return result;
}
