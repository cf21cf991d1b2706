// Site work on one controller of the simulator's bus, through a real pseudo-terminal:
// a comparison with its file, and a change planned on a memory it no longer holds.

#include "config_sources.h"
#include "controller_change.h"
#include "file_access.h"
#include "port_access.h"
#include "serial_port.h"
#include "site_work.h"

#include "pty_simulator.h"
#include "sim_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace {

// Runs comparison, planning and change of a controller's memory against files and a simulated bus,
// and checks the reported outcome of each. The fixture puts a known image into the simulator,
// opens the port and then creates the bus object, so a comparison case has just to write its file
// and call CompareWithFile. Planning cases use files in a temporary folder and no bus. The last
// test joins the two halves: a plan is turned into a build, handed to ChangeController, and judged
// by the requests and memory seen on the simulator's side.
constexpr const char* kPort = "7";
// The simulator is given kPresent alone, so a request to kAbsent gets no answer; the
// AbsentController case relies on that for its NoReply.
constexpr std::uint8_t kPresent = 1;
constexpr std::uint8_t kAbsent = 9;

// What a site's controller holds: every value differs from an erased memory's.
ConfigValues SiteValues() {
    // Starting from the defaults keeps every entry filled in. Two of the values set here come back
    // in the comparison cases: Edit20 is reported as Output1 in CZASY with "45", and Edit5 as
    // Master1 in KARTY_MASTER. Changing them here means changing those expected differences too.
    ConfigValues values = DefaultConfigValues();
    values.texts["Edit5"] = "0A1B2C3D4E";
    values.texts["Edit20"] = "45";
    values.texts["Edit19"] = "1200";
    values.checks["CheckBox1"] = true;
    return values;
}

class SiteBusTest : public testing::Test {
protected:
    // The order matters: the simulator has to exist, with its link at the path belonging to port
    // 7, before OpenBusPort opens that port by number, and the bus object comes last because it
    // works over the open port.
    void SetUp() override {
        sim::SimulatorOptions options;
        options.linkPath = home.PortLink(kPort);
        options.addresses = {kPresent};
        simulator = std::make_unique<sim::PtySimulator>(std::move(options));
        // held is a member with an initializer, so it is built while the fixture is constructed
        // and is ready before SetUp runs.
        SetMemory(held);
        // An empty optional means the port opened. On failure the fatal assertion leaves SetUp
        // before the bus is created, and GoogleTest then skips the test body, so no test
        // dereferences an empty bus.
        ASSERT_EQ(OpenBusPort(kPort), std::nullopt);
        bus.emplace(1);
    }
    void TearDown() override {
        // Undoes SetUp in reverse, letting go of the bus before its port closes. Resetting an
        // empty optional does nothing, so this also holds after a SetUp that stopped early.
        bus.reset();
        ClosePort();
    }

    // Writes straight into the simulated controller, past the bus, so no request is recorded. The
    // copy is bounded by the image alone: the controller's memory must be at least as long as a
    // ConfigImage.
    void SetMemory(const ConfigImage& image) {
        simulator->WithController(kPresent, [&](sim::Controller& c) {
            std::copy(image.begin(), image.end(), c.memory.begin());
        });
    }
    ConfigImage Memory() {
        // Here the copy is bounded by the controller's memory instead, so the image must be at
        // least as long. Together with SetMemory this requires the two sizes to be equal.
        ConfigImage image{};
        simulator->WithController(kPresent, [&](sim::Controller& c) {
            std::copy(c.memory.begin(), c.memory.end(), image.begin());
        });
        return image;
    }
    // Counts from the frames the simulator received, so a test can show that nothing was written
    // without trusting the result of the call under test. ClearRequests sets the starting point of
    // the count.
    std::size_t WriteRequests() const {
        std::size_t count = 0;
        for (const auto& request : simulator->Requests()) {
            // The command is the second byte of a request. The size test comes first so that a
            // frame of one byte or none is not indexed past its end. The conditional covers the
            // whole && expression, adding 1 or 0.
            count += request.size() > 1 && request[1] == CMD_WRITE_MEMORY ? 1 : 0;
        }
        return count;
    }

