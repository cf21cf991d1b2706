// trevik4-cli with its bus behind ser2net on 127.0.0.1, in raw mode (tcp://) and in
// telnet mode with the COM port option (rfc2217://): the simulator's pseudo-terminal is
// ser2net's serial device.

#include "cli_bus_fixture.h"
#include "file_access.h"
#include "ser2net_server.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace clitest;
using simtest::Ser2netServer;
using simtest::ServerMode;

class CliNetworkTest : public CliBusTest, public testing::WithParamInterface<ServerMode> {
protected:
    void StartServer(ServerMode mode) {
        server = std::make_unique<Ser2netServer>(home.File(""), simulator->SlavePath(), mode);
    }
    CliRun NetCli(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--port", server->Url()});
        return clitest::RunCli(arguments, home.File(""));
    }
    void TearDown() override { server.reset(); }

    std::unique_ptr<Ser2netServer> server;
};

TEST_P(CliNetworkTest, ScanReadWriteReaderAndDoorsWorkThroughTheServer) {
    StartBus({1, 2});
    StartServer(GetParam());
    simulator->WithController(2, [](sim::Controller& c) {
        c.readerCode = {0x5A, 0x17, 0xE0, 0xC0, 0xDE};
        c.status = 0x81;
    });
    const CliRun scan = NetCli({"scan", "--address", "1-3"});
    ASSERT_EQ(scan.exitCode, 0) << scan.err;
    EXPECT_NE(scan.out.find("2 of 3 addresses answered: 1, 2"), std::string::npos) << scan.out;

    const ConfigValues values = SiteValues();
    const CliRun write = NetCli({"write", "--address", "1-2", SaveSiteFile(values)});
    ASSERT_EQ(write.exitCode, 0) << write.out << write.err;
    EXPECT_NE(write.out.find("2 of 2 controllers ok"), std::string::npos) << write.out;
    for (std::uint8_t address = 1; address <= 2; ++address) {
        EXPECT_EQ(Image(MemoryOf(address)), Expected(values, address));
    }

    const CliRun read = NetCli({"read", "--address", "2", "--output", home.File("two.bin")});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    const sim::Memory memory = MemoryOf(2);
    EXPECT_EQ(FileText(home.File("two.bin")), std::string(memory.begin(), memory.end()));

    const CliRun reader = NetCli({"reader", "--address", "2"});
    ASSERT_EQ(reader.exitCode, 0) << reader.err;
    EXPECT_EQ(reader.out, "address 2: status 10000001, code 5A17E0C0DE\n");

    simulator->ClearRequests();
    const CliRun door = NetCli({"door", "--address", "1", "BR", "--time", "250"});
    ASSERT_EQ(door.exitCode, 0) << door.err;
    ASSERT_EQ(simulator->Requests().size(), 1u);
    EXPECT_EQ(simulator->Requests()[0], HexBytesOf("01 02 00 01 00 00 00 09 FA 01 08"));
}

