// site.ini written as edits: each change applied to the file as it is on disk, under a
// lock between programs; and the one rule of which port texts are one port.

#include "cli_process.h"
#include "file_access.h"
#include "site_buses.h"
#include "site_folder.h"

#include "sim_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// --- one port ------------------------------------------------------------------------

struct SamePortCase {
    const char* a;
    const char* b;
    bool same;
};

TEST(SamePort, OneRuleForComNumbersAndServers) {
    const SamePortCase cases[] = {
        // A COM port is its number, however written.
        {"3", "03", true},
        {"3", "003", true},
        {"3", "COM3", true},
        {"com03", " 3 ", true},
        {"3", "4", false},
        {"3", "13", false},
        // A server's port is its host, letter case aside, and TCP port, whatever the scheme.
        {"tcp://Serwer:4001", "tcp://serwer:4001", true},
        {"tcp://serwer:4001", "rfc2217://serwer:4001", true},
        {"tls://serwer:4001", "rfc2217+tls://SERWER:4001", true},
        {"tcp://[::1]:4001", "rfc2217://[::1]:4001", true},
        {"tcp://serwer:4001", "tcp://serwer:4002", false},
        {"tcp://serwer-a:4001", "tcp://serwer-b:4001", false},
        // A COM number and a server's port of the same number are two ports.
        {"3", "tcp://serwer:3", false},
        // Texts that name no port: one only as the same text.
        {"tcp://serwer", "tcp://serwer", true},
        {"Brama", "brama", false},
    };
    for (const SamePortCase& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(SamePort(c.a, c.b), c.same);
        EXPECT_EQ(SamePort(c.b, c.a), c.same);
    }
}

TEST(SamePort, IdentityNamesThePortAndWhyNot) {
    struct Case {
        const char* text;
        PortKind kind;
        const char* key;
        bool comName;
        const char* error; // a part of it
    };
    const Case cases[] = {
        {"03", PortKind::ComNumber, "COM3", false, ""},
        {"Com12", PortKind::ComNumber, "COM12", true, ""},
        {"rfc2217://Brama.LAN:4001", PortKind::Server, "brama.lan:4001", false, ""},
        {"COM1234", PortKind::None, "", false, "is not a COM number"},
        {"tcp://serwer", PortKind::None, "", false, "no port in"},
        {"", PortKind::None, "", false, "is not a COM number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const PortIdentity identity = PortIdentityOf(c.text);
        EXPECT_EQ(identity.kind, c.kind);
        EXPECT_EQ(identity.key, c.key);
        EXPECT_EQ(identity.comName, c.comName);
        EXPECT_NE(identity.error.find(c.error), std::string::npos) << identity.error;
    }
}

// --- edits ---------------------------------------------------------------------------

class SiteEditTest : public testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directory(folder_); }
    void Write(const std::string& bytes) {
        ASSERT_TRUE(ReplaceFileContent(SiteSettingsPath(folder_), bytes));
    }
    std::string SiteIni() const {
        return ReadWholeFile(SiteSettingsPath(folder_), 1 << 16).value_or("(none)");
    }

    simtest::TemporaryHome home_;
    std::string folder_ = home_.File("obiekt");
};

// A site loaded and written over the same folder is refused with two buses on one COM
// port however its number is written.
TEST_F(SiteEditTest, TheLoaderRefusesTwoBusesOnOnePortWrittenTwoWays) {
    Write("[OBIEKT]\r\nPort=3\r\n[MAGISTRALA Brama]\r\nPort=03\r\n");
    EXPECT_NE(LoadSite(folder_).error.find("Port=03 of bus \"Brama\" is the port of bus "
                                           "\"OBIEKT\" already"),
              std::string::npos);
}

// A name edit changes its one entry: other names, and the file's other bytes, stay.
TEST_F(SiteEditTest, ANameEditChangesItsEntryAlone) {
    const std::string before = "; obiekt\r\n[OBIEKT]\r\nPort=3\r\n[MAGISTRALA Brama]\r\n"
                               "Port=tcp://b:1\r\n[NAZWY]\r\n1=A\r\nBrama/2=B\r\n";
    Write(before);
    EXPECT_EQ(EditSiteIni(folder_, {ControllerNameEdit{"", 1, "A"}}), "");
    EXPECT_EQ(SiteIni(), before);
    EXPECT_EQ(EditSiteIni(folder_, {ControllerNameEdit{"brama", 5, "Szlaban"},
                                    ControllerNameEdit{"", 1, std::nullopt},
                                    CardNameEdit{"5a17e0c0de", "Jan"}}),
              "");
    EXPECT_EQ(SiteIni(), "; obiekt\r\n[OBIEKT]\r\nPort=3\r\n[MAGISTRALA Brama]\r\n"
                         "Port=tcp://b:1\r\n[NAZWY]\r\nBrama/2=B\r\nBrama/5=Szlaban\r\n"
                         "[KARTY]\r\n5A17E0C0DE=Jan\r\n");
}

