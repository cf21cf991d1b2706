#include "line_echo.h"

#include "bus_link.h"

void SetEchoMode(EchoMode mode) {
    MainBus().echoMode = mode;
}

EchoMode CurrentEchoMode() {
    return MainBus().echoMode;
}

EchoFinding LineEchoFinding() {
    return MainBus().echoFinding;
}

bool EchoExpected(const BusLink& bus) {
    return bus.echoMode == EchoMode::On ||
           (bus.echoMode == EchoMode::Auto && bus.echoFinding == EchoFinding::Echoes);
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
