// Entry: the application titled "Trevik4 Programer" with its one window.

#include "Unit1.h"
#include "dialogs.h"
#include "layout.h"

#include <QApplication>
#include <exception>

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

} // namespace

int main(int argc, char* argv[]) {
    Trevik4Application application(argc, argv);
    // The application's title names it to the desktop (WM_CLASS) and captions the
    // error box. It is not set as the display name: Qt would then append it to every
    // window's caption.
    application.setApplicationName(QString::fromUtf8(kApplicationTitle));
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
    return 0;
}
