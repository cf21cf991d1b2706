#pragma once
// One bus's link: its port handle, its transmit and receive frames, what its line has
// shown about echoes, the last fault of its exchanges, the TLS settings and the last open
// of its network port, and its trace. Every exchange is given the bus it runs on, so that
// several buses can be worked at once, each by one thread at a time. The main window's
// fixed names (PortHandle, TxFrame, RxFrame) are those of MainBus(), its one bus.

#include "exchange.h"
#include "frame.h"
#include "line_echo.h"
#include "network_port.h"
#include "serial_port.h"
#include "tls_layer.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class FrameTrace;

struct BusLink {
    BusLink();
    ~BusLink();
    BusLink(const BusLink&) = delete;
    BusLink& operator=(const BusLink&) = delete;

    // The port calls on this bus's handle: passed on to the active backend, each one
    // told to the bus's trace when it has one. Opening and closing go through OpenPort
    // and ClosePort (serial_port.h).
    PortResult Purge();
    PortResult Write(const std::uint8_t* bytes, std::size_t count);
    PortResult BytesWaiting(std::uint32_t* count);
    PortResult Read(std::uint8_t* bytes, std::size_t count);
    void SleepMs(unsigned milliseconds);

    NativePortHandle handle;
    FrameBuffer tx{};
    FrameBuffer rx{};
    LinkFault lastFault = LinkFault::None;
    ExchangeStatus* status = nullptr; // where a failed exchange is reported, if anywhere
    EchoMode echoMode = EchoMode::Auto;
    EchoFinding echoFinding = EchoFinding::Unknown;
    tls::Options tls;              // for the opens of a tls:// or rfc2217+tls:// port
    NetworkOpenReport networkOpen; // what the last open of a network port found
    unsigned reconnects = 0;       // network connections made again since the bus began
    std::unique_ptr<FrameTrace> trace;
};

// The bus of the main window (and of every caller that names no bus).
BusLink& MainBus();
