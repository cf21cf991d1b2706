// Entry: the site window, "trevik4-site [--port N] [--address LIST] [FOLDER]".

#include "address_list.h"
#include "application_icon.h"
#include "port_url.h"
#include "site_window.h"
#include "timer_resolution.h"

#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#endif

#ifndef TREVIK4_VERSION
// Used when the build defines no version, so that --version still compiles and answers.
#define TREVIK4_VERSION "unknown"
#endif

namespace {

// Printed by --help and, after the error line, for an unknown option. The compiler joins the
// adjacent literals into one string, so each line needs its own \n.
constexpr const char* kHelpText =
    "Usage: trevik4-site [--port N|URL] [--address LIST] [--tls-... FILE|HEX] [FOLDER]\n"
    "Commission a whole bus of Trevik4 controllers from one window: scan, back up\n"
    "into a site folder, compare with it, write from it, change entries, open outputs\n"
    "and restore kept memories.\n"
    "\n"
    "  --port N|URL      the COM number of the bus, or its serial server's\n"
    "                    tcp://HOST:PORT or rfc2217://HOST:PORT, or either inside\n"
    "                    TLS: tls://HOST:PORT, rfc2217+tls://HOST:PORT\n"
    "                    (default: the folder's site.ini, else 1)\n"
    "  --tls-ca FILE     TLS: trust the server's certificate that FILE's CA signed\n"
    "  --tls-fingerprint HEX\n"
    "                    TLS: trust only the server certificate of this SHA-256\n"
    "  --tls-cert FILE, --tls-key FILE\n"
    "                    TLS: the client certificate and its key for a server that\n"
    "                    admits known installers only\n"
    "                    (default for all four: site.ini's TlsCa, TlsFingerprint,\n"
    "                    TlsCert, TlsKey)\n"
    "  --address LIST    the addresses of the bus, e.g. 1-12 or 1,3,7-9 (default 1-32)\n"
    "  FOLDER            the site folder: addr-NN.tvk per controller and site.ini\n"
    "  --help            show this text and end\n"
    "  --version         show the version and end\n";

// A window program's text: to the standard handle the caller redirected; on Windows,
// started from a shortcut with no handle, into a message box (the application exists).
void ShowText(const std::string& text, bool isError) {
#ifdef _WIN32
    const HANDLE handle = GetStdHandle(isError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    // Three ways of having nowhere to write: no handle, an invalid one, or one whose type Windows
    // cannot tell. The box needs a live QApplication, so on Windows this function must not be
    // called before main has made one.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        GetFileType(handle) == FILE_TYPE_UNKNOWN) {
        QMessageBox box(isError ? QMessageBox::Critical : QMessageBox::Information,
                        QStringLiteral("Trevik4 Obiekt"), QString::fromStdString(text));
        box.exec();
        return;
    }
    // WriteFile requires the address of a count when no OVERLAPPED is passed, though the count is
    // not used afterwards.
    DWORD written = 0;
    WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
#else
    std::fputs(text.c_str(), isError ? stderr : stdout);
#endif
}

// Without an exitCode the options are ready for the window. With one, main returns it and the
// options are not used: 0 after the help or the version, 2 after a refusal.
struct Arguments {
    SiteWindowOptions options;
    std::optional<int> exitCode; // the program ends at once with this code
};

// The TLS setting an option names, or nullptr.
std::string* TlsSetting(tls::Options& options, const QString& argument) {
    // The pointer leads into the options passed in, so the caller stores the value through it, and
    // nullptr lets the parser go on to its next branch.
    return argument == QLatin1String("--tls-ca")            ? &options.caFile
           : argument == QLatin1String("--tls-fingerprint") ? &options.fingerprint
           : argument == QLatin1String("--tls-cert")        ? &options.certFile
           : argument == QLatin1String("--tls-key")         ? &options.keyFile
                                                            : nullptr;
}

// Refuses what the window would not understand, before any window is shown.
Arguments ParseArguments(const QStringList& arguments) {
    // The loop starts at 1 because element 0 is the program's name. Each refusal shows its reason
    // before returning, so main has nothing to add.
    Arguments parsed;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // Takes the argument after the option and moves i onto it, so the loop does not meet it
        // again: in "--port 3 site", i goes from 1 to 2 here and the loop goes on at 3 with the
        // folder. At the end of the list it reports the missing value and leaves i alone.
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= arguments.size()) {
                ShowText("trevik4-site: " + argument.toStdString() + " needs a value\n", true);
                return std::nullopt;
            }
            return arguments[++i].toStdString();
        };
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            ShowText(kHelpText, false);
            parsed.exitCode = 0;
            return parsed;
        }
        if (argument == QLatin1String("--version")) {
            ShowText(std::string("trevik4-site (Trevik4 Obiekt) ") + TREVIK4_VERSION + "\n", false);
            parsed.exitCode = 0;
            return parsed;
        }
        if (argument == QLatin1String("--port")) {
            // A missing value leaves port empty and falls through to the check at the end of the
            // loop body; a present one is tested here, so a bad port is refused before a window
            // opens.
            parsed.options.port = value();
            if (parsed.options.port) {
                if (const std::optional<std::string> error = PortTextError(*parsed.options.port)) {
                    ShowText("trevik4-site: --port: " + *error + "\n", true);
                    parsed.exitCode = 2;
                    return parsed;
                }
            }
        } else if (argument == QLatin1String("--address")) {
            parsed.options.addresses = value();
            if (parsed.options.addresses) {
                const AddressListParse list = ParseAddressList(*parsed.options.addresses, false);
                if (!list.error.empty()) {
                    ShowText("trevik4-site: --address: " + list.error + "\n", true);
                    parsed.exitCode = 2;
                    return parsed;
                }
            }
        } else if (std::string* setting = TlsSetting(parsed.options.tls, argument)) {
            // A plain string in the options could not show that the value was missing, so this
            // branch ends at once instead of using the shared check below.
            const std::optional<std::string> given = value();
            if (!given) {
                parsed.exitCode = 2;
                return parsed;
            }
            *setting = *given;
        } else if (argument.startsWith(QLatin1Char('-'))) {
            // Stands after the known options and before the folder, so a mistyped option is
            // refused rather than taken for a folder name.
            ShowText("trevik4-site: unknown option '" + argument.toStdString() + "'\n" + kHelpText,
                     true);
            parsed.exitCode = 2;
            return parsed;
        } else if (parsed.options.folder.empty()) {
            // The first argument that is not an option is the folder, wherever it stands among
            // them. The check after the branches concerns options only, hence the continue.
            parsed.options.folder = argument.toStdString();
            continue;
        } else {
            ShowText("trevik4-site: one folder only\n", true);
            parsed.exitCode = 2;
            return parsed;
        }
        // argument was bound before value() moved i, so it still names the option and not its
        // value. The message has already been shown by value().
        if ((argument == QLatin1String("--port") && !parsed.options.port) ||
            (argument == QLatin1String("--address") && !parsed.options.addresses)) {
            parsed.exitCode = 2;
            return parsed;
        }
    }
    // Checked after the loop because the TLS options may come in any order and are judged
    // together. With none given there is nothing to check here.
    if (parsed.options.tls != tls::Options{}) {
        if (const std::optional<std::string> error = tls::CheckOptions(parsed.options.tls)) {
            ShowText("trevik4-site: " + *error + "\n", true);
            parsed.exitCode = 2;
        }
    }
    return parsed;
}

} // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
    // --help and --version answer before Qt starts, so they need no display. (Windows
    // always has one, and there a message box may be their only way out.)
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h" || argument == "--version") {
            // The empty first element takes the place of the program's name, which the parser
            // skips. Each of the three options tested above sets exitCode, so it can be
            // dereferenced without a check.
            return *ParseArguments({QString(), QString::fromLatin1(argv[i])}).exitCode;
        }
    }
#endif
    const FineTimerResolution fineTimer; // Windows: 1 ms sleeps for the program's life
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Trevik4 Obiekt"));
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.trevik4.Site"));
    // Parsed only once the application exists, since on Windows a message may have to appear in a
    // box.
    const Arguments arguments = ParseArguments(QApplication::arguments());
    if (arguments.exitCode) {
        return *arguments.exitCode;
    }
    // Declared after the application and so destroyed before it, as Qt requires of widgets.
    SiteWindow window(arguments.options);
    SetApplicationIconAfterFirstFrame(window);
    window.show();
    return QApplication::exec();
}
