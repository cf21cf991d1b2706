// The four controller operations through the real window (offscreen) against a
// simulated controller that spends the wire time of 19200 bit/s on every byte:
// each operation's time beside the wire time of its bytes, and the CPU time that
// the window's thread spends while it waits for replies.

#include "Unit1.h"
#include "bench_table.h"
#include "dialogs.h"
#include "operations.h"
#include "pty_simulator.h"
#include "serial_meter.h"
#include "serial_port.h"
#include "sim_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

// No box may show during a run; any that would is counted as a failure.
class CountingDialogs : public DialogSeam {
public:
    int shown = 0;
    void Warning(QWidget*, const QString&, const QString&) override { ++shown; }
    void Error(QWidget*, const QString&, const QString&) override { ++shown; }
    QString OpenFileName(QWidget*, const FileDialogRequest&) override { return {}; }
    QString SaveFileName(QWidget*, const FileDialogRequest&) override { return {}; }
};

struct Operation {
    const char* name;
    const char* button;
    std::string_view successText;
    double targetRatio;
    int repeats;
};

const Operation kOperations[] = {
    {"reader query", "BitBtn5", kReaderReadText, 1.20, 40},
    {"memory read", "BitBtn2", kMemoryReadText, 1.05, 12},
    {"memory write", "BitBtn3", kMemoryWrittenText, 1.10, 8},
    {"door TL", "Button1", kDoorCommands[0].sentText, 1.20, 40},
};

constexpr double kWaitCpuLimitPercent = 5.0;

struct Samples {
    std::vector<double> operationMs;
    std::vector<double> wireMs;
    std::vector<double> operationCpuMs;
    std::size_t exchanges = 0;
    double waitWallMs = 0;
    double waitCpuMs = 0;
    double portCallsMs = 0;
    double betweenMs = 0;
};

double WireMs(std::size_t bytes) {
    return static_cast<double>(bytes) * 10.0 * 1000.0 / kBaudRate;
}

bool RunOnce(TForm1& form, const Operation& operation, Samples& samples) {
    auto* button =
        qobject_cast<QAbstractButton*>(form.Control(QString::fromLatin1(operation.button)));
    form.SetStatus(QString());
    QApplication::processEvents(); // pending paints belong to the previous run
    ResetSerialMeter();
    const auto cpuBefore = ThreadCpuTime();
    const auto start = Clock::now();
    button->click();
    const auto end = Clock::now();
    const auto cpuAfter = ThreadCpuTime();
    const SerialMeterTotals meter = SerialMeterReading();
    const QString expected = QString::fromUtf8(
        operation.successText.data(), static_cast<qsizetype>(operation.successText.size()));
    if (form.Label18->text() != expected) {
        std::fprintf(stderr, "%s failed: %s\n", operation.name,
                     form.Label18->text().toUtf8().constData());
        return false;
    }
    samples.operationMs.push_back(Ms(end - start).count());
    samples.operationCpuMs.push_back(Ms(cpuAfter - cpuBefore).count());
    samples.wireMs.push_back(WireMs(meter.bytesWritten + meter.bytesRead));
    samples.exchanges += meter.exchanges;
    samples.waitWallMs += Ms(meter.waitWall).count();
    samples.waitCpuMs += Ms(meter.waitCpu).count();
    samples.portCallsMs += Ms(meter.portCalls).count();
    samples.betweenMs += Ms(meter.between).count();
    return true;
}

// Where an operation's time beyond the wire goes, per exchange: the wait for the
// reply beyond the wire time, and everything outside the waits: the port calls
// (purge, write, read), the window's work between one reply and the next request,
// and the rest (before the first request and after the last reply).
void PrintDetail(const Operation& operation, const Samples& samples) {
    double totalMs = 0;
    double wireMs = 0;
    for (std::size_t i = 0; i < samples.operationMs.size(); ++i) {
        totalMs += samples.operationMs[i];
        wireMs += samples.wireMs[i];
    }
    const double exchanges = static_cast<double>(samples.exchanges);
    std::fprintf(
        stderr,
        "%-13s n=%zu  time min %.2f median %.2f max %.2f ms  wire %.2f ms  "
        "UI CPU per operation %.3f ms  wait CPU %.3f ms of %.1f ms\n"
        "%-13s per exchange: wait beyond wire %.3f ms, outside the wait %.3f ms "
        "(port calls %.3f, between exchanges %.3f, rest %.3f)\n",
        operation.name, samples.operationMs.size(), Minimum(samples.operationMs),
        Median(samples.operationMs), Maximum(samples.operationMs), Median(samples.wireMs),
        Median(samples.operationCpuMs), samples.waitCpuMs, samples.waitWallMs, "",
        (samples.waitWallMs - wireMs) / exchanges, (totalMs - samples.waitWallMs) / exchanges,
        samples.portCallsMs / exchanges, samples.betweenMs / exchanges,
        (totalMs - samples.waitWallMs - samples.portCallsMs - samples.betweenMs) / exchanges);
}

BenchRow OperationRow(const Operation& operation, const Samples& samples) {
    const double time = Median(samples.operationMs);
    const double wire = Median(samples.wireMs);
    const double ratio = time / wire;
    const std::size_t bytes = static_cast<std::size_t>(wire * kBaudRate / 10.0 / 1000.0 + 0.5);
    return {std::string(operation.name) + " (" + operation.button + ")",
            Format("%.1f ms", time) + " (" + Format("%.1f", Minimum(samples.operationMs)) + "–" +
                Format("%.1f", Maximum(samples.operationMs)) +
                ", n=" + std::to_string(samples.operationMs.size()) + ")",
            "wire " + Format("%.1f ms", wire) + " (" + std::to_string(bytes) + " B)",
            Format("%.3f", ratio),
            Format("<= %.2f", operation.targetRatio),
            ratio <= operation.targetRatio};
}

