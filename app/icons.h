#pragma once
// The two file buttons' pictures, drawn here: an opening folder and a diskette.

#include <QIcon>

QIcon LoadIcon();
QIcon SaveIcon();
