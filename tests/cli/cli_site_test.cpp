// trevik4-cli --site: every bus of a site folder worked side by side, two buses on
// simulators over pseudo-terminals and one behind ser2net, the same address on each
// holding another memory.

#include "cli_process.h"
#include "config_file.h"
#include "configuration.h"
#include "pty_simulator.h"
#include "ser2net_server.h"
#include "sim_test_support.h"
#include "site_buses.h"
#include "site_values.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace clitest;
using simtest::Ser2netServer;
using simtest::ServerMode;
using simtest::TemporaryHome;

// Because this address repeats on each bus, it does not identify a controller by itself: a file,
// report row or history record matched by address alone would mix the buses up, and that is what
// the tests below try to catch.
constexpr std::uint8_t kShared = 3; // an address found on every bus

// Each bus's controllers get a configuration of their own: another door time.
ConfigValues ValuesOfBus(std::size_t bus) {
    ConfigValues values = SiteValues();
    // The value tells the buses apart: bus 0 gets "11", bus 1 "21", bus 2 "31". All other values
    // stay those of SiteValues(), so the buses still share, for example, the same master card.
    values.texts["Edit20"] = std::to_string(11 + bus * 10);
    return values;
}

// Each test adds its buses with AddBus, may then edit the site model, writes it out with SaveSite
// and runs the program on that folder. The index of a bus is the same in simulators and in
// site.buses, so the helpers taking a bus number work on both. The servers vector has entries for
// network buses only and does not follow that index.
class CliSiteTest : public testing::Test {
protected:
    // A bus on COM (index + 1), or behind ser2net (raw) when `network`.
    void AddBus(const std::string& name, bool network = false,
                std::vector<std::uint8_t> addresses = {kShared}) {
        // Taken before the simulator is pushed, so it is the new bus's own index: the first bus
        // gets port "1", the second "2".
        const std::size_t index = simulators.size();
        sim::SimulatorOptions options;
        options.linkPath = home.PortLink(std::to_string(index + 1));
        options.addresses = addresses;
        simulators.push_back(std::make_unique<sim::PtySimulator>(std::move(options)));
        for (std::uint8_t address : addresses) {
            SetMemory(index, address, ValuesOfBus(index));
        }
        SiteBus bus;
        bus.name = name;
        bus.port = std::to_string(index + 1);
        // Wider than the addresses simulated, so the program also meets addresses where nobody
        // answers. Tests that expect exit code 0 rely on these not counting as failures.
        bus.addresses = "1-4";
        if (network) {
            // The server sits on the simulator's slave side, and its URL replaces the port number
            // in the site model, so the program reaches this bus through the server only.
            servers.push_back(std::make_unique<Ser2netServer>(
                home.File(""), simulators.back()->SlavePath(), ServerMode::Raw));
            bus.port = servers.back()->Url();
        }
        // The model already has an entry for its first bus, so that one is filled in; pushing it
        // as well would leave an extra bus at the front and shift every index by one.
        if (index == 0) {
            site.buses[0] = bus;
        } else {
            site.buses.push_back(bus);
        }
    }
    // Kept apart from AddBus so that a test can change ports, names or address ranges in between.
    // It can be called again to replace site.ini after a later change to the model.
    void SaveSite() {
        std::filesystem::create_directories(Folder());
        ASSERT_EQ(SaveSiteBuses(Folder(), site), "");
    }
    // Copies the image straight into the simulated controller, not over the bus, so preparing
    // memory adds nothing to the request counts the tests check.
    void SetMemory(std::size_t bus, std::uint8_t address, const ConfigValues& values) {
        const ConfigImage image = BuildImageFromValues(values, address).image.value();
        simulators[bus]->WithController(address, [&](sim::Controller& controller) {
            std::copy(image.begin(), image.end(), controller.memory.begin());
        });
    }
    ConfigImage MemoryOf(std::size_t bus, std::uint8_t address) {
        ConfigImage image{};
        simulators[bus]->WithController(address, [&](sim::Controller& controller) {
            std::copy(controller.memory.begin(), controller.memory.end(), image.begin());
        });
        return image;
    }
    // The image AddBus put into this controller. It serves both as proof that a write or restore
    // brought the memory back and as proof that a change is still there.
    static ConfigImage Expected(std::size_t bus, std::uint8_t address) {
        return BuildImageFromValues(ValuesOfBus(bus), address).image.value();
    }
    std::string Folder() const { return home.File("site"); }
    CliRun Cli(std::vector<std::string> arguments) {
        // The site option goes in front, so a test's own list may begin with further options such
        // as --json or --bus before the command.
        arguments.insert(arguments.begin(), {"--site", Folder()});
        return RunCli(arguments, home.File(""));
    }
    // Counts from the start of the test, as nothing here clears the requests; zero therefore means
    // that no command so far has sent anything on that bus.
    std::size_t RequestCount(std::size_t bus) const { return simulators[bus]->Requests().size(); }

