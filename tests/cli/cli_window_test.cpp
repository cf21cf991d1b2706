// trevik4-cli does what a freshly started window does: its read saves the file that
// the window saves after reading the same controller, and its write of a file sends
// the memory that the window sends after loading that file.

#include "cli_process.h"
#include "config_sources.h"
#include "configuration.h"
#include "operations_fixture.h"
#include "site_values.h"

namespace {

struct MemoryCase {
    const char* name;
    std::function<void(sim::Memory&)> change;
};

void WithSite(sim::Memory& memory) {
    const ConfigImage image = BuildImageFromValues(clitest::SiteValues(), 1).image.value();
    std::copy(image.begin(), image.end(), memory.begin());
}

const MemoryCase kMemories[] = {
    {"erased", [](sim::Memory&) {}},
    {"site", WithSite},
    {"signalling off with a value byte", [](sim::Memory& m) { m[87] = 0x01, m[88] = 0x07; }},
    {"lock on at zero, odd bytes",
     [](sim::Memory& m) { m[510] = 0, m[511] = 0, m[3] = 0, m[100] = 1; }},
};

class CliLikeWindow : public OperationsTest, public testing::WithParamInterface<MemoryCase> {
protected:
    // The window lets the port go, so that the command-line tool can take it.
    void ClosePortOfWindow() { Press(form->BitBtn4); }

    clitest::CliRun Cli(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--port", "1"});
        return clitest::RunCli(arguments, home.File(""));
    }
};

TEST_P(CliLikeWindow, ReadSavesTheFileThatTheWindowSaves) {
    sim::Memory memory = MemoryOf();
    GetParam().change(memory);
    SetMemory(memory);
    Press(form->BitBtn2);
    const QString windowFile = QString::fromStdString(home.File("window.tvk"));
    dialogs.saveAnswers = QStringList{windowFile};
    form->SpeedButton1->click();
    ClosePortOfWindow();

    const clitest::CliRun run = Cli({"read", "--address", "1", "--output", home.File("cli.tvk")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string saved = clitest::FileText(home.File("cli.tvk"));
    EXPECT_FALSE(saved.empty());
    EXPECT_EQ(saved, clitest::FileText(windowFile.toStdString()));
}

TEST_P(CliLikeWindow, WriteSendsTheMemoryThatTheWindowSends) {
    // The file that a read of this memory gives, loaded into the fresh window.
    sim::Memory memory = MemoryOf();
    GetParam().change(memory);
    ConfigImage image{};
    std::copy(memory.begin(), memory.end(), image.begin());
    const std::string file = home.File("site.tvk");
    ASSERT_TRUE(SaveConfigFile(file, ValuesOfImage(image)));
    dialogs.openAnswers = QStringList{QString::fromStdString(file)};
    form->SpeedButton2->click();
    Press(form->BitBtn3);
    const sim::Memory fromWindow = MemoryOf();
    ClosePortOfWindow();

    SetMemory(sim::ErasedMemory());
    const clitest::CliRun run = Cli({"write", "--address", "1", file});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(MemoryOf(), fromWindow);
}

INSTANTIATE_TEST_SUITE_P(Memories, CliLikeWindow, testing::ValuesIn(kMemories),
                         [](const testing::TestParamInfo<MemoryCase>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

} // namespace
