// trevik4-cli on a line that echoes every request (an RS-485 adapter with its receiver
// on), and doctor's findings about the line and the adapter.

#include "cli_bus_fixture.h"

#include <regex>

namespace {

using namespace clitest;
using nlohmann::json;

// Runs the tool on a simulated line whose echo, adapter delay and byte pacing each test chooses.
// StartLine replaces the fixture's simulator with a fresh one built from a Line, so consecutive
// runs in one test share no controller memory and no request log. The first tests compare an
// echoing line with a plain one and then set the echo option wrongly on purpose. The doctor tests
// read its findings through OverheadMs and Finding when the output is JSON, and search the printed
// text otherwise.
struct Line {
    bool echo = false;
    unsigned usbLatencyMs = 0;
    bool pace = false; // every byte takes its wire time
};

class CliEchoTest : public CliBusTest {
protected:
    void StartLine(const std::vector<std::uint8_t>& addresses, Line line) {
        // The old simulator must go first: assigning the new one directly would build it while the
        // old one still existed, both with the same link path.
        simulator.reset();
        sim::SimulatorOptions options;
        options.linkPath = home.PortLink(kPort);
        options.addresses = addresses;
        options.echo = line.echo;
        options.usbLatencyMs = line.usbLatencyMs;
        options.pace = line.pace;
        simulator = std::make_unique<sim::PtySimulator>(std::move(options));
        // Gives controller 2 a fixed card at its reader and a fixed status, so that two runs can
        // be compared word for word. The addresses passed in must therefore include 2.
        simulator->WithController(2, [](sim::Controller& c) {
            c.readerCode = {0x04, 0xA1, 0xB2, 0xC3, 0xD4};
            c.status = 0x05;
        });
    }
};

// Every command that talks to controllers gives the same output, exit code and
// controller memory on an echoing line as on a plain one.
TEST_F(CliEchoTest, EveryCommandWorksOnAnEchoingLineAsOnAPlainOne) {
    const std::string site = SaveSiteFile(SiteValues());
    const std::vector<std::vector<std::string>> commands{
        {"scan", "--address", "1-3"},
        {"reader", "--address", "2"},
        {"door", "--address", "2", "TL"},
        {"door", "--address", "0", "S"}, // a broadcast: its echo must not become a reply
        {"write", "--address", "1-2", site},
        {"read", "--address", "2"},
    };
    for (const auto& command : commands) {
        std::string shown;
        for (const std::string& word : command) {
            shown += word + " ";
        }
        SCOPED_TRACE(shown);
        // Both runs start on a new line with the same initial memory; otherwise the second write
        // would meet the result of the first.
        StartLine({1, 2}, {});
        const CliRun plain = Cli(command);
        // Memory and request count are copied here because the next StartLine destroys the
        // simulator that holds them.
        const sim::Memory plainMemory = MemoryOf(2);
        const std::size_t plainRequests = simulator->Requests().size();
        StartLine({1, 2}, {.echo = true});
        const CliRun echoing = Cli(command);
        EXPECT_EQ(echoing.exitCode, plain.exitCode) << echoing.err;
        EXPECT_EQ(echoing.out, plain.out);
        EXPECT_EQ(MemoryOf(2), plainMemory);
        // An echo mistaken for a reply could be hidden by a retry that then succeeds. An equal
        // request count rules that out.
        EXPECT_EQ(simulator->Requests().size(), plainRequests) << "no request repeated";
    }
}

TEST_F(CliEchoTest, ABroadcastsEchoIsNotTakenForTheNextReply) {
    StartLine({1, 2}, {.echo = true});
    // The first exchange on this line is the broadcast: nothing is known of the echo yet.
    const CliRun run = Cli({"write", "--no-verify", "--no-history", "--address", "0",
                            "--new-address", "2", SaveSiteFile(SiteValues())});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Without retries, an echo left over from the broadcast and read as this command's reply would
    // fail the run at once. Exit code 0 also shows that controller 2 now holds what the file says.
    const CliRun read = Cli({"--retries", "0", "diff", "--address", "2", home.File("site.tvk")});
    EXPECT_EQ(read.exitCode, 0) << read.out << read.err;
    // The same line with the echo stated instead of detected.
    const CliRun echoOn = Cli({"--echo", "on", "--retries", "0", "reader", "--address", "2"});
    EXPECT_EQ(echoOn.exitCode, 0) << echoOn.out << echoOn.err;
}

// The wrong echo setting fails at once with a fault that says what is wrong.
TEST_F(CliEchoTest, AWrongEchoSettingFailsCleanly) {
    struct Case {
        bool lineEchoes;
        std::string setting;
        std::vector<std::string> command;
        std::string says;
    };
    // Each wrong setting is tried with more than one command, since the symptom differs: with "on"
    // on a silent line, the reader query reports a damaged reply and the door command a missing
    // echo.
    const std::vector<Case> cases{
        {true, "off", {"reader", "--address", "2"}, "the line echoes each request back"},
        {true, "off", {"read", "--address", "1-2"}, "the line echoes each request back"},
        {false, "on", {"reader", "--address", "2"}, "damaged reply"},
        {false, "on", {"door", "--address", "2", "TL"}, "no echo of the request came back"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting + " " + c.command.front());
        StartLine({1, 2}, {.echo = c.lineEchoes});
        // Options for the whole tool go before the command word, so the command is appended after
        // them.
        std::vector<std::string> arguments{"--echo", c.setting};
        arguments.insert(arguments.end(), c.command.begin(), c.command.end());
        const CliRun run = Cli(arguments);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        // Both streams are searched together, so a case need not say which one its command uses
        // for the fault.
        EXPECT_NE((run.out + run.err).find(c.says), std::string::npos) << run.out << run.err;
    }
    StartLine({2}, {.echo = true});
    // A word that is no echo setting is a usage error, exit code 2, unlike a valid setting that
    // does not fit the line, which ends with 1.
    EXPECT_EQ(Cli({"--echo", "sometimes", "reader", "--address", "2"}).exitCode, 2);
}

// Takes the number the overhead finding starts with; std::stod stops at the first character that
// is not part of it and throws if there is no number. Without such a check the result is -1, which
// fails the lower bound in the test.
double OverheadMs(const json& checks) {
    for (const json& check : checks) {
        if (check["check"] == "overhead") {
            return std::stod(check["finding"].get<std::string>());
        }
    }
    return -1;
}

// Joins verdict and finding as "ok: the line ...", so one comparison covers both. A check that is
// absent gives an empty string, which matches none of the expected texts.
std::string Finding(const json& checks, const std::string& name) {
    for (const json& check : checks) {
        if (check["check"] == name) {
            return check["verdict"].get<std::string>() + ": " + check["finding"].get<std::string>();
        }
    }
    return {};
}

TEST_F(CliEchoTest, DoctorNamesTheEchoTheAdapterLatencyAndAMissingController) {
    // Pacing gives the bytes their wire time, so the overhead doctor reports is measured on a line
    // with realistic timing.
    StartLine({1, 2}, {.echo = true, .usbLatencyMs = 16, .pace = true});
    const CliRun slow = Cli({"--json", "doctor", "--address", "2"});
    ASSERT_EQ(slow.exitCode, 0) << slow.out << slow.err;
    const json slowChecks = json::parse(slow.out)["checks"];
    // rfind with position 0 can match only at the start, which makes it a test for a prefix.
    EXPECT_EQ(Finding(slowChecks, "echo").rfind("ok: the line echoes each request back", 0), 0u);
    EXPECT_EQ(Finding(slowChecks, "controller").rfind("ok: address 2: 20 reader queries", 0), 0u);
    // The adapter holds every reply 16 ms: that much at least, whatever else runs.
    EXPECT_GE(OverheadMs(slowChecks), 12.0);
    EXPECT_NE(Finding(slowChecks, "overhead").find("latency timer"), std::string::npos) << slow.out;

    // The counterpart: no echo and 1 ms of latency, this time checked in the text output.
    StartLine({1, 2}, {.usbLatencyMs = 1, .pace = true});
    const CliRun fast = Cli({"doctor", "--address", "2"});
    ASSERT_EQ(fast.exitCode, 0) << fast.out << fast.err;
    EXPECT_NE(fast.out.find("echo:       ok: the line does not echo"), std::string::npos)
        << fast.out;
    EXPECT_NE(fast.out.find("overhead:   "), std::string::npos);

    // Only 1 and 2 exist, so address 5 stays silent while the echo still arrives. That tells a
    // dead line from an absent controller.
    StartLine({1, 2}, {.echo = true, .usbLatencyMs = 16});
    const CliRun missing = Cli({"doctor", "--address", "5"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.out.find("controller: problem: address 5: no reply (the request came back "
                               "as an echo"),
              std::string::npos)
        << missing.out;

    // The run for address 5 already sent requests, so the check below needs a starting count.
    const std::size_t sent = simulator->Requests().size();
    const CliRun noAddress = Cli({"doctor"});
    EXPECT_EQ(noAddress.exitCode, 0);
    EXPECT_NE(noAddress.out.find("echo:       unknown"), std::string::npos) << noAddress.out;
    EXPECT_EQ(simulator->Requests().size(), sent) << "doctor without an address sends nothing";
}

TEST_F(CliEchoTest, DoctorSaysWhyAPortCannotBeOpened) {
    // No line is started in this test, so the port has nothing behind it. Doctor still prints its
    // report on stdout, and the exit code is the 3 of a port that cannot be opened.
    const CliRun run = Cli({"doctor"});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_NE(run.out.find("port:       problem:"), std::string::npos) << run.out;
}

} // namespace
