/*
 * Checks the conversion between the 512-byte configuration memory and the window's texts and
 * boxes, in each direction and as a round trip. Decode cases patch an erased image, run
 * DecodeConfigImage and compare chosen fields. Encode cases edit the initial window, run
 * EncodeConfigImage and compare the whole image and the refused field. Expected images are written
 * as small differences from two base images, kErasedImage and kInitialWindowImage. A value that
 * does not fit comes back as a refusal beside a full image, while a text that is not a number
 * raises EConvertError, so the two outcomes have separate tables.
 */
#include "byte_text.h"
#include "config_image.h"
#include "initial_fields.h"
#include "number_text.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using BytePatch = std::pair<std::size_t, const char*>; // offset, bytes as hexadecimal text
using TextEdit = std::pair<const char*, const char*>;  // field, text

// The text must spell out the whole image. In the notation of Bytes, "FF*512" is one value
// repeated 512 times, and the size check catches a pattern whose counts do not add up.
ConfigImage ImageOf(std::string_view text) {
    const auto bytes = Bytes(text);
    ConfigImage image{};
    EXPECT_EQ(bytes.size(), image.size());
    std::copy(bytes.begin(), bytes.end(), image.begin());
    return image;
}

// Takes the image by value, so the shared base images stay as they are. Patches are applied in
// list order, a later one overwriting an earlier one where they overlap, and each must end within
// the image.
ConfigImage Patched(ConfigImage image, const std::vector<BytePatch>& patches) {
    for (const auto& [offset, text] : patches) {
        const auto bytes = Bytes(text);
        std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    return image;
}

const ConfigImage kErasedImage = ImageOf("FF*512");
// 1 + 1 + 5 + 505 bytes make 512: unused byte 0, the address 01 at offset 1, five times of 30 (1E)
// at offsets 2 to 6, and the rest erased because both boxes are off.
const ConfigImage kInitialWindowImage = ImageOf("FF 01 1E*5 FF*505");

TEST(ImageLayout, EveryShownByteBelongsToExactlyOneField) {
    // Counts how many table entries claim each byte: 2 would mean overlapping fields and 0 a gap.
    // The at() call throws, and so fails the test, if an entry reaches past the image.
    std::array<int, kConfigImageSize> owners{};
    for (const ImageField& entry : kImageFields) {
        for (std::size_t i = 0; i < entry.length; ++i) {
            ++owners.at(entry.offset + i);
        }
    }
    for (std::size_t offset = 0; offset < kConfigImageSize; ++offset) {
        // Offsets 1 to 88 and 505 to 511 are 95 bytes with a field. Byte 0 and bytes 89 to 504
        // must have no owner, which the round trip below relies on when it expects them erased.
        const bool shown = (offset >= 1 && offset <= 88) || offset >= 505;
        EXPECT_EQ(owners[offset], shown ? 1 : 0) << "byte " << offset;
    }
}

TEST(EncodeConfigImage, InitialWindowGivesAddressOneTimesThirtyAndTheRestErased) {
    const EncodeResult result = EncodeConfigImage(InitialWindowFields());
    EXPECT_FALSE(result.refusedField);
    EXPECT_EQ(HexText(result.image), HexText(kInitialWindowImage));
}

// --- decode ---

struct DecodeCase {
    const char* name;
    std::vector<BytePatch> patches; // over an erased memory
    // Just the fields worth checking for a case need listing. std::nullopt expects the field to
    // have no text at all, which differs from an empty text.
    std::vector<std::pair<const char*, std::optional<std::string>>> texts;
    bool lockOn;
    bool signallingOn;
};

class DecodeConfigImageTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeConfigImageTest, ShowsTheFieldsAndBoxes) {
    const DecodeCase& c = GetParam();
    const ConfigFields fields = DecodeConfigImage(Patched(kErasedImage, c.patches));
    // The field name goes into the failure message because one case checks several fields in this
    // loop.
    for (const auto& [field, text] : c.texts) {
        EXPECT_EQ(fields.Text(field), text) << field;
    }
    EXPECT_EQ(fields.lockOn, c.lockOn);
    EXPECT_EQ(fields.signallingOn, c.signallingOn);
}

