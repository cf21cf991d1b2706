#pragma once
// The site window: one row per controller of a bus, the actions on the selected rows.

#include <QWidget>

class SiteWindow : public QWidget {
    Q_OBJECT
public:
    explicit SiteWindow(QWidget* parent = nullptr);
};