    // Declared first and therefore destroyed last: the simulator, whose link lies at a path taken
    // from this home, is gone before the home is.
    simtest::TemporaryHome home;
    std::unique_ptr<sim::PtySimulator> simulator;
    std::optional<CheckedBus> bus;
    // Every test gets its own fixture object and so its own copy. value() throws if the image
    // cannot be built from SiteValues, which fails the test before it touches the bus.
    const ConfigImage held = BuildImageFromValues(SiteValues(), kPresent).image.value();
};

// Gives SaveControllerMemory the shape of CompareCase::writeFile. The file holds exactly what the
// controller holds, so Same expects no difference, and AbsentController has a good file and can
// fail only on the exchange.
bool Backup(const std::string& file, const ConfigImage& held) {
    return SaveControllerMemory(file, held);
}
// The text is captured by value because the returned function is stored in the test parameters and
// called long after the argument is gone. The held image is ignored: such a file does not depend
// on the controller.
std::function<bool(const std::string&, const ConfigImage&)> Text(std::string text) {
    return [text](const std::string& file, const ConfigImage&) {
        return ReplaceFileContent(file, text);
    };
}

// The expected result keeps two kinds of failure apart: sourceFault speaks of the file and fault
// of the exchange with the controller. NoFile has Unreadable with no exchange fault, while
// AbsentController has NoReply with no source fault.
struct CompareCase {
    const char* name;
    std::uint8_t address;
    // Writes the file given the memory the controller holds; none: no file.
    std::function<bool(const std::string& file, const ConfigImage& held)> writeFile;
    FileMatch match;
    SourceFault sourceFault;
    // left is the controller's value and right the file's: with 45 in memory and 46 in the file,
    // the entry is {"CZASY", "Output1", "45", "46"}.
    std::vector<EntryDifference> differences;
    ExchangeFault fault;
    bool firstDifferenceOnly = false; // the rest are not the case's concern
};
// The case by its name in test names and messages.
void PrintTo(const CompareCase& c, std::ostream* out) {
    *out << c.name;
}

// SiteBusTest already derives from testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class CompareWithFileTest : public SiteBusTest, public testing::WithParamInterface<CompareCase> {};

TEST_P(CompareWithFileTest, SaysHowTheControllerStandsToItsFile) {
    const CompareCase& c = GetParam();
    const std::string file = AddressFileName(home.File(""), c.address);
    // An empty std::function tests false. The NoFile case passes {} and so leaves the path without
    // a file, in a home that belongs to this test alone.
    if (c.writeFile) {
        ASSERT_TRUE(c.writeFile(file, held));
    }
    const CompareResult result = CompareWithFile(c.address, file, *bus);
    EXPECT_EQ(result.address, c.address);
    EXPECT_EQ(result.file, file);
    EXPECT_EQ(result.match, c.match);
    EXPECT_EQ(result.sourceFault, c.sourceFault);
    // The error text must be present exactly when the source has a fault. For AbsentController it
    // must stay empty, although the comparison as a whole failed.
    EXPECT_EQ(result.sourceError.empty(), c.sourceFault == SourceFault::None);
    EXPECT_EQ(result.fault, c.fault);
    // With firstDifferenceOnly the count is capped at 1: five differences give 1 and match the one
    // expected, but none gives 0 and fails. The assertion is fatal because the loop below indexes
    // result.differences by the expected count.
    ASSERT_EQ(c.firstDifferenceOnly ? std::min<std::size_t>(result.differences.size(), 1)
                                    : result.differences.size(),
              c.differences.size());
    for (std::size_t i = 0; i < c.differences.size(); ++i) {
        EXPECT_EQ(result.differences[i].section, c.differences[i].section);
        EXPECT_EQ(result.differences[i].key, c.differences[i].key);
        EXPECT_EQ(result.differences[i].left, c.differences[i].left);
        EXPECT_EQ(result.differences[i].right, c.differences[i].right);
    }
}