    TemporaryHome home;
    SiteModel site;
    std::vector<std::unique_ptr<sim::PtySimulator>> simulators;
    // Members are destroyed in reverse order: the servers go first, then the simulators whose
    // terminals they hold, and the home folder with the port links last. Moving these declarations
    // changes that order.
    std::vector<std::unique_ptr<Ser2netServer>> servers;
};

TEST_F(CliSiteTest, TheSameAddressOnThreeBusesIsBackedUpAndWrittenFromItsOwnFile) {
    AddBus("");
    AddBus("Brama");
    AddBus("Hala B", true);
    SaveSite();
    const CliRun read = Cli({"read"});
    ASSERT_EQ(read.exitCode, 0) << read.out << read.err;
    // The first bus has no name and keeps its files in the site folder itself; a named bus has a
    // subfolder of its name, here also one with a space in it.
    const std::vector<std::string> files{Folder() + "/addr-03.tvk", Folder() + "/Brama/addr-03.tvk",
                                         Folder() + "/Hala B/addr-03.tvk"};
    for (std::size_t bus = 0; bus < files.size(); ++bus) {
        const std::optional<ConfigValues> kept = LoadConfigFile(files[bus]);
        ASSERT_TRUE(kept) << files[bus] << ": " << FileText(files[bus]).size() << " bytes\n"
                          << read.out << read.err;
        // The file name is the same for each bus, so only this value shows whose memory was saved:
        // 11, 21 and 31 in the order of the files.
        EXPECT_EQ(kept->texts.at("Edit20"), ValuesOfBus(bus).texts.at("Edit20")) << files[bus];
    }
    EXPECT_NE(read.out.find("address 3: ok, saved to " + files[0]), std::string::npos) << read.out;
    EXPECT_NE(read.out.find("Brama/3: ok, saved to " + files[1]), std::string::npos) << read.out;
    EXPECT_NE(read.out.find("Hala B/3: ok, saved to " + files[2]), std::string::npos);
    EXPECT_NE(read.out.find("site: 3 of 3 controllers ok"), std::string::npos) << read.out;

    // Every controller loses its memory; each gets back its own bus's file.
    for (std::size_t bus = 0; bus < simulators.size(); ++bus) {
        // The same default memory everywhere, so the comparison after the write can pass only if
        // each controller received its own bus's values again.
        SetMemory(bus, kShared, DefaultConfigValues());
    }
    const CliRun write = Cli({"--json", "write", "--no-history"});
    ASSERT_EQ(write.exitCode, 0) << write.out << write.err;
    for (std::size_t bus = 0; bus < simulators.size(); ++bus) {
        EXPECT_EQ(MemoryOf(bus, kShared), Expected(bus, kShared)) << "bus " << bus;
    }
    const auto records = nlohmann::json::parse(write.out);
    ASSERT_EQ(records.size(), 3u);
    // The unnamed first bus is reported as OBIEKT, and the records follow the order of the buses
    // in the site.
    EXPECT_EQ(records[0]["bus"], "OBIEKT");
    EXPECT_EQ(records[1]["bus"], "Brama");
    EXPECT_EQ(records[2]["bus"], "Hala B");
    for (const auto& record : records) {
        EXPECT_EQ(record["address"], kShared);
        EXPECT_EQ(record["ok"], true) << record;
    }
}

