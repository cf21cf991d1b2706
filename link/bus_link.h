#pragma once
// One bus's link, which is its port: the backend its open chose (the local serial device
// or a serial server on the network) with the port's handle, its transmit and receive
// frames, what its line has shown about echoes, the last fault of its exchanges, what the
// last open of a network port found, and its trace. Every exchange is given the bus it
// runs on, so that several buses can be worked at once, each by one thread at a time. The
// main window's fixed names (PortHandle, TxFrame, RxFrame) are those of MainBus(), its one
// bus.

#include "frame.h"
#include "line_echo.h"
#include "network_port.h"
#include "serial_port.h"
#include "tls_layer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class FrameTrace;

// Where the exchanges of a bus report a failure (the window's status line); UTF-8 text.
class ExchangeStatus {
public:
    virtual ~ExchangeStatus() = default;
    virtual void ShowStatus(std::string_view text) = 0;
};

// Why the last ExchangeFrame failed (exchange.h), for callers that tell the failures
// apart (the window needs only the status line). The echo faults arise only on an echoing
// line, or with the echo switched on (line_echo.h).
enum class LinkFault {
    None,
    NoPort,
    NoReply,
    PortError,
    EchoMissing,  // the request's echo did not come back whole
    EchoMismatch, // it came back changed (a collision or a garbled line)
};

// Given each port that a bus opens, it returns the backend the bus then uses: one in
// front of it (PortInFront) that watches or fails some calls.
using PortWrapper = std::function<std::unique_ptr<PortBackend>(std::unique_ptr<PortBackend>)>;

struct BusLink {
    BusLink();
    ~BusLink(); // closes the port if it is open
    BusLink(const BusLink&) = delete;
    BusLink& operator=(const BusLink&) = delete;

    // The calls on this bus's open port, each one told to the bus's trace when it has
    // one. Opening and closing go through OpenPort and ClosePort.
    PortResult Purge();
    PortResult Write(const std::uint8_t* bytes, std::size_t count);
    PortResult BytesWaiting(std::uint32_t* count);
    PortResult Read(std::uint8_t* bytes, std::size_t count);
    void SleepMs(unsigned milliseconds);
    // True when the port is a network connection that has ended.
    bool ConnectionLost() const;
    // Makes the port's lost network connection again under the same handle (its server,
    // its TLS settings), tried until withinMs have passed; true once it is back.
    bool Reconnect(unsigned withinMs);

    NativePortHandle handle;           // the open port's; invalid while none is open
    std::unique_ptr<PortBackend> port; // the open port; null while none is open
    PortWrapper wrapper;               // put in front of each port the bus opens, if set
    FrameBuffer tx{};
    FrameBuffer rx{};
    LinkFault lastFault = LinkFault::None;
    ExchangeStatus* status = nullptr; // where a failed exchange is reported, if anywhere
    EchoMode echoMode = EchoMode::Auto;
    EchoFinding echoFinding = EchoFinding::Unknown;
    NetworkOpenReport networkOpen; // what the last open of a network port found
    unsigned reconnects = 0;       // network connections made again since the bus began
    std::unique_ptr<FrameTrace> trace;
};

// The bus of the main window (and of every caller that names no bus).
BusLink& MainBus();

// The main window's fixed names: the main bus's handle (invalid while no port is open)
// and its transmit and receive frames.
extern NativePortHandle& PortHandle;
extern FrameBuffer& TxFrame;
extern FrameBuffer& RxFrame;

// Opens the port named by the port field's text on the bus: a port URL (port_url.h)
// through the network backend, with the TLS settings `tls` for a tls:// or rfc2217+tls://
// port (bus.networkOpen then says what the open found), any other text as the local
// serial device. A port that refuses the line settings is closed again; the handle stays
// invalid on failure. The echo finding starts again.
PortResult OpenPort(BusLink& bus, std::string_view portText, const tls::Options& tls = {});

// Closes the bus's port and makes its handle invalid.
void ClosePort(BusLink& bus);

// The same for the main bus.
PortResult OpenPort(std::string_view portText);
void ClosePort();

// Puts the wrapper in front of the bus's open port, if any, and of each port it opens
// from now on; an empty wrapper leaves the ports opened from then on as they are.
void PutInFront(BusLink& bus, PortWrapper wrapper);

// Appends one line per frame of the bus to the file at utf8Path (opened in append mode,
// frame_trace.h) from now on. False (and nothing changes) when the file cannot be opened.
// Starting again while a trace runs switches to the new file.
bool StartFrameTrace(BusLink& bus, const std::string& utf8Path);

// Flushes and closes the bus's trace file.
void StopFrameTrace(BusLink& bus);

// The same for the main bus.
bool StartFrameTrace(const std::string& utf8Path);
void StopFrameTrace();
