#pragma once
// RS-485 adapters that leave their receiver on hear their own transmitter: every
// request comes back to the PC ahead of the reply. The exchange takes that echo back
// before it awaits the reply. Whether a line echoes is a fact of the open port: it is
// found again after every open.

#include <string_view>

enum class EchoMode {
    Auto, // found from the traffic itself: no probe is ever sent
    On,   // every request comes back: take it back before the reply
    Off,  // nothing comes back: the exchange as on a plain serial line
};

// What an automatic line has shown so far since the port opened.
enum class EchoFinding {
    Unknown, // no exchange has shown it yet
    Echoes,  // a request came back whole, ahead of a whole reply (or after a broadcast)
    Silent,  // a whole reply came with no echo ahead of it
};

// Each bus has its mode (Auto at start) and what its open port's line has shown
// (Unknown after an open or a close): BusLink::echoMode and echoFinding (bus_link.h).

// "auto", "on", "off"; false for any other text.
bool EchoModeFromText(std::string_view text, EchoMode& mode);
