// The windows-1250 converter of the platform, byte by byte.

#include "codepage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace {

// Checks the two converters, Windows1250ToUtf8 and Utf8ToWindows1250, against each other and
// against fixed pairs. Two tests walk all 256 byte values, first singly and then in one string,
// with IsUndefined setting apart the bytes that cannot make the round trip. The table of cases
// then fixes exact bytes, since a round trip alone would not notice two letters swapped in both
// directions.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

// Expects 0 to 255; a char has to go through unsigned char first, or 0x81 could arrive as -127.
bool IsUndefined(int byte) {
    return byte == 0x81 || byte == 0x83 || byte == 0x88 || byte == 0x90 || byte == 0x98;
}

// Every byte value: a defined one reads as one character that writes back as the
// same byte (ASCII as itself), each a character of its own; the five undefined ones
// read as U+FFFD.
TEST(Windows1250, EveryByteValueReadsAndWritesBack) {
    std::set<std::string> characters;
    for (int byte = 0; byte < 256; ++byte) {
        const std::string one(1, static_cast<char>(byte));
        const std::string text = Windows1250ToUtf8(one);
        if (IsUndefined(byte)) {
            EXPECT_EQ(text, kReplacement) << "byte " << byte;
            continue;
        }
        EXPECT_NE(text, kReplacement) << "byte " << byte;
        if (byte < 0x80) {
            EXPECT_EQ(text, one) << "byte " << byte;
        } else {
            // For example, 0xB9 reads as ą in two UTF-8 bytes and 0x80 as € in three.
            EXPECT_TRUE(text.size() == 2 || text.size() == 3) << "byte " << byte;
        }
        EXPECT_EQ(Utf8ToWindows1250(text), one) << "byte " << byte;
        characters.insert(text);
    }
    // 256 values less the 5 undefined ones; a smaller set would mean that two bytes read as the
    // same character.
    EXPECT_EQ(characters.size(), 251u);
}

// All 256 values in one text: nothing stops the conversion, nothing is lost.
TEST(Windows1250, AllBytesInOneTextReadWhole) {
    std::string bytes;
    std::string expected;
    for (int byte = 0; byte < 256; ++byte) {
        bytes += static_cast<char>(byte);
        const std::string one(1, static_cast<char>(byte));
        expected += IsUndefined(byte) ? std::string(kReplacement) : Windows1250ToUtf8(one);
    }
    const std::string text = Windows1250ToUtf8(bytes);
    EXPECT_EQ(text, expected);
    std::string written = bytes;
    // An undefined byte reads as U+FFFD, which has no byte of its own and is written as a question
    // mark.
    std::replace_if(
        written.begin(), written.end(),
        [](char c) { return IsUndefined(static_cast<unsigned char>(c)); }, '?');
    EXPECT_EQ(Utf8ToWindows1250(text), written);
}

struct ConversionCase {
    const char* name;
    std::string utf8;
    std::string windows1250;
    bool readsBack; // the bytes read as the same text
};

// GoogleTest finds this by argument lookup and prints the case's name instead of its raw bytes.
void PrintTo(const ConversionCase& c, std::ostream* out) {
    *out << c.name;
}

class Windows1250ConversionTest : public testing::TestWithParam<ConversionCase> {};

TEST_P(Windows1250ConversionTest, WritesTheBytesAndReadsThemBack) {
    const ConversionCase& c = GetParam();
    EXPECT_EQ(Utf8ToWindows1250(c.utf8), c.windows1250);
    if (c.readsBack) {
        EXPECT_EQ(Windows1250ToUtf8(c.windows1250), c.utf8);
    }
}

// The explicit length 5 keeps the text after the NUL. A lacking character gives one question mark
// whatever its UTF-8 length, but invalid input gives more: in the last case C5 and FF give one
// each and the encoded surrogate ED A0 80 gives three, while the z after C5 survives.
INSTANTIATE_TEST_SUITE_P(
    Cases, Windows1250ConversionTest,
    testing::Values(
        ConversionCase{"polish_letters", "ąćęłńóśźżĄĆĘŁŃÓŚŹŻ",
                       "\xB9\xE6\xEA\xB3\xF1\xF3\x9C\x9F\xBF\xA5\xC6\xCA\xA3\xD1\xD3\x8C\x8F\xAF",
                       true},
        ConversionCase{"euro_quotes_dash", "€ „x” – ‰", "\x80 \x84x\x94 \x96 \x89", true},
        ConversionCase{"ascii_and_nul", std::string("a\0b\r\n", 5), std::string("a\0b\r\n", 5),
                       true},
        ConversionCase{"empty", "", "", true},
        ConversionCase{"lacking_characters", "a中b😀cÀ", "a?b?c?", false},
        ConversionCase{"c1_controls_have_no_byte", "\xC2\x81\xC2\x98", "??", false},
        ConversionCase{"replacement_character", "\xEF\xBF\xBD", "?", false},
        ConversionCase{"tag_character", "a\xF3\xA0\x80\x81z", "a?z", false},
        ConversionCase{"bytes_that_are_not_utf8", "a\xC5z\xFF\xED\xA0\x80", "a?z????", false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
