#include "icons.h"

#include <QPainter>
#include <QPixmap>

namespace {

template <class Draw> QIcon DrawIcon(Draw draw) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    draw(painter);
    painter.end();
    return QIcon(pixmap);
}

} // namespace

QIcon LoadIcon() {
    return DrawIcon([](QPainter& p) {
        p.setPen(QColor(128, 96, 0));
        p.setBrush(QColor(230, 190, 60)); // back of the folder with its tab
        p.drawPolygon(QPolygon({{1, 3}, {6, 3}, {7, 5}, {13, 5}, {13, 13}, {1, 13}}));
        p.setBrush(QColor(255, 225, 110)); // front flap, opened
        p.drawPolygon(QPolygon({{3, 8}, {15, 8}, {13, 13}, {1, 13}}));
        p.setPen(QPen(QColor(0, 110, 0), 1.5)); // arrow out of the folder
        p.drawLine(10, 1, 14, 1);
        p.drawLine(14, 1, 14, 4);
    });
}

QIcon SaveIcon() {
    return DrawIcon([](QPainter& p) {
        p.setPen(QColor(20, 30, 90));
        p.setBrush(QColor(50, 80, 170)); // the diskette's body with a cut corner
        p.drawPolygon(QPolygon({{1, 1}, {13, 1}, {15, 3}, {15, 15}, {1, 15}}));
        p.setBrush(QColor(200, 200, 210)); // metal shutter
        p.drawRect(4, 1, 7, 4);
        p.setBrush(QColor(50, 80, 170));
        p.drawRect(8, 2, 2, 2);
        p.setBrush(Qt::white); // label
        p.drawRect(3, 8, 10, 6);
        p.setPen(QColor(160, 160, 160));
        p.drawLine(5, 10, 11, 10);
        p.drawLine(5, 12, 11, 12);
    });
}
