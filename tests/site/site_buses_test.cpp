// A site of several buses: the [MAGISTRALA name] sections of site.ini, their names in
// [NAZWY], the places and files of their controllers.

#include "file_access.h"
#include "site_buses.h"
#include "site_folder.h"

#include "sim_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A bus in one line: "name|port|addresses|CA file|1=name,3=name" ("-" for nothing set;
// the CA file relative to the site folder).
std::string Summary(const SiteBus& bus, const std::string& folder) {
    // "-" stands for a value that isn't set, which keeps it apart from one that is set but empty:
    // that would leave nothing between the bars.
    std::string text =
        bus.name + "|" + bus.port.value_or("-") + "|" + bus.addresses.value_or("-") + "|";
    const std::string& ca = bus.tls.caFile;
    // Taking off the folder and its slash lets the cases expect "ca.crt" although the temporary
    // folder's path differs from run to run. A path outside the folder, or no path at all, is kept
    // as it is.
    text += ca.starts_with(folder + "/") ? ca.substr(folder.size() + 1) : ca;
    text += "|";
    for (const auto& [address, name] : bus.names) {
        // The text ends in '|' just before the first name, so that one gets no comma: "|" becomes
        // "|1=A" and then "|1=A,3=B". The names come in ascending order of address, being kept in
        // a map.
        text += (text.back() == '|' ? "" : ",") + std::to_string(address) + "=" + name;
    }
    return text;
}

// Keeps the order of the buses, so comparing the result also checks that they come in the order of
// their sections.
std::vector<std::string> Summaries(const SiteModel& site, const std::string& folder) {
    std::vector<std::string> summaries;
    for (const SiteBus& bus : site.buses) {
        summaries.push_back(Summary(bus, folder));
    }
    return summaries;
}

// A site folder in a temporary home, with site.ini's bytes when given.
class SiteFolder {
public:
    // Without an argument the folder is made but has no site.ini, which is a different case from
    // an empty site.ini.
    explicit SiteFolder(const std::optional<std::string>& siteIni = std::nullopt)
        : folder_(home_.File("obiekt")) {
        std::filesystem::create_directory(folder_);
        if (siteIni) {
            EXPECT_TRUE(ReplaceFileContent(SiteSettingsPath(folder_), *siteIni));
        }
    }
    const std::string& Path() const { return folder_; }
    std::string SiteIni() const {
        // Reads at most 65536 bytes. "(none)" stands for a file that couldn't be read and matches
        // none of the expected contents, so a comparison fails with a telling text.
        return ReadWholeFile(SiteSettingsPath(folder_), 1 << 16).value_or("(none)");
    }

private:
    // Has to stay ahead of folder_, which the constructor initializes from it; members are
    // initialized in the order of declaration, not in that of the initializer list.
    simtest::TemporaryHome home_;
    std::string folder_;
};

// --- loading -------------------------------------------------------------------------

struct LoadCase {
    // Becomes part of the test's name through the generator at the end of the suite, so it has to
    // be unique there and made of letters and digits.
    const char* name;
    std::string siteIni; // windows-1250
    // Lines as Summary() writes them, in UTF-8, although siteIni is in windows-1250: every case
    // with Polish letters thus checks the conversion too.
    std::vector<std::string> buses;
};
// GoogleTest finds this by argument-dependent lookup and prints the case by its name instead of
// dumping its bytes.
void PrintTo(const LoadCase& c, std::ostream* out) {
    *out << c.name;
}

class SiteLoadTest : public testing::TestWithParam<LoadCase> {};

TEST_P(SiteLoadTest, GivesEveryBusWithItsOwnNames) {
    const LoadCase& c = GetParam();
    SiteFolder site(c.siteIni);
    const SiteLoad load = LoadSite(site.Path());
    ASSERT_EQ(load.error, "");
    EXPECT_EQ(Summaries(load.site, site.Path()), c.buses);
}

