/*
 * Checks the bytes of the requests sent to a controller and the small conversions around them.
 * Request cases hold a builder that fills a frame buffer and returns the length, and the result is
 * compared with a full frame written as hexadecimal text. Further tables cover the address and
 * door time taken from text, the status and code taken from a reader reply, and the links between
 * buttons, their target fields and door outputs.
 */
#include "byte_text.h"
#include "config_image.h"
#include "initial_fields.h"
#include "operations.h"
#include "requests.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace {

using Builder = std::function<std::size_t(std::span<std::uint8_t>)>;

// The expected bytes include the two closing check bytes. In these cases they hold the sum of all
// earlier bytes plus one, high byte first: 01 05 01 and five zeros add up to 7, which gives 00 08.
struct RequestCase {
    const char* name;
    Builder build;
    const char* bytes;
};

class RequestBytesTest : public testing::TestWithParam<RequestCase> {};

TEST_P(RequestBytesTest, BuildsTheExactFrame) {
    const RequestCase& c = GetParam();
    FrameBuffer frame;
    // The filler makes a byte that the builder counts but never writes appear as EE instead of
    // passing as a zero.
    frame.fill(0xEE);
    const std::size_t length = c.build(frame);
    EXPECT_EQ(HexText(frame.data(), length), HexText(Bytes(c.bytes)));
}

// The card text is set even when the lock is off. Block 31 is then still expected to be all FF,
// which shows that the text is ignored.
EncodeResult LockAndSignallingImage(bool lockOn, bool signallingOn) {
    ConfigFields fields = InitialWindowFields();
    fields.Text("Edit18") = "0123456789";
    fields.lockOn = lockOn;
    fields.signallingOn = signallingOn;
    return EncodeConfigImage(fields);
}

// Captures by value because the builder runs long after this function has returned. The image is
// encoded inside the closure, so a refusal is reported in the test that uses it.
Builder WriteBlock(std::uint8_t address, std::size_t block, bool lockOn = false,
                   bool signallingOn = false) {
    return [=](std::span<std::uint8_t> frame) {
        const EncodeResult result = LockAndSignallingImage(lockOn, signallingOn);
        EXPECT_FALSE(result.refusedField);
        return BuildMemoryWriteRequest(frame, address, result.image, block);
    };
}

// The door is an index into kDoorCommands, and at() throws for one outside the table.
Builder OpenDoor(std::uint8_t address, std::size_t door, std::uint8_t tenths) {
    return [=](std::span<std::uint8_t> frame) {
        const DoorCommand& command = kDoorCommands.at(door);
        return BuildOpenOutputsRequest(frame, address, command.firstOutput, command.outputCount,
                                       tenths);
    };
}

// Bytes 2 and 3 carry the count and bytes 4 to 7 the location, high byte first. Block 31 starts at
// 31 * 16 = 496, written 00 00 01 F0, so the lock card at offset 505 is the tenth data byte.
// Likewise block 5 starts at 80 and has the signalling pair from its eighth data byte on.
INSTANTIATE_TEST_SUITE_P(
    Memory, RequestBytesTest,
    testing::Values(
        RequestCase{"read_first_half",
                    [](auto frame) { return BuildMemoryReadRequest(frame, 1, 0); },
                    "01 05 01 00 00 00 00 00 00 08"},
        RequestCase{"read_second_half",
                    [](auto frame) { return BuildMemoryReadRequest(frame, 1, 1); },
                    "01 05 01 00 00 00 01 00 00 09"},
        RequestCase{"initial_block_0", WriteBlock(1, 0),
                    "01 06 00 10 00 00 00 00 FF 01 1E 1E 1E 1E 1E FF*9 0A A5"},
        RequestCase{"initial_block_0_broadcast", WriteBlock(0, 0),
                    "00 06 00 10 00 00 00 00 FF 01 1E 1E 1E 1E 1E FF*9 0A A4"},
        RequestCase{"initial_block_1", WriteBlock(1, 1), "01 06 00 10 00 00 00 10 FF*16 10 18"},
        RequestCase{"initial_block_5", WriteBlock(1, 5), "01 06 00 10 00 00 00 50 FF*16 10 58"},
        RequestCase{"initial_block_31", WriteBlock(1, 31), "01 06 00 10 00 00 01 F0 FF*16 10 F9"},
        RequestCase{"lock_block_31", WriteBlock(1, 31, true),
                    "01 06 00 10 00 00 01 F0 FF*9 01 23 45 67 89 09 60 0B C2"},
        RequestCase{"signalling_block_5", WriteBlock(1, 5, false, true),
                    "01 06 00 10 00 00 00 50 FF*7 00 32 FF*7 0E 8C"}),
    [](const auto& info) { return std::string(info.param.name); });