TEST_F(CliSiteTest, ABusThatCannotBeOpenedFailsAloneAndTheOthersFinish) {
    AddBus("");
    AddBus("Brama");
    // Only the site model changes; the simulator stays on port 2. The first bus can still be
    // opened, hence exit code 1 for a partial failure.
    site.buses[1].port = "9"; // no such port
    SaveSite();
    const CliRun read = Cli({"read"});
    EXPECT_EQ(read.exitCode, 1) << read.out << read.err;
    EXPECT_TRUE(std::filesystem::exists(Folder() + "/addr-03.tvk"));
    EXPECT_NE(read.err.find("Brama: no such port"), std::string::npos) << read.err;
    EXPECT_NE(read.out.find("Brama its port did not open"), std::string::npos) << read.out;

    // Now neither bus has a port that exists, which gives exit code 3 instead of the 1 above.
    site.buses[0].port = "8";
    SaveSite();
    EXPECT_EQ(Cli({"scan"}).exitCode, 3); // no bus opened at all
}

TEST_F(CliSiteTest, ABusThatGoesAwayHalfWayFailsItsOwnControllersWithTheirRestore) {
    AddBus("");
    AddBus("Brama", false, {1, 2, 3});
    SaveSite();
    // Brama's adapter is pulled out while its second controller is being written.
    sim::Faults failing;
    failing.failAfter = 6; // a scan query, two reads, three blocks
    // The fault is set on controller 2 of the second bus alone, so controllers 1 and 3 on that bus
    // are still expected to be written and verified.
    simulators[1]->SetFaults(2, failing);
    const CliRun set = Cli({"set", "CZASY.Output1=77"});
    EXPECT_EQ(set.exitCode, 1) << set.out << set.err;
    EXPECT_NE(set.out.find("address 3: ok, written and verified"), std::string::npos) << set.out;
    EXPECT_NE(set.out.find("Brama/1: ok, written and verified"), std::string::npos) << set.out;
    EXPECT_NE(set.out.find("Brama/2: FAILED"), std::string::npos) << set.out;
    // The command offered names the bus by its port number, 2 for Brama, so it can be run without
    // the site folder.
    EXPECT_NE(set.out.find("trevik4-cli --port 2 restore --address 2"), std::string::npos)
        << set.out;
    EXPECT_NE(set.out.find("Brama/3: ok, written and verified"), std::string::npos) << set.out;
    // One controller on the first bus and three on Brama make 4; only Brama/2 fails, leaving 3 ok
    // in total and 2 of 3 on Brama.
    EXPECT_NE(set.out.find(
                  "site: 3 of 4 controllers ok, 1 failed (OBIEKT 1 of 1; Brama 2 of 3, 1 failed)"),
              std::string::npos)
        << set.out;
}

TEST_F(CliSiteTest, BusNamedByBusKeepsToThoseBusesAndAddressNeedsOne) {
    AddBus("");
    AddBus("Brama", false, {1, kShared});
    SaveSite();
    const CliRun scan = Cli({"--bus", "Brama", "scan"});
    EXPECT_EQ(scan.exitCode, 0) << scan.err;
    // The bus that was not named is not even scanned.
    EXPECT_EQ(RequestCount(0), 0u);
    EXPECT_NE(scan.out.find("Brama/1: present"), std::string::npos) << scan.out;

    // The bus name is matched without regard to case, while the output keeps the spelling from the
    // site.
    const CliRun reader = Cli({"--bus", "brama", "reader", "--address", "1"});
    EXPECT_EQ(reader.exitCode, 0) << reader.err;
    EXPECT_NE(reader.out.find("Brama/1:"), std::string::npos) << reader.out;
}

