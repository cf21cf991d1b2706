/*
 * Turns a port's state into a short English phrase; a value outside the enum reads "unknown".
 */
#include "serial_ports.h"

std::string_view PortStateText(PortState state) {
    switch (state) {
    case PortState::Free:
        return "free";
    case PortState::Held:
        return "held by another program";
    case PortState::NoAccess:
        return "not accessible to this user";
    case PortState::Missing:
        return "missing";
    }
    return "unknown";
}