BenchRow WaitCpuRow(const std::vector<Samples>& all) {
    double worst = 0;
    const char* worstName = "";
    double cpu = 0;
    double wall = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const double percent = 100.0 * all[i].waitCpuMs / all[i].waitWallMs;
        if (percent >= worst) {
            worst = percent;
            worstName = kOperations[i].name;
        }
        cpu += all[i].waitCpuMs;
        wall += all[i].waitWallMs;
    }
    return {"CPU while waiting",
            Format("%.2f %% of one core", worst) + " (worst: " + worstName + ")",
            "UI thread: " + Format("%.1f ms CPU", cpu) + " in " + Format("%.1f s", wall / 1000.0) +
                " of waits",
            "-",
            Format("< %.0f %%", kWaitCpuLimitPercent),
            worst < kWaitCpuLimitPercent};
}

const char* OptionValue(int argc, char** argv, const char* option) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], option) == 0) {
            return argv[i + 1];
        }
    }
    return nullptr;
}

int RepeatScale(int argc, char** argv) {
    const char* scale = OptionValue(argc, argv, "--scale");
    return scale != nullptr ? std::max(1, std::atoi(scale)) : 1;
}

bool Wants(int argc, char** argv, const char* option) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], option) == 0) {
            return true;
        }
    }
    return false;
}

// Shows the window and opens its port (the port field holds 1 at start).
bool ShowWithPortOpen(TForm1& form) {
    form.show();
    QApplication::setActiveWindow(&form);
    if (!QTest::qWaitForWindowExposed(&form)) {
        std::fprintf(stderr, "the window was never exposed\n");
        return false;
    }
    form.BitBtn1->click();
    if (!form.PortIsOpen()) {
        std::fprintf(stderr, "cannot open the simulator's port: %s\n",
                     form.Label18->text().toUtf8().constData());
        return false;
    }
    return true;
}

// One warm-up run, then the operation's repeats; nullopt when a run fails.
std::optional<Samples> Measure(TForm1& form, const Operation& operation, int scale) {
    Samples warmUp;
    if (!RunOnce(form, operation, warmUp)) {
        return std::nullopt;
    }
    Samples samples;
    for (int i = 0; i < operation.repeats * scale; ++i) {
        if (!RunOnce(form, operation, samples)) {
            return std::nullopt;
        }
    }
    return samples;
}

// The memory read through a simulated USB adapter that holds the bytes for the tool
// until 62 wait or its latency timer runs out: an FTDI adapter's default of 16 ms, and
// the 1 ms it can be set to. Rows that inform; the port is left closed.
bool UsbAdapterRows(TForm1& form, const simtest::TemporaryHome& home, int scale) {
    for (unsigned latencyMs : {16u, 1u}) {
        sim::SimulatorOptions options;
        options.linkPath = home.PortLink("2");
        options.pace = true;
        options.keepRecord = false;
        options.usbLatencyMs = latencyMs;
        sim::PtySimulator adapter(std::move(options));
        form.Edit17->setText(QStringLiteral("2"));
        form.BitBtn1->click();
        if (!form.PortIsOpen()) {
            std::fprintf(stderr, "cannot open the adapter's port\n");
            return false;
        }
        const Operation read{"memory read", "BitBtn2", kMemoryReadText, 0, 6};
        const std::optional<Samples> samples = Measure(form, read, scale);
        form.BitBtn4->click();
        if (!samples) {
            return false;
        }
        const BenchRow measured = OperationRow(read, *samples);
        PrintRow({"memory read (BitBtn2), USB adapter latency " + std::to_string(latencyMs) + " ms",
                  measured.tool, measured.reference, measured.ratio, std::string(1, '-'),
                  std::nullopt});
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const int scale = RepeatScale(argc, argv);
    const bool detail = Wants(argc, argv, "--detail");
    const char* only = OptionValue(argc, argv, "--only"); // one operation's button, for a profile
    simtest::TemporaryHome home;
    QApplication application(argc, argv);
    CountingDialogs dialogs;
    UseDialogs(&dialogs);

    sim::SimulatorOptions options;
    options.linkPath = home.PortLink("1");
    options.pace = true;
    options.keepRecord = false;
    sim::PtySimulator simulator(std::move(options));
    TForm1 form;
    if (!ShowWithPortOpen(form)) {
        return 1;
    }
    InstallSerialMeter();

    std::vector<Samples> all;
    for (const Operation& operation : kOperations) {
        if (only != nullptr && std::strcmp(only, operation.button) != 0) {
            continue;
        }
        const std::optional<Samples> samples = Measure(form, operation, scale);
        if (!samples) {
            return 1;
        }
        if (detail) {
            PrintDetail(operation, *samples);
        }
        PrintRow(OperationRow(operation, *samples));
        all.push_back(*samples);
    }
    if (only == nullptr) {
        PrintRow(WaitCpuRow(all));
    }
    form.BitBtn4->click();
    if (only == nullptr && !UsbAdapterRows(form, home, scale)) {
        return 1;
    }
    UseDialogs(nullptr);
    return dialogs.shown == 0 ? 0 : 1;
}