TEST_F(CliSiteTest, WhatCannotWorkIsRefusedBeforeAnythingIsSent) {
    AddBus("");
    AddBus("Brama");
    SaveSite();
    // The second loop below reuses this type with another meaning: there arguments[0] is the text
    // of a whole site.ini, not a command-line argument.
    struct Case {
        std::vector<std::string> arguments;
        std::string words;
    };
    const std::vector<Case> cases{
        {{"--port", "1", "scan"}, "--port: with --site"},
        {{"reader", "--address", "3"}, "--address: with --site, name the one bus"},
        {{"--bus", "Hala", "scan"}, "--bus: the site has no bus 'Hala'"},
        {{"read", "--output", "x"}, "--output: with --site"},
        {{"door", "S"}, "works on one bus"},
        {{"--tls-fingerprint", std::string(64, 'a'), "scan"}, "--tls-*: with --site"},
    };
    for (const Case& c : cases) {
        const CliRun run = Cli(c.arguments);
        EXPECT_EQ(run.exitCode, 2) << c.words;
        EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
    }
    // A site.ini that names one port twice, or a bus name that cannot be a folder.
    for (const Case& c : std::vector<Case>{
             {{"[OBIEKT]\r\nPort=1\r\n[MAGISTRALA Brama]\r\nPort=1\r\n"}, "site.ini line 4"},
             {{"[OBIEKT]\r\nPort=1\r\n[MAGISTRALA A/B]\r\nPort=2\r\n"}, "site.ini line 3"}}) {
        std::ofstream(Folder() + "/site.ini", std::ios::binary) << c.arguments[0];
        const CliRun run = Cli({"scan"});
        EXPECT_EQ(run.exitCode, 2) << c.arguments[0];
        EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
    }
    // A bus whose subfolder cannot be made: a file has its name.
    SaveSite();
    std::ofstream(Folder() + "/Brama") << "not a folder";
    const CliRun read = Cli({"read"});
    EXPECT_EQ(read.exitCode, 2);
    EXPECT_NE(read.err.find("Brama"), std::string::npos) << read.err;
    // Covers every command in this test. The first bus could have worked in the last case too, yet
    // it was asked nothing: the folders are checked before any bus is used.
    EXPECT_EQ(RequestCount(0) + RequestCount(1), 0u);
}

TEST_F(CliSiteTest, AOneBusFolderWorksAsBeforeAndItsKnownControllerMustAnswer) {
    AddBus("");
    site.buses[0].addresses = "1-3";
    // Address 5 lies outside the range 1-3, so it is tried only because the site has a name for
    // it. Its silence is a failure, while the silent addresses 1 and 2 are not mentioned.
    site.buses[0].names[5] = "Magazyn"; // known to the folder, not on the bus
    SaveSite();
    const CliRun read = Cli({"read"});
    EXPECT_EQ(read.exitCode, 1) << read.out << read.err;
    EXPECT_NE(read.out.find("address 3: ok, saved to " + Folder() + "/addr-03.tvk"),
              std::string::npos)
        << read.out;
    EXPECT_NE(read.out.find("address 5: FAILED"), std::string::npos) << read.out;
    // Empty addresses the folder does not know are no failure.
    EXPECT_EQ(read.out.find("address 1:"), std::string::npos) << read.out;
    EXPECT_FALSE(std::filesystem::exists(Folder() + "/OBIEKT"));
}

TEST_F(CliSiteTest, TheReportHasASectionPerBusWithItsOwnControllers) {
    AddBus("");
    AddBus("Brama", false, {1, kShared});
    site.buses[1].names[1] = "Szlaban";
    SaveSite();
    const std::string output = home.File("raport.html");
    const CliRun run = Cli({"report", "--output", output});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("report of 3 controllers on 2 of 2 buses written to " + output),
              std::string::npos)
        << run.out;
    const std::string html = FileText(output);
    const std::size_t first = html.find("Magistrala OBIEKT");
    const std::size_t second = html.find("Magistrala Brama");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_NE(html.find("Sterownik 3", first), std::string::npos);
    EXPECT_NE(html.find("Sterownik Brama/1 – Szlaban", second), std::string::npos);
    EXPECT_NE(html.find("Sterownik Brama/3", second), std::string::npos);
    // Both searches must stop at the same place: a Brama controller listed under the first bus
    // would be found earlier by the search that starts at the first section.
    EXPECT_EQ(html.find("Sterownik Brama/", first), html.find("Sterownik Brama/", second));
}

