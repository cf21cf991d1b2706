#pragma once
// Runs the real trevik4-cli program as a child process, its output caught in files:
// the tests see exactly what a user or a script sees.

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace clitest {

struct CliRun {
    int exitCode = -1; // -1: killed after the time limit
    std::string out;
    std::string err;
};

inline std::string FileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Starts `program` with the arguments, stdin from /dev/null, stdout and stderr into
// the files (the same file for both is allowed); the child inherits the environment.
// -1 when it cannot be started.
inline pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& outPath, const std::string& errPath) {
    std::vector<std::string> all{program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (errPath == outPath) {
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    }
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

#ifdef TREVIK4_CLI_PROGRAM
// `folder` receives the output files; the child inherits HOME (the port folder).
inline CliRun RunCli(const std::vector<std::string>& arguments, const std::string& folder,
                     std::chrono::seconds limit = std::chrono::seconds(60)) {
    const std::string outPath = folder + "/cli.out";
    const std::string errPath = folder + "/cli.err";
    CliRun run;
    const pid_t pid = SpawnProgram(TREVIK4_CLI_PROGRAM, arguments, outPath, errPath);
    if (pid < 0) {
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.exitCode = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = FileText(outPath);
    run.err = FileText(errPath);
    return run;
}
#endif

} // namespace clitest
