/*
 * Describes the whole window as one constant table, a row per control, and answers two questions
 * from it: which row a control name has, and what a field is called in words. Labels point at the
 * control they describe through the buddy name, so a field's caption is found by searching for the
 * label that names it rather than in the field's own row. Control names are the shared key: the
 * image, check, reader and door tables use the same strings, so renaming a control here means
 * renaming it there too.
 */
#include "window_layout.h"

#include <cstring>

// The row order is not the tab order: each row carries its own tab number, no two rows share one,
// and labels, speed buttons and the progress bar have kNoTab. The texts of the number and code
// fields equal the reset texts in kFieldChecks ("30" for the opening times, "2400" for Edit19), so
// a changed default belongs in both tables. Edit rows stop after the tab number and leave the
// buddy and later members at their defaults. The count 90 must follow the rows: a missing row
// would still compile and leave a default-filled entry at the end, while the lookups below pass
// every name to strcmp.
const std::array<ControlSpec, 90> kWindowLayout{{
    {"Label1", ControlKind::Label, 8, 12, 52, 13, "Port COM:", 0, true, kNoTab, "Edit17"},
    {"Edit17", ControlKind::Edit, 60, 8, 32, 24, "1", 3, true, 0},
    {"Label26", ControlKind::Label, 112, 12, 32, 13, "Adres:", 0, true, kNoTab, "Edit25"},
    {"Edit25", ControlKind::Edit, 144, 8, 32, 24, "1", 2, true, 29},
    {"SpeedButton2", ControlKind::SpeedButton, 192, 8, 25, 25, "", 0, true, kNoTab, nullptr,
     CaptionStyle::Plain, nullptr},
    {"SpeedButton1", ControlKind::SpeedButton, 216, 8, 25, 25, "", 0, true, kNoTab, nullptr,
     CaptionStyle::Plain, nullptr},
    {"BitBtn1", ControlKind::BitBtn, 8, 46, 169, 25, "Otwórz", 0, true, 17, nullptr,
     CaptionStyle::BoldGreen, nullptr},
    {"BitBtn4", ControlKind::BitBtn, 8, 70, 169, 25, "Zakończ Połączenie", 0, false, 20, nullptr,
     CaptionStyle::Bold, nullptr},
    {"Label2", ControlKind::Label, 8, 128, 65, 13, "Master1:", 0, true, kNoTab, "Edit5"},
    {"Edit5", ControlKind::Edit, 80, 120, 89, 24, "FFFFFFFFFF", 10, true, 5},
    {"BitBtn6", ControlKind::BitBtn, 170, 123, 20, 19, "+", 0, false, 34, nullptr,
     CaptionStyle::Plain, "Odczytaj kod z czytnika"},
    {"Label3", ControlKind::Label, 8, 152, 65, 13, "Master2:", 0, true, kNoTab, "Edit6"},
    {"Edit6", ControlKind::Edit, 80, 144, 89, 24, "FFFFFFFFFF", 10, true, 6},
    {"BitBtn7", ControlKind::BitBtn, 170, 147, 20, 19, "+", 0, false, 35, nullptr,
     CaptionStyle::Plain, "Odczytaj kod z czytnika"},
    {"Label6", ControlKind::Label, 8, 192, 65, 13, "Klucz1 BL:", 0, true, kNoTab, "Edit1"},
    {"Edit1", ControlKind::Edit, 80, 184, 89, 24, "FFFFFFFFFF", 10, true, 1},
    {"BitBtn8", ControlKind::BitBtn, 170, 187, 20, 19, "+", 0, false, 36, nullptr,
     CaptionStyle::Plain, "Odczytaj kod z czytnika"},
    {"Label7", ControlKind::Label, 8, 216, 65, 13, "Klucz2 BR:", 0, true, kNoTab, "Edit2"},
    {"Edit2", ControlKind::Edit, 80, 208, 89, 24, "FFFFFFFFFF", 10, true, 2},
    {"BitBtn9", ControlKind::BitBtn, 170, 211, 20, 19, "+", 0, false, 37, nullptr,
     CaptionStyle::Plain, "Odczytaj kod z czytnika"},
    {"Label4", ControlKind::Label, 8, 240, 65, 13, "Klucz3 TL:", 0, true, kNoTab, "Edit3"},
    {"Edit3", ControlKind::Edit, 80, 232, 89, 24, "FFFFFFFFFF", 10, true, 3},
    {"BitBtn10", ControlKind::BitBtn, 170, 235, 20, 19, "+", 0, false, 38, nullptr,
     CaptionStyle::Plain, "Odczytaj kod z czytnika"},
    {"Label5", ControlKind::Label, 8, 264, 65, 13, "Klucz4 TR:", 0, true, kNoTab, "Edit4"},
    {"Edit4", ControlKind::Edit, 80, 256, 89, 24, "FFFFFFFFFF", 10, true, 4},
    {"BitBtn11", ControlKind::BitBtn, 170, 259, 20, 19, "+", 0, false, 39, nullptr,
     CaptionStyle::Plain, "Odczytaj kod z czytnika"},
    {"Label8", ControlKind::Label, 200, 48, 57, 13, "Obsługa1:", 0, true, kNoTab, "Edit7"},
    {"Edit7", ControlKind::Edit, 264, 40, 89, 24, "FFFFFFFFFF", 10, true, 7},
    {"BitBtn12", ControlKind::BitBtn, 354, 43, 20, 19, "+", 0, false, 40, nullptr,
     CaptionStyle::Plain, "Odczytaj kod z czytnika"},
    {"Label9", ControlKind::Label, 200, 72, 57, 13, "Obsługa2:", 0, true, kNoTab, "Edit8"},
    {"Edit8", ControlKind::Edit, 264, 64, 89, 24, "FFFFFFFFFF", 10, true, 8},
    {"BitBtn13", ControlKind::BitBtn, 354, 67, 20, 19, "+", 0, false, 41, nullptr,
     CaptionStyle::Plain, "Odczytaj kod z czytnika"},
    {"Label10", ControlKind::Label, 200, 96, 57, 13, "Obsługa3:", 0, true, kNoTab, "Edit9"},
    {"Edit9", ControlKind::Edit, 264, 88, 89, 24, "FFFFFFFFFF", 10, true, 9},
    {"BitBtn14", ControlKind::BitBtn, 354, 91, 20, 19, "+", 0, false, 42, nullptr,
     CaptionStyle::Plain, "Odczytaj kod z czytnika"},
    {"Label11", ControlKind::Label, 200, 120, 57, 13, "Obsługa4:", 0, true, kNoTab, "Edit10"},
    {"Edit10", ControlKind::Edit, 264, 112, 89, 24, "FFFFFFFFFF", 10, true, 10},
    {"BitBtn15", ControlKind::BitBtn, 354, 115, 20, 19, "+", 0, false, 43, nullptr,
     CaptionStyle::Plain, "Odczytaj kod z czytnika"},
    {"Label12", ControlKind::Label, 200, 144, 57, 13, "Obsługa5:", 0, true, kNoTab, "Edit11"},
    {"Edit11", ControlKind::Edit, 264, 136, 89, 24, "FFFFFFFFFF", 10, true, 11},
    {"BitBtn16", ControlKind::BitBtn, 354, 139, 20, 19, "+", 0, false, 44, nullptr,
     CaptionStyle::Plain, "Odczytaj kod z czytnika"},
    {"Label13", ControlKind::Label, 200, 168, 57, 13, "Obsługa6:", 0, true, kNoTab, "Edit12"},
    {"Edit12", ControlKind::Edit, 264, 160, 89, 24, "FFFFFFFFFF", 10, true, 12},
    {"BitBtn17", ControlKind::BitBtn, 354, 163, 20, 19, "+", 0, false, 45, nullptr,
     CaptionStyle::Plain, "Odczytaj kod z czytnika"},
    {"Label14", ControlKind::Label, 200, 192, 57, 13, "Obsługa7:", 0, true, kNoTab, "Edit13"},
    {"Edit13", ControlKind::Edit, 264, 184, 89, 24, "FFFFFFFFFF", 10, true, 13},
    {"BitBtn18", ControlKind::BitBtn, 354, 187, 20, 19, "+", 0, false, 46, nullptr,
     CaptionStyle::Plain, "Odczytaj kod z czytnika"},
    {"Label15", ControlKind::Label, 200, 216, 57, 13, "Obsługa8:", 0, true, kNoTab, "Edit14"},
    {"Edit14", ControlKind::Edit, 264, 208, 89, 24, "FFFFFFFFFF", 10, true, 14},
    {"BitBtn19", ControlKind::BitBtn, 354, 211, 20, 19, "+", 0, false, 47, nullptr,
     CaptionStyle::Plain, "Odczytaj kod z czytnika"},
    {"Label16", ControlKind::Label, 200, 240, 57, 13, "Obsługa9:", 0, true, kNoTab, "Edit15"},
    {"Edit15", ControlKind::Edit, 264, 232, 89, 24, "FFFFFFFFFF", 10, true, 15},
    {"BitBtn20", ControlKind::BitBtn, 354, 235, 20, 19, "+", 0, false, 48, nullptr,
     CaptionStyle::Plain, "Odczytaj kod z czytnika"},
    {"Label17", ControlKind::Label, 200, 264, 57, 13, "Obsługa10:", 0, true, kNoTab, "Edit16"},
    {"Edit16", ControlKind::Edit, 264, 256, 89, 24, "FFFFFFFFFF", 10, true, 16},
    {"BitBtn21", ControlKind::BitBtn, 354, 259, 20, 19, "+", 0, false, 49, nullptr,
     CaptionStyle::Plain, "Odczytaj kod z czytnika"},
    {"Label19", ControlKind::Label, 390, 160, 49, 13, "Blokada:", 0, true, kNoTab, "Edit18"},
    {"Edit18", ControlKind::Edit, 512, 152, 89, 24, "FFFFFFFFFF", 10, false, 21},
    {"BitBtn22", ControlKind::BitBtn, 442, 155, 20, 19, "+", 0, false, 50, nullptr,
     CaptionStyle::Plain, "Odczytaj kod z czytnika"},
    {"Label24", ControlKind::Label, 390, 16, 121, 13, "Czas otwarcia BR [0,1s]:", 0, true, kNoTab,
     "Edit23"},
    {"Edit23", ControlKind::Edit, 512, 8, 32, 24, "30", 3, true, 27},
    {"Button4", ControlKind::Button, 552, 8, 50, 25, "Otwórz", 0, false, 54, nullptr,
     CaptionStyle::Plain, nullptr},
    {"Label23", ControlKind::Label, 390, 40, 121, 13, "Czas otwarcia BL [0,1s]:", 0, true, kNoTab,
     "Edit22"},
    {"Edit22", ControlKind::Edit, 512, 32, 32, 24, "30", 3, true, 26},
    {"Button3", ControlKind::Button, 552, 32, 50, 25, "Otwórz", 0, false, 53, nullptr,
     CaptionStyle::Plain, nullptr},
    {"Label22", ControlKind::Label, 390, 64, 121, 13, "Czas otwarcia TR [0,1s]:", 0, true, kNoTab,
     "Edit21"},
    {"Edit21", ControlKind::Edit, 512, 56, 32, 24, "30", 3, true, 25},
    {"Button2", ControlKind::Button, 552, 56, 50, 25, "Otwórz", 0, false, 52, nullptr,
     CaptionStyle::Plain, nullptr},
    {"Label21", ControlKind::Label, 390, 88, 121, 13, "Czas otwarcia TL [0,1s]:", 0, true, kNoTab,
     "Edit20"},
    {"Edit20", ControlKind::Edit, 512, 80, 32, 24, "30", 3, true, 24},
    {"Button1", ControlKind::Button, 552, 80, 50, 25, "Otwórz", 0, false, 51, nullptr,
     CaptionStyle::Plain, nullptr},
    {"Label25", ControlKind::Label, 390, 112, 121, 13, "Czas otwarcia S [0,1s]:", 0, true, kNoTab,
     "Edit24"},
    {"Edit24", ControlKind::Edit, 512, 104, 32, 24, "30", 3, true, 28},
    {"Button5", ControlKind::Button, 552, 104, 50, 25, "Otwórz", 0, false, 55, nullptr,
     CaptionStyle::Plain, nullptr},
    {"CheckBox1", ControlKind::CheckBox, 392, 136, 161, 17, "Włącz blokade", 0, true, 23, nullptr,
     CaptionStyle::Plain, nullptr},
    {"Label20", ControlKind::Label, 390, 184, 89, 13, "Czas blokady [h]:", 0, true, kNoTab,
     "Edit19"},
    {"Edit19", ControlKind::Edit, 544, 176, 57, 24, "2400", 5, false, 22},
    {"Label28", ControlKind::Label, 392, 212, 65, 13, "Nowy Adres:", 0, true, kNoTab, "Edit27"},
    {"Edit27", ControlKind::Edit, 569, 208, 32, 24, "1", 2, true, 32},
    {"CheckBox2", ControlKind::CheckBox, 392, 232, 100, 17, "Sygnalizacja", 0, true, 56, nullptr,
     CaptionStyle::Plain, nullptr},
    {"Edit28", ControlKind::Edit, 569, 232, 32, 24, "50", 3, false, 57},
    {"Label29", ControlKind::Label, 390, 256, 0, 13, "Status:", 0, true, kNoTab, nullptr},
    {"Label30", ControlKind::Label, 512, 256, 89, 16, "00000000", 0, true, kNoTab, nullptr},
    {"Label27", ControlKind::Label, 390, 276, 75, 13, "Kod z czytnika:", 0, true, kNoTab, "Edit26"},
    {"Edit26", ControlKind::Edit, 512, 272, 89, 24, "", 10, true, 30},
    {"BitBtn5", ControlKind::BitBtn, 384, 304, 217, 25, "Odczytaj Status i Kod", 0, false, 31,
     nullptr, CaptionStyle::Bold, nullptr},
    {"ProgressBar1", ControlKind::ProgressBar, 384, 332, 217, 16, "", 0, true, kNoTab, nullptr,
     CaptionStyle::Plain, nullptr},
    {"BitBtn2", ControlKind::BitBtn, 8, 304, 169, 25, "Odczytaj EEPROM", 0, false, 18, nullptr,
     CaptionStyle::BoldNavy, nullptr},
    {"BitBtn3", ControlKind::BitBtn, 176, 304, 169, 25, "Zapisz EEPROM", 0, false, 19, nullptr,
     CaptionStyle::BoldRed, nullptr},
    {"Label18", ControlKind::Label, 8, 336, 337, 13, "Gotowy...", 0, true, kNoTab, nullptr},
}};

