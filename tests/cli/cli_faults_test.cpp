// trevik4-cli when things go wrong: lost and damaged replies are tried again, and
// every refusal ends with the exit code a script can check.

#include "cli_bus_fixture.h"
#include "serial_port.h"

#include <filesystem>
#include <fstream>
#include <grp.h>
#include <sys/stat.h>

namespace {

using namespace clitest;

// Provokes failures on the bus, at the port and on the command line, and checks that each ends
// with the right exit code and a message naming the cause. Bus faults are injected into the
// simulator, and the requests it recorded show how often the tool tried. Exit code 1 stands for a
// controller that failed, 2 for a command line or value refused, 3 for a port that could not be
// opened. After a refusal or a failed open, the tests also check that no request reached the bus.
// The port tests at the end link and unlink a device.
struct RetryCase {
    const char* name;
    sim::Faults faults;
    bool firstRequestOnly; // the fault hits the first request, then the controller is sound
    std::vector<std::string> retries;
    int exitCode;
    std::size_t memoryReads; // read requests the controller received
    const char* message;
};

// The controller receives requests but does not reply, which the tool reports as "no reply".
sim::Faults Silent() {
    sim::Faults faults;
    faults.silent = true;
    return faults;
}
// Replies arrive but are corrupted, which the tool reports as "damaged reply".
sim::Faults Garbled() {
    sim::Faults faults;
    faults.garble = true;
    return faults;
}
// Cuts replies at 200 bytes; a memory read must notice that the reply is incomplete and ask again.
sim::Faults Short() {
    sim::Faults faults;
    faults.truncate = 200;
    return faults;
}
// The controller answers this many requests and is silent from then on.
sim::Faults StopsAfter(unsigned requests) {
    sim::Faults faults;
    faults.failAfter = requests;
    return faults;
}

TEST_F(CliBusTest, LostOrDamagedRepliesAreTriedAgainUpToTheRetries) {
    // A full read takes two requests, one for each half of the memory. A fault on the first costs
    // one more, so 1 + 1 + 1 = 3 reads. With one retry and lasting damage, the first half is tried
    // twice and given up: 2. With the default retries, the controller that stops after one reply
    // gets 1 good read and then 4 tries at the second half: 5, that is, three retries.
    const RetryCase cases[] = {
        {"lost once", Silent(), true, {}, 0, 3, "address 1: ok"},
        {"damaged once", Garbled(), true, {}, 0, 3, "address 1: ok"},
        {"short once", Short(), true, {}, 0, 3, "address 1: ok"},
        {"lost once, no retries", Silent(), true, {"--retries", "0"}, 1, 1, "no reply"},
        {"always damaged", Garbled(), false, {"--retries", "1"}, 1, 2, "damaged reply"},
        {"stops after the first half", StopsAfter(1), false, {}, 1, 5, "no reply"},
    };
    for (const RetryCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Must be declared before the bus starts, because the callback keeps a reference to it.
        std::atomic<bool> faulted{false};
        StartBus({1}, [&](const sim::BusEvent& event) {
            // exchange returns the previous value, so only the first request clears the fault.
            // That first request must still suffer it; the expected three reads depend on this.
            if (c.firstRequestOnly && event.kind == sim::EventKind::Request &&
                !faulted.exchange(true)) {
                simulator->SetFaults(1, {});
            }
        });
        // Set once the simulator exists and before the tool runs, so that the first request meets
        // the fault.
        simulator->SetFaults(1, c.faults);
        std::vector<std::string> arguments = c.retries;
        arguments.insert(arguments.end(), {"read", "--address", "1"});
        const CliRun run = Cli(arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
        EXPECT_EQ(RequestsWithCommand(CMD_READ_MEMORY).size(), c.memoryReads);
        // Stops the simulator while faulted and c are still alive; its callback refers to both.
        simulator.reset();
    }
}

TEST_F(CliBusTest, ADoorCommandIsSentOnceEvenWithoutReply) {
    StartBus({1});
    simulator->SetFaults(1, Silent());
    // Even with three retries allowed, one request goes out. A missing reply does not tell whether
    // the controller acted, so repeating the command could work the door twice.
    const CliRun run = Cli({"--retries", "3", "door", "--address", "1", "BR"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(simulator->Requests().size(), 1u);
}

TEST_F(CliBusTest, ThePortThatCannotBeOpenedEndsWithExitThreeAndTheReason) {
    StartBus({1});
    // Calls RunCli directly, because this run names a port of its own instead of the fixture's.
    const CliRun missing =
        clitest::RunCli({"--port", "99", "scan", "--address", "1"}, home.File(""));
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_NE(missing.err.find("no such port"), std::string::npos) << missing.err;

    // The window's open holds the port exclusively.
    ASSERT_EQ(OpenPort(kPort), PortResult::Ok);
    const CliRun held = Cli({"reader", "--address", "1"});
    ClosePort();
    EXPECT_EQ(held.exitCode, 3);
    EXPECT_NE(held.err.find("held by another program"), std::string::npos) << held.err;
    // Covers both runs: neither the missing port nor the held one let a request through.
    EXPECT_TRUE(simulator->Requests().empty());
}

// The exit status of a program run as nobody, its stderr into `errPath`.
int RunAsNobody(std::vector<std::string> arguments, const std::string& errPath = "/dev/null") {
    // The setpriv options must come before the program to run. The vector was passed by value, so
    // the caller's copy stays as it was.
    arguments.insert(arguments.begin(), {"--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    const pid_t child = SpawnProgram("/usr/bin/setpriv", arguments, "/dev/null", errPath);
    int status = 0;
    // A failed start, a failed wait and death by a signal all give -1, which cannot be confused
    // with an exit status, since those run from 0 to 255.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// As a user outside the device's group (root passes every permission check, so the
// test runs the tool as nobody).
TEST_F(CliBusTest, APortThatThisUserMayNotOpenNamesTheGroupToJoin) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' own files may not be readable by nobody";
#endif
    const group* dialout = getgrnam("dialout");
    // The order matters: setpriv must be known to exist before RunAsNobody uses it. That last
    // check asks, as nobody, whether the built program can be executed, which also covers the
    // folders on the way to it.
    if (geteuid() != 0 || dialout == nullptr || access("/usr/bin/setpriv", X_OK) != 0 ||
        RunAsNobody({"/usr/bin/test", "-x", TREVIK4_CLI_PROGRAM}) != 0) {
        GTEST_SKIP() << "needs root, the dialout group, setpriv and a build nobody may run";
    }
    StartBus({1});
    const std::string device = simulator->SlavePath();
    // Owner root, group dialout and mode 0660 leave nobody without access, since --clear-groups
    // also drops the supplementary groups.
    ASSERT_EQ(chown(device.c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(chmod(device.c_str(), 0660), 0);
    for (const std::string& folder :
         {home.File(""), home.File(".trevik4"), home.File(".trevik4/ports")}) {
        ASSERT_EQ(chmod(folder.c_str(), 0755), 0) << folder; // the port link must be readable
    }
    const pid_t child =
        SpawnProgram("/usr/bin/setpriv",
                     {"--reuid=nobody", "--regid=nogroup", "--clear-groups", TREVIK4_CLI_PROGRAM,
                      "--port", kPort, "reader", "--address", "1"},
                     home.File("cli.out"), home.File("cli.err"));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // setpriv replaces itself with the tool, so this is the tool's own exit status.
    EXPECT_EQ(WEXITSTATUS(status), 3);
    const std::string err = FileText(home.File("cli.err"));
    // The message gives both the COM name the user typed and the device behind it, which is the
    // one whose permissions count.
    EXPECT_NE(err.find("permission denied on COM7 (" + device + ")"), std::string::npos) << err;
    EXPECT_NE(err.find("sudo usermod -aG dialout $USER"), std::string::npos) << err;
    EXPECT_NE(err.find("new login"), std::string::npos) << err;
    EXPECT_TRUE(simulator->Requests().empty());
}

struct UsageCase {
    std::vector<std::string> arguments;
    const char* message; // part of what stderr says
};

TEST_F(CliBusTest, BadCommandLinesAndRefusedValuesEndWithExitTwoAndSendNothing) {
    StartBus({1});
    // Edit20 and Edit21 appear in the file as Output1 and Output2 of [CZASY]. One gets text that
    // is no number, the other 300, which is above the 255 a byte can hold.
    ConfigValues bad = SiteValues();
    bad.texts["Edit20"] = "abc";
    const std::string badFile = SaveSiteFile(bad, "bad.tvk");
    ConfigValues large = SiteValues();
    large.texts["Edit21"] = "300";
    const std::string largeFile = SaveSiteFile(large, "large.tvk");
    // The case with --new-address also uses the file with the value 300, yet must complain about
    // the address count: that check comes before the values are looked at.
    const UsageCase cases[] = {
        {{"read", "--address", "0"}, "broadcast"},
        {{"reader", "--address", "0"}, "broadcast"},
        {{"scan", "--address", "0-3"}, "broadcast"},
        {{"read", "--address", "33"}, "1 to 32"},
        {{"read", "--address", "5-3"}, "lower address"},
        {{"read", "--address", "1,a"}, "'a'"},
        {{"read", "--address", ""}, "''"},
        {{"reader", "--address", "1-2"}, "one address"},
        {{"write", "--address", "1", badFile}, "[CZASY] Output1=abc is not a number"},
        {{"write", "--address", "1", largeFile}, "[CZASY] Output2=300 does not fit one byte"},
        {{"write", "--address", "1", home.File("missing.tvk")}, "cannot be read"},
        {{"write", "--address", "1-2", "--new-address", "4", largeFile}, "exactly one"},
        {{"diff", badFile}, "FILE FILE"},
        {{"frobnicate"}, "'frobnicate' is not a command"},
        {{"--retries", "x", "scan"}, "retries"},
    };
    for (const UsageCase& c : cases) {
        const CliRun run = Cli(c.arguments);
        EXPECT_EQ(run.exitCode, 2) << c.arguments.front() << " " << c.message << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    // Checked once after the loop, for all the cases together.
    EXPECT_TRUE(simulator->Requests().empty());
}

TEST_F(CliBusTest, ARefusedFileIsNamedOnceForAllItsControllers) {
    StartBus({1, 2, 3});
    ConfigValues bad = SiteValues();
    bad.texts["Edit5"] = "XYZ";
    const CliRun run = Cli({"write", "--address", "1-3", SaveSiteFile(bad, "bad.tvk")});
    EXPECT_EQ(run.exitCode, 2);
    // Compares the whole of stderr, not a part of it: a search would also pass if the message were
    // repeated for each of the three controllers.
    EXPECT_EQ(run.err, "trevik4-cli: " + home.File("bad.tvk") +
                           ": [KARTY_MASTER] Master1=XYZ is not a card code (ten hexadecimal "
                           "digits, 0-9 and A-F); nothing sent to address 1, 2, 3\n");
    EXPECT_TRUE(simulator->Requests().empty());
}

TEST_F(CliBusTest, TraceLogsEveryFrameAndEachMissingReply) {
    StartBus({1});
    const std::string trace = home.File("bus.trace");
    // Address 2 does not exist, so the scan leaves one missing reply in the trace; without retries
    // it is asked once. A silent address is a normal result of a scan, hence exit code 0.
    ASSERT_EQ(Cli({"--trace", trace, "--retries", "0", "scan", "--address", "1-2"}).exitCode, 0);
    const std::string text = FileText(trace);
    EXPECT_NE(text.find(" TX 01 01 00 06 00 00 00 00 00 09\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" RX 01 01 00 06 00 00 00 00"), std::string::npos) << text;
    EXPECT_NE(text.find("checksum ok"), std::string::npos) << text;
    EXPECT_NE(text.find(" RX none: no reply"), std::string::npos) << text;
}

// Adds nothing to the fixture; the separate class gives the port tests a suite name of their own.
class CliPortsTest : public CliBusTest {};

TEST_F(CliPortsTest, LinkAndUnlinkNameADeviceByItsComNumber) {
    StartBus({1});
    const std::string device = simulator->SlavePath();
    // COM12 becomes a second name for the simulator's device, beside the link the fixture already
    // made.
    const std::string link = home.PortLink("12");

    EXPECT_EQ(Cli({"ports", "link", "12", "/dev/null"}).exitCode, 2); // not a tty
    EXPECT_EQ(Cli({"ports", "link", "1234", device}).exitCode, 2);
    // Looks at the link itself and not at its target, after both refusals.
    EXPECT_FALSE(std::filesystem::is_symlink(link));

    ASSERT_EQ(Cli({"ports", "link", "12", device}).exitCode, 0);
    EXPECT_EQ(std::filesystem::read_symlink(link), device);
    // An existing name is not replaced without --force, even when it already points to the same
    // device.
    const CliRun again = Cli({"ports", "link", "12", device});
    EXPECT_EQ(again.exitCode, 2);
    EXPECT_NE(again.err.find("--force"), std::string::npos) << again.err;
    EXPECT_EQ(Cli({"ports", "link", "12", device, "--force"}).exitCode, 0);
    EXPECT_EQ(std::filesystem::read_symlink(link), device);

    const CliRun listed = Cli({"--json", "ports"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    bool found = false;
    for (const nlohmann::json& port : nlohmann::json::parse(listed.out)) {
        // The list can hold other ports too, at least the fixture's own, so the entry is searched
        // by number and not by position.
        if (port["com"] == 12) {
            found = true;
            EXPECT_EQ(port["device"], device);
            EXPECT_EQ(port["state"], "free");
        }
    }
    EXPECT_TRUE(found) << listed.out;
    // The new name reaches the simulator.
    EXPECT_EQ(clitest::RunCli({"--port", "12", "reader", "--address", "1"}, home.File("")).exitCode,
              0);

    EXPECT_EQ(Cli({"ports", "unlink", "12"}).exitCode, 0);
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    // The link is already gone, so a second unlink is refused instead of passing silently.
    EXPECT_EQ(Cli({"ports", "unlink", "12"}).exitCode, 2);
}

} // namespace
