#pragma once
// The controller's 512-byte configuration memory and the one table that maps the
// window's fields onto it. The read decodes an image into field texts and box states,
// the write encodes them back; both walk kImageFields.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::size_t kConfigImageSize = 512;
using ConfigImage = std::array<std::uint8_t, kConfigImageSize>;

inline constexpr std::uint8_t kErasedByte = 0xFF;
inline constexpr std::uint16_t kLockOffValue = 0xFFFF;
inline constexpr std::uint16_t kLargestLockTime = 0xFFFE;
inline constexpr std::uint8_t kSignallingOnFlag = 0x00;
// What the lock time field shows after a read that finds the lock off.
inline constexpr std::string_view kLockOffTimeText = "2400";

enum class ImageEncoding {
    NumberByte,     // one byte, decimal text
    Code,           // five bytes, ten uppercase hexadecimal digits
    LockTime,       // two bytes big-endian; 0xFFFF means the lock is off
    SignallingPair, // flag byte (0x00 on) followed by the value byte
};

// When the write reads the field; otherwise its bytes stay 0xFF.
enum class ImageCondition { Always, LockOn, SignallingOn };

struct ImageField {
    std::string_view field; // the window's control name
    std::size_t offset;
    std::size_t length;
    ImageEncoding encoding;
    ImageCondition condition;
};

// In the order the write converts the fields and the read shows them. Bytes that no
// entry covers (0 and 89 to 504) are written as 0xFF and never read.
inline constexpr auto kImageFields = std::to_array<ImageField>({
    {"Edit27", 1, 1, ImageEncoding::NumberByte, ImageCondition::Always},
    {"Edit20", 2, 1, ImageEncoding::NumberByte, ImageCondition::Always},
    {"Edit21", 3, 1, ImageEncoding::NumberByte, ImageCondition::Always},
    {"Edit22", 4, 1, ImageEncoding::NumberByte, ImageCondition::Always},
    {"Edit23", 5, 1, ImageEncoding::NumberByte, ImageCondition::Always},
    {"Edit24", 6, 1, ImageEncoding::NumberByte, ImageCondition::Always},
    {"Edit5", 7, 5, ImageEncoding::Code, ImageCondition::Always},
    {"Edit6", 12, 5, ImageEncoding::Code, ImageCondition::Always},
    {"Edit7", 17, 5, ImageEncoding::Code, ImageCondition::Always},
    {"Edit8", 22, 5, ImageEncoding::Code, ImageCondition::Always},
    {"Edit9", 27, 5, ImageEncoding::Code, ImageCondition::Always},
    {"Edit10", 32, 5, ImageEncoding::Code, ImageCondition::Always},
    {"Edit11", 37, 5, ImageEncoding::Code, ImageCondition::Always},
    {"Edit12", 42, 5, ImageEncoding::Code, ImageCondition::Always},
    {"Edit13", 47, 5, ImageEncoding::Code, ImageCondition::Always},
    {"Edit14", 52, 5, ImageEncoding::Code, ImageCondition::Always},
    {"Edit15", 57, 5, ImageEncoding::Code, ImageCondition::Always},
    {"Edit16", 62, 5, ImageEncoding::Code, ImageCondition::Always},
    {"Edit1", 67, 5, ImageEncoding::Code, ImageCondition::Always},
    {"Edit2", 72, 5, ImageEncoding::Code, ImageCondition::Always},
    {"Edit3", 77, 5, ImageEncoding::Code, ImageCondition::Always},
    {"Edit4", 82, 5, ImageEncoding::Code, ImageCondition::Always},
    {"Edit18", 505, 5, ImageEncoding::Code, ImageCondition::LockOn},
    {"Edit19", 510, 2, ImageEncoding::LockTime, ImageCondition::LockOn},
    {"Edit28", 87, 2, ImageEncoding::SignallingPair, ImageCondition::SignallingOn},
});

inline constexpr std::string_view kLockBox = "CheckBox1";
inline constexpr std::string_view kSignallingBox = "CheckBox2";

// Index of a field in kImageFields, or nullopt.
std::optional<std::size_t> ImageFieldIndex(std::string_view field);

// The window's side of an image: one text per entry of kImageFields and the two boxes.
// After a decode, a text left empty (nullopt) means "leave the field as it is".
// For an encode, a text the write does not read may stay empty.
struct ConfigFields {
    std::array<std::optional<std::string>, kImageFields.size()> texts;
    bool lockOn = false;       // CheckBox1
    bool signallingOn = false; // CheckBox2

    std::optional<std::string>& Text(std::string_view field);
    const std::optional<std::string>& Text(std::string_view field) const;
};

// What the window shows for an image: every field's text, "2400" for the lock time
// when the lock is off, nothing for the signalling value when signalling is off.
ConfigFields DecodeConfigImage(const ConfigImage& image);

struct EncodeResult {
    ConfigImage image;
    // The first field in image order whose value the image cannot hold: a number
    // outside 0..255, a lock time outside 0..65534, a code text that is not valid.
    // When set, the image must not be sent.
    std::optional<std::string_view> refusedField;
};

// Builds the image the write sends. Fields are converted in table order and a text
// that is not a number raises EConvertError at its place, before any value is judged:
// the conversion error wins over a value that does not fit. Only when every number
// converts is the image checked, field by field in image order.
EncodeResult EncodeConfigImage(const ConfigFields& fields);

// True when the write reads this field with these box states.
bool IsFieldRead(const ImageField& entry, const ConfigFields& fields);
