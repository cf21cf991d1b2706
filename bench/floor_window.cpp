// The toolkit's floor: the smallest Qt Widgets program with one window of the main
// window's size, for the start-up benchmark to measure the tool against. With
// --label the window also shows one line of text, so the toolkit's font system
// (which a window without text never starts) is part of the floor.

#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <cstring>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Trevik4 Programer"));
    window.setFixedSize(611, 353);
    if (argc > 1 && std::strcmp(argv[1], "--label") == 0) {
        auto* label = new QLabel(QStringLiteral("Gotowy..."), &window);
        label->move(8, 330);
    }
    window.show();
    return application.exec();
}