// Linear search by exact, case-sensitive name, so "Edit1" does not match "Edit10". The name must
// not be null, as strcmp needs a real string. The returned pointer refers to the table's own row,
// so the caller must not free it, and nullptr means that no row has this name.
const ControlSpec* FindControlSpec(const char* name) {
    for (const ControlSpec& spec : kWindowLayout) {
        if (std::strcmp(spec.name, name) == 0) {
            return &spec;
        }
    }
    return nullptr;
}

// Finds a readable name for a control in three steps, and their order matters. A label whose buddy
// is this control comes first, then a check box's own text, then the special case of Edit28. For
// example, "Edit19" is named by Label20 and gives "Czas blokady [h]", "CheckBox1" gives "Włącz
// blokade", and "Edit28" gives "Sygnalizacja (wartość)". Any other control gives an empty string,
// even one with a text of its own: "Button4" shows "Otwórz" but has no caption here.
std::string CaptionOfControl(const char* name) {
    for (const ControlSpec& spec : kWindowLayout) {
        // Many rows have no buddy, so the null test must come before strcmp. The first match wins;
        // in this table each buddy is named by one label only, so the row order does not affect
        // the result.
        if (spec.buddy != nullptr && std::strcmp(spec.buddy, name) == 0) {
            std::string caption = spec.text;
            // Only a colon at the very end is dropped, so "Port COM:" becomes "Port COM" and the
            // brackets in "[0,1s]:" stay. The empty test comes first because back() and pop_back()
            // are undefined on an empty string. The colon is a single byte in UTF-8, so removing
            // one char cannot cut a Polish letter in half.
            if (!caption.empty() && caption.back() == ':') {
                caption.pop_back();
            }
            return caption;
        }
    }
    const ControlSpec* control = FindControlSpec(name);
    // An unknown name gives nullptr and must be ruled out before its kind is read. Limiting this
    // to check boxes keeps edit fields from returning their default text, such as "FFFFFFFFFF", as
    // if it were a caption.
    if (control != nullptr && control->kind == ControlKind::CheckBox) {
        return control->text;
    }
    // The signalling value has no label of its own: the check box beside it names it
    // (as the window's accessible name does), told apart from the box's on/off state.
    if (std::strcmp(name, "Edit28") == 0) {
        // The inner call ends at once: no label has CheckBox2 as its buddy, so it returns that
        // row's text from the check box branch. If the CheckBox2 row were renamed, the result
        // would shrink to " (wartość)". Giving Edit28 a label of its own would make the loop above
        // answer first, and this branch would no longer be reached.
        return CaptionOfControl("CheckBox2") + " (wartość)";
    }
    // An empty string means that the control has no caption, which also covers names that are not
    // in the table, so a caller cannot tell the two apart here; FindControlSpec can.
    return {};
}
