// Address lists and the memory that a file gives a controller, with no bus.

#include "address_list.h"
#include "configuration.h"

#include <gtest/gtest.h>

namespace {

struct ListCase {
    const char* text;
    bool broadcast;
    std::vector<std::uint8_t> addresses; // empty: refused
};

// The table fixes the grammar: "1,3,7-9" expands to five addresses, "3,1,3" comes back sorted and
// without the duplicate, and a falling range such as "9-7" is refused. Zero is accepted only when
// broadcast is allowed, and then only alone, so "0,1" is refused.
TEST(AddressList, AcceptsAddressesAndRisingRangesFromOneToThirtyTwo) {
    const ListCase cases[] = {
        {"7", false, {7}},   {"1,3,7-9", false, {1, 3, 7, 8, 9}},
        {"9-7", false, {}},  {"3,1,3", false, {1, 3}},
        {"32", false, {32}}, {"33", false, {}},
        {"0", false, {}},    {"0", true, {0}},
        {"0,1", true, {}},   {"1-", false, {}},
        {"-1", false, {}},   {"1--2", false, {}},
        {"", false, {}},     {"1,", false, {}},
        {" 1", false, {}},   {"0001", false, {}},
    };
    for (const ListCase& c : cases) {
        const AddressListParse parse = ParseAddressList(c.text, c.broadcast);
        EXPECT_EQ(parse.addresses, c.addresses) << "'" << c.text << "'";
        // An error text and an address list exclude each other: exactly one of them is filled.
        EXPECT_EQ(parse.error.empty(), !c.addresses.empty()) << "'" << c.text << "'";
    }
    EXPECT_EQ(ParseAddressList("1-32", false).addresses.size(), 32u);
}

// The address is passed in beside the values, not held in them, so an image built for 7 still
// converts back to the same ConfigValues.
TEST(FileMemory, ByteOneIsTheControllerAddressAndTheRestAsTheWindowBuildsIt) {
    const ConfigValues values = DefaultConfigValues();
    const ImageBuild build = BuildImageFromValues(values, 7);
    ASSERT_TRUE(build.image);
    EXPECT_EQ((*build.image)[1], 7);
    EXPECT_EQ((*build.image)[2], 30);    // Output1
    EXPECT_EQ((*build.image)[87], 0xFF); // signalling off
    EXPECT_EQ(ValuesOfImage(*build.image), values);
}

// The control is the name under which the window's value is stored; the key is the entry the
// refusal must report for it.
struct RefusalCase {
    const char* control;
    const char* text;
    const char* key;
    const char* reason;
};

// Both boxes are checked so that the lock and signalling entries count. Some texts are near
// misses: 256 is one above a byte's largest value, and the card code is refused in lower case.
TEST(FileMemory, ValuesTheWindowWouldRefuseNameTheirFileEntry) {
    const RefusalCase cases[] = {
        {"Edit20", "abc", "Output1", "is not a number"},
        {"Edit24", "256", "OutputS", "does not fit one byte"},
        {"Edit5", "0a1b2c3d4e", "Master1", "is not a card code"},
        {"Edit19", "65535", "Blokada", "is not a lock time"},
        {"Edit28", "x", "Sygnalizacja", "is not a number"},
    };
    for (const RefusalCase& c : cases) {
        ConfigValues values = DefaultConfigValues();
        values.checks["CheckBox1"] = true;
        values.checks["CheckBox2"] = true;
        values.texts[c.control] = c.text;
        const ImageBuild build = BuildImageFromValues(values, 1);
        ASSERT_TRUE(build.refusal) << c.control;
        EXPECT_FALSE(build.image);
        EXPECT_EQ(build.refusal->key, c.key);
        EXPECT_EQ(build.refusal->text, c.text);
        EXPECT_NE(build.refusal->reason.find(c.reason), std::string::npos) << build.refusal->reason;
    }
    // A lock time that is not a number is not read while the lock is off.
    ConfigValues off = DefaultConfigValues();
    off.texts["Edit19"] = "abc";
    EXPECT_TRUE(BuildImageFromValues(off, 1).image);
}

TEST(FileMemory, DifferencesAreNamedByEntryWithBytesOutsideTheEntriesByOffset) {
    const ConfigImage left = BuildImageFromValues(DefaultConfigValues(), 1).image.value();
    // Copying first means that only the four bytes set below can differ.
    ConfigImage right = left;
    right[1] = 2;
    right[3] = 99;  // Output2
    right[100] = 0; // no entry
    right[101] = 0;
    const auto differences = DiffImages(left, right, true);
    // Four changed bytes give three differences because the neighbours 100 and 101 are joined into
    // one range.
    ASSERT_EQ(differences.size(), 3u);
    EXPECT_EQ(differences[0].key, "address");
    EXPECT_EQ(differences[1].key, "Output2");
    EXPECT_EQ(differences[1].right, "99");
    EXPECT_EQ(differences[2].key, "offsets 100-101");
    EXPECT_EQ(DiffImages(left, right, false).size(), 2u);
}

} // namespace