TEST_F(CliSiteTest, ALostCardIsFoundAndRevokedOnEveryBus) {
    AddBus("");
    AddBus("Brama", false, {1, kShared});
    SaveSite();
    // ValuesOfBus leaves this value alone, so one code is found on all three controllers, and
    // revoking it has to reach both buses.
    const std::string master = SiteValues().texts.at("Edit5"); // on every controller
    const CliRun find = Cli({"cards", "find", master});
    EXPECT_EQ(find.exitCode, 0) << find.out << find.err;
    EXPECT_NE(find.out.find("Brama/1:KARTY_MASTER.Master1 Brama/3:KARTY_MASTER.Master1"),
              std::string::npos)
        << find.out;
    const CliRun revoke = Cli({"cards", "revoke", master, "--no-history"});
    EXPECT_EQ(revoke.exitCode, 0) << revoke.out << revoke.err;
    EXPECT_NE(revoke.out.find("site: 3 of 3 controllers ok"), std::string::npos) << revoke.out;
    // Searching again reads the result back from the controllers; exit code 1 here means the card
    // was found nowhere.
    const CliRun gone = Cli({"cards", "find", master});
    EXPECT_EQ(gone.exitCode, 1) << gone.out;
    EXPECT_NE(gone.out.find(master + " is on none of the site's controllers"), std::string::npos)
        << gone.out;
}

TEST_F(CliSiteTest, TheHistoryKeepsEachBusApartAndShowsItByBus) {
    AddBus("");
    AddBus("Brama");
    SaveSite();
    const std::string history = home.File("history");
    ASSERT_EQ(Cli({"set", "--history", history, "CZASY.Output1=40"}).exitCode, 0);
    const CliRun listed = Cli({"--json", "history", "--history", history});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    const auto records = nlohmann::json::parse(listed.out);
    // One set command over two buses leaves a record for each controller written, in the order of
    // the buses.
    ASSERT_EQ(records.size(), 2u) << records;
    EXPECT_EQ(records[0]["bus"], "OBIEKT");
    EXPECT_EQ(records[0]["port"], "1");
    EXPECT_EQ(records[1]["bus"], "Brama");
    EXPECT_EQ(records[1]["port"], "2");
    // The kept memory names its bus, and the listing its place.
    const std::string kept = FileText(history + "/" + std::string(records[1]["id"]) + ".kept");
    EXPECT_NE(kept.find("\nbus=Brama\n"), std::string::npos) << kept;
    const CliRun lines = Cli({"history", "--history", history});
    EXPECT_NE(lines.out.find("COM2  Brama/3  verified"), std::string::npos) << lines.out;

    // A restore writes a bus's own kept memory back, and never one kept from another bus.
    const std::string fromFirstBus = records[0]["id"];
    // Both buses have a controller 3, so the address cannot reveal the mix-up; the refusal depends
    // on the bus stored with the kept memory.
    const CliRun foreign = Cli(
        {"restore", "--address", "Brama/3", fromFirstBus, "--history", history, "--no-history"});
    EXPECT_EQ(foreign.exitCode, 2) << foreign.out << foreign.err;
    EXPECT_NE(foreign.err.find("was kept from another bus (COM1), not from Brama/3 on COM2"),
              std::string::npos)
        << foreign.err;
    const CliRun own =
        Cli({"restore", "--address", "Brama/3", "--latest", "--history", history, "--no-history"});
    EXPECT_EQ(own.exitCode, 0) << own.out << own.err;
    // The kept memory dates from before the set command, so restoring it returns Brama/3 to the
    // image AddBus gave it.
    EXPECT_EQ(MemoryOf(1, kShared), Expected(1, kShared));
    EXPECT_NE(MemoryOf(0, kShared), Expected(0, kShared)); // the first bus keeps its change
}

} // namespace
