#pragma once
// The window's layout: every control with its kind, place, size, initial text,
// keyboard limit, initial enabled state, tab place and hint. Plain data with no Qt, so
// that other front ends name a field as the window's caption does.

#include <array>
#include <string>

enum class ControlKind { Label, Edit, BitBtn, Button, SpeedButton, CheckBox, ProgressBar };

// How a styled button draws its caption.
enum class CaptionStyle { Plain, Bold, BoldGreen, BoldNavy, BoldRed };

inline constexpr int kNoTab = -1;
inline constexpr int kClientWidth = 611;
inline constexpr int kClientHeight = 353;

struct ControlSpec {
    const char* name;
    ControlKind kind;
    int x, y, width, height; // width 0: sized to its text
    const char* text;        // UTF-8 caption or initial text
    int limit = 0;           // keyboard length limit of an edit field
    bool enabled = true;
    int tab = kNoTab;
    const char* buddy = nullptr; // the field a label names
    CaptionStyle style = CaptionStyle::Plain;
    const char* hint = nullptr;
};

extern const std::array<ControlSpec, 90> kWindowLayout;

const ControlSpec* FindControlSpec(const char* name);

// The caption by which the window shows a control's value: the text of the label that
// names the field, without its colon ("Obsługa3", "Czas otwarcia TL [0,1s]"), or a
// check box's own text ("Włącz blokade"); the signalling value, which has no label, is
// "Sygnalizacja (wartość)". Empty for any other control that has neither.
std::string CaptionOfControl(const char* name);

inline constexpr const char* kApplicationTitle = "Trevik4 Programer";
inline constexpr const char* kWindowCaption = "Velmora Trevik4 Programator v.5";
inline constexpr int kProgressMaximum = 512;
