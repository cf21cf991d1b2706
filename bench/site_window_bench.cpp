// The site window, driven in this process on Qt's offscreen platform, against a bus of
// 32 simulated controllers that spend the wire time of 19200 bit/s on every byte: the
// backup of the whole bus into the site folder, and the write from the folder with
// verify of every controller (the read that shows the changes, the read that checks
// nothing changed since, the write and the verifying read), each beside the wire time
// of the frames it sent; and the longest stall of the window's thread during the backup
// (a 5 ms timer's longest lateness). And the scan of addresses 1-32 on a paced bus that
// holds three controllers (4, 19, 27), by the window beside trevik4-cli scan. And a site of
// four such buses (two local, one behind ser2net raw, one behind ser2net RFC 2217): the
// window's backup and write from the folder of all 128 controllers, beside ONE bus's wire
// time, with the window thread's longest stall and its CPU time.

#include "bench_table.h"
#include "cli_process.h"
#include "config_file.h"
#include "pty_simulator.h"
#include "ser2net_server.h"
#include "sim_test_support.h"
#include "site_dialogs.h"
#include "site_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

constexpr int kControllers = 32;
constexpr std::size_t kReadBytes = 2 * 10 + 2 * 266;   // two requests, two replies of 256
constexpr std::size_t kWriteBytes = 32 * 26 + 32 * 10; // 32 blocks of 16 and their acks

std::atomic<std::size_t> lineBytes{0};

double WireMs(std::size_t bytes) {
    return static_cast<double>(bytes) * 10.0 * 1000.0 / 19200.0;
}

class ConfirmingDialogs : public SiteDialogs {
public:
    QString ChooseFolder(QWidget*, const QString&) override { return {}; }
    bool ConfirmChanges(QWidget*, const QString&, const QString&) override { return true; }
    std::optional<ConfigValues> AskEntries(QWidget*) override { return std::nullopt; }
    std::optional<OutputRequest> AskOutput(QWidget*) override { return std::nullopt; }
    std::optional<std::string> ChooseKept(QWidget*, const std::vector<KeptMemory>&) override {
        return std::nullopt;
    }
    bool ConfirmClose(QWidget*) override { return true; }
    void Inform(QWidget*, const QString& text) override {
        std::fprintf(stderr, "window says: %s\n", text.toUtf8().constData());
    }
};

QPushButton* Button(SiteWindow& window, const char* caption) {
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (button->accessibleName() == QString::fromUtf8(caption)) {
            return button;
        }
    }
    return nullptr;
}

struct Run {
    double ms = 0;
    std::size_t bytes = 0;
    double longestStallMs = 0;
    double threadCpuMs = 0; // the window's thread
};

double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Clicks the button and waits for the action's end, watching the window's thread.
Run Measure(SiteWindow& window, const char* caption) {
    Run run;
    QElapsedTimer lastTick;
    QTimer ticker;
    constexpr int kTickMs = 5;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        run.longestStallMs = std::max(run.longestStallMs,
                                      static_cast<double>(lastTick.nsecsElapsed()) / 1e6 - kTickMs);
        lastTick.start();
    });
    QSignalSpy ended(&window, &SiteWindow::ActionEnded);
    lineBytes = 0;
    QElapsedTimer clock;
    clock.start();
    const double cpuStart = ThreadCpuMs();
    lastTick.start();
    ticker.start(kTickMs);
    Button(window, caption)->click();
    ended.wait(600000);
    run.ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    run.threadCpuMs = ThreadCpuMs() - cpuStart;
    ticker.stop();
    run.bytes = lineBytes;
    return run;
}

// Every controller's file gets another door time, so each write changes every controller.
void ChangeFiles(const std::string& folder, int round) {
    for (int address = 1; address <= kControllers; ++address) {
        char name[16];
        std::snprintf(name, sizeof name, "/addr-%02d.tvk", address);
        std::optional<ConfigValues> values = LoadConfigFile(folder + name);
        if (values) {
            values->texts["Edit20"] = std::to_string(40 + round % 2);
            SaveConfigFile(folder + name, *values);
        }
    }
}

BenchRow Row(const std::string& name, const std::vector<Run>& runs, std::size_t wireBytes,
             double target) {
    std::vector<double> ms;
    for (const Run& run : runs) {
        ms.push_back(run.ms);
    }
    const double best = Minimum(ms);
    const double wire = WireMs(wireBytes);
    std::string reference =
        "wire " + Format("%.1f ms", wire) + " (" + std::to_string(wireBytes) + " B)";
    for (const Run& run : runs) {
        if (run.bytes != wireBytes) {
            reference += "; a run moved " + std::to_string(run.bytes) + " B";
            break;
        }
    }
    return {name + " (trevik4-site)",
            "best " + Format("%.1f ms", best) + " (median " + Format("%.1f", Median(ms)) +
                "), n=" + std::to_string(ms.size()),
            reference,
            Format("%.3f", best / wire),
            Format("<= %.2f", target),
            best / wire <= target};
}

