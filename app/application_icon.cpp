#include "application_icon.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWidget>

namespace {

// Watches the window for its first paint, then sets the icon on the next turn of the
// event loop (after the frame has been flushed) and removes itself.
class IconAfterFirstFrame : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen) {
            seen = true;
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                QApplication::setWindowIcon(ApplicationIcon());
                deleteLater();
            });
        }
        return false;
    }

private:
    bool seen = false;
};

} // namespace

QIcon ApplicationIcon() {
    QIcon icon;
    for (const char* size : {"48", "128"}) {
        const QString path = QStringLiteral(":/trevik4/trevik4-%1.png").arg(QLatin1String(size));
        if (QFile::exists(path)) {
            icon.addFile(path);
        }
    }
    return icon;
}

void SetApplicationIconAfterFirstFrame(QWidget& window) {
    window.installEventFilter(new IconAfterFirstFrame(&window));
}
