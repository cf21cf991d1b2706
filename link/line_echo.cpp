#include "line_echo.h"

namespace {
EchoMode echoMode = EchoMode::Auto;
EchoFinding lineFinding = EchoFinding::Unknown;
} // namespace

void SetEchoMode(EchoMode mode) {
    echoMode = mode;
}

EchoMode CurrentEchoMode() {
    return echoMode;
}

EchoFinding LineEchoFinding() {
    return lineFinding;
}

void NoteLineEcho(EchoFinding finding) {
    lineFinding = finding;
}

void ForgetLineEcho() {
    lineFinding = EchoFinding::Unknown;
}

bool EchoExpected() {
    return echoMode == EchoMode::On ||
           (echoMode == EchoMode::Auto && lineFinding == EchoFinding::Echoes);
}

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

std::string_view EchoModeText(EchoMode mode) {
    switch (mode) {
    case EchoMode::Auto:
        return "auto";
    case EchoMode::On:
        return "on";
    case EchoMode::Off:
        return "off";
    }
    return "auto";
}
