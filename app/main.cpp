// Entry: the application titled "Trevik4 Programer" with its one window.

#include "Unit1.h"
#include "application_icon.h"
#include "bus_link.h"
#include "dialogs.h"
#include "timer_resolution.h"
#include "window_layout.h"

#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#include <vector>
#else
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

#ifdef _WIN32
std::string Utf8Of(const wchar_t* wide, int length) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(std::max(size, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, length, text.data(), size, nullptr, nullptr);
    return text;
}

std::wstring WideOf(std::string_view text) {
    const int length = static_cast<int>(text.size());
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(size, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, wide.data(), size);
    return wide;
}

// Windows hands main() its arguments in the ANSI code page, which cannot hold every
// file name: the options are read from the wide command line, in UTF-8.
std::vector<std::string> Utf8Arguments(int argc, char* argv[]) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return {argv, argv + argc};
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        arguments.push_back(Utf8Of(wide[i], -1).c_str());
    }
    LocalFree(wide);
    return arguments;
}

// A GUI program has no console of its own. Its text goes to the standard handle when the
// caller redirected it (a pipe, a file), else to the console of the Command Prompt that
// started it, else, started from Explorer or a shortcut, into a message box.
void ShowText(std::string_view text, bool isError) {
    const HANDLE handle = GetStdHandle(isError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD written = 0;
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE &&
        GetFileType(handle) != FILE_TYPE_UNKNOWN) {
        WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    std::wstring wide;
    for (wchar_t c : WideOf(text)) {
        wide += c == L'\n' ? std::wstring(L"\r\n") : std::wstring(1, c);
    }
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, 0, nullptr);
        if (console != INVALID_HANDLE_VALUE) {
            // The prompt came back when the program started: the text begins on a line
            // of its own.
            wide = L"\r\n" + wide;
            WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
            CloseHandle(console);
            FreeConsole();
            return;
        }
        FreeConsole();
    }
    MessageBoxW(nullptr, wide.c_str(), WideOf(kApplicationTitle).c_str(),
                MB_OK | (isError ? MB_ICONERROR : MB_ICONINFORMATION));
}
#else
void ShowText(std::string_view text, bool isError) {
    std::fputs(std::string(text).c_str(), isError ? stderr : stdout);
}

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
    const FineTimerResolution fineTimer; // Windows: 1 ms sleeps for the program's life
#ifdef _WIN32
    std::vector<std::string> arguments = Utf8Arguments(argc, argv);
    std::vector<char*> argumentPointers;
    for (std::string& argument : arguments) {
        argumentPointers.push_back(argument.data());
    }
    const CommandLine commandLine =
        ParseCommandLine(static_cast<int>(argumentPointers.size()), argumentPointers.data());
#else
    const CommandLine commandLine = ParseCommandLine(argc, argv);
#endif
    switch (commandLine.action) {
    case CommandLine::Action::Help:
        ShowText(kHelpText, false);
        return 0;
    case CommandLine::Action::Version:
        ShowText(kVersionText, false);
        return 0;
    case CommandLine::Action::Error:
        ShowText("trevik4: " + commandLine.error + "\nTry 'trevik4 --help' for more information.\n",
                 true);
        return 2;
    case CommandLine::Action::Run:
        break;
    }

#ifndef _WIN32
    CatchEndSignals();
#endif
    if (!commandLine.tracePath.empty() && !StartFrameTrace(commandLine.tracePath)) {
        ShowText("trevik4: cannot open the trace file '" + commandLine.tracePath + "'\n", true);
        return 2;
    }

    Trevik4Application application(argc, argv);
    // The application's title names it to the desktop (WM_CLASS) and captions the
    // error box. It is not set as the display name: Qt would then append it to every
    // window's caption.
    application.setApplicationName(QString::fromUtf8(kApplicationTitle));
    // The menu entry's name, by which a Wayland desktop matches the window to it.
    application.setDesktopFileName(QStringLiteral("io.github.trevik4.Programer"));
#ifndef _WIN32
    QuitOnEndSignals(application);
#endif
    try {
        TForm1 window;
        window.CentreOnScreen();
        SetApplicationIconAfterFirstFrame(window);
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
