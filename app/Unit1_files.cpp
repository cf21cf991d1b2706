// Saving and loading the configuration fields as a .tvk file.

#include "Unit1.h"

void TForm1::SpeedButton1Click(QObject*) {}
void TForm1::SpeedButton2Click(QObject*) {}
