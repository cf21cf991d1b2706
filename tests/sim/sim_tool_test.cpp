// The trevik4-sim program itself: its command line, its memory files and its
// console, seen through the link as the programmer sees it.

#include "bus_link.h"
#include "exchange.h"
#include "pty_simulator.h"
#include "serial_port.h"
#include "sim_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <span>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves this declaration to the program. Handing it to posix_spawn passes on the HOME that
// TemporaryHome has set.
extern char** environ;

namespace {

using namespace simtest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A file that does not exist gives an empty string, the same as an empty file, so callers can poll
// an output file before it has been created.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// lstat looks at the link itself, so a symbolic link whose target is gone still counts as
// existing. That is what lets End notice a link left behind.
bool Exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// One run of trevik4-sim with its output in files of the temporary home.
class SimProcess {
public:
    SimProcess(const TemporaryHome& home, const std::vector<std::string>& arguments,
               bool withInput = false)
        : out_(home.File("sim.out")), err_(home.File("sim.err")) {
        std::vector<std::string> all{TREVIK4_SIM_PROGRAM};
        all.insert(all.end(), arguments.begin(), arguments.end());
        // The pointers lead into the strings of all, so that vector must be complete first: a
        // later insertion could move the strings and leave argv dangling.
        std::vector<char*> argv;
        for (std::string& argument : all) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int input[2] = {-1, -1};
        if (withInput && ::pipe(input) == 0) {
            posix_spawn_file_actions_adddup2(&actions, input[0], 0);
            // The child must not keep the writing end of its own standard input, or it would never
            // see end of file when the test closes the pipe.
            posix_spawn_file_actions_addclose(&actions, input[1]);
            input_ = input[1];
        } else {
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        }
        // Output goes to files rather than pipes, so the program cannot block on a full pipe while
        // a test is not reading. O_TRUNC makes a second run in the same home start with empty
        // files.
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        // posix_spawn returns an error number and may leave the pid undefined, so a failure is
        // recorded as -1, which Wait and the destructor both check.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        if (input[0] >= 0) {
            ::close(input[0]);
        }
    }
    // Ends a process that a failed test left running, and waits for it so that no zombie remains.
    // After Wait or Stop has reaped it, pid_ is -1 and nothing is signalled.
    ~SimProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
        if (input_ >= 0) {
            ::close(input_);
        }
    }

    // Asks every 10 ms for up to 5 s and returns at the first success, so the limit costs time
    // only when the condition fails.
    bool WaitFor(const std::function<bool()>& ready) const {
        for (auto end = Clock::now() + 5s; Clock::now() < end; std::this_thread::sleep_for(10ms)) {
            if (ready()) {
                return true;
            }
        }
        return false;
    }
    bool WaitForLink(const std::string& link) const {
        return WaitFor([&] { return Exists(link); });
    }
    bool WaitForOutput(const std::string& text) const {
        return WaitFor([&] { return Out().find(text) != std::string::npos; });
    }
    // Needs a process made with withInput, since otherwise input_ is -1 and the write fails
    // unnoticed. The text must bring its own newline. The negation is there because a cast to void
    // alone does not quiet GCC's unused-result warning.
    void Type(const std::string& line) const { (void)!::write(input_, line.data(), line.size()); }

    // The exit code, or -1 if it ended otherwise.
    int Wait() {
        int status = 0;
        if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) {
            return -1;
        }
        // Forgetting the pid keeps the destructor from signalling a number the system may have
        // given to another process. It also makes a second Wait return -1.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    int Stop() {
        ::kill(pid_, SIGTERM);
        return Wait();
    }
    std::string Out() const { return ReadWholeFile(out_); }
    std::string Err() const { return ReadWholeFile(err_); }

private:
    std::string out_;
    std::string err_;
    pid_t pid_ = -1;
    int input_ = -1;
};

// Leaves the reply in RxFrame, where data starts at offset 8 after the header; the tests read it
// there before the next call.
int Exchange(const FrameHeader& header, const Bytes& data = {}) {
    const std::size_t length = BuildRequest(header, data);
    return ExchangeFrame(static_cast<std::uint32_t>(length),
                         static_cast<std::uint32_t>(ReplyLength(header)));
}