// The scan of 1-32 on a paced bus of controllers 4, 19 and 27 (behind COM2): the window's
// "Skanuj" beside trevik4-cli scan of the same range, best of `runs` each.
void ScanBesideTheCommandLine(const simtest::TemporaryHome& home, int runs) {
    sim::SimulatorOptions bus;
    bus.linkPath = home.PortLink("2");
    bus.pace = true;
    bus.keepRecord = false;
    bus.addresses = {4, 19, 27};
    sim::PtySimulator simulator(std::move(bus));

    std::vector<double> cli;
    bool cliFound = true;
    for (int run = 0; run < runs; ++run) {
        const std::string out = home.File("scan.out");
        QElapsedTimer clock;
        clock.start();
        const pid_t child = clitest::SpawnProgram(
            TREVIK4_CLI_PATH, {"--port", "2", "scan", "--address", "1-32"}, out, "/dev/null");
        int status = 0;
        const bool ran = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                         WEXITSTATUS(status) == 0;
        cli.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        std::ifstream text(out);
        const std::string all((std::istreambuf_iterator<char>(text)), {});
        cliFound = cliFound && ran &&
                   all.find("3 of 32 addresses answered: 4, 19, 27") != std::string::npos;
    }

    SiteWindowOptions options;
    options.port = "2";
    options.addresses = "1-32";
    options.historyFolder = home.File("history");
    std::vector<double> window;
    bool windowFound = true;
    for (int run = 0; run < runs; ++run) {
        SiteWindow scanning(options);
        scanning.show();
        window.push_back(Measure(scanning, "Skanuj").ms);
        windowFound = windowFound && scanning.RowOf(4) >= 0 && scanning.RowOf(19) >= 0 &&
                      scanning.RowOf(27) >= 0 && scanning.Table()->rowCount() == 3;
    }
    const double cliBest = Minimum(cli);
    const double windowBest = Minimum(window);
    PrintRow({"scan of 1-32, controllers 4, 19, 27 on a paced bus (trevik4-cli)",
              "best " + Format("%.1f ms", cliBest) + " (median " + Format("%.1f", Median(cli)) +
                  "), n=" + std::to_string(cli.size()) + (cliFound ? "" : ", NOT all found"),
              "29 empty addresses x poll limit " + Format("%.0f ms", 29 * 200.0),
              Format("%.3f", cliBest / (29 * 200.0)), "-", cliFound});
    PrintRow(
        {"scan of 1-32, controllers 4, 19, 27 on a paced bus (trevik4-site)",
         "best " + Format("%.1f ms", windowBest) + " (median " + Format("%.1f", Median(window)) +
             "), n=" + std::to_string(window.size()) + (windowFound ? "" : ", NOT all found"),
         "trevik4-cli scan " + Format("%.1f ms", cliBest), Format("%.3f", windowBest / cliBest),
         "<= 1.25", windowFound && windowBest <= 1.25 * cliBest});
}

sim::SimulatorOptions PacedBus(const std::string& link) {
    sim::SimulatorOptions bus;
    bus.linkPath = link;
    bus.pace = true;
    bus.keepRecord = false;
    for (int address = 1; address <= kControllers; ++address) {
        bus.addresses.push_back(static_cast<std::uint8_t>(address));
    }
    bus.onEvent = [](const sim::BusEvent& event) {
        lineBytes += event.bytes.size() + event.reply.size();
    };
    return bus;
}

