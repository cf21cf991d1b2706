#include "site_window.h"

SiteWindow::SiteWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("Trevik4 Obiekt"));
}
