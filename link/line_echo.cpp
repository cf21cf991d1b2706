/*
 * Turns three exact lower-case words into an EchoMode; other text returns false and leaves mode
 * untouched.
 */
#include "line_echo.h"

bool EchoModeFromText(std::string_view text, EchoMode& mode) {
    if (text == "auto") {
        mode = EchoMode::Auto;
    } else if (text == "on") {
        mode = EchoMode::On;
    } else if (text == "off") {
        mode = EchoMode::Off;
    } else {
        return false;
    }
    return true;
}
