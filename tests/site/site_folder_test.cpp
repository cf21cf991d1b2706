// site.ini: what the site window keeps beside the addr-NN.tvk files of a folder.

#include "file_access.h"
#include "site_folder.h"

#include "sim_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>

namespace {

struct SiteIniCase {
    const char* name;
    std::optional<std::string> before; // site.ini's bytes before the save; none: no file
    SiteSettings saved;
    std::string after;   // its bytes after the save
    SiteSettings loaded; // what a load then gives
};
// The case by its name in test names and messages.
void PrintTo(const SiteIniCase& c, std::ostream* out) {
    *out << c.name;
}

SiteSettings Settings(std::optional<std::string> port, std::optional<std::string> addresses,
                      std::map<std::uint8_t, std::string> names) {
    return {std::move(port), std::move(addresses), std::move(names), {}};
}

class SiteIniTest : public testing::TestWithParam<SiteIniCase> {};

TEST_P(SiteIniTest, SavesLoadsAndKeepsWhatElseItHolds) {
    const SiteIniCase& c = GetParam();
    simtest::TemporaryHome home;
    const std::string folder = home.File("obiekt");
    std::filesystem::create_directory(folder);
    const std::string path = SiteSettingsPath(folder);
    if (c.before) {
        ASSERT_TRUE(ReplaceFileContent(path, *c.before));
    }
    ASSERT_TRUE(SaveSiteSettings(folder, c.saved));
    EXPECT_EQ(ReadWholeFile(path, 1 << 16).value_or("(none)"), c.after);
    const SiteSettings loaded = LoadSiteSettings(folder);
    EXPECT_EQ(loaded.port, c.loaded.port);
    EXPECT_EQ(loaded.addresses, c.loaded.addresses);
    EXPECT_EQ(loaded.names, c.loaded.names);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SiteIniTest,
    testing::Values(
        // A new file, its name in windows-1250 ("ś" 0x9C, "ł" 0xB3, "ó" 0xF3).
        SiteIniCase{"NewFile", std::nullopt,
                    Settings("3", "1-12", {{1, "Wejście główne"}, {12, "Brama"}}),
                    "[OBIEKT]\r\nPort=3\r\nAdresy=1-12\r\n[NAZWY]\r\n1=Wej\x9C"
                    "cie g\xB3\xF3wne\r\n12=Brama\r\n",
                    Settings("3", "1-12", {{1, "Wejście główne"}, {12, "Brama"}})},
        // Unknown entries, sections and comments stay; an empty name and a name no
        // longer given go; a name with a line break becomes one line.
        SiteIniCase{"ExistingFile",
                    "; obiekt\r\n[OBIEKT]\r\nPort=1\r\nKolor=zielony\r\nAdresy=1-4\r\n"
                    "[NAZWY]\r\n2=Stare\r\n3=Magazyn\r\nx=y\r\n5=Brama\r\n[INNE]\r\nA=1\r\n",
                    Settings("4", std::nullopt, {{2, ""}, {5, "Brama"}, {7, "Nowa\nboczna"}}),
                    "; obiekt\r\n[OBIEKT]\r\nPort=4\r\nKolor=zielony\r\n"
                    "[NAZWY]\r\nx=y\r\n5=Brama\r\n7=Nowa boczna\r\n[INNE]\r\nA=1\r\n",
                    Settings("4", std::nullopt, {{5, "Brama"}, {7, "Nowa boczna"}})}),
    [](const testing::TestParamInfo<SiteIniCase>& info) { return std::string(info.param.name); });

TEST(SiteIni, AFolderWithoutOneGivesEmptySettings) {
    simtest::TemporaryHome home;
    const SiteSettings loaded = LoadSiteSettings(home.File(""));
    EXPECT_FALSE(loaded.port);
    EXPECT_FALSE(loaded.addresses);
    EXPECT_TRUE(loaded.names.empty());
}

} // namespace

// The TLS keys are the user's: read, with a bare file name taken from the site folder and
// a whole path as it is, and left as they are when the window saves its settings.
TEST(SiteIni, TlsSettingsNameFilesInTheFolderAndSurviveASave) {
    simtest::TemporaryHome home;
    const std::string folder = home.File("obiekt");
    std::filesystem::create_directory(folder);
    const std::string text = "[OBIEKT]\r\nPort=tls://10.0.0.7:4001\r\nTlsCa=ca.crt\r\n"
                             "TlsFingerprint=AB:CD\r\nTlsCert=/etc/trevik4/ala.crt\r\n"
                             "TlsKey=klucze/ala.key\r\n";
    ASSERT_TRUE(ReplaceFileContent(SiteSettingsPath(folder), text));
    const SiteSettings loaded = LoadSiteSettings(folder);
    EXPECT_EQ(loaded.tls.caFile, folder + "/ca.crt");
    EXPECT_EQ(loaded.tls.fingerprint, "AB:CD");
    EXPECT_EQ(loaded.tls.certFile, "/etc/trevik4/ala.crt");
    EXPECT_EQ(loaded.tls.keyFile, folder + "/klucze/ala.key");
    ASSERT_TRUE(SaveSiteSettings(folder, loaded));
    EXPECT_EQ(ReadWholeFile(SiteSettingsPath(folder), 1 << 16), text);
}