struct RefusedEditCase {
    const char* name;
    SiteEdit edit;
    const char* words;
};

// An edit that cannot be made leaves site.ini as it was.
TEST_F(SiteEditTest, ARefusedEditLeavesTheFileAsItWas) {
    const std::string before = "[OBIEKT]\r\nPort=3\r\n[MAGISTRALA Brama]\r\nPort=tcp://b:1\r\n";
    Write(before);
    const RefusedEditCase cases[] = {
        {"no such bus", ControllerNameEdit{"Hala", 1, "A"}, "site.ini has no bus \"Hala\""},
        {"address beyond the bus", ControllerNameEdit{"", 33, "A"}, "bus addresses are 1 to 32"},
        {"not a card", CardNameEdit{"XYZ", "Jan"}, "'XYZ' is not a card code"},
        {"a port another bus has", BusPortEdit{"Brama", "03"}, "is the port of bus"},
        {"a bad address list", BusAddressesEdit{"", "1-40"}, "bus addresses are 1 to 32"},
    };
    for (const RefusedEditCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string error = EditSiteIni(folder_, {CardNameEdit{"0102030405", "X"}, c.edit});
        EXPECT_NE(error.find(c.words), std::string::npos) << error;
        EXPECT_EQ(SiteIni(), before);
    }
}

// The buses dialog's save applied to the file as it is now: what another program wrote
// since the dialog was shown stays.
struct BusesEditCase {
    const char* name;
    std::string before;
    std::function<void(std::vector<SiteBus>&)> change; // the editor's, on the loaded buses
    std::vector<SiteEdit> meanwhile;                   // another program's, in between
    std::string after;                                 // empty: refused
    const char* refusal = "";
};
void PrintTo(const BusesEditCase& c, std::ostream* out) {
    *out << c.name;
}

class BusesEditTest : public SiteEditTest, public testing::WithParamInterface<BusesEditCase> {};

TEST_P(BusesEditTest, AppliesToTheFileAsItIsNow) {
    const BusesEditCase& c = GetParam();
    Write(c.before);
    const SiteLoad shown = LoadSite(folder_);
    ASSERT_EQ(shown.error, "");
    std::vector<SiteBus> edited = shown.site.buses;
    c.change(edited);
    ASSERT_EQ(EditSiteIni(folder_, c.meanwhile), "");
    const std::string error = EditSiteIni(folder_, {BusesEdit{shown.site.buses, edited}});
    if (c.after.empty()) {
        EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
        return;
    }
    EXPECT_EQ(error, "");
    EXPECT_EQ(SiteIni(), c.after);
    EXPECT_EQ(LoadSite(folder_).error, "");
}

SiteBus NewBus(std::string name, std::string port) {
    SiteBus bus;
    bus.name = std::move(name);
    bus.port = std::move(port);
    bus.addresses = "1-32";
    return bus;
}