class SimTool : public testing::Test {
protected:
    // Starts the program on COM<port> and opens that port as the programmer does.
    void Run(std::vector<std::string> arguments, bool withInput = false,
             const std::string& port = "5") {
        // The program refuses --port together with --link, so the link is added only when the test
        // names no port. A test that passes --port must give the same number as port, as with
        // "--port", "7" and "7", or the wait below watches the wrong link.
        if (std::find(arguments.begin(), arguments.end(), "--port") == arguments.end()) {
            arguments.insert(arguments.begin(), {"--link", home_.PortLink(port)});
        }
        // The new process starts before the old object is destroyed, so a test that restarts the
        // simulator calls End first.
        process_ = std::make_unique<SimProcess>(home_, arguments, withInput);
        // The port can be opened only once the program has made its link, which happens some time
        // after the spawn.
        ASSERT_TRUE(process_->WaitForLink(home_.PortLink(port))) << process_->Err();
        ASSERT_EQ(OpenPort(port), PortResult::Ok);
    }
    // Ends the program as Ctrl+C would; it removes its link and exits with 0.
    void End(const std::string& port = "5") {
        ClosePort();
        // Stop returns after the process has exited, so its output is complete by then. The object
        // itself stays, and tests go on reading Out() after End.
        EXPECT_EQ(process_->Stop(), 0) << process_->Err();
        EXPECT_FALSE(Exists(home_.PortLink(port)));
    }
    // Covers tests that leave early through an ASSERT; after End the port is simply closed a
    // second time.
    void TearDown() override { ClosePort(); }

    // Declared before process_ and so destroyed after it: the simulator is killed before its
    // directory is removed.
    TemporaryHome home_;
    std::unique_ptr<SimProcess> process_;
};

// Address 1, command 1, data length 6 in two bytes and location 0 in four; then status 0x05, the
// five card bytes and the two checksum bytes, 16 in all.
const Bytes kReaderReply{1, 1, 0, 6, 0, 0, 0, 0, 0x05, 0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0x02, 0xFC};

TEST_F(SimTool, PortOptionLinksComNAndPrintsEachRequestInWords) {
    Run({"--port", "7", "--card", "04a1b2c3d4", "--status", "0x05"}, false, "7");
    ASSERT_EQ(Exchange(ReaderQuery(1)), 1);
    EXPECT_EQ(RxBytes(0, 16), kReaderReply);
    // One data byte for output 6, in tenths of a second: 30 is printed as 3.0 s.
    ASSERT_EQ(Exchange({1, CMD_OPEN_OUTPUTS, 1, 6}, {30}), 1);
    EXPECT_TRUE(process_->WaitForOutput("[address 1] open door TL (output 6) for 3.0 s"));
    End("7");
    EXPECT_NE(process_->Out().find(
                  "[address 1] read status and reader code -> answered: status 00000101, "
                  "reader code 04A1B2C3D4"),
              std::string::npos)
        << process_->Out();
}