// A door request names the first output and sends one time byte for each output. The service entry
// therefore repeats 1E four times, for outputs 6 to 9, while a single door sends it once.
INSTANTIATE_TEST_SUITE_P(
    ReaderAndDoors, RequestBytesTest,
    testing::Values(
        RequestCase{"reader_query", [](auto frame) { return BuildReaderQuery(frame, 1); },
                    "01 01 00 06 00 00 00 00 00 09"},
        RequestCase{"open_9_for_250", OpenDoor(1, 3, 250), "01 02 00 01 00 00 00 09 FA 01 08"},
        RequestCase{"door_TL_30", OpenDoor(1, 0, 30), "01 02 00 01 00 00 00 06 1E 00 29"},
        RequestCase{"door_TL_30_broadcast", OpenDoor(0, 0, 30), "00 02 00 01 00 00 00 06 1E 00 28"},
        RequestCase{"door_TR_30", OpenDoor(1, 1, 30), "01 02 00 01 00 00 00 07 1E 00 2A"},
        RequestCase{"door_BL_30", OpenDoor(1, 2, 30), "01 02 00 01 00 00 00 08 1E 00 2B"},
        RequestCase{"service_30", OpenDoor(1, 4, 30), "01 02 00 04 00 00 00 06 1E 1E 1E 1E 00 86"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MemoryWriteRequests, CarryEveryImageByteOnceInRisingOrder) {
    ConfigImage image;
    for (std::size_t i = 0; i < image.size(); ++i) {
        // Makes the two halves differ at every position: offset 0 holds 0 and offset 256 holds 1.
        // A location that lost its high byte would otherwise go unnoticed in the data.
        image[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
    }
    std::vector<std::uint8_t> sent;
    for (std::size_t block = 0; block < kMemoryBlockCount; ++block) {
        FrameBuffer frame{};
        // 8 header bytes, 16 data bytes and 2 check bytes. The assertion stops the test before a
        // frame of another length is taken apart.
        ASSERT_EQ(BuildMemoryWriteRequest(frame, 7, image, block), 26u);
        const FrameHeader header = GetHeader(frame);
        EXPECT_EQ(header.location, block * 16);
        EXPECT_EQ(header.count, 16);
        sent.insert(sent.end(), frame.begin() + 8, frame.begin() + 24);
    }
    // Equality also proves that the blocks together cover the whole image, with none left out or
    // sent twice.
    EXPECT_EQ(HexText(sent), HexText(image));
}

struct AddressCase {
    const char* text;
    std::uint8_t address;
};

class AddressByteTest : public testing::TestWithParam<AddressCase> {};

TEST_P(AddressByteTest, TakesTheLowEightBitsOrZero) {
    EXPECT_EQ(AddressByteFromText(GetParam().text), GetParam().address) << GetParam().text;
}

// Numbers outside a byte wrap instead of being refused: 257 is 0x101 and gives 1, and -1 gives
// 255. A text that is not a number, such as "1 " with its trailing space, gives 0.
INSTANTIATE_TEST_SUITE_P(Cases, AddressByteTest,
                         testing::Values(AddressCase{"1", 1}, AddressCase{"32", 32},
                                         AddressCase{" 5", 5}, AddressCase{"$21", 33},
                                         AddressCase{"0", 0}, AddressCase{"abc", 0},
                                         AddressCase{"", 0}, AddressCase{"1 ", 0},
                                         AddressCase{"256", 0}, AddressCase{"257", 1},
                                         AddressCase{"-1", 255}, AddressCase{"-255", 1}));

struct ReaderReplyCase {
    const char* reply;
    const char* code;
    const char* status;
};

class ReaderReplyTest : public testing::TestWithParam<ReaderReplyCase> {};

TEST_P(ReaderReplyTest, ShowsStatusBitsAndCodeFromTheDataBytes) {
    const auto reply = Bytes(GetParam().reply);
    const ReaderReading reading = ReaderReadingFromReply(reply);
    EXPECT_EQ(reading.code, GetParam().code);
    EXPECT_EQ(reading.statusBits, GetParam().status);
}

// Byte 8 is the status, shown with its highest bit first, so 05 becomes 00000101. Bytes 9 to 13
// are the code.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderReplyTest,
    testing::Values(
        // leading and trailing bytes of the reply are not looked at
        ReaderReplyCase{"AA*8 05 0A 1B 2C 3D 4E BB BB", "0A1B2C3D4E", "00000101"},
        ReaderReplyCase{"00*8 80 FF FF FF FF FF 00 00", "FFFFFFFFFF", "10000000"},
        ReaderReplyCase{"01 01 00 06 00 00 00 00 01 00 00 00 00 00 12 34", "0000000000",
                        "00000001"},
        ReaderReplyCase{"00*8 FF 01 02 03 04 05 00 00", "0102030405", "11111111"}));

// An empty optional means that the time is refused. Unlike the address, 256 and -1 are not cut
// down to eight bits.
struct DoorTimeCase {
    const char* text;
    std::optional<std::uint8_t> tenths;
};

class DoorTimeTest : public testing::TestWithParam<DoorTimeCase> {};

TEST_P(DoorTimeTest, SendsANumberThatFitsAByteAndRefusesTheRest) {
    EXPECT_EQ(DoorTimeByte(GetParam().text), GetParam().tenths) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Cases, DoorTimeTest,
                         testing::Values(DoorTimeCase{"30", 30}, DoorTimeCase{"250", 250},
                                         DoorTimeCase{"$FA", 250}, DoorTimeCase{" 05", 5},
                                         DoorTimeCase{"0", 0}, DoorTimeCase{"255", 255},
                                         DoorTimeCase{"256", {}}, DoorTimeCase{"-1", {}},
                                         DoorTimeCase{"abc", {}}, DoorTimeCase{"", {}},
                                         DoorTimeCase{"30 ", {}}));

TEST(ButtonTables, NameEachButtonAndTargetOnce) {
    std::set<std::string_view> buttons;
    std::set<std::string_view> targets;
    for (const ReaderButton& entry : kReaderButtons) {
        // The second member of insert's result is false for a duplicate, which makes these checks
        // of uniqueness.
        EXPECT_TRUE(buttons.insert(entry.button).second) << entry.button;
        EXPECT_TRUE(targets.insert(entry.target).second) << entry.target;
        const bool isImageCode =
            ImageFieldIndex(entry.target).has_value() &&
            kImageFields[*ImageFieldIndex(entry.target)].encoding == ImageEncoding::Code;
        EXPECT_TRUE(isImageCode || entry.target == "Edit26") << entry.target;
    }
    // As targets are unique and Edit26 is the one exception allowed, 18 targets must include at
    // least 17 codes of the image.
    EXPECT_EQ(targets.size(), 18u);
    for (const DoorCommand& door : kDoorCommands) {
        // Compares addresses, so the lookup has to return the table entry itself. A button name
        // used twice would find the first entry and fail here.
        EXPECT_EQ(FindDoorCommand(door.button), &door);
        EXPECT_TRUE(buttons.insert(door.button).second) << door.button;
    }
}

} // namespace
