// Loaded into a Qt program with LD_PRELOAD by the start-up benchmark: once the
// program's first window has been exposed and drawn, writes one line to the
// descriptor named by TREVIK4_STARTUP_PROBE_FD and ends the process at once: the
// monotonic clock's time in nanoseconds and the process's private (anonymous)
// resident memory in kB. The program itself is not changed.

#include <QCoreApplication>
#include <QEvent>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

int reportDescriptor = -1;

// RssAnon of /proc/self/status in kB, or -1.
long PrivateResidentKb() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return -1;
    }
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "RssAnon: %ld", &kb) == 1) {
            break;
        }
    }
    std::fclose(status);
    return kb;
}

[[noreturn]] void ReportAndEnd() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[96];
    const int length = std::snprintf(
        line, sizeof line, "%lld %ld\n",
        static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec, PrivateResidentKb());
    (void)!::write(reportDescriptor, line, static_cast<std::size_t>(length));
    ::_exit(0);
}

// Watches every event of the program for the first expose of a window; the report
// is queued so that the window draws its first frame before it.
class FirstFrameWatch : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && watched->isWindowType() &&
            static_cast<QWindow*>(watched)->isExposed() && !seen_) {
            seen_ = true;
            QMetaObject::invokeMethod(this, &ReportAndEnd, Qt::QueuedConnection);
        }
        return false;
    }

private:
    bool seen_ = false;
};

void InstallFirstFrameWatch() {
    const char* descriptor = std::getenv("TREVIK4_STARTUP_PROBE_FD");
    if (descriptor == nullptr) {
        return;
    }
    reportDescriptor = std::atoi(descriptor);
    QCoreApplication::instance()->installEventFilter(new FirstFrameWatch);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallFirstFrameWatch)
