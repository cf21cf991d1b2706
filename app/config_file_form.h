#pragma once
// The window's side of the configuration file: the two file buttons' work. It
// walks the entry table between the window's controls and the plain values that
// files/ saves and loads, converting texts and file names between QString and UTF-8.

#include "config_file.h"

class TForm1;

// The values of the file's controls as they stand now.
ConfigValues ConfigValuesOfForm(const TForm1& form);

// Puts loaded values into the controls in the table's order: texts as program-set
// texts (no field check until the user edits them), check boxes through setChecked,
// so a box's rule runs exactly when its state changes.
void ApplyConfigValuesToForm(TForm1& form, const ConfigValues& values);

// SpeedButton1: asks SaveDialog1 for a name and saves the fields into that file.
void SaveConfigurationFromForm(TForm1& form);

// SpeedButton2: asks OpenDialog1 for a name and loads that file into the fields;
// a file that cannot be read changes no field.
void LoadConfigurationIntoForm(TForm1& form);
