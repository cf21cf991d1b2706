/*
 * Strips both ends of port text before it is parsed or opened.
 */
#include "serial_port.h"

namespace {

bool IsBlankOrControl(char c) {
    // Where char is signed, bytes from 0x80 up would otherwise be negative and pass as blanks.
    const auto code = static_cast<unsigned char>(c);
    return code <= 0x20 || code == 0x7F;
}

} // namespace

std::string TrimPortText(std::string_view portText) {
    while (!portText.empty() && IsBlankOrControl(portText.front())) {
        portText.remove_prefix(1);
    }
    while (!portText.empty() && IsBlankOrControl(portText.back())) {
        portText.remove_suffix(1);
    }
    return std::string(portText);
}