// The last argument names each test after its case, so names must be unique within the suite and
// use only characters GoogleTest accepts in test names: no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompareWithFileTest,
    testing::Values(
        CompareCase{
            "Same", kPresent, Backup, FileMatch::Same, SourceFault::None, {}, ExchangeFault::None},
        CompareCase{"Differs",
                    kPresent,
                    [](const std::string& file, const ConfigImage& held) {
                        // Decodes the held memory and changes one entry before saving, so that
                        // exactly one difference, 45 against 46, can be expected.
                        ConfigValues values = ValuesOfImage(held);
                        values.texts["Edit20"] = "46";
                        return SaveConfigFile(file, values);
                    },
                    FileMatch::Differs,
                    SourceFault::None,
                    {{"CZASY", "Output1", "45", "46"}},
                    ExchangeFault::None},
        // A file that lacks entries is compared as a merge applies it: the others
        // show as missing from the file.
        CompareCase{"LacksEntries",
                    kPresent,
                    Text("[CZASY]\r\nOutput1=45\r\n"),
                    FileMatch::Differs,
                    SourceFault::None,
                    {{"KARTY_MASTER", "Master1", "0A1B2C3D4E", kMissingText}},
                    ExchangeFault::None,
                    true},
        CompareCase{"NoFile",
                    kPresent,
                    {},
                    FileMatch::NoFile,
                    SourceFault::Unreadable,
                    {},
                    ExchangeFault::None},
        CompareCase{"NotAConfiguration",
                    kPresent,
                    Text("[INNE]\r\nA=1\r\n"),
                    FileMatch::FileRefused,
                    SourceFault::NotConfiguration,
                    {},
                    ExchangeFault::None},
        CompareCase{"BadValue",
                    kPresent,
                    Text("[CZASY]\r\nOutput1=abc\r\n"),
                    FileMatch::FileRefused,
                    SourceFault::BadValue,
                    {},
                    ExchangeFault::None},
        CompareCase{"AbsentController",
                    kAbsent,
                    Backup,
                    FileMatch::ReadFailed,
                    SourceFault::None,
                    {},
                    ExchangeFault::NoReply}),
    [](const testing::TestParamInfo<CompareCase>& info) { return std::string(info.param.name); });

// What each address of a change gets, or the fault that keeps it from being sent.
struct PlanCase {
    const char* name;
    std::vector<std::uint8_t> addresses;
    const char* path; // in the test's folder (its files are made below)
    // Decides how one and the same file is judged: part.tvk gives LacksEntries when false and
    // BadValue when true.
    bool merge;
    // When set, the change comes from these entries, and the cases that use it leave path empty.
    std::optional<ConfigValues> entries;
    std::vector<SourceFault> faults; // per address
    // One value for the whole case, checked on every plan: a case cannot mix addresses that have a
    // value refusal with addresses that have none.
    std::optional<ValueFault> valueFault;
};
// The case by its name in test names and messages.
void PrintTo(const PlanCase& c, std::ostream* out) {
    *out << c.name;
}

// Unlike SiteValues this does not start from DefaultConfigValues; it sets the one text that the
// case is about.
ConfigValues Entry(const char* control, const char* text) {
    ConfigValues values;
    values.texts[control] = text;
    return values;
}

// Needs no simulator or port: PlanChanges is given addresses and a source, and its faults are
// found before anything is sent.
class PlanChangesTest : public testing::TestWithParam<PlanCase> {};