const std::string kTwoBuses = "[OBIEKT]\r\nPort=3\r\n[MAGISTRALA Brama]\r\nPort=tcp://b:1\r\n"
                              "TlsCa=ca.crt\r\n[MAGISTRALA Hala]\r\nPort=tcp://h:1\r\n"
                              "[NAZWY]\r\n1=A\r\nBrama/2=B\r\nHala/1=H\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, BusesEditTest,
    testing::Values(
        // Renamed, the bus keeps its TLS keys and its names, one added since among them;
        // a card named since stays.
        BusesEditCase{"RenameKeepsNamesAddedSince",
                      kTwoBuses,
                      [](std::vector<SiteBus>& buses) { buses[1].name = "Brama Główna"; },
                      {ControllerNameEdit{"Brama", 5, "Szlaban"}, ControllerNameEdit{"", 7, "C"},
                       CardNameEdit{"5A17E0C0DE", "Jan"}},
                      "[OBIEKT]\r\nPort=3\r\n[MAGISTRALA Brama G\xB3\xF3wna]\r\n"
                      "Port=tcp://b:1\r\nTlsCa=ca.crt\r\n[MAGISTRALA Hala]\r\nPort=tcp://h:1\r\n"
                      "[NAZWY]\r\n1=A\r\nHala/1=H\r\n7=C\r\nBrama G\xB3\xF3wna/2=B\r\n"
                      "Brama G\xB3\xF3wna/5=Szlaban\r\n[KARTY]\r\n5A17E0C0DE=Jan\r\n"},
        // A bus removed goes with its names; a port changed since by another program
        // and not by the editor stays as the other program left it.
        BusesEditCase{"RemoveKeepsOthersChanges",
                      kTwoBuses,
                      [](std::vector<SiteBus>& buses) { buses.erase(buses.begin() + 2); },
                      {BusPortEdit{"Brama", "tcp://b:9"}},
                      "[OBIEKT]\r\nPort=3\r\n[MAGISTRALA Brama]\r\nPort=tcp://b:9\r\n"
                      "TlsCa=ca.crt\r\n[NAZWY]\r\n1=A\r\nBrama/2=B\r\n"},
        // Two editors each add a bus: both are kept; the port the editor changed is set.
        BusesEditCase{"TwoEditorsAddABusEach",
                      "[OBIEKT]\r\nPort=3\r\n",
                      [](std::vector<SiteBus>& buses) {
                          buses.front().port = "4";
                          buses.push_back(NewBus("Nowa", "tcp://n:1"));
                      },
                      {WholeBusesEdit{{SiteBus{{}, "3", {}, {}, {}}, NewBus("Hala", "5")}}},
                      "[OBIEKT]\r\nPort=4\r\n[MAGISTRALA Hala]\r\nPort=5\r\nAdresy=1-32\r\n"
                      "[MAGISTRALA Nowa]\r\nPort=tcp://n:1\r\nAdresy=1-32\r\n"},
        // A bus added on a port that another program gave a bus since, written
        // otherwise, is refused.
        BusesEditCase{"APortTakenSinceIsRefused",
                      "[OBIEKT]\r\nPort=3\r\n",
                      [](std::vector<SiteBus>& buses) { buses.push_back(NewBus("Nowa", "05")); },
                      {WholeBusesEdit{{SiteBus{{}, "3", {}, {}, {}}, NewBus("Hala", "5")}}},
                      "",
                      "Port=05 of bus \"Nowa\" is the port of bus \"Hala\" already"}),
    [](const testing::TestParamInfo<BusesEditCase>& info) { return std::string(info.param.name); });

// --- two programs at once ------------------------------------------------------------

constexpr const char* kWriterVariable = "TREVIK4_SITE_INI_WRITER";
constexpr int kRounds = 40;

std::string CardOf(int writer, int round) {
    char code[16];
    std::snprintf(code, sizeof code, "%02X%08X", writer + 1, round);
    return code;
}

// Re-run as a writer (the variable holds "WRITER FOLDER"): before any test runs, names a
// card and a controller per round, each an edit of its own, and ends.
class Writer : public testing::Environment {
public:
    void SetUp() override {
        const char* job = std::getenv(kWriterVariable);
        const int writer = job[0] - '0';
        const std::string folder = job + 2;
        bool written = true;
        for (int round = 0; round < kRounds; ++round) {
            const auto address = static_cast<std::uint8_t>(1 + writer + 2 * (round % 16));
            written = written && SaveCardName(folder, CardOf(writer, round), "Karta") &&
                      EditSiteIni(folder, {ControllerNameEdit{"", address, "Sterownik"}}).empty();
        }
        std::_Exit(written ? 0 : 1);
    }
};
const testing::Environment* const kWriter = std::getenv(kWriterVariable) != nullptr
                                                ? testing::AddGlobalTestEnvironment(new Writer)
                                                : nullptr;

// Two programs each naming cards and controllers in one site.ini at once keep every
// name of both.
TEST_F(SiteEditTest, TwoProgramsAtOnceKeepEachOthersNames) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        Write("[OBIEKT]\r\nPort=3\r\n");
        std::vector<pid_t> writers;
        for (int writer = 0; writer < 2; ++writer) {
            const std::string job = std::to_string(writer) + " " + folder_;
            ::setenv(kWriterVariable, job.c_str(), 1);
            const std::string out = home_.File("writer" + std::to_string(writer) + ".out");
            writers.push_back(clitest::SpawnProgram(
                "/proc/self/exe",
                {"--gtest_filter=SiteEditTest.TwoProgramsAtOnceKeepEachOthersNames"}, out, out));
            ::unsetenv(kWriterVariable);
            ASSERT_GT(writers.back(), 0);
        }
        for (const pid_t writer : writers) {
            int status = 0;
            ASSERT_EQ(waitpid(writer, &status, 0), writer);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        const std::map<std::string, std::string> cards = LoadCardNames(folder_);
        EXPECT_EQ(cards.size(), 2u * kRounds);
        for (int writer = 0; writer < 2; ++writer) {
            for (int round = 0; round < kRounds; ++round) {
                EXPECT_EQ(cards.count(CardOf(writer, round)), 1u) << CardOf(writer, round);
            }
        }
        EXPECT_EQ(LoadSiteSettings(folder_).names.size(), 32u);
    }
}

} // namespace
