// How the port field's text names a device on Linux.

#include "bus_link.h"
#include "port_names.h"
#include "serial_port.h"
#include "sim_test_support.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

// Port text goes through three stages here: trimming, naming a device and opening it. A com<n>
// link in the port folder, with the digits as typed, wins; without one, n gives /dev/ttyS<n-1>.
// The tests that need the folder create a temporary home before asking for PortFolder(), then put
// links to /dev/null in it.
TEST(TrimPortText, DropsBlanksAndControlCharactersAtBothEnds) {
    EXPECT_EQ(TrimPortText(" \t1\r\n"), "1");
    EXPECT_EQ(TrimPortText("1 2"), "1 2");
    // The literal is split because a hex escape takes in every hex digit that follows: "\x7f12"
    // would be read as one oversized character.
    EXPECT_EQ(TrimPortText("\x7f"
                           "12\x01"),
              "12");
    EXPECT_EQ(TrimPortText("   "), "");
}

struct NameCase {
    const char* text;
    const char* device; // "" = cannot be named; "LINK:" + n = the port folder's com<n>
};

class PortDevicePathTest : public testing::TestWithParam<NameCase> {};

TEST_P(PortDevicePathTest, NamesTheLinkOrTheSerialDevice) {
    simtest::TemporaryHome home;
    std::filesystem::create_directories(PortFolder());
    // 03 has a link of its own and must not be turned into com3; 04 has none, and its leading zero
    // keeps it from falling back to /dev/ttyS3.
    for (const char* link : {"com3", "com03", "com255"}) {
        std::filesystem::create_symlink("/dev/null", PortFolder() + "/" + link);
    }
    const NameCase& c = GetParam();
    const auto device = PortDevicePath(c.text);
    const std::string expected = c.device;
    if (expected.empty()) {
        // The streamed *device is evaluated only when the expectation fails, which is when there
        // is a value to read.
        EXPECT_FALSE(device.has_value()) << *device;
    } else if (expected.starts_with("LINK:")) {
        EXPECT_EQ(device.value_or(""), PortFolder() + "/com" + expected.substr(5));
    } else {
        EXPECT_EQ(device.value_or(""), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PortDevicePathTest,
                         testing::Values(NameCase{"1", "/dev/ttyS0"}, NameCase{"12", "/dev/ttyS11"},
                                         NameCase{"3", "LINK:3"}, NameCase{"03", "LINK:03"},
                                         NameCase{"255", "LINK:255"}, NameCase{"04", ""},
                                         NameCase{"0", ""}, NameCase{"1000", ""}, NameCase{"", ""},
                                         NameCase{"../1", ""}, NameCase{"1a", ""},
                                         NameCase{"-1", ""}));

TEST(OpenPort, ANameThatIsNoPortFailsAndLeavesTheHandleInvalid) {
    simtest::TemporaryHome home;
    std::filesystem::create_directories(PortFolder());
    std::filesystem::create_symlink("/dev/null", PortFolder() + "/com9"); // not a tty
    for (const char* text : {"9", "8", "x"}) {
        EXPECT_EQ(OpenPort(text), PortResult::CannotOpen) << text;
        EXPECT_EQ(PortHandle, InvalidPortHandle());
    }
}

} // namespace
