#pragma once
// The two file buttons' pictures, drawn here: an opening folder and a diskette; and
// the program's own icon (packaging/trevik4.svg, embedded as PNGs).

#include <QIcon>

QIcon LoadIcon();
QIcon SaveIcon();

// The program's icon for its windows; empty when the build had no PNGs to embed.
QIcon ApplicationIcon();