TEST_P(PlanChangesTest, GivesEachAddressItsSourceOrItsFault) {
    const PlanCase& c = GetParam();
    simtest::TemporaryHome home;
    // The folder gets a file for address 1 only. FolderWithoutAFile asks for 1 and 2 and expects
    // None and Unreadable, so one missing file must not spoil the plan of another address.
    std::filesystem::create_directory(home.File("site"));
    ASSERT_TRUE(SaveConfigFile(AddressFileName(home.File("site"), 1), SiteValues()));
    // Faulty in two ways at once: most entries are missing and the one present is no number. A
    // whole write reports the missing entries, while a merge accepts their absence and reports the
    // value as NotNumber.
    ASSERT_TRUE(ReplaceFileContent(home.File("part.tvk"), "[CZASY]\r\nOutput1=abc\r\n"));
    // The count-and-character constructor is needed for a file of null bytes, since a literal
    // would end at the first one. Exactly kConfigImageSize bytes pass as a memory image; the 10
    // bytes of short.bin give WrongSize.
    ASSERT_TRUE(ReplaceFileContent(home.File("raw.bin"), std::string(kConfigImageSize, '\0')));
    ASSERT_TRUE(ReplaceFileContent(home.File("short.bin"), std::string(10, '\0')));
    ASSERT_TRUE(ReplaceFileContent(home.File("other.tvk"), "[INNE]\r\nA=1\r\n"));
    ChangeSource source;
    source.path = home.File(c.path);
    source.merge = c.merge;
    source.entries = c.entries;
    const std::vector<PlannedChange> plans = PlanChanges(c.addresses, source);
    ASSERT_EQ(plans.size(), c.addresses.size());
    for (std::size_t i = 0; i < plans.size(); ++i) {
        SCOPED_TRACE(plans[i].address);
        EXPECT_EQ(plans[i].address, c.addresses[i]);
        EXPECT_EQ(plans[i].fault, c.faults[i]);
        // A plan may be sent exactly when it has no fault.
        EXPECT_EQ(plans[i].Sendable(), c.faults[i] == SourceFault::None);
        EXPECT_EQ(plans[i].valueRefusal.has_value(), c.valueFault.has_value());
        // Guards both dereferences. If just one of the two is present, the expectation above has
        // already failed.
        if (plans[i].valueRefusal && c.valueFault) {
            EXPECT_EQ(plans[i].valueRefusal->fault, *c.valueFault);
        }
        // A plan refused for a bad value still carries its image or entries, although it is not
        // sendable. The other faults leave both empty, so code that uses a plan must ask
        // Sendable() and not whether there is content.
        EXPECT_EQ(plans[i].image.has_value() || plans[i].entries.has_value(),
                  c.faults[i] == SourceFault::None || c.faults[i] == SourceFault::BadValue);
    }
}

// Two cases tell the range checks apart: "65535" in Edit19 is refused as NotLockTime, and "256" in
// Edit20, one past the largest byte, as OutOfRange. With several addresses the faults are listed
// in the order of the addresses, and a bad entry is refused for each of them.
INSTANTIATE_TEST_SUITE_P(Cases, PlanChangesTest,
                         testing::Values(PlanCase{"FolderWithoutAFile",
                                                  {1, 2},
                                                  "site",
                                                  false,
                                                  std::nullopt,
                                                  {SourceFault::None, SourceFault::Unreadable},
                                                  std::nullopt},
                                         PlanCase{"WholeWriteOfAFileThatLacksEntries",
                                                  {1},
                                                  "part.tvk",
                                                  false,
                                                  std::nullopt,
                                                  {SourceFault::LacksEntries},
                                                  std::nullopt},
                                         PlanCase{"MergeOfABadValue",
                                                  {1},
                                                  "part.tvk",
                                                  true,
                                                  std::nullopt,
                                                  {SourceFault::BadValue},
                                                  ValueFault::NotNumber},
                                         PlanCase{"MergeOfAMemoryImage",
                                                  {1},
                                                  "raw.bin",
                                                  true,
                                                  std::nullopt,
                                                  {SourceFault::MergeNeedsConfiguration},
                                                  std::nullopt},
                                         PlanCase{"NotAConfiguration",
                                                  {1},
                                                  "other.tvk",
                                                  false,
                                                  std::nullopt,
                                                  {SourceFault::NotConfiguration},
                                                  std::nullopt},
                                         PlanCase{"MemoryImage",
                                                  {1, 2},
                                                  "raw.bin",
                                                  false,
                                                  std::nullopt,
                                                  {SourceFault::None, SourceFault::None},
                                                  std::nullopt},
                                         PlanCase{"MemoryImageOfAnotherSize",
                                                  {1},
                                                  "short.bin",
                                                  false,
                                                  std::nullopt,
                                                  {SourceFault::WrongSize},
                                                  std::nullopt},
                                         PlanCase{"LockTimeOutOfRange",
                                                  {1},
                                                  "",
                                                  false,
                                                  Entry("Edit19", "65535"),
                                                  {SourceFault::BadValue},
                                                  ValueFault::NotLockTime},
                                         PlanCase{"EntryOutOfRange",
                                                  {1, 2},
                                                  "",
                                                  false,
                                                  Entry("Edit20", "256"),
                                                  {SourceFault::BadValue, SourceFault::BadValue},
                                                  ValueFault::OutOfRange},
                                         PlanCase{"EntryThatIsNoCode",
                                                  {3},
                                                  "",
                                                  false,
                                                  Entry("Edit5", "XYZ"),
                                                  {SourceFault::BadValue},
                                                  ValueFault::NotCode}),
                         [](const testing::TestParamInfo<PlanCase>& info) {
                             return std::string(info.param.name);
                         });

