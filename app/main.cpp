// Entry: the application titled "Trevik4 Programer" with its one window.

#include "Unit1.h"
#include "dialogs.h"
#include "frame_trace.h"
#include "icons.h"
#include "layout.h"

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#ifndef _WIN32
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

#ifndef TREVIK4_VERSION
#define TREVIK4_VERSION "unknown"
#endif

namespace {

// The last guard: an exception that escapes a handler is shown, and the message
// loop goes on. Qt itself must never see it pass through.
class Trevik4Application : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& error) {
            ShowError(QString::fromUtf8(error.what()));
        } catch (...) {
            ShowError(QStringLiteral("Unknown error"));
        }
        return false;
    }

    static void ShowError(const QString& message) {
        ActiveDialogs().Error(nullptr, QString::fromUtf8(kApplicationTitle), ErrorBoxText(message));
    }
};

constexpr const char* kHelpText =
    "Usage: trevik4 [OPTION]...\n"
    "Configure Trevik4 access controllers over an RS-485 bus.\n"
    "\n"
    "Opens the Trevik4 Programer window, which reads and writes a controller's\n"
    "configuration memory, fetches card codes from its reader, opens its doors and\n"
    "keeps configurations in .tvk files.\n"
    "\n"
    "Options:\n"
    "      --trace FILE  append every frame sent and received to FILE, one line each\n"
    "  -h, --help        display this help and exit\n"
    "      --version     output version information and exit\n"
    "\n"
    "Qt's own options (-platform NAME, -style NAME, ...) are passed on to Qt.\n";

constexpr const char* kVersionText = "trevik4 (Trevik4 Programer) " TREVIK4_VERSION "\n";

// Qt's generic options, which QApplication takes out of the command line itself;
// true in `takesValue` for those followed by a value.
bool IsQtOption(std::string_view word, bool& takesValue) {
    static constexpr std::string_view withValue[] = {
        "-platform",    "-platformpluginpath", "-platformtheme", "-plugin",     "-qwindowgeometry",
        "-qwindowicon", "-qwindowtitle",       "-style",         "-stylesheet", "-session",
        "-display"};
    static constexpr std::string_view alone[] = {"-reverse", "-widgetcount", "-nograb", "-dograb",
                                                 "-sync"};
    for (std::string_view name : withValue) {
        if (word == name) {
            takesValue = true;
            return true;
        }
    }
    for (std::string_view name : alone) {
        if (word == name) {
            takesValue = false;
            return true;
        }
    }
    return false;
}

struct CommandLine {
    enum class Action { Run, Help, Version, Error } action = Action::Run;
    std::string tracePath;
    std::string error;
};

// Reads the options before Qt starts, so that --help and --version need no display.
CommandLine ParseCommandLine(int argc, char* argv[]) {
    CommandLine line;
    auto fail = [&line](std::string message) {
        line.action = CommandLine::Action::Error;
        line.error = std::move(message);
        return line;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        bool takesValue = false;
        if (word == "-h" || word == "--help") {
            line.action = CommandLine::Action::Help;
            return line;
        }
        if (word == "--version") {
            line.action = CommandLine::Action::Version;
            return line;
        }
        if (word == "--trace" || word.starts_with("--trace=")) {
            if (word == "--trace") {
                line.tracePath = i + 1 < argc ? argv[++i] : "";
            } else {
                line.tracePath = word.substr(std::strlen("--trace="));
            }
            if (line.tracePath.empty()) {
                return fail("option '--trace' needs a file name");
            }
        } else if (IsQtOption(word, takesValue)) {
            if (takesValue && i + 1 >= argc) {
                return fail("option '" + std::string(word) + "' needs a value");
            }
            i += takesValue ? 1 : 0;
        } else if (word.starts_with("-")) {
            return fail("unknown option '" + std::string(word) + "'");
        } else {
            return fail("unexpected argument '" + std::string(word) + "'");
        }
    }
    return line;
}

#ifndef _WIN32
// SIGTERM, SIGINT and SIGHUP close the window as its own close would, so the port is
// released and the program ends with 0. The handler only writes a byte to a pipe; the
// event loop reads it. The handlers are in place before Qt starts, so a signal that
// comes early waits in the pipe and ends the event loop as soon as it runs.
int endSignalPipe[2] = {-1, -1};

void OnEndSignal(int) {
    const char byte = 1;
    (void)!::write(endSignalPipe[1], &byte, 1);
}

void CatchEndSignals() {
    if (::pipe2(endSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
}

void QuitOnEndSignals(QApplication& application) {
    if (endSignalPipe[0] < 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(endSignalPipe[0], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [] {
        char byte = 0;
        while (::read(endSignalPipe[0], &byte, 1) > 0) {
        }
        QApplication::quit();
    });
}
#endif

} // namespace

int main(int argc, char* argv[]) {
    const CommandLine commandLine = ParseCommandLine(argc, argv);
    switch (commandLine.action) {
    case CommandLine::Action::Help:
        std::fputs(kHelpText, stdout);
        return 0;
    case CommandLine::Action::Version:
        std::fputs(kVersionText, stdout);
        return 0;
    case CommandLine::Action::Error:
        std::fprintf(stderr, "trevik4: %s\nTry 'trevik4 --help' for more information.\n",
                     commandLine.error.c_str());
        return 2;
    case CommandLine::Action::Run:
        break;
    }

#ifndef _WIN32
    CatchEndSignals();
#endif
    if (!commandLine.tracePath.empty() && !StartFrameTrace(commandLine.tracePath)) {
        std::fprintf(stderr, "trevik4: cannot open the trace file '%s'\n",
                     commandLine.tracePath.c_str());
        return 2;
    }

    Trevik4Application application(argc, argv);
    // The application's title names it to the desktop (WM_CLASS) and captions the
    // error box. It is not set as the display name: Qt would then append it to every
    // window's caption.
    application.setApplicationName(QString::fromUtf8(kApplicationTitle));
    // The menu entry's name, by which a Wayland desktop matches the window to it.
    application.setDesktopFileName(QStringLiteral("io.github.trevik4.Programer"));
    application.setWindowIcon(ApplicationIcon());
#ifndef _WIN32
    QuitOnEndSignals(application);
#endif
    try {
        TForm1 window;
        window.CentreOnScreen();
        window.show();
        window.Edit17->setFocus();
        application.exec();
    } catch (const std::exception& error) {
        Trevik4Application::ShowError(QString::fromUtf8(error.what()));
    } catch (...) {
        Trevik4Application::ShowError(QStringLiteral("Unknown error"));
    }
    StopFrameTrace();
    return 0;
}
