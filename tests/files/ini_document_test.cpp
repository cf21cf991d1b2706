/*
 * Checks in memory how ini text is parsed, searched, changed and written back. On the reading
 * side, bytes go through FromBytes to Value, ReadText or ReadBool; on the writing side, WriteText
 * and WriteBool change the document and ToBytes gives the result. Texts passed to and from the
 * document are UTF-8 while its bytes are windows-1250, so cases with other letters spell the same
 * text in both forms. The last test feeds a text to IniValueFinder in pieces and holds its answers
 * to those of IniDocument, so a change to the lookup rules has to reach both.
 */
#include "ini_document.h"
#include "test_printers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

IniDocument FromText(const char* text) {
    return IniDocument::FromBytes(text);
}

struct LookupCase {
    const char* name;
    const char* text;
    const char* section;
    const char* key;
    // nullopt stands for an absent entry, "" for one that is present and empty. Callers depend on
    // the difference, because only absence brings in a default.
    std::optional<const char*> value;
};

void PrintTo(const LookupCase& c, std::ostream* out) {
    *out << c.name;
}

class IniLookupTest : public testing::TestWithParam<LookupCase> {};

TEST_P(IniLookupTest, FindsTheEntryOrReportsItAbsent) {
    const LookupCase& c = GetParam();
    const std::optional<std::string> value = FromText(c.text).Value(c.section, c.key);
    // Fatal on a mismatch, since the comparison below reads both optionals and may do so only when
    // both hold a value.
    ASSERT_EQ(value.has_value(), c.value.has_value());
    if (value) {
        EXPECT_EQ(*value, *c.value);
    }
}