// Four buses of 32 paced controllers in one site folder, worked by the window side by
// side: each row beside one bus's wire time (the site's bytes over four).
void FourBuses(const simtest::TemporaryHome& home, int runs) {
    std::vector<std::unique_ptr<sim::PtySimulator>> simulators;
    for (const char* port : {"11", "12", "13", "14"}) {
        simulators.push_back(std::make_unique<sim::PtySimulator>(PacedBus(home.PortLink(port))));
    }
    simtest::Ser2netServer raw(home.File(""), simulators[2]->SlavePath(), simtest::ServerMode::Raw);
    simtest::Ser2netServer rfc2217(home.File(""), simulators[3]->SlavePath(),
                                   simtest::ServerMode::Rfc2217, "9600n81");
    const std::string folder = home.File("site4");
    QDir().mkpath(QString::fromStdString(folder));
    {
        std::ofstream ini(folder + "/site.ini", std::ios::binary);
        ini << "[OBIEKT]\r\nPort=11\r\nAdresy=1-32\r\n[MAGISTRALA B2]\r\nPort=12\r\n"
               "Adresy=1-32\r\n[MAGISTRALA B3]\r\nPort="
            << raw.Url() << "\r\nAdresy=1-32\r\n[MAGISTRALA B4]\r\nPort=" << rfc2217.Url()
            << "\r\nAdresy=1-32\r\n";
    }
    SiteWindowOptions options;
    options.folder = folder;
    options.historyFolder = home.File("history4");
    SiteWindow window(options);
    window.show();
    Measure(window, "Skanuj");
    if (window.Table()->rowCount() != 4 * kControllers) {
        std::fprintf(stderr, "four buses: %d rows after the scan\n", window.Table()->rowCount());
    }
    std::vector<Run> backups;
    std::vector<Run> writes;
    Measure(window, "Odczytaj do folderu"); // warm-up
    for (int run = 0; run < runs; ++run) {
        backups.push_back(Measure(window, "Odczytaj do folderu"));
        backups.back().bytes /= 4;
    }
    for (int run = 0; run < runs; ++run) {
        for (const char* bus : {"", "/B2", "/B3", "/B4"}) {
            ChangeFiles(folder + bus, run);
        }
        writes.push_back(Measure(window, "Zapisz z folderu"));
        writes.back().bytes /= 4;
    }
    PrintRow(Row("site backup of 4 buses x 32 controllers (2 local, ser2net raw, RFC 2217), "
                 "against one bus's wire",
                 backups, kControllers * kReadBytes, 1.10));
    PrintRow(Row("site write from folder with verify, 4 buses x 32 controllers, against one "
                 "bus's wire",
                 writes, kControllers * (3 * kReadBytes + kWriteBytes), 1.10));
    double longestStall = 0;
    double cpu = 0;
    double wall = 0;
    for (const Run& run : backups) {
        longestStall = std::max(longestStall, run.longestStallMs);
        cpu += run.threadCpuMs;
        wall += run.ms;
    }
    PrintRow({"longest stall of the window's thread during the backup of 4 buses (trevik4-site)",
              Format("%.1f ms", longestStall), "-", "-", "<= 50 ms", longestStall <= 50.0});
    const double percent = 100.0 * cpu / std::max(wall, 1.0);
    PrintRow({"CPU of the window's thread during the backup of 4 buses (trevik4-site)",
              Format("%.1f %% of one core", percent), "-", "-", "< 5 %", percent < 5.0});
}

} // namespace

int main(int argc, char** argv) {
    int runs = 2;
    bool scanOnly = false;  // --scan-only: just the scan rows
    bool busesOnly = false; // --buses-only: just the rows of four buses
    for (int i = 1; i < argc; ++i) {
        if (i + 1 < argc && std::strcmp(argv[i], "--runs") == 0) {
            runs = std::max(1, std::atoi(argv[i + 1]));
        }
        scanOnly = scanOnly || std::strcmp(argv[i], "--scan-only") == 0;
        busesOnly = busesOnly || std::strcmp(argv[i], "--buses-only") == 0;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    simtest::TemporaryHome home;
    ConfirmingDialogs buses;
    if (busesOnly) {
        UseSiteDialogs(&buses);
        FourBuses(home, runs);
        UseSiteDialogs(nullptr);
        return 0;
    }
    sim::SimulatorOptions bus;
    bus.linkPath = home.PortLink("1");
    bus.pace = true;
    bus.keepRecord = false;
    bus.addresses.clear();
    for (int address = 1; address <= kControllers; ++address) {
        bus.addresses.push_back(static_cast<std::uint8_t>(address));
    }
    bus.onEvent = [](const sim::BusEvent& event) {
        lineBytes += event.bytes.size() + event.reply.size();
    };
    sim::PtySimulator simulator(std::move(bus));
    ConfirmingDialogs dialogs;
    UseSiteDialogs(&dialogs);

    if (scanOnly) {
        ScanBesideTheCommandLine(home, runs);
        UseSiteDialogs(nullptr);
        return 0;
    }
    SiteWindowOptions options;
    options.port = "1";
    options.addresses = "1-32";
    options.folder = home.File("site");
    options.historyFolder = home.File("history");
    QDir().mkpath(QString::fromStdString(options.folder));
    SiteWindow window(options);
    window.show();
    Measure(window, "Skanuj");

    std::vector<Run> backups;
    std::vector<Run> writes;
    double longestStall = 0;
    Measure(window, "Odczytaj do folderu"); // warm-up
    for (int run = 0; run < runs; ++run) {
        backups.push_back(Measure(window, "Odczytaj do folderu"));
        longestStall = std::max(longestStall, backups.back().longestStallMs);
    }
    for (int run = 0; run < runs; ++run) {
        ChangeFiles(options.folder, run);
        writes.push_back(Measure(window, "Zapisz z folderu"));
    }
    PrintRow(Row("bus backup, read of 32 controllers", backups, kControllers * kReadBytes, 1.05));
    PrintRow(Row("write from folder with verify of 32 controllers", writes,
                 kControllers * (3 * kReadBytes + kWriteBytes), 1.10));
    PrintRow({"longest stall of the window's thread during the backup (trevik4-site)",
              Format("%.1f ms", longestStall), "-", "-", "<= 50 ms", longestStall <= 50.0});
    ScanBesideTheCommandLine(home, runs);
    FourBuses(home, runs);
    UseSiteDialogs(nullptr);
    return 0;
}
