// Entry: the site window.

#include "site_window.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    SiteWindow window;
    window.show();
    return QApplication::exec();
}