// The rows fix these rules: names ignore letter case and the blanks around them, and the first
// match wins, so [A] k=1 followed by [a] k=2 gives 1. A value is everything after the first equals
// sign, blanks included: "Output1= 3=0 " gives " 3=0 ". An entry before any section belongs to
// none.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniLookupTest,
    testing::Values(
        LookupCase{"exact", "[CZASY]\nOutput1=30\n", "CZASY", "Output1", "30"},
        LookupCase{"lowercase_section", "[czasy]\nOutput1=30\n", "CZASY", "Output1", "30"},
        LookupCase{"lowercase_key", "[CZASY]\noutput1=30\n", "CZASY", "Output1", "30"},
        LookupCase{"mixed_case_asked", "[CZASY]\nOutput1=30\n", "cZaSy", "OUTPUT1", "30"},
        LookupCase{"crlf", "[CZASY]\r\nOutput1=30\r\nOutput2=40\r\n", "CZASY", "Output2", "40"},
        LookupCase{"no_final_line_end", "[CZASY]\nOutput1=30", "CZASY", "Output1", "30"},
        LookupCase{"present_empty", "[CZASY]\nOutput1=\n", "CZASY", "Output1", ""},
        LookupCase{"value_kept_verbatim", "[CZASY]\nOutput1= 3=0 \n", "CZASY", "Output1", " 3=0 "},
        LookupCase{"blanks_around_names", " [ CZASY ] \n  Output1 =30\n", "CZASY", "Output1", "30"},
        LookupCase{"first_of_two_entries", "[CZASY]\nOutput1=1\nOutput1=2\n", "CZASY", "Output1",
                   "1"},
        LookupCase{"first_of_two_sections", "[A]\nk=1\n[a]\nk=2\n", "A", "k", "1"},
        LookupCase{"absent_key", "[CZASY]\nOutput1=30\n", "CZASY", "Output2", std::nullopt},
        LookupCase{"absent_section", "[CZASY]\nOutput1=30\n", "KARTY_USER", "Output1",
                   std::nullopt},
        LookupCase{"key_of_another_section", "[A]\nk=1\n[B]\n", "B", "k", std::nullopt},
        LookupCase{"entry_before_any_section", "k=1\n[A]\n", "A", "k", std::nullopt},
        LookupCase{"comment_is_no_entry", "[A]\n;k=1\n#k=2\n", "A", "k", std::nullopt},
        LookupCase{"key_prefix_is_no_match", "[A]\nkey=1\n", "A", "ke", std::nullopt},
        LookupCase{"empty_file", "", "A", "k", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Long has 5000 characters and comes back as its first 2047, while Exact sits on the limit and
// comes back whole.
TEST(IniReadText, DefaultOnlyWhenAbsentAndCutTo2047Characters) {
    const std::string longValue(5000, '7');
    const IniDocument document = IniDocument::FromBytes("[S]\nEmpty=\nLong=" + longValue +
                                                        "\nExact=" + std::string(2047, '8') + "\n");
    EXPECT_EQ(document.ReadText("S", "Absent", "dflt"), "dflt");
    // The key Empty exists, but in another section, so the default applies here.
    EXPECT_EQ(document.ReadText("Other", "Empty", "dflt"), "dflt");
    EXPECT_EQ(document.ReadText("S", "Empty", "dflt"), "");
    EXPECT_EQ(document.ReadText("S", "Long", "dflt"), longValue.substr(0, 2047));
    EXPECT_EQ(document.ReadText("S", "Exact", "dflt"), std::string(2047, '8'));
}

struct BoolCase {
    const char* text; // nullptr: no entry
    bool checked;
};

// Streaming a null char pointer is undefined, so the row without an entry prints a word instead.
void PrintTo(const BoolCase& c, std::ostream* out) {
    *out << (c.text ? c.text : "(absent)");
}

class IniReadBoolTest : public testing::TestWithParam<BoolCase> {};

TEST_P(IniReadBoolTest, AnyNumberButZeroIsTrue) {
    const BoolCase& c = GetParam();
    // A null text leaves the section in place without the entry, which tests a missing key and not
    // a missing section.
    const std::string text = c.text ? "[S]\nFlag=" + std::string(c.text) + "\n" : "[S]\n";
    // With false as the fallback, a false result may be the value read or the fallback, and the
    // table does not tell them apart.
    EXPECT_EQ(IniDocument::FromBytes(text).ReadBool("S", "Flag", false), c.checked)
        << (c.text ? c.text : "(absent)");
}

// The rows with 0x10 and $1 show that these prefixes are accepted in a number. A leading blank is
// accepted, but a trailing one makes "1 " no number, and so do words such as "true".
INSTANTIATE_TEST_SUITE_P(Cases, IniReadBoolTest,
                         testing::Values(BoolCase{"1", true}, BoolCase{"2", true},
                                         BoolCase{"0x10", true}, BoolCase{"-1", true},
                                         BoolCase{"$1", true}, BoolCase{" 1", true},
                                         BoolCase{"0", false}, BoolCase{"", false},
                                         BoolCase{"yes", false}, BoolCase{"true", false},
                                         BoolCase{"0x0", false}, BoolCase{"1 ", false},
                                         BoolCase{nullptr, false}));

TEST(IniReadBool, AbsentEntryGivesTheFallback) {
    // A document built from nothing has no sections, so the answer can only be the fallback.
    EXPECT_TRUE(IniDocument().ReadBool("S", "Flag", true));
}

struct WriteCase {
    const char* name;
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    // Holds the whole document and not just the changed line, so an unwanted change elsewhere
    // fails the case.
    const char* after;
};

void PrintTo(const WriteCase& c, std::ostream* out) {
    *out << c.name;
}

class IniWriteTest : public testing::TestWithParam<WriteCase> {};

// Line ends are the exception to the rule in the name: lines read with LF are written with CRLF
// even when nothing else in them changes.
TEST_P(IniWriteTest, ChangesOnlyTheLinesItMust) {
    const WriteCase& c = GetParam();
    IniDocument document = FromText(c.before);
    document.WriteText(c.section, c.key, c.value);
    EXPECT_EQ(document.ToBytes(), c.after);
}

// An update replaces only what follows the equals sign, so " output1 =30" becomes " output1 =7". A
// new entry goes after the last entry of its section, before trailing comments and blank lines, or
// directly under the header if there is none. A new section goes to the end with no blank line
// added. In a value, CR and LF each become one space, so "a\r\nb\nc" is stored as "a  b c"; kept
// as they are, they would split the entry into several lines.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniWriteTest,
    testing::Values(
        WriteCase{"new_file", "", "CZASY", "Output1", "30", "[CZASY]\r\nOutput1=30\r\n"},
        WriteCase{"update_in_place_keeps_the_rest",
                  "; mine\n[OWN]\nx=1\n\n[CZASY]\nOutput1=30\n; note\nOutput2=30\n\n[LAST]\ny=2\n",
                  "CZASY", "Output1", "45",
                  "; mine\r\n[OWN]\r\nx=1\r\n\r\n[CZASY]\r\nOutput1=45\r\n; note\r\nOutput2=30\r\n"
                  "\r\n[LAST]\r\ny=2\r\n"},
        WriteCase{"update_keeps_spelling_of_the_key", "[czasy]\n output1 =30\n", "CZASY", "Output1",
                  "7", "[czasy]\r\n output1 =7\r\n"},
        WriteCase{"update_first_of_two", "[A]\nk=1\nk=2\n", "A", "k", "9", "[A]\r\nk=9\r\nk=2\r\n"},
        WriteCase{"update_to_empty", "[A]\nk=1\n", "A", "k", "", "[A]\r\nk=\r\n"},
        WriteCase{"missing_entry_after_last_entry_of_its_section",
                  "[A]\nk=1\n; trailing\n\n[B]\nm=2\n", "a", "n", "3",
                  "[A]\r\nk=1\r\nn=3\r\n; trailing\r\n\r\n[B]\r\nm=2\r\n"},
        WriteCase{"missing_entry_in_empty_section", "[A]\n\n[B]\n", "A", "k", "1",
                  "[A]\r\nk=1\r\n\r\n[B]\r\n"},
        WriteCase{"missing_entry_in_last_section", "[A]\nk=1", "A", "n", "2",
                  "[A]\r\nk=1\r\nn=2\r\n"},
        // A file whose last line ends in a CR alone: the new line completes that end
        // instead of leaving a CR that would be read back as part of the value.
        WriteCase{"missing_entry_after_a_last_line_ending_in_a_lone_cr", "[A]\r\nk=1\r", "A", "n",
                  "2", "[A]\r\nk=1\r\nn=2\r\n"},
        WriteCase{"missing_section_at_end", "[A]\nk=1\n\n", "B", "m", "2",
                  "[A]\r\nk=1\r\n\r\n[B]\r\nm=2\r\n"},
        WriteCase{"crlf_kept", "[A]\r\nk=1\r\n", "A", "k", "2", "[A]\r\nk=2\r\n"},
        WriteCase{"line_breaks_in_value_become_spaces", "", "A", "k", "a\r\nb\nc",
                  "[A]\r\nk=a  b c\r\n"},
        WriteCase{"value_verbatim", "", "A", "k", " a=b ", "[A]\r\nk= a=b \r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first write creates the section, and the second finds it and adds its entry below the first.
TEST(IniWriteBool, WritesOneOrZero) {
    IniDocument document;
    document.WriteBool("A", "on", true);
    document.WriteBool("A", "off", false);
    EXPECT_EQ(document.ToBytes(), "[A]\r\non=1\r\noff=0\r\n");
}

struct EncodingCase {
    const char* utf8;
    // The bytes expected in the file. A question mark stands for a character that the encoding
    // lacks.
    std::string windows1250;
};

void PrintTo(const EncodingCase& c, std::ostream* out) {
    *out << c.utf8;
}

class IniEncodingTest : public testing::TestWithParam<EncodingCase> {};

TEST_P(IniEncodingTest, StoresWindows1250Bytes) {
    const EncodingCase& c = GetParam();
    IniDocument document;
    document.WriteText("A", "k", c.utf8);
    EXPECT_EQ(document.ToBytes(), "[A]\r\nk=" + c.windows1250 + "\r\n");
}

TEST_P(IniEncodingTest, ReadsWindows1250Bytes) {
    const EncodingCase& c = GetParam();
    const std::string value =
        IniDocument::FromBytes("[A]\r\nk=" + c.windows1250 + "\r\n").ReadText("A", "k", "");
    // A character stored as a question mark cannot be recovered, so such rows are checked in the
    // writing direction only.
    if (c.windows1250.find('?') == std::string::npos) {
        EXPECT_EQ(value, c.utf8);
    }
}

// "W\xB3\xB9" is cut before "cz" because c is a hex digit and would be taken into the escape. In
// the last row one question mark replaces a whole character, not each of its UTF-8 bytes: three
// bytes for the first one, four for the second.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniEncodingTest,
    testing::Values(EncodingCase{"Włącz blokade", "W\xB3\xB9"
                                                  "cz blokade"},
                    EncodingCase{"ąćęłńóśźż", "\xB9\xE6\xEA\xB3\xF1\xF3\x9C\x9F\xBF"},
                    EncodingCase{"ĄĆĘŁŃÓŚŹŻ", "\xA5\xC6\xCA\xA3\xD1\xD3\x8C\x8F\xAF"},
                    EncodingCase{"€ 5", "\x80 5"},
                    // characters that windows-1250 lacks
                    EncodingCase{"a中b😀c", "a?b?c"}));

} // namespace

namespace {

// A line read with a byte that windows-1250 leaves undefined reads that byte as
// U+FFFD; unchanged, the line is written back as it was read, so a save keeps the
// file's other sections byte for byte. A line that a write changes is encoded anew.
TEST(IniUndefinedBytes, ReadAsReplacementAndKeptUntilTheLineIsWritten) {
    IniDocument document = IniDocument::FromBytes("[OWN]\r\nx=\x81\x98\r\n[A]\r\nk=a\x90"
                                                  "b\r\nm=\x88\r\n");
    // EF BF BD is U+FFFD in UTF-8, once for each undefined byte.
    EXPECT_EQ(document.Value("OWN", "x"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(document.Value("A", "k"), "a\xEF\xBF\xBD"
                                        "b");
    // Copies the text of k, which now holds U+FFFD, into m. windows-1250 has no such character, so
    // m is stored as a?b, while k was only read and keeps its byte 0x90.
    document.WriteText("A", "m", document.ReadText("A", "k", ""));
    // C4 85 is one letter in UTF-8 and is stored as the single byte B9.
    document.WriteText("A", "n", "\xC4\x85");
    EXPECT_EQ(document.ToBytes(), "[OWN]\r\nx=\x81\x98\r\n[A]\r\nk=a\x90"
                                  "b\r\nm=a?b\r\nn=\xB9\r\n");
}

TEST(IniReadText, CutsCharactersNotBytes) {
    std::string bytes = "[S]\r\nk=";
    bytes.append(3000, '\xB9'); // "ą", two bytes in UTF-8
    std::string expected;
    // 2047 letters make 4094 bytes of UTF-8. A cut after 2047 bytes would leave 1023 letters and
    // half of another.
    for (int n = 0; n < 2047; ++n) {
        expected += "\xC4\x85";
    }
    EXPECT_EQ(IniDocument::FromBytes(bytes).ReadText("S", "k", ""), expected);
}

// Names fold the letters A to Z; other letters (Polish ones included) match only
// themselves. The blanks trimmed around names include the no-break space (0xA0).
TEST(IniNames, FoldOnlyTheLettersAToZAndTrimTheNoBreakSpace) {
    const IniDocument document =
        IniDocument::FromBytes("[\xA3\xF3"
                               "d\x9F]\r\nKlucz=1\r\n[\xA0zb\xA0]\r\n\xA0k\xA0=2\r\n");
    // The letters outside A to Z are spelled as in the file, so only the key needs folding.
    EXPECT_EQ(document.Value("\xC5\x81\xC3\xB3"
                             "d\xC5\xBA",
                             "klucz"),
              "1"); // "Łódź"
    // D matches the d of the file because it lies within A to Z, though its neighbours do not.
    EXPECT_EQ(document.Value("\xC5\x81\xC3\xB3"
                             "D\xC5\xBA",
                             "KLUCZ"),
              "1");
    // C5 82 is the small form of the first letter and C5 81 the capital. They are not folded
    // together, so the section is not found.
    EXPECT_EQ(document.Value("\xC5\x82\xC3\xB3"
                             "d\xC5\xBA",
                             "klucz"),
              std::nullopt); // "łódź"
    // Both the section and the key stand between no-break spaces in the file, so this lookup needs
    // the trimming twice, and case folding as well.
    EXPECT_EQ(document.Value("ZB", "K"), "2");
}

} // namespace

namespace {

// A file is searched as it is read, a buffer at a time: wherever the buffers split the
// text (inside a name, between CR and LF, in a run of blank lines), the values found
// are those of the whole text.
TEST(IniValueFinder, FindsTheSameValuesWhereverThePiecesSplitTheText) {
    // The texts mix CRLF, LF and lone CR, blank lines, a repeated section and last lines without a
    // full line end, since these are where a split can mislead a reader that works in pieces.
    const std::string texts[] = {
        "; note\r\n[OWN]\r\nOutput1=9\r\n\r\n\r\n  [ czasy ]\r\n output1 = 4 5\r\nOutput2=\r\n"
        "[CZASY]\r\nOutput3=7\r\n[KARTY_USER]\nUser1=04A1B2C3D4\r",
        "[CZASY]\r\r\nOutput1=1\rOutput2=2\n\n\n\n[KARTY_USER]\n\xA0User1\xA0=\xB9\n",
        "\n\n[CZASY]\nOutput2=8",
    };
    // Output1 is asked for in two sections, so a finder that matched on the key alone would mix up
    // the two answers.
    const IniName names[] = {{"CZASY", "Output1"},
                             {"CZASY", "Output2"},
                             {"CZASY", "Output3"},
                             {"KARTY_USER", "User1"},
                             {"OWN", "Output1"}};
    for (const std::string& text : texts) {
        // The reference for all the splits: the same names looked up in the whole text at once,
        // with answers in the order of the names.
        const auto whole = IniDocument::FromBytes(text).Values(names);
        // Runs from single bytes up to the whole text in one piece, so each position in the text
        // is a boundary at least once.
        for (std::size_t size = 1; size <= text.size(); ++size) {
            // A finder carries its state from one piece to the next, so each split starts with a
            // new one.
            IniValueFinder finder(names);
            for (std::size_t at = 0; at < text.size(); at += size) {
                // substr stops at the end of the text, so the last piece may be shorter than the
                // others.
                finder.Feed(std::string_view(text).substr(at, size));
            }
            // The last line may have no line end to complete it. Output2=8 in the third text is
            // such a line, and its value must still be there after Finish.
            EXPECT_EQ(finder.Finish(), whole) << "pieces of " << size << " bytes of\n" << text;
        }
        for (std::size_t i = 0; i < std::size(names); ++i) {
            // Asking for several names at once must give the same as asking for each alone.
            EXPECT_EQ(whole[i], IniDocument::FromBytes(text).Value(names[i].section, names[i].key));
        }
    }
    // The comparisons above would also pass if both readers made the same mistake, so a few
    // answers are spelled out here.
    const auto first = IniDocument::FromBytes(texts[0]).Values(names);
    EXPECT_EQ(first[0], " 4 5");
    EXPECT_EQ(first[1], "");
    EXPECT_EQ(first[2], std::nullopt); // only the first section of a name counts
    // The text ends in a CR with no LF after it, and that CR is not part of the value.
    EXPECT_EQ(first[3], "04A1B2C3D4");
    // The byte B9 comes back as the two UTF-8 bytes of its letter, through a key that stands
    // between no-break spaces.
    EXPECT_EQ(IniDocument::FromBytes(texts[1]).Values(names)[3], "\xC4\x85");
}

} // namespace
