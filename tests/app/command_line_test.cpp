// The window program's command line, run as the installed program would be: --help,
// --version and bad options answer without starting Qt (no display is needed), and
// --trace runs the window with a trace that a SIGTERM closes properly.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

struct Outcome {
    int exitStatus = -1; // -1: ended by a signal
    std::string out;
    std::string err;
};

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The environment with `changes` ("NAME=value" sets, "NAME" removes).
std::vector<std::string> Environment(const std::vector<std::string>& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool changed = false;
        for (const std::string& change : changes) {
            changed = changed || change.substr(0, change.find('=')) == name;
        }
        if (!changed) {
            result.push_back(text);
        }
    }
    for (const std::string& change : changes) {
        if (change.find('=') != std::string::npos) {
            result.push_back(change);
        }
    }
    return result;
}

std::vector<char*> CArray(std::vector<std::string>& strings) {
    std::vector<char*> array;
    for (std::string& text : strings) {
        array.push_back(text.data());
    }
    array.push_back(nullptr);
    return array;
}

class WindowCommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("trevik4-command-line-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // Starts the window program with `arguments`, its output in files of the folder.
    pid_t Start(const std::vector<std::string>& arguments,
                const std::vector<std::string>& environmentChanges) {
        std::vector<std::string> words{TREVIK4_WINDOW_PATH};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<std::string> environment = Environment(environmentChanges);
        environment.push_back("HOME=" + folder.string());
        std::vector<char*> argv = CArray(words);
        std::vector<char*> envp = CArray(environment);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (folder / "out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (folder / "err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t child = 0;
        const int spawned =
            posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(spawned, 0) << TREVIK4_WINDOW_PATH;
        return spawned == 0 ? child : -1;
    }

    // Waits for the program to end; one that is still running after a minute is killed
    // and counts as ended by a signal.
    Outcome Finish(pid_t child) {
        Outcome outcome;
        int status = 0;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        pid_t ended = 0;
        while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 || (ended < 0 && errno == EINTR)) {
            if (std::chrono::steady_clock::now() > giveUp) {
                ADD_FAILURE() << "still running after a minute";
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.out = ReadFile(folder / "out");
        outcome.err = ReadFile(folder / "err");
        return outcome;
    }

    // No display of any kind: a program that started Qt here would abort.
    Outcome RunWithoutDisplay(const std::vector<std::string>& arguments) {
        const pid_t child = Start(arguments, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=xcb"});
        return child > 0 ? Finish(child) : Outcome{};
    }

    std::filesystem::path folder;
};

TEST_F(WindowCommandLine, AnswersWithoutStartingQt) {
    struct Case {
        std::vector<std::string> arguments;
        int exitStatus;
        std::string out; // a part of standard output
        std::string err; // a part of standard error
    };
    const std::string missingFolderFile = (folder / "missing" / "trace.txt").string();
    const Case cases[] = {
        {{"--version"}, 0, "trevik4 (Trevik4 Programer) " TREVIK4_VERSION "\n", ""},
        {{"--help"}, 0, "Usage: trevik4 [OPTION]...", ""},
        {{"-h"}, 0, "--trace FILE", ""},
        {{"--trace", "x.txt", "--help"}, 0, "Usage: trevik4", ""},
        {{"--bogus"}, 2, "", "trevik4: unknown option '--bogus'"},
        {{"--trace"}, 2, "", "option '--trace' needs a file name"},
        {{"--trace="}, 2, "", "option '--trace' needs a file name"},
        {{"-platform"}, 2, "", "option '-platform' needs a value"},
        {{"file.tvk"}, 2, "", "unexpected argument 'file.tvk'"},
        {{"--trace", missingFolderFile}, 2, "", "cannot open the trace file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const Outcome outcome = RunWithoutDisplay(c.arguments);
        EXPECT_EQ(outcome.exitStatus, c.exitStatus) << outcome.err;
        EXPECT_NE(outcome.out.find(c.out), std::string::npos) << outcome.out;
        EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
        if (c.exitStatus == 0) {
            EXPECT_EQ(outcome.err, "");
        } else {
            EXPECT_EQ(outcome.out, "");
        }
    }
}

// The window runs with its trace; SIGTERM ends it with 0 and the trace is closed, as
// when the window is closed. The signal may come before the window is up: it then ends
// the event loop as soon as that runs.
TEST_F(WindowCommandLine, TraceRunsAndSigtermEndsCleanly) {
    const std::filesystem::path trace = folder / "trace.txt";
    const pid_t child = Start({"--trace", trace.string()}, {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_GT(child, 0);
    // The trace's first line is written after the signal handlers are in place.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ReadFile(trace).find(" start ") == std::string::npos &&
           std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(ReadFile(trace).find(" start "), std::string::npos);
    ::kill(child, SIGTERM);
    const Outcome outcome = Finish(child);
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
    const std::string lines = ReadFile(trace);
    EXPECT_NE(lines.find(" stop\n"), std::string::npos) << lines;
}

} // namespace
