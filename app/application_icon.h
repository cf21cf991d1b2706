#pragma once
// The program's own icon (packaging/trevik4.svg, embedded as PNGs), shared by both windows.

#include <QIcon>

class QWidget;

// The program's icon for its windows; empty when the build had no PNGs to embed.
QIcon ApplicationIcon();

// Gives the application its icon once `window` has drawn its first frame. Reading the
// PNGs (with Qt's scan of its image plugins) costs about a millisecond, and nothing in
// the first frame shows the icon, so the window appears that much sooner.
void SetApplicationIconAfterFirstFrame(QWidget& window);
