/*
 * Checks how numbers and card codes are read from text. Number cases run the reading with a
 * default and the strict one that throws. Code cases look at the result and at each destination
 * byte, since a failed reading may already have written some pairs.
 */
#include "code_text.h"
#include "number_text.h"

#include <gtest/gtest.h>

namespace {

struct NumberCase {
    const char* text;
    std::optional<std::int32_t> value;
};

class NumberFromTextTest : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberFromTextTest, ReadsTheSyntaxOrGivesTheDefault) {
    const NumberCase& c = GetParam();
    // The default -77 is not the value of any case, so a text wrongly rejected cannot pass by
    // chance.
    EXPECT_EQ(NumberFromText(c.text, -77), c.value.value_or(-77)) << '"' << c.text << '"';
}

// Hexadecimal digits are taken as a 32-bit pattern, so $FFFFFFFF is -1, while decimal 2147483648
// is out of range and rejected. Leading zeros do not count towards the size. A sign before a
// prefix, a tab and a trailing space each make the text invalid.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumberFromTextTest,
    testing::Values(
        // decimal, signs, leading spaces and zeros
        NumberCase{"0", 0}, NumberCase{"250", 250}, NumberCase{"-0", 0}, NumberCase{"+5", 5},
        NumberCase{" 5", 5}, NumberCase{"  007", 7}, NumberCase{"-1", -1},
        NumberCase{"2147483647", 2147483647}, NumberCase{"-2147483648", INT32_MIN},
        NumberCase{"00000000000000000012", 12},
        // hexadecimal prefixes, either case of digit
        NumberCase{"$FA", 250}, NumberCase{"x1f", 31}, NumberCase{"X1F", 31},
        NumberCase{"0x1f", 31}, NumberCase{"0X1F", 31}, NumberCase{"$FFFFFFFF", -1},
        NumberCase{"$80000000", INT32_MIN}, NumberCase{"$000000000001", 1}, NumberCase{" $10", 16},
        // not numbers
        NumberCase{"", {}}, NumberCase{"   ", {}}, NumberCase{"-", {}}, NumberCase{"+", {}},
        NumberCase{"$", {}}, NumberCase{"0x", {}}, NumberCase{"x", {}}, NumberCase{"-$10", {}},
        NumberCase{"+$10", {}}, NumberCase{"12a", {}}, NumberCase{"5 ", {}}, NumberCase{"\t5", {}},
        NumberCase{"2147483648", {}}, NumberCase{"-2147483649", {}}, NumberCase{"$100000000", {}},
        NumberCase{"abc", {}}, NumberCase{"1 2", {}}, NumberCase{"$G", {}}, NumberCase{"0x-1", {}},
        NumberCase{"5\xC4\x85", {}}));

TEST(NumberFromTextStrict, NamesTheTextInItsError) {
    EXPECT_EQ(NumberFromTextStrict("$FA"), 250);
    try {
        NumberFromTextStrict("abc");
        FAIL() << "no error raised";
    } catch (const EConvertError& error) {
        EXPECT_STREQ(error.what(), "'abc' is not a valid integer value");
    }
}

// Bytes missing from the written list are zero, but they are never compared because bytesWritten
// ends before them.
struct CodeCase {
    const char* text;
    int result;
    int bytesWritten; // bytes 0 .. bytesWritten-1 written, the rest untouched
    CodeBytes written;
};

class CodeFromTextTest : public testing::TestWithParam<CodeCase> {};

TEST_P(CodeFromTextTest, WritesEachValidPairAndStopsAtTheFirstBadCharacter) {
    const CodeCase& c = GetParam();
    // No case writes the value that its byte already holds here, so written and untouched bytes
    // can be told apart.
    CodeBytes destination{0x11, 0x22, 0x33, 0x44, 0x55};
    const CodeBytes before = destination;
    EXPECT_EQ(CodeFromText(c.text, destination.data()), c.result);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(destination[k], k < c.bytesWritten ? c.written[k] : before[k])
            << '"' << c.text << "\" byte " << k;
    }
}

// Digits are taken in pairs: "123" writes 12 and fails on the missing fourth character, and nine
// digits write four bytes. The literal with \x85 is split in two because a hexadecimal escape
// would otherwise swallow the CDEF01 after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, CodeFromTextTest,
    testing::Values(CodeCase{"0123456789", 1, 5, {0x01, 0x23, 0x45, 0x67, 0x89}},
                    CodeCase{"ABCDEF0A00", 1, 5, {0xAB, 0xCD, 0xEF, 0x0A, 0x00}},
                    CodeCase{"FFFFFFFFFF", 1, 5, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
                    // characters after the tenth are ignored
                    CodeCase{"0A0B0C0D0Exyz", 1, 5, {0x0A, 0x0B, 0x0C, 0x0D, 0x0E}},
                    CodeCase{"12G4567890", 0, 1, {0x12}}, CodeCase{"123", 0, 1, {0x12}},
                    CodeCase{"1", 0, 0, {}}, CodeCase{"", 0, 0, {}},
                    CodeCase{"123456789", 0, 4, {0x12, 0x34, 0x56, 0x78}},
                    CodeCase{"abcdefABCD", 0, 0, {}}, CodeCase{"AB cdef012", 0, 1, {0xAB}},
                    CodeCase{"AB\xC4\x85"
                             "CDEF01",
                             0,
                             1,
                             {0xAB}},
                    CodeCase{"ABCDEF012 ", 0, 4, {0xAB, 0xCD, 0xEF, 0x01}}));

// Bytes below 0x10 keep their leading zero, so five bytes always give the ten characters that
// IsCodeText accepts.
TEST(CodeToText, WritesTwoUppercaseDigitsPerByte) {
    const CodeBytes code{0x0A, 0x00, 0xFF, 0x9B, 0x10};
    EXPECT_EQ(CodeToText(code.data()), "0A00FF9B10");
    EXPECT_TRUE(IsCodeText(CodeToText(code.data())));
}

} // namespace