// The server goes away in the middle of a write: the controller being written fails
// with its kept memory and the restore command, the rest get nothing sent, no hang.
TEST_P(CliNetworkTest, AServerThatStopsHalfWayLeavesTheRestoreCommand) {
    sim::SimulatorOptions options;
    options.linkPath = home.PortLink(kPort);
    options.addresses = {1, 2, 3};
    auto blocks = std::make_shared<std::atomic<int>>(0);
    options.onMemoryWritten = [this, blocks](const sim::Controller& c) {
        if (c.address == 2 && ++*blocks == 3) {
            server->Stop();
        }
    };
    simulator = std::make_unique<sim::PtySimulator>(std::move(options));
    StartServer(GetParam());
    const sim::Memory third = MemoryOf(3);
    const CliRun run = NetCli({"write", "--address", "1-3", SaveSiteFile(SiteValues())});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("address 1: ok"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("address 2: FAILED"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("restore --address 2"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(server->Url()), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("address 3: FAILED"), std::string::npos) << run.out;
    EXPECT_EQ(MemoryOf(3), third);
}

// The server restarts while controller 2 is asked (its request reached the bus, the reply
// is lost with the connection): a read or a scan connects again, asks again and goes on.
TEST_P(CliNetworkTest, AReadAndAScanGoOnAfterTheServerRestarts) {
    std::thread restart;
    auto restarts = std::make_shared<std::atomic<int>>(0);
    auto armed = std::make_shared<std::atomic<bool>>(true);
    StartBus({1, 2, 3}, [this, restarts, armed, &restart](const sim::BusEvent& event) {
        if (!event.bytes.empty() && event.bytes[0] == 2 && armed->exchange(false)) {
            // Stopped here, on the bus's own thread, so that no reply to this request gets
            // through the old connection however busy the machine is.
            ++*restarts;
            server->Stop();
            restart = std::thread([this] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                server->Start();
            });
        }
    });
    StartServer(GetParam());
    const std::vector<std::vector<std::string>> commands{
        {"read", "--address", "1-3", "--output", home.File("backup")},
        {"scan", "--address", "1-4", "--trace", home.File("scan.trace")}};
    for (const auto& command : commands) {
        armed->store(true);
        const CliRun run = NetCli(command);
        if (restart.joinable()) {
            restart.join();
        }
        EXPECT_EQ(run.exitCode, 0) << command[0] << "\n" << run.out << run.err;
        EXPECT_NE(run.out.find(command[0] == "read" ? "3 of 3 controllers ok"
                                                    : "3 of 4 addresses answered: 1, 2, 3"),
                  std::string::npos)
            << run.out << FileText(home.File("scan.trace"));
        EXPECT_NE(run.err.find("the connection to " + server->Url() + " was lost and made again"),
                  std::string::npos)
            << run.err;
    }
    EXPECT_EQ(restarts->load(), 2);
    EXPECT_FALSE(FileText(home.File("backup/addr-02.tvk")).empty());
}

// The server restarts half way through controller 2's write: after the connection is made
// again nothing is written blindly. Controller 2, holding some old and some new blocks, is
// named with its kept memory and the restore command; controller 3 is written as usual.
TEST_P(CliNetworkTest, AWriteCutByARestartNamesTheRestoreAndTheRestGoOn) {
    sim::SimulatorOptions options;
    options.linkPath = home.PortLink(kPort);
    options.addresses = {1, 2, 3};
    std::thread restart;
    auto blocks = std::make_shared<std::atomic<int>>(0);
    options.onMemoryWritten = [this, blocks, &restart](const sim::Controller& c) {
        if (c.address == 2 && ++*blocks == 3) {
            server->Stop(); // on the bus's thread: the third block's acknowledgement is lost
            restart = std::thread([this] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                server->Start();
            });
        }
    };
    simulator = std::make_unique<sim::PtySimulator>(std::move(options));
    StartServer(GetParam());
    const ConfigValues values = SiteValues();
    const CliRun run = NetCli({"write", "--address", "1-3", SaveSiteFile(values)});
    if (restart.joinable()) {
        restart.join();
    }
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("address 1: ok"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("address 2: FAILED"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("restore --address 2"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("address 3: ok"), std::string::npos) << run.out;
    EXPECT_EQ(Image(MemoryOf(3)), Expected(values, 3));
    const ConfigImage second = Image(MemoryOf(2));
    EXPECT_NE(second, Expected(values, 2));
}

INSTANTIATE_TEST_SUITE_P(BothModes, CliNetworkTest,
                         testing::Values(ServerMode::Raw, ServerMode::Rfc2217),
                         [](const auto& info) {
                             return std::string(info.param == ServerMode::Raw ? "raw" : "rfc2217");
                         });

TEST_F(CliBusTest, AMalformedPortUrlIsAUsageErrorBeforeAnythingIsOpened) {
    for (const char* url : {"tcp://127.0.0.1", "tcp://127.0.0.1:0", "rfc2217://host:65536",
                            "serial://host:4000", "tcp://:4000"}) {
        const CliRun run =
            clitest::RunCli({"--port", url, "reader", "--address", "1"}, home.File(""));
        EXPECT_EQ(run.exitCode, 2) << url;
        EXPECT_NE(run.err.find("--port: "), std::string::npos) << run.err;
    }
}

TEST_F(CliBusTest, AServerThatCannotBeReachedCannotBeOpened) {
    const std::string refused = "tcp://127.0.0.1:" + std::to_string(simtest::FreeTcpPort());
    const CliRun run = clitest::RunCli({"--port", refused, "scan"}, home.File(""));
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_NE(run.err.find("refused the connection"), std::string::npos) << run.err;
    const CliRun unknown = clitest::RunCli(
        {"--port", "rfc2217://no-such-host.invalid:4000", "reader", "--address", "1"},
        home.File(""));
    EXPECT_EQ(unknown.exitCode, 3);
    EXPECT_NE(unknown.err.find("unknown host"), std::string::npos) << unknown.err;
    const CliRun doctor = clitest::RunCli({"--port", refused, "doctor"}, home.File(""));
    EXPECT_EQ(doctor.exitCode, 3);
    EXPECT_NE(doctor.out.find("server:     problem:"), std::string::npos) << doctor.out;
}

// One device served both raw and as RFC 2217, as an installer may set ser2net up: while
// a client holds it through one port, the other port's server says so and closes.
TEST_F(CliNetworkTest, AServerWhoseDeviceAnotherClientHoldsIsNamedAndNothingIsSent) {
    StartBus({1});
    StartServer(ServerMode::RawAndRfc2217);
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server->Port());
    ASSERT_EQ(::connect(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // ser2net opens the device
    simulator->ClearRequests();
    const CliRun run =
        clitest::RunCli({"--port", server->TelnetUrl(), "reader", "--address", "1"}, home.File(""));
    ::close(holder);
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    const std::string where = server->TelnetUrl().substr(std::string("rfc2217://").size());
    EXPECT_NE(run.err.find("the server at " + where + " says: Port's device already in use"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(simulator->Requests().empty());
}

// ser2net holds the device for the connection before for a moment after it ends: a
// command that follows one on the other port waits for it instead of failing.
TEST_F(CliNetworkTest, CommandsSwitchingBetweenRawAndRfc2217OnOneDeviceAllSucceed) {
    StartBus({1});
    StartServer(ServerMode::RawAndRfc2217);
    int failures = 0;
    std::string lastFailure;
    for (int run = 0; run < 60; ++run) {
        const std::string url = run % 2 == 0 ? server->Url() : server->TelnetUrl();
        const CliRun reader =
            clitest::RunCli({"--port", url, "reader", "--address", "1"}, home.File(""));
        if (reader.exitCode != 0) {
            ++failures;
            lastFailure = url + ": " + reader.out + reader.err;
        }
    }
    EXPECT_EQ(failures, 0) << lastFailure;
}

TEST_F(CliNetworkTest, DoctorReportsTheServerTheNegotiationAndTheOverhead) {
    StartBus({1});
    StartServer(ServerMode::Rfc2217);
    const CliRun run = NetCli({"doctor", "--address", "1"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("server:     ok: " + server->Url() + " reached, TCP connect in"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("rfc2217:    ok: agreed"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("overhead:"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("latency:"), std::string::npos) << run.out;
    const CliRun ports = NetCli({"ports"});
    EXPECT_EQ(ports.out.find("127.0.0.1"), std::string::npos) << ports.out;
}

} // namespace