// The strings are split after \x9C on purpose: a hex escape takes in all hex digits that follow,
// so the 'c' of the next letters would become part of it. In the Spelling case the bus gets no
// port from [MAGISTRALAX], its address 2 keeps the first name, and the empty entry for 4 gives no
// name.
INSTANTIATE_TEST_SUITE_P(
    Cases, SiteLoadTest,
    testing::Values(
        // The same address 3 on three buses is three controllers with three names.
        LoadCase{"ThreeBuses",
                 "[OBIEKT]\r\nPort=3\r\nAdresy=1-12\r\n[MAGISTRALA Brama]\r\n"
                 "Port=rfc2217://10.0.0.7:4001\r\nAdresy=1-4\r\nTlsCa=ca.crt\r\n"
                 "[MAGISTRALA Hala B]\r\nPort=tcp://10.0.0.8:4001\r\nAdresy=1-32\r\n"
                 "[NAZWY]\r\n1=Wej\x9C"
                 "cie g\xB3\xF3wne\r\n3=Kasa\r\nBrama/3=Szlaban\r\nHala B/3=Rampa\r\n"
                 "[KARTY]\r\n5A17E0C0DE=Jan Kowalski\r\n",
                 {"|3|1-12||1=Wejście główne,3=Kasa",
                  "Brama|rfc2217://10.0.0.7:4001|1-4|ca.crt|3=Szlaban",
                  "Hala B|tcp://10.0.0.8:4001|1-32||3=Rampa"}},
        // Sections and keys in any letter case and spacing, LF line ends; a name key's
        // bus matched with its Polish letters in another case; the first entry of a key
        // counts; [MAGISTRALAX] is some other section.
        LoadCase{"Spelling",
                 "[obiekt]\nport=5\n[ magistrala   \xA3\xB9ka ]\nADRESY=2,4\n[NAZWY]\n"
                 "\xA3\xA5KA/2=Pompa\n \xB3\xB9ka/2=Druga\n\xB3\xB9ka/4=\n"
                 "[MAGISTRALAX]\nPort=5\n",
                 {"|5|-||", "Łąka|-|2,4||2=Pompa"}},
        // A bus with nothing set; a COM number and a server's port of the same number
        // are two ports, as are two ports of one server.
        LoadCase{"PortsApart",
                 "[OBIEKT]\r\nPort=3\r\n[MAGISTRALA Pusta]\r\n[MAGISTRALA Sie\xE6]\r\n"
                 "Port=tcp://serwer:3\r\n[MAGISTRALA Druga]\r\nPort=tcp://serwer:4\r\n",
                 {"|3|-||", "Pusta|-|-||", "Sieć|tcp://serwer:3|-||", "Druga|tcp://serwer:4|-||"}}),
    [](const testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// The first bus, the one without a name, is there even with no file to read, so a site has at
// least one bus and a missing site.ini is no error.
TEST(SiteLoad, AFolderWithoutSiteIniIsOneBusWithNothingSet) {
    SiteFolder site;
    const SiteLoad load = LoadSite(site.Path());
    EXPECT_EQ(load.error, "");
    EXPECT_EQ(Summaries(load.site, site.Path()), std::vector<std::string>{"|-|-||"});
}

struct RefusalCase {
    const char* name;
    std::string siteIni;
    int line;
    std::string words;
};
void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class SiteRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(SiteRefusalTest, NamesTheLineAndWhy) {
    const RefusalCase& c = GetParam();
    SiteFolder site(c.siteIni);
    const SiteLoad load = LoadSite(site.Path());
    const std::string line = "site.ini line " + std::to_string(c.line) + ": ";
    EXPECT_TRUE(load.error.starts_with(line)) << load.error;
    EXPECT_NE(load.error.find(c.words), std::string::npos) << load.error;
    // A refused file gives no half-read site: one bus is left however many sections the file had
    // before the bad line.
    EXPECT_EQ(load.site.buses.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SiteRefusalTest,
    testing::Values(
        RefusalCase{"TwoBusesOfOneName", "[MAGISTRALA Brama]\r\n[MAGISTRALA BRAMA]\r\n", 2,
                    "bus name \"BRAMA\" is taken by the bus \"Brama\""},
        RefusalCase{"TwoBusesOfOnePolishName",
                    "[OBIEKT]\r\n[MAGISTRALA \xA3\xB9ka]\r\nAdresy=1\r\n"
                    "[MAGISTRALA \xB3\xA5KA]\r\n",
                    4, "is taken by the bus \"Łąka\""},
        RefusalCase{"ReservedName", "[OBIEKT]\r\nPort=1\r\n[MAGISTRALA Obiekt]\r\n", 3,
                    "bus name \"Obiekt\" is the first bus's"},
        RefusalCase{"Slash", "[MAGISTRALA A/B]\r\n", 1, "bus name \"A/B\" holds '/'"},
        RefusalCase{"Colon", "[MAGISTRALA A:B]\r\n", 1, "holds ':'"},
        RefusalCase{"Dots", "[MAGISTRALA ..]\r\n", 1, "holds '.'"},
        RefusalCase{"TooLong", "[MAGISTRALA " + std::string(33, 'x') + "]\r\n", 1,
                    "is longer than 32 characters"},
        RefusalCase{"NoName", "\r\n[MAGISTRALA]\r\n", 2, "a bus needs a name"},
        RefusalCase{"DeviceName", "[MAGISTRALA nul]\r\n", 1, "is a device's on Windows"},
        RefusalCase{"PortUrlWithoutPort",
                    "[OBIEKT]\r\nPort=3\r\n[MAGISTRALA Brama]\r\nAdresy=1\r\n"
                    "Port=tcp://10.0.0.7\r\n",
                    5, "Port=tcp://10.0.0.7 of bus \"Brama\": no port in"},
        RefusalCase{"PortNotANumber", "[OBIEKT]\r\nPort=COM3\r\n", 2,
                    "of bus \"OBIEKT\": 'COM3' is not a COM number"},
        RefusalCase{"AddressOutOfRange", "[MAGISTRALA Brama]\r\nPort=4\r\nAdresy=1-40\r\n", 3,
                    "Adresy=1-40 of bus \"Brama\": '1-40': bus addresses are 1 to 32"},
        RefusalCase{"TwoBusesOnOneComPort",
                    "[OBIEKT]\r\nPort= 3 \r\n[MAGISTRALA Brama]\r\nPort=3\r\n", 4,
                    "is the port of bus \"OBIEKT\" already"},
        RefusalCase{"TwoBusesOnOneServerPort",
                    "[MAGISTRALA A]\r\nPort=tcp://Serwer:4001\r\n[MAGISTRALA B]\r\n"
                    "Port=rfc2217+tls://serwer:4001\r\n",
                    4, "of bus \"B\" is the port of bus \"A\" already"},
        RefusalCase{"NameOfNoBus", "[MAGISTRALA Brama]\r\n[NAZWY]\r\n1=A\r\nHala/3=B\r\n", 4,
                    "[NAZWY] key \"Hala/3\": site.ini has no bus \"Hala\""},
        RefusalCase{"NameBeyondTheBus", "[MAGISTRALA Brama]\r\n[NAZWY]\r\nBrama/33=B\r\n", 3,
                    "[NAZWY] key \"Brama/33\": bus addresses are 1 to 32"},
        RefusalCase{"NameWithALeadingZero", "[MAGISTRALA Brama]\r\n[NAZWY]\r\nBrama/03=B\r\n", 3,
                    "bus addresses are 1 to 32"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// --- saving --------------------------------------------------------------------------

SiteBus Bus(std::string name, std::optional<std::string> port,
            std::map<std::uint8_t, std::string> names = {}) {
    // Fills the members in order: name, port, addresses (not set), TLS settings (defaults) and
    // names. Cases that need addresses write the braces out in full.
    return {std::move(name), std::move(port), std::nullopt, {}, std::move(names)};
}

struct SaveCase {
    const char* name;
    std::optional<std::string> before; // none: no site.ini
    std::vector<SiteBus> buses;
    std::string after;
    // Kept apart from buses because the two can differ: a save leaves entries in the file that the
    // given model doesn't mention, and the load brings them back.
    std::vector<std::string> loaded; // what a load then gives
};
void PrintTo(const SaveCase& c, std::ostream* out) {
    *out << c.name;
}

class SiteSaveTest : public testing::TestWithParam<SaveCase> {};

TEST_P(SiteSaveTest, WritesEveryBusAndLoadsItBack) {
    const SaveCase& c = GetParam();
    SiteFolder site(c.before);
    SiteModel model;
    model.buses = c.buses;
    // An ASSERT, since after a refused save the comparisons below would just report the old file.
    ASSERT_EQ(SaveSiteBuses(site.Path(), model), "");
    EXPECT_EQ(site.SiteIni(), c.after);
    const SiteLoad load = LoadSite(site.Path());
    EXPECT_EQ(load.error, "");
    EXPECT_EQ(Summaries(load.site, site.Path()), c.loaded);
}

// A bus is matched to its old section in any letter case, so "Brama" takes over [MAGISTRALA
// brama]. Its model carries no TLS settings, yet TlsCa=ca.crt stays in the section and shows up in
// the load. A value that isn't set gets no line in a new section: the third bus of NewFile has no
// Adresy.
INSTANTIATE_TEST_SUITE_P(
    Cases, SiteSaveTest,
    testing::Values(
        // Polish letters in windows-1250 ("Ż" 0xAF, "ź" 0x9F); the bus sections after
        // [OBIEKT]; the same address on every bus.
        SaveCase{"NewFile",
                 std::nullopt,
                 {{"", "3", "1-12", {}, {{1, "Wejście"}, {3, "Kasa"}}},
                  {"Brama", "rfc2217://10.0.0.7:4001", "1-4", {}, {{3, "Szlaban"}}},
                  Bus("Żuraw", "tcp://10.0.0.8:4001", {{3, "Dźwig"}})},
                 "[OBIEKT]\r\nPort=3\r\nAdresy=1-12\r\n[MAGISTRALA Brama]\r\n"
                 "Port=rfc2217://10.0.0.7:4001\r\nAdresy=1-4\r\n[MAGISTRALA \xAFuraw]\r\n"
                 "Port=tcp://10.0.0.8:4001\r\n[NAZWY]\r\n1=Wej\x9C"
                 "cie\r\n3=Kasa\r\nBrama/3=Szlaban\r\n\xAFuraw/3=D\x9Fwig\r\n",
                 {"|3|1-12||1=Wejście,3=Kasa", "Brama|rfc2217://10.0.0.7:4001|1-4||3=Szlaban",
                  "Żuraw|tcp://10.0.0.8:4001|-||3=Dźwig"}},
        // A bus removed with its names, one added, one spelled anew and moved after it:
        // its section keeps what else it holds (the TLS keys too), its names are keyed
        // as it is spelled now and lose an address no longer named.
        SaveCase{"Changes",
                 "; obiekt\r\n[OBIEKT]\r\nPort=3\r\n[MAGISTRALA Stara]\r\nPort=tcp://a:1\r\n"
                 "[MAGISTRALA brama]\r\nPort=tcp://b:1\r\nTlsCa=ca.crt\r\nKolor=zielony\r\n"
                 "[NAZWY]\r\n1=A\r\nStara/2=X\r\nbrama/2=Y\r\nbrama/5=Z\r\n"
                 "[KARTY]\r\n5A17E0C0DE=Jan\r\n",
                 {Bus("", "3", {{1, "A"}}), Bus("Nowa", "tcp://c:1"),
                  Bus("Brama", "tcp://b:2", {{2, "Y"}, {6, "W"}})},
                 "; obiekt\r\n[OBIEKT]\r\nPort=3\r\n[MAGISTRALA Nowa]\r\nPort=tcp://c:1\r\n"
                 "[MAGISTRALA Brama]\r\nPort=tcp://b:2\r\nTlsCa=ca.crt\r\nKolor=zielony\r\n"
                 "[NAZWY]\r\n1=A\r\nBrama/2=Y\r\nBrama/6=W\r\n[KARTY]\r\n5A17E0C0DE=Jan\r\n",
                 {"|3|-||1=A", "Nowa|tcp://c:1|-||", "Brama|tcp://b:2|-|ca.crt|2=Y,6=W"}},
        // Back to one bus: every bus section and "name/N" key goes.
        SaveCase{"BackToOneBus",
                 "[OBIEKT]\r\nPort=3\r\n[MAGISTRALA Brama]\r\nPort=tcp://b:1\r\n[NAZWY]\r\n"
                 "1=A\r\nBrama/1=B\r\n",
                 {Bus("", "3", {{1, "A"}})},
                 "[OBIEKT]\r\nPort=3\r\n[NAZWY]\r\n1=A\r\n",
                 {"|3|-||1=A"}}),
    [](const testing::TestParamInfo<SaveCase>& info) { return std::string(info.param.name); });

// A folder of one bus, as the site window writes it today, reads and writes through the
// new model to the same bytes and the same settings.
TEST(SiteSave, LeavesAOneBusSiteIniAsItIs) {
    // Holds what the model has no place for: a comment, an empty line, the keys Kolor and x, and
    // the section [INNE]. Saving therefore can't write the file anew from the model; it has to
    // edit the text that is there.
    const std::string text =
        "; obiekt\r\n[OBIEKT]\r\nPort=tls://10.0.0.7:4001\r\nKolor=zielony\r\nAdresy=1-12\r\n"
        "TlsCa=ca.crt\r\n\r\n[NAZWY]\r\n1=Wej\x9C"
        "cie\r\nx=y\r\n12=Brama\r\n[KARTY]\r\n5A17E0C0DE=Jan Kowalski\r\n[INNE]\r\nA=1\r\n";
    SiteFolder site(text);
    const SiteLoad load = LoadSite(site.Path());
    ASSERT_EQ(load.error, "");
    ASSERT_EQ(SaveSiteBuses(site.Path(), load.site), "");
    EXPECT_EQ(site.SiteIni(), text);
    // Reads the same folder through the one-bus functions. Port, addresses, TLS settings, names
    // and card names have to agree, so code using either way in sees the same site.
    const SiteSettings settings = LoadSiteSettings(site.Path());
    ASSERT_EQ(load.site.buses.size(), 1u);
    const SiteBus& bus = load.site.buses.front();
    EXPECT_EQ(bus.port, settings.port);
    EXPECT_EQ(bus.addresses, settings.addresses);
    EXPECT_EQ(bus.tls, settings.tls);
    EXPECT_EQ(bus.names, settings.names);
    EXPECT_EQ(load.site.cardNames, LoadCardNames(site.Path()));
}

struct SaveRefusalCase {
    const char* name;
    std::vector<SiteBus> buses;
    std::string words;
};
void PrintTo(const SaveRefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class SiteSaveRefusalTest : public testing::TestWithParam<SaveRefusalCase> {};

TEST_P(SiteSaveRefusalTest, LeavesSiteIniAsItIs) {
    const SaveRefusalCase& c = GetParam();
    // A good file is in place first, so the test can tell a refusal from a save that wrote part of
    // its changes before it failed.
    const std::string before = "[OBIEKT]\r\nPort=3\r\n";
    SiteFolder site(before);
    SiteModel model;
    model.buses = c.buses;
    const std::string error = SaveSiteBuses(site.Path(), model);
    // The words are not empty in any case, so finding them also shows that an error was returned.
    EXPECT_NE(error.find(c.words), std::string::npos) << error;
    EXPECT_EQ(site.SiteIni(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SiteSaveRefusalTest,
    testing::Values(
        SaveRefusalCase{"TwoBusesOfOneName",
                        {Bus("", "3"), Bus("Łąka", "4"), Bus("ŁĄKA", "5")},
                        "bus name \"ŁĄKA\" is taken by the bus \"Łąka\""},
        SaveRefusalCase{"ReservedName", {Bus("", "3"), Bus("obiekt", "4")}, "the first bus's"},
        SaveRefusalCase{
            "LetterThatSiteIniCannotHold", {Bus("", "3"), Bus("Åland", "4")}, "holds 'Å'"},
        SaveRefusalCase{"NameOfTheFirstBus", {Bus("Brama", "3")}, "the first bus has no name"},
        SaveRefusalCase{"TwoBusesOnOnePort",
                        {Bus("", "tcp://a:1"), Bus("B", "TCP://A:1")},
                        "Port=TCP://A:1 of bus \"B\" is the port of bus \"OBIEKT\" already"},
        SaveRefusalCase{"BadAddresses",
                        {Bus("", "3"), {"B", "4", "7-2", {}, {}}},
                        "'7-2': a range goes from the lower address up"}),
    [](const testing::TestParamInfo<SaveRefusalCase>& info) {
        return std::string(info.param.name);
    });

// --- names, places and folders -------------------------------------------------------

struct NameCase {
    const char* name;
    std::string busName;
    std::string words; // empty: accepted
};
void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.name;
}

class BusNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(BusNameTest, AcceptsFolderNamesOfBothSystems) {
    const NameCase& c = GetParam();
    const std::string error = BusNameError(c.busName);
    // An accepted name has to give an empty error, not just one without certain words, so the two
    // kinds of case need different checks.
    if (c.words.empty()) {
        EXPECT_EQ(error, "");
    } else {
        EXPECT_NE(error.find(c.words), std::string::npos) << error;
    }
}

// The limit is inclusive: 32 characters pass here, while the loading cases refuse 33. Device names
// count only as the whole name and in any letter case, so "lpt1" is refused while "COM10" and
// "CONSOLE" pass. A byte that isn't UTF-8 is shown as '?' in the message, which keeps the message
// itself readable.
INSTANTIATE_TEST_SUITE_P(
    Cases, BusNameTest,
    testing::Values(NameCase{"Polish", "Żółta Łąka-2_b", ""},
                    NameCase{"AllPolishLetters", "ąćęłńóśźżĄĆĘŁŃÓŚŹŻ", ""},
                    NameCase{"LongestName", std::string(32, 'x'), ""},
                    NameCase{"LikeADeviceButLonger", "COM10", ""},
                    NameCase{"ContainsADeviceName", "CONSOLE", ""},
                    NameCase{"NumberedDevice", "lpt1", "device"},
                    NameCase{"LeadingSpace", " Brama", "starts or ends with a space"},
                    NameCase{"Backslash", "A\\B", "holds '\\'"},
                    NameCase{"NotUtf8", "A\xFF", "holds '?'"}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

struct PlaceCase {
    const char* name;
    std::string bus;
    std::uint8_t address;
    std::string text;
    std::string file; // in the site folder
};
void PrintTo(const PlaceCase& c, std::ostream* out) {
    *out << c.name;
}

class PlaceTest : public testing::TestWithParam<PlaceCase> {};

// Checks both directions with the same text: PlaceText writes it and ParsePlace has to give back
// the same bus and address, so a place that is shown can also be typed in.
TEST_P(PlaceTest, NamesOneControllerAndItsFile) {
    const PlaceCase& c = GetParam();
    EXPECT_EQ(PlaceText(c.bus, c.address), c.text);
    const PlaceParse parse = ParsePlace(c.text);
    EXPECT_EQ(parse.error, "");
    EXPECT_EQ(parse.bus, c.bus);
    EXPECT_EQ(parse.address, c.address);
    // The address is padded to two digits in the file name but not in the place text: 3 gives "3"
    // and "addr-03.tvk". Files of the first bus lie in the site folder itself, those of a named
    // bus in a folder of its name.
    EXPECT_EQ(ControllerFilePath("/s", c.bus, c.address), "/s/" + c.file);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlaceTest,
    testing::Values(PlaceCase{"FirstBus", "", 3, "3", "addr-03.tvk"},
                    PlaceCase{"OtherBus", "Brama", 3, "Brama/3", "Brama/addr-03.tvk"},
                    PlaceCase{"NameWithASpace", "Hala B", 32, "Hala B/32", "Hala B/addr-32.tvk"},
                    PlaceCase{"PolishName", "Łąka", 1, "Łąka/1", "Łąka/addr-01.tvk"}),
    [](const testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

TEST(Place, OfTheFirstBusByItsCommandLineName) {
    // The first bus has an empty name in the model but can be typed as "obiekt", in any letter
    // case. Parsing turns it back into the empty name, so it means the same place as a plain "7".
    const PlaceParse parse = ParsePlace("obiekt/7");
    EXPECT_EQ(parse.error, "");
    EXPECT_EQ(parse.bus, "");
    EXPECT_EQ(parse.address, 7);
}

TEST(Place, RefusesWhatNamesNoOneController) {
    // Each text fails in its own way: addresses outside 1 to 32, a bus name with ':', an empty bus
    // name, no address, a range that means several controllers, and a word that is no number.
    for (const char* text : {"Brama/0", "Brama/33", "A:B/3", "/3", "Brama/", "1-3", "x"}) {
        EXPECT_NE(ParsePlace(text).error, "") << text;
    }
}

TEST(SiteBuses, FindsABusByItsCommandLineNameInAnyCase) {
    // A new SiteModel already holds the first, unnamed bus, so the two added here get the indices
    // 1 and 2.
    SiteModel site;
    site.buses.push_back(Bus("Brama", "4"));
    site.buses.push_back(Bus("Łąka", "5"));
    // FindBus returns a pointer into site.buses and not a copy, so the addresses themselves are
    // compared. Such a pointer holds only until the vector grows; that's why both buses are added
    // before the first lookup.
    EXPECT_EQ(FindBus(site, "obiekt"), &site.buses[0]);
    EXPECT_EQ(FindBus(site, ""), &site.buses[0]);
    EXPECT_EQ(FindBus(site, "BRAMA"), &site.buses[1]);
    // The Polish letters are matched in any case too, which plain ASCII folding of the UTF-8 bytes
    // wouldn't do.
    EXPECT_EQ(FindBus(site, "łĄKA"), &site.buses[2]);
    EXPECT_EQ(FindBus(site, "Hala"), nullptr);
    EXPECT_EQ(BusCommandLineName(site.buses[0]), "OBIEKT");
}

TEST(BusFolder, IsMadeForItsOwnerOnlyAndOnlyOnce) {
    SiteFolder site;
    // The first bus keeps its files in the site folder, so for the empty name the call just
    // succeeds.
    EXPECT_EQ(EnsureBusFolder(site.Path(), ""), "");
    ASSERT_EQ(EnsureBusFolder(site.Path(), "Łąka"), "");
    const std::string folder = BusFolder(site.Path(), "Łąka");
    struct stat status {};
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    // st_mode also holds the file type, which the mask 0777 takes off. What is left has to be
    // 0700: full access for the owner, none for group and others.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    // A folder that exists already is a success, so callers can ask for it before each write
    // without looking first.
    EXPECT_EQ(EnsureBusFolder(site.Path(), "Łąka"), "");
}

TEST(BusFolder, RefusalsNameTheFolderOrTheName) {
    SiteFolder site;
    // A plain file takes the name the bus folder would need. The error has to say so, instead of
    // treating the existing path as a folder that is already made.
    ASSERT_TRUE(ReplaceFileContent(site.Path() + "/Plik", "x"));
    EXPECT_EQ(EnsureBusFolder(site.Path(), "Plik"),
              "cannot make the bus folder " + site.Path() + "/Plik: a file has its name");
    const std::string missing = site.Path() + "/brak";
    // The site folder itself isn't made along the way, so a wrong path is reported instead of
    // creating a new tree. Only the start of the message is compared; the reason after it is left
    // open.
    EXPECT_TRUE(EnsureBusFolder(missing, "Brama")
                    .starts_with("cannot make the bus folder " + missing + "/Brama: "));
    // The name is refused by the rules for bus names, and the check after it makes sure that no
    // folder came into being beside the site folder.
    EXPECT_NE(EnsureBusFolder(site.Path(), "../x").find("holds '.'"), std::string::npos);
    EXPECT_FALSE(PathExists(site.Path() + "/../x"));
}

} // namespace
