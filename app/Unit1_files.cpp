// Saving and loading the configuration fields as a .tvk file.

#include "Unit1.h"
#include "config_file_form.h"

void TForm1::SpeedButton1Click(QObject*) {
    SaveConfigurationFromForm(*this);
}
void TForm1::SpeedButton2Click(QObject*) {
    LoadConfigurationIntoForm(*this);
}