// The lock is off only for FF FF at offset 510, and the time then shows 2400. Any other pair is a
// high-byte-first number with the lock on, so 09 60 gives 9 * 256 + 96 = 2400, and 00 00 is a lock
// time of 0. Signalling is on when byte 87 is 00, with its value in byte 88: 00 32 gives 50, while
// 01 32 counts as off and leaves Edit28 without text.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeConfigImageTest,
    testing::Values(
        DecodeCase{"erased",
                   {},
                   {{"Edit27", "255"},
                    {"Edit20", "255"},
                    {"Edit24", "255"},
                    {"Edit5", "FFFFFFFFFF"},
                    {"Edit4", "FFFFFFFFFF"},
                    {"Edit18", "FFFFFFFFFF"},
                    {"Edit19", "2400"},
                    {"Edit28", std::nullopt}},
                   false,
                   false},
        DecodeCase{"numbers",
                   {{1, "07 00 01 0A FA 80"}},
                   {{"Edit27", "7"},
                    {"Edit20", "0"},
                    {"Edit21", "1"},
                    {"Edit22", "10"},
                    {"Edit23", "250"},
                    {"Edit24", "128"}},
                   false,
                   false},
        DecodeCase{"master card lowest offset first",
                   {{7, "0A 1B 2C 3D 4E"}, {12, "00 00 00 00 00"}},
                   {{"Edit5", "0A1B2C3D4E"}, {"Edit6", "0000000000"}, {"Edit7", "FFFFFFFFFF"}},
                   false,
                   false},
        DecodeCase{"user keys by door BL BR TL TR",
                   {{67, "B1*5"}, {72, "B2*5"}, {77, "73*5"}, {82, "74*5"}, {62, "10*5"}},
                   {{"Edit1", "B1B1B1B1B1"},
                    {"Edit2", "B2B2B2B2B2"},
                    {"Edit3", "7373737373"},
                    {"Edit4", "7474747474"},
                    {"Edit16", "1010101010"}},
                   false,
                   false},
        DecodeCase{"lock on 2400",
                   {{505, "12 34 56 78 9A 09 60"}},
                   {{"Edit18", "123456789A"}, {"Edit19", "2400"}},
                   true,
                   false},
        DecodeCase{"lock off still shows the card",
                   {{505, "12 34 56 78 9A FF FF"}},
                   {{"Edit18", "123456789A"}, {"Edit19", "2400"}},
                   false,
                   false},
        DecodeCase{"lock on 65534", {{510, "FF FE"}}, {{"Edit19", "65534"}}, true, false},
        DecodeCase{"lock on 0", {{510, "00 00"}}, {{"Edit19", "0"}}, true, false},
        DecodeCase{"lock off with time 100 shows 2400",
                   {{510, "FF FF"}},
                   {{"Edit19", "2400"}},
                   false,
                   false},
        DecodeCase{"signalling on 50", {{87, "00 32"}}, {{"Edit28", "50"}}, false, true},
        DecodeCase{"signalling on 0", {{87, "00 00"}}, {{"Edit28", "0"}}, false, true},
        DecodeCase{
            "signalling flag 01 is off", {{87, "01 32"}}, {{"Edit28", std::nullopt}}, false, false},
        DecodeCase{"unused bytes are never shown",
                   {{0, "00"}, {89, "00*416"}},
                   {{"Edit27", "255"}, {"Edit4", "FFFFFFFFFF"}, {"Edit18", "FFFFFFFFFF"}},
                   false,
                   false}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so "lock on 0"
        // becomes lock_on_0. Two case names must not become equal by this replacement, since names
        // within a suite have to be unique.
        std::string name = info.param.name;
        for (char& c : name) {
            // The cast is needed because std::isalnum is undefined for negative values other than
            // EOF, which a plain char may hold.
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

// --- encode ---

struct EncodeCase {
    const char* name;
    std::vector<TextEdit> edits; // over the initial window
    bool lockOn;
    bool signallingOn;
    // Stated for refused cases too, because encoding carries on past a refusal and still fills in
    // the other fields.
    std::vector<BytePatch> patches; // over the initial window's image
    const char* refused;            // the field refused, or nullptr
};

// Starts from the initial window, so a case names only what it changes. The boxes are always set
// from the arguments, whatever the initial window holds.
ConfigFields Edited(const std::vector<TextEdit>& edits, bool lockOn, bool signallingOn) {
    ConfigFields fields = InitialWindowFields();
    for (const auto& [field, text] : edits) {
        fields.Text(field) = text;
    }
    fields.lockOn = lockOn;
    fields.signallingOn = signallingOn;
    return fields;
}

class EncodeConfigImageTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeConfigImageTest, BuildsTheBytesAndRefusesWhatDoesNotFit) {
    const EncodeCase& c = GetParam();
    const EncodeResult result = EncodeConfigImage(Edited(c.edits, c.lockOn, c.signallingOn));
    // Comparing the complete image also proves that an edit changed no byte outside its own field.
    EXPECT_EQ(HexText(result.image), HexText(Patched(kInitialWindowImage, c.patches)));
    // The word "none" stands for the absence of a refusal on both sides, so that a missing and an
    // unexpected refusal both fail with a readable message.
    EXPECT_EQ(result.refusedField.value_or("none"), c.refused ? c.refused : "none");
}

// A number that does not fit is refused, yet its low bits are still written: 300 is 0x12C and
// leaves 2C, and 70000 is 0x11170 and leaves 11 70. A lock time of 65535 is refused although it
// fits two bytes, since FF FF in memory means that the lock is off. A bad code keeps the pairs
// before its first bad character, so "12G4567890" writes 12 and leaves FF in the other four bytes.
// With several refusals the lowest offset is reported: signalling at 87 comes before the lock card
// at 505.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeConfigImageTest,
    testing::Values(
        EncodeCase{"lock on with card and 2400",
                   {{"Edit18", "0123456789"}, {"Edit19", "2400"}},
                   true,
                   false,
                   {{505, "01 23 45 67 89 09 60"}},
                   nullptr},
        EncodeCase{"lock off ignores lock fields even non numbers",
                   {{"Edit18", "zz"}, {"Edit19", "abc"}},
                   false,
                   false,
                   {},
                   nullptr},
        EncodeCase{"signalling on 50", {}, false, true, {{87, "00 32"}}, nullptr},
        EncodeCase{
            "signalling off ignores a non number", {{"Edit28", "abc"}}, false, false, {}, nullptr},
        EncodeCase{"number texts in every accepted form",
                   {{"Edit27", " 32"},
                    {"Edit20", "+5"},
                    {"Edit21", "$FA"},
                    {"Edit22", "007"},
                    {"Edit23", "0x0A"}},
                   false,
                   false,
                   {{1, "20 05 FA 07 0A"}},
                   nullptr},
        EncodeCase{"values an erased controller gives still go out",
                   {{"Edit27", "255"}, {"Edit20", "0"}, {"Edit24", "255"}, {"Edit28", "0"}},
                   false,
                   true,
                   {{1, "FF 00"}, {6, "FF"}, {87, "00 00"}},
                   nullptr},
        EncodeCase{
            "lock time 0 fits", {{"Edit19", "0"}}, true, false, {{505, "FF*5 00 00"}}, nullptr},
        EncodeCase{
            "lock time 65534", {{"Edit19", "65534"}}, true, false, {{510, "FF FE"}}, nullptr},
        EncodeCase{"code with a bad third character writes its first pair and is refused",
                   {{"Edit5", "12G4567890"}},
                   false,
                   false,
                   {{7, "12"}},
                   "Edit5"},
        EncodeCase{"code longer than ten characters keeps its first ten",
                   {{"Edit6", "0A0B0C0D0Exyz"}},
                   false,
                   false,
                   {{12, "0A 0B 0C 0D 0E"}},
                   nullptr},
        EncodeCase{
            "lowercase code is refused", {{"Edit16", "abcdefabcd"}}, false, false, {}, "Edit16"},
        EncodeCase{"time 300 is refused", {{"Edit20", "300"}}, false, false, {{2, "2C"}}, "Edit20"},
        EncodeCase{"negative new address is refused",
                   {{"Edit27", "-1"}},
                   false,
                   false,
                   {{1, "FF"}},
                   "Edit27"},
        EncodeCase{"lock time 65535 is refused",
                   {{"Edit19", "65535"}},
                   true,
                   false,
                   {{510, "FF FF"}},
                   "Edit19"},
        EncodeCase{
            "lock time -1 is refused", {{"Edit19", "-1"}}, true, false, {{510, "FF FF"}}, "Edit19"},
        EncodeCase{"signalling 256 is refused",
                   {{"Edit28", "256"}},
                   false,
                   true,
                   {{87, "00 00"}},
                   "Edit28"},
        EncodeCase{"invalid lock card is refused only while the lock is on",
                   {{"Edit18", "FFFFFFFFF"}},
                   true,
                   false,
                   {{510, "09 60"}},
                   "Edit18"},
        EncodeCase{"first refusal in image order: signalling before lock card",
                   {{"Edit18", "bad"}, {"Edit28", "300"}, {"Edit19", "70000"}},
                   true,
                   true,
                   {{87, "00 2C"}, {510, "11 70"}},
                   "Edit28"},
        EncodeCase{"first refusal in image order: new address before a key",
                   {{"Edit4", "x"}, {"Edit27", "256"}},
                   false,
                   false,
                   {{1, "00"}},
                   "Edit27"}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& c : name) {
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

// The message is compared in full, and as it quotes the offending text it also shows which of two
// bad fields was converted first.
struct ConversionErrorCase {
    const char* name;
    std::vector<TextEdit> edits;
    bool lockOn;
    bool signallingOn;
    const char* message;
};

class EncodeConversionErrorTest : public testing::TestWithParam<ConversionErrorCase> {};

// A text that is not a number stops the write with the conversion error of the first such
// field in conversion order, whatever values that do not fit stand before it.
TEST_P(EncodeConversionErrorTest, RaisesForTheFirstNonNumber) {
    const ConversionErrorCase& c = GetParam();
    try {
        EncodeConfigImage(Edited(c.edits, c.lockOn, c.signallingOn));
        // Reached only when encoding returns normally, since the expected exception jumps straight
        // to the handler.
        FAIL() << "no conversion error";
    } catch (const EConvertError& error) {
        EXPECT_STREQ(error.what(), c.message);
    }
}

// Values that do not fit and invalid codes do not end the conversion: 300 in Edit20 is passed over
// and the error names "5 " from Edit24, whose trailing space makes it no number. The lock time is
// converted before the signalling value, although signalling comes first in the image, so this
// order differs from the order of refusals.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeConversionErrorTest,
    testing::Values(
        ConversionErrorCase{
            "time", {{"Edit22", "abc"}}, false, false, "'abc' is not a valid integer value"},
        ConversionErrorCase{
            "empty new address", {{"Edit27", ""}}, false, false, "'' is not a valid integer value"},
        ConversionErrorCase{"after an unfit value",
                            {{"Edit20", "300"}, {"Edit24", "5 "}},
                            false,
                            false,
                            "'5 ' is not a valid integer value"},
        ConversionErrorCase{"after an invalid code",
                            {{"Edit5", "bad"}, {"Edit19", "x1g"}},
                            true,
                            false,
                            "'x1g' is not a valid integer value"},
        ConversionErrorCase{"lock time before signalling value",
                            {{"Edit19", "abc"}, {"Edit28", "xyz"}},
                            true,
                            true,
                            "'abc' is not a valid integer value"},
        ConversionErrorCase{"signalling value",
                            {{"Edit28", "5,0"}},
                            false,
                            true,
                            "'5,0' is not a valid integer value"}));

// --- read then write ---

ConfigImage DistinctImage() {
    ConfigImage image{};
    for (std::size_t i = 0; i < image.size(); ++i) {
        // The cast keeps the low eight bits. As 7 is odd, values repeat only after 256 offsets, so
        // a field read from or written to the wrong place shows up.
        image[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    for (std::size_t offset = 1; offset <= 6; ++offset) {
        // Gives the six number bytes values that are easy to tell apart, the largest being 6 * 40
        // = 240, which still fits a byte.
        image[offset] = static_cast<std::uint8_t>(offset * 40); // 40 .. 240
    }
    // Offsets 9 and 10 lie inside the code at 7 to 11. They make sure that a leading zero digit
    // and a zero byte survive the way through text as "0A" and "00".
    image[9] = 0x0A;
    image[10] = 0x00;
    // The pattern would put 0x64 here, which reads as signalling off. The pair would then be
    // written back erased and the round trip would not reproduce it.
    image[87] = 0x00; // signalling on
    image[88] = 0xC8;
    image[510] = 0x12; // lock on, 4660 hours
    image[511] = 0x34;
    return image;
}

// The names are used unchanged as test names, hence the underscores. An image whose byte 87 is not
// 00 must hold FF FF in the signalling pair, the only form written while signalling is off.
struct RoundTripCase {
    const char* name;
    ConfigImage memory;
};

class RoundTripTest : public testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTripTest, ReadThenWriteReproducesTheShownBytesAndErasesTheRest) {
    const ConfigImage& memory = GetParam().memory;
    // The erased case also shows that a signalling field without text is no obstacle, because the
    // encoder ignores it while the box is off.
    const EncodeResult result = EncodeConfigImage(DecodeConfigImage(memory));
    ASSERT_FALSE(result.refusedField);
    ConfigImage expected = kErasedImage;
    // Copies offsets 1 to 88, the end iterator being exclusive. Byte 0 and bytes 89 to 504 stay FF
    // even if the memory held something else, as in the all-zero case.
    std::copy(memory.begin() + 1, memory.begin() + 89, expected.begin() + 1);
    std::copy(memory.begin() + 505, memory.end(), expected.begin() + 505);
    EXPECT_EQ(HexText(result.image), HexText(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoundTripTest,
    testing::Values(RoundTripCase{"distinct", DistinctImage()},
                    RoundTripCase{"erased", kErasedImage},
                    RoundTripCase{"zeros_with_lock_and_signalling_on", ImageOf("00*512")},
                    RoundTripCase{"lock_65534", Patched(kErasedImage, {{510, "FF FE"}})}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
