// The toolkit's floor: the smallest Qt Widgets program with one window of the main
// window's size, for the start-up benchmark to measure the tool against.

#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Trevik4 Programer"));
    window.setFixedSize(611, 353);
    window.show();
    return application.exec();
}