TEST_F(SimTool, MemoryPersistsAcrossARestart) {
    const std::string file = home_.File("controller1.bin");
    const Bytes block{0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    Run({"--memory", "1=" + file});
    // 496 is 512 - 16, the last block of the memory, so this write also checks the upper edge.
    ASSERT_EQ(Exchange(MemoryWrite(1, 496), block), 1);
    ASSERT_EQ(Exchange(MemoryWrite(0, 0), Bytes(16, 0x42)), 1); // a broadcast is kept too
    End();

    const std::string saved = ReadWholeFile(file);
    ASSERT_EQ(saved.size(), 512u);
    EXPECT_EQ(Bytes(saved.begin() + 496, saved.end()), block);

    Run({"--memory", "1=" + file});
    ASSERT_EQ(Exchange(MemoryRead(1, 0)), 1);
    // The 17th byte lies just past the broadcast block and must still be 0xFF, the value of memory
    // never written.
    EXPECT_EQ(RxBytes(8, 17), (Bytes{0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42,
                                     0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0xFF}));
    ASSERT_EQ(Exchange(MemoryRead(1, 256)), 1);
    // The second half starts at location 256, so location 496 is found at 496 - 256 = 240 in the
    // data.
    EXPECT_EQ(RxBytes(8 + 240, 16), block);
    End();
}

TEST_F(SimTool, DemoMemoryShowsCardsLockAndSignalling) {
    // The file may be named without an address because there is just one controller; with two, the
    // program asks for A=FILE.
    Run({"--memory", home_.File("demo.bin"), "--demo"});
    ASSERT_EQ(Exchange(MemoryRead(1, 0)), 1);
    EXPECT_EQ(RxBytes(8 + 1, 6), (Bytes{1, 30, 30, 50, 50, 80})); // address and door times
    EXPECT_NE(RxBytes(8 + 7, 5), Bytes(5, 0xFF));                 // master card 1
    EXPECT_EQ(RxBytes(8 + 87, 2), (Bytes{0x00, 20}));             // signalling on
    ASSERT_EQ(Exchange(MemoryRead(1, 256)), 1);
    // Offset 249 in the second half is location 256 + 249 = 505. The five card bytes end at 509,
    // and the two bytes checked next are the last of the memory.
    EXPECT_NE(RxBytes(8 + 249, 5), Bytes(5, 0xFF)); // lock card
    EXPECT_EQ(RxBytes(8 + 254, 2), (Bytes{0, 72})); // lock on, 72 h
    ASSERT_EQ(Exchange(ReaderQuery(1)), 1);
    EXPECT_NE(RxBytes(9, 5), Bytes(5, 0xFF)); // a card at the reader
    End();
}

TEST_F(SimTool, ConsoleLinesChangeTheCardAndStatus) {
    Run({"--address", "1", "--address", "2"}, true);
    process_->Type("card 2 0A0B0C0D0E\nstatus 7\n");
    // Lines are handled in the order typed, so once the status line has been reported the card
    // line before it has taken effect too.
    ASSERT_TRUE(process_->WaitForOutput("[address 2] status now 7")) << process_->Out();
    ASSERT_EQ(Exchange(ReaderQuery(2)), 1);
    EXPECT_EQ(RxBytes(8, 6), (Bytes{7, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E}));
    ASSERT_EQ(Exchange(ReaderQuery(1)), 1);
    // The status line named no address and so reached controller 1 as well, while the card went to
    // controller 2 only; five 0xFF bytes mean no card.
    EXPECT_EQ(RxBytes(8, 6), (Bytes{7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // An incomplete line must bring a message on the error output without ending the program,
    // which End then confirms through exit code 0.
    process_->Type("card 12\n");
    EXPECT_TRUE(process_->WaitFor([&] { return !process_->Err().empty(); }));
    End();
}

// A terminal of its own, as a shell has: the controlling terminal of a new session.
struct PseudoTerminal {
    PseudoTerminal() {
        // O_NOCTTY keeps this terminal from becoming the controlling terminal of the test program
        // itself.
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) {
            // Set only when every step succeeded, so an empty name tells the test that there is no
            // terminal. ptsname returns a static buffer, hence the copy.
            slave = ::ptsname(master);
        }
    }
    ~PseudoTerminal() {
        if (master >= 0) {
            ::close(master);
        }
    }
    int master = -1;
    std::string slave;
};

// Returns the state letter from /proc, or '?' if the process is gone. The name stands in
// parentheses and may itself contain ')', so the last one is searched: in "42 (a) b) S 1" the
// state follows two characters after it.
char ProcessState(pid_t pid) {
    const std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : '?';
}

// "trevik4-sim ... &" typed at a shell: the simulator is a background job of the terminal
// that is its standard input. It must keep answering, never stop for reading that
// terminal, and leave what is typed there to the shell.
TEST_F(SimTool, AsABackgroundJobOfATerminalItKeepsAnsweringAndLeavesTheInputAlone) {
    PseudoTerminal terminal;
    ASSERT_FALSE(terminal.slave.empty());
    const std::string link = home_.PortLink("5");
    const std::string log = home_.File("sim.out");
    std::string program = TREVIK4_SIM_PROGRAM;
    std::string linkOption = "--link";
    std::string linkPath = link;
    // Everything that allocates memory is prepared before the fork, because the child may not
    // allocate safely before exec.
    char* argv[] = {program.data(), linkOption.data(), linkPath.data(), nullptr};
    // Carries the pid of the simulator, a grandchild the test could not otherwise learn.
    int jobPipe[2];
    ASSERT_EQ(::pipe(jobPipe), 0);

    const pid_t shell = ::fork();
    ASSERT_GE(shell, 0);
    if (shell == 0) { // only async-signal-safe calls until exec
        ::setsid();
        // After setsid the session has no terminal, and on Linux opening one without O_NOCTTY then
        // makes it the controlling terminal. Without that, job control would not apply to the
        // simulator.
        const int tty = ::open(terminal.slave.c_str(), O_RDWR); // the session's terminal
        const pid_t job = ::fork();
        // In its own process group the simulator is in the background, where reading the terminal
        // raises SIGTTIN and by default stops the process.
        if (job == 0) {
            ::setpgid(0, 0); // a job of its own, not the terminal's foreground one
            ::dup2(tty, 0);
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execv(argv[0], argv);
            ::_exit(127);
        }
        (void)!::write(jobPipe[1], &job, sizeof job);
        // WUNTRACED makes waitpid return for a stopped job too. The shell then exits with 3 for
        // stopped, 4 for killed by a signal, or the job's own exit code.
        int status = 0;
        ::waitpid(job, &status, WUNTRACED);
        ::_exit(WIFSTOPPED(status) ? 3 : WIFEXITED(status) ? WEXITSTATUS(status) : 4);
    }
    ::close(jobPipe[1]);
    pid_t job = -1;
    ASSERT_EQ(::read(jobPipe[0], &job, sizeof job), static_cast<ssize_t>(sizeof job));
    ::close(jobPipe[0]);
    for (auto end = Clock::now() + 5s; !Exists(link) && Clock::now() < end;) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(Exists(link)) << ReadWholeFile(log);
    ASSERT_EQ(OpenPort("5"), PortResult::Ok);

    (void)!::write(terminal.master, "status 5\n", 9); // typed at the shell
    // Gives the simulator time to read the line, if it were going to, before its status is
    // queried.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(Exchange(ReaderQuery(1)), 1);
    // The status starts at 0 and would be 5 had the simulator taken the typed line.
    EXPECT_EQ(RxBytes(8, 1), Bytes{0}) << "the background simulator took the shell's input";
    // 'T' is the state of a process stopped by a signal.
    EXPECT_NE(ProcessState(job), 'T');

    ClosePort();
    ::kill(job, SIGTERM);
    int status = 0;
    // Only the shell can wait for the simulator, being its parent, so the simulator's exit code
    // arrives here as the shell's.
    ASSERT_EQ(::waitpid(shell, &status, 0), shell);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the simulator stopped or failed: " << ReadWholeFile(log);
}

struct ToolFaultCase {
    // Becomes part of the test's name, so it must be unique within the table and hold only
    // characters GoogleTest accepts there.
    const char* name;
    std::vector<std::string> arguments;
    std::uint8_t address;
    // What Exchange returns. The table has 0 for silence, a 700 ms delay and a reply one byte
    // short; extra bytes, a garbled reply and one sent in pieces still end in 1.
    int result;
};

// GoogleTest finds this through the argument's namespace and prints the case by name instead of as
// raw bytes.
void PrintTo(const ToolFaultCase& c, std::ostream* os) {
    *os << c.name;
}

class SimToolFault : public SimTool, public testing::WithParamInterface<ToolFaultCase> {};

TEST_P(SimToolFault, ReachesTheProgrammerAsItsMatchingOutcome) {
    const ToolFaultCase& c = GetParam();
    // Two controllers let a fault limited to one address be seen from both sides: --silent=2 gives
    // 0 at address 2 and 1 at address 1.
    std::vector<std::string> arguments{"--address", "1", "--address", "2"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    Run(arguments);
    EXPECT_EQ(Exchange(ReaderQuery(c.address)), c.result);
    // The request must be logged even when the programmer got no usable reply.
    EXPECT_TRUE(process_->WaitForOutput("[address " + std::to_string(c.address) + "]"));
    End();
}

INSTANTIATE_TEST_SUITE_P(
    Switches, SimToolFault,
    testing::Values(ToolFaultCase{"Silent", {"--silent"}, 1, 0},
                    ToolFaultCase{"SilentOtherAddress", {"--silent=2"}, 1, 1},
                    ToolFaultCase{"SilentThisAddress", {"--silent=2"}, 2, 0},
                    ToolFaultCase{"Late", {"--delay", "700"}, 2, 0},
                    ToolFaultCase{"LateOtherAddress", {"--delay", "2=700"}, 1, 1},
                    ToolFaultCase{"Truncated", {"--truncate", "15"}, 1, 0},
                    ToolFaultCase{"Extra", {"--extra", "4"}, 1, 1},
                    ToolFaultCase{"Garbled", {"--garble"}, 1, 1},
                    ToolFaultCase{"StoppedAnswering", {"--fail-after", "0"}, 1, 0},
                    ToolFaultCase{"InPieces", {"--pieces", "3/5"}, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimTool, FaultsArePrintedOneLineEach) {
    Run({"--truncate", "5", "--delay", "20"});
    EXPECT_EQ(Exchange(ReaderQuery(1)), 0);
    ASSERT_TRUE(process_->WaitForOutput("fault: reply delayed by 20 ms")) << process_->Out();
    // Searched without waiting, so the line about the cut must be out by the time the one about
    // the delay appears.
    EXPECT_NE(process_->Out().find("fault: reply cut to 5 of 16 bytes"), std::string::npos);
    End();
}

TEST_F(SimTool, IgnoreWritesAcknowledgesAWriteThatAReadBackShowsMissing) {
    Run({"--address", "1", "--address", "2", "--ignore-writes=2"});
    // Address 1 is the control: it stores 0x77, while address 2 acknowledges the same write and
    // still reads 0xFF.
    for (std::uint8_t address : {1, 2}) {
        ASSERT_EQ(Exchange(MemoryWrite(address, 0), Bytes(16, 0x77)), 1) << int(address);
        ASSERT_EQ(Exchange(MemoryRead(address, 0)), 1);
        EXPECT_EQ(RxFrame[8], address == 1 ? 0x77 : 0xFF) << int(address);
    }
    End();
    // Each line carries a time stamp: the fault line is the one after the write's.
    const std::string out = process_->Out();
    const auto write = out.find("[address 2] write memory, 16 bytes at 0 -> answered (10 bytes)\n");
    ASSERT_NE(write, std::string::npos) << out;
    // write is where the matched text begins; the first newline after it ends that line, so next
    // is the start of the following one.
    const auto next = out.find('\n', write) + 1;
    EXPECT_NE(out.substr(next, out.find('\n', next) - next)
                  .find("  fault: write acknowledged but not stored"),
              std::string::npos)
        << out;
    // First and last match coincide, so the fault was reported once and not for address 1 as well.
    EXPECT_EQ(out.find("fault: write acknowledged"), out.rfind("fault: write acknowledged"));
}

// The closing line counts every request the programmer sent, including one still
// unread when the simulator is told to end.
TEST_F(SimTool, EndsWithTheCountOfRequestsByCommand) {
    Run({"--quiet"});
    ASSERT_EQ(Exchange(ReaderQuery(1)), 1);
    ASSERT_EQ(Exchange(MemoryWrite(1, 0), Bytes(16, 1)), 1);
    const std::size_t length = BuildRequest(MemoryWrite(0, 16), Bytes(16, 2));
    // Written straight to the bus without waiting for an answer, so End may reach the simulator
    // while this request is still unread.
    ASSERT_EQ(MainBus().Write(TxFrame.data(), length), PortResult::Ok);
    End();
    // With --quiet this line is the whole output, hence the comparison for equality: one reader
    // query and two writes make 3.
    EXPECT_EQ(process_->Out(), "trevik4-sim: requests received: 3 (1 read reader, 0 open outputs, "
                               "0 read memory, 2 write memory)\n");
}

TEST_F(SimTool, ChaosDisturbsRepliesAndSaysSo) {
    // Seed 3 and a rate of 100 percent, so all 8 replies are disturbed, as the closing line must
    // report.
    Run({"--chaos", "3:100"});
    int answered = 0;
    for (int i = 0; i < 8; ++i) {
        answered += Exchange(ReaderQuery(1));
    }
    // Not 0, because a disturbed reply may still end as answered, as the garbled case in the table
    // above does.
    EXPECT_LT(answered, 8);
    End();
    const std::string out = process_->Out();
    EXPECT_NE(out.find("  fault (chaos): "), std::string::npos) << out;
    EXPECT_NE(out.find("requests received: 8 (8 read reader, 0 open outputs, 0 read memory, 0 "
                       "write memory); --chaos disturbed 8 replies"),
              std::string::npos)
        << out;
}

TEST_F(SimTool, PaceMakesAFullMemoryReadTakeAtLeastItsWireTime) {
    Run({"--pace"});
    const auto start = Clock::now();
    ASSERT_EQ(Exchange(MemoryRead(1, 0)), 1);
    ASSERT_EQ(Exchange(MemoryRead(1, 256)), 1);
    // Each exchange is a request of 10 bytes and a reply of 8 + 256 + 2 = 266, together 276. Only
    // a lower bound is checked, so a slow machine cannot fail the test.
    const auto wire = std::chrono::microseconds(static_cast<long>(2 * 276 * sim::kByteTimeUs));
    EXPECT_GE(Clock::now() - start, wire);
    End();
}

// --echo sends every received byte back ahead of the reply; --usb-latency holds what
// goes to the tool until 62 bytes wait or the time has passed since the last byte.
TEST_F(SimTool, EchoComesAheadOfTheReplyAndTheUsbLatencyHoldsBoth) {
    Run({"--echo", "--usb-latency", "150"});
    BusLink& bus = MainBus();
    // The bus is used directly here instead of through Exchange, so that the echoed bytes ahead of
    // the reply can be seen.
    const std::size_t length = BuildRequest(ReaderQuery(1));
    const Bytes request(TxFrame.begin(), TxFrame.begin() + static_cast<std::ptrdiff_t>(length));
    const auto sent = Clock::now();
    ASSERT_EQ(bus.Write(request.data(), request.size()), PortResult::Ok);
    std::uint32_t waiting = 0;
    while (waiting == 0 && Clock::now() - sent < 5s) {
        ASSERT_EQ(bus.BytesWaiting(&waiting), PortResult::Ok);
        std::this_thread::sleep_for(1ms);
    }
    // Echo and reply make 26 bytes, below the 62 that would release them early, so only the 150 ms
    // can. The 10 ms less allow for timer inaccuracy.
    EXPECT_GE(Clock::now() - sent, 140ms) << "held for the adapter's latency";
    std::this_thread::sleep_for(20ms);
    ASSERT_EQ(bus.BytesWaiting(&waiting), PortResult::Ok);
    ASSERT_EQ(waiting, 10u + 16u) << "released together: echo and reply";
    Bytes received(waiting);
    ASSERT_EQ(bus.Read(received.data(), received.size()), PortResult::Ok);
    EXPECT_EQ(Bytes(received.begin(), received.begin() + 10), request);
    EXPECT_TRUE(ChecksumHolds(std::span(received.data() + 10, 16)));
    End();
}

TEST_F(SimTool, AMemoryFileOfTheWrongSizeStopsItWithExitCode1) {
    const std::string file = home_.File("short.bin");
    // The temporary stream is destroyed at the end of this statement, so the 9 bytes are on file
    // before the simulator starts.
    std::ofstream(file) << "too short";
    // Started without Run, which would wait for a link that must never appear.
    SimProcess process(home_, {"--link", home_.PortLink("5"), "--memory", file});
    EXPECT_EQ(process.Wait(), 1);
    EXPECT_NE(process.Err().find("exactly 512 bytes"), std::string::npos) << process.Err();
    EXPECT_FALSE(Exists(home_.PortLink("5")));
}

TEST(SimToolHelp, ListsTheOptionsAndExitsWith0) {
    TemporaryHome home;
    SimProcess process(home, {"--help"});
    EXPECT_EQ(process.Wait(), 0);
    for (const char* option :
         {"--port",   "--link",       "--address",       "--memory",   "--card",
          "--status", "--silent",     "--delay",         "--truncate", "--extra",
          "--garble", "--fail-after", "--ignore-writes", "--chaos",    "--late",
          "--pace",   "--echo",       "--usb-latency",   "--quiet",    "--hex"}) {
        EXPECT_NE(process.Out().find(option), std::string::npos) << option;
    }
}

struct BadLineCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* message;
};

void PrintTo(const BadLineCase& c, std::ostream* os) {
    *os << c.name;
}

// Needs no port, as the program must end before making a link; each case therefore has its own
// home and process.
class SimToolBadLine : public testing::TestWithParam<BadLineCase> {};

TEST_P(SimToolBadLine, ExitsWith2AndNamesTheFault) {
    const BadLineCase& c = GetParam();
    TemporaryHome home;
    SimProcess process(home, c.arguments);
    EXPECT_EQ(process.Wait(), 2);
    // The expected message is only a part of the text, so the table can leave out wording that
    // does not matter to a case.
    EXPECT_NE(process.Err().find(c.message), std::string::npos) << process.Err();
    EXPECT_NE(process.Err().find("--help"), std::string::npos);
    EXPECT_EQ(process.Out(), "");
    EXPECT_FALSE(Exists(home.PortLink("1")));
}

// Several cases sit just outside a limit: 0 and 33 for addresses 1 to 32, 256 for a byte, 101 for
// a percentage. In LateRangeBackwards the first number is the lower limit of the second, so 250 is
// refused as not between 400 and 60000.
INSTANTIATE_TEST_SUITE_P(
    Lines, SimToolBadLine,
    testing::Values(
        BadLineCase{"UnknownOption", {"--frobnicate"}, "unknown option '--frobnicate'"},
        BadLineCase{"StrayArgument", {"stray"}, "unexpected argument 'stray'"},
        BadLineCase{"MissingValue", {"--delay"}, "--delay needs a value"},
        BadLineCase{"ValueOnAFlag", {"--pace=yes"}, "--pace takes no value"},
        BadLineCase{"DelayNotANumber", {"--delay", "abc"}, "--delay: 'abc' is not"},
        BadLineCase{"AddressZero", {"--address", "0"}, "'0' is not a bus address from 1 to 32"},
        BadLineCase{"AddressTooHigh", {"--address", "33"}, "'33' is not a bus address"},
        BadLineCase{"AddressTwice", {"--address", "4", "--address", "4"}, "given twice"},
        BadLineCase{"PortNotDigits", {"--port", "1a"}, "port number of 1 to 3 decimal digits"},
        BadLineCase{"PortAndLink", {"--port", "1", "--link", "/tmp/x"}, "cannot be used together"},
        BadLineCase{"ShortCard", {"--card", "12345"}, "'12345' is not a code of 10 hexadecimal"},
        BadLineCase{"StatusTooBig", {"--status", "256"}, "'256' is not a byte"},
        BadLineCase{"FaultOnAnAbsentAddress", {"--truncate", "3=5"}, "no controller at address 3"},
        BadLineCase{"SilentOnABadAddress", {"--silent=40"}, "'40' is not a bus address"},
        BadLineCase{"IgnoreWritesOnAnAbsentAddress",
                    {"--ignore-writes=3"},
                    "--ignore-writes: no controller at address 3"},
        BadLineCase{"ChaosWithoutRate", {"--chaos", "7"}, "--chaos: '7' is not SEED:RATE"},
        BadLineCase{"ChaosRateAbove100",
                    {"--chaos", "7:101"},
                    "'101' is not a rate in percent from 0 to 100"},
        BadLineCase{"ChaosSeedNotANumber", {"--chaos", "x:5"}, "'x' is not a seed"},
        BadLineCase{
            "LateWithoutRange", {"--late", "7:10"}, "--late: '7:10' is not SEED:RATE:MIN-MAX"},
        BadLineCase{"LateRangeBackwards",
                    {"--late", "7:10:400-250"},
                    "'250' is not a delay in milliseconds from 400 to 60000"},
        BadLineCase{"UsbLatencyZero",
                    {"--usb-latency", "0"},
                    "--usb-latency: '0' is not a time in ms from 1 to 255"},
        BadLineCase{"MemoryWithoutAddress",
                    {"--address", "1", "--address", "2", "--memory", "m.bin"},
                    "--memory A=FILE"},
        BadLineCase{
            "SharedMemoryFile",
            {"--address", "1", "--address", "2", "--memory", "1=m.bin", "--memory", "2=m.bin"},
            "cannot share the file m.bin"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
