// trevik4-cli's --site run in one process, on three buses at once (two local, one behind
// ser2net raw) with the same address on each: a backup into each bus's folder and a
// change with history, each bus on a thread of its own. Built under ThreadSanitizer too.

#include "commands.h"
#include "side_by_side_fixture.h"
#include "site_buses.h"
#include "site_commands.h"

#include <filesystem>

namespace {

using namespace sidebyside;

TEST_F(SideBySideTest, ASiteIsBackedUpAndChangedOnEveryBusAtOnce) {
    AddBus();
    AddBus();
    AddBus(ServerMode::Raw);
    SiteModel site;
    site.buses.resize(buses.size());
    for (std::size_t i = 0; i < buses.size(); ++i) {
        site.buses[i].name = i == 0 ? "" : "B" + std::to_string(i);
        site.buses[i].port = buses[i].port;
        site.buses[i].addresses = "4-5";
    }
    const std::string folder = home.File("site");
    std::filesystem::create_directories(folder);
    ASSERT_EQ(SaveSiteBuses(folder, site), "");
    SiteTarget target;
    ASSERT_EQ(ChooseSiteBuses(folder, {}, std::nullopt, target), std::nullopt);
    GlobalOptions options;
    options.history.folder = home.File("history");
    Output out(true);
    const int read = RunOnSite(options, out, target, [](BusWork& work) {
        const std::vector<std::uint8_t> controllers = work.Controllers();
        EXPECT_EQ(EnsureBusFolder(work.target.folder, work.bus.name), "");
        return RunRead(work.options, work.out, controllers, work.folder);
    });
    EXPECT_EQ(read, kExitOk);
    for (std::size_t i = 0; i < buses.size(); ++i) {
        EXPECT_TRUE(
            std::filesystem::exists(ControllerFilePath(folder, site.buses[i].name, kAddress)))
            << i;
    }
    WriteOptions change;
    ConfigValues entries;
    ASSERT_EQ(TakeEntryAssignment("CZASY.Output1=60", entries), "");
    change.entries = entries;
    const int set = RunOnSite(options, out, target, [&change](BusWork& work) {
        return RunWrite(work.options, work.out, work.Controllers(), change);
    });
    EXPECT_EQ(set, kExitOk);
    std::size_t kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(home.File("history"))) {
        kept += entry.path().extension() == ".kept" ? 1 : 0;
    }
    EXPECT_EQ(kept, buses.size());
}

} // namespace
