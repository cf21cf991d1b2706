// The Windows window's memory read under Wine, on the real windows platform, against
// the simulator paced at 19200 bit/s behind a COM port of the Wine prefix
// (scripts/bench-windows starts it): each read's time beside the wire time of its
// bytes. Prints one table row. Environment: TREVIK4_SIM_PORT.

#include "Unit1.h"
#include "bench_table.h"

#include <QApplication>
#include <chrono>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

// Two requests of 10 bytes and two replies of 266, ten bits a byte at 19200 bit/s.
constexpr double kReadWireMs = 2.0 * (10 + 266) * 10.0 * 1000.0 / 19200.0;
constexpr double kTargetRatio = 1.05;
constexpr int kRuns = 15;

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    const char* port = std::getenv("TREVIK4_SIM_PORT");
    TForm1 form;
    form.show();
    form.Edit17->setText(QString::fromLatin1(port != nullptr ? port : "1"));
    form.BitBtn1->click();
    if (!form.PortIsOpen()) {
        std::fprintf(stderr, "the port did not open: %s\n", form.Label18->text().toUtf8().data());
        return 1;
    }
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
        form.SetStatus(QString());
        QApplication::processEvents(); // pending paints belong to the previous run
        const auto start = Clock::now();
        form.BitBtn2->click();
        const double ms = Ms(Clock::now() - start).count();
        if (form.Label18->text() != QStringLiteral("Odczytano dane z EEPROM")) {
            std::fprintf(stderr, "the read failed: %s\n", form.Label18->text().toUtf8().data());
            return 1;
        }
        times.push_back(ms);
    }
    const double time = Median(times);
    const double ratio = time / kReadWireMs;
    PrintRow({"memory read, Windows window under Wine (BitBtn2)",
              Format("%.1f ms", time) + " (" + Format("%.1f", Minimum(times)) + "–" +
                  Format("%.1f", Maximum(times)) + ", n=" + std::to_string(times.size()) + ")",
              "wire " + Format("%.1f ms", kReadWireMs) + " (552 B)", Format("%.3f", ratio),
              Format("<= %.2f", kTargetRatio), ratio <= kTargetRatio});
    return 0;
}