// The window reads every controller for its confirmation, then writes: a controller
// that was changed in between gets nothing, since no one saw what the change does to it.
TEST_F(SiteBusTest, AChangePlannedOnAnotherMemorySendsNothing) {
    // Stands for what the user was shown. It is read over the bus, not copied from held, so it is
    // the image a real confirmation would rest on.
    const std::optional<ConfigImage> shown = ReadConfigMemory(kPresent, {}, bus->Repeating());
    ASSERT_TRUE(shown);
    ConfigImage meanwhile = held;
    // XOR with 0xFF flips all eight bits, so the byte differs from the one read whatever its value
    // was.
    meanwhile[200] ^= 0xFF;
    SetMemory(meanwhile);
    // Drops the requests of the read above, so that the count below belongs to the change alone.
    simulator->ClearRequests();

    ChangeSource source;
    // The optional starts empty and must be given a value before the next line reaches through it.
    source.entries = ConfigValues{};
    source.entries->texts["Edit20"] = "99";
    const std::vector<PlannedChange> plans = PlanChanges({kPresent}, source);
    ASSERT_EQ(plans.size(), 1U);
    // Planning does not look at the controller, so the plan is sendable even though the memory has
    // moved on. The staleness comes to light in ChangeController, through expectedBefore.
    ASSERT_TRUE(plans[0].Sendable());
    ChangePlan change;
    change.address = kPresent;
    change.build = BuildOfPlan(plans[0], std::nullopt);
    change.expectedBefore = shown;
    const ChangeResult result = ChangeController(change, bus->Repeating());
    EXPECT_EQ(result.outcome, ChangeOutcome::ChangedSinceRead);
    EXPECT_FALSE(result.Sent());
    // The refusal is checked three ways: by the result, by the frames that reached the simulator,
    // and by the memory, which must still hold the flipped byte.
    EXPECT_EQ(WriteRequests(), 0U);
    EXPECT_EQ(Memory(), meanwhile);

    // Planned on what it holds now, the same change goes through.
    change.expectedBefore = meanwhile;
    // The same ChangePlan is used again with nothing but expectedBefore replaced. The expected
    // memory is the entry merged into meanwhile and not into held, so what was changed in between
    // must survive outside the merged entry.
    EXPECT_EQ(ChangeController(change, bus->Repeating()).outcome, ChangeOutcome::Verified);
    EXPECT_EQ(Memory(), MergeIntoImage(meanwhile, *source.entries, kPresent).image.value());
}

} // namespace
