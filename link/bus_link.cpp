/*
 * Passes a bus's calls on to its port backend and tells the transfers to the trace, if one runs;
 * without a port they give IoError. OpenPort and ClosePort change the port, its handle and the
 * echo finding together, so that the three stay in step. The overloads that name no bus act on the
 * one main bus.
 */
#include "bus_link.h"

#include "frame_trace.h"
#include "port_url.h"

BusLink::BusLink() : handle(InvalidPortHandle()) {}

// Defined here because unique_ptr needs FrameTrace complete to delete it, and the header only
// declares it.
BusLink::~BusLink() = default;

PortResult BusLink::Purge() {
    if (trace) {
        trace->Purging();
    }
    return port ? port->Purge() : PortResult::IoError;
}

PortResult BusLink::Write(const std::uint8_t* bytes, std::size_t count) {
    const PortResult result = port ? port->Write(bytes, count) : PortResult::IoError;
    if (trace) {
        trace->Wrote(bytes, count, result);
    }
    return result;
}

PortResult BusLink::BytesWaiting(std::uint32_t* count) {
    const PortResult result = port ? port->BytesWaiting(count) : PortResult::IoError;
    if (trace) {
        // The trace reads *count even when no port has set it, so the caller must pass an
        // initialised variable, as AwaitBytes does with 0.
        trace->Waited(result, *count);
    }
    return result;
}

PortResult BusLink::Read(std::uint8_t* bytes, std::size_t count) {
    const PortResult result = port ? port->Read(bytes, count) : PortResult::IoError;
    if (trace) {
        trace->ReadBytes(bytes, count, result);
    }
    return result;
}

void BusLink::SleepMs(unsigned milliseconds) {
    PlatformSleepMs(milliseconds);
}

bool BusLink::ConnectionLost() const {
    return port && port->ConnectionLost();
}

bool BusLink::Reconnect(unsigned withinMs) {
    return port && port->Reconnect(withinMs);
}

PortResult OpenPort(BusLink& bus, std::string_view portText, const tls::Options& tls) {
    std::unique_ptr<PortBackend> opened;
    const PortResult result = IsPortUrl(TrimPortText(portText))
                                  ? OpenNetworkPort(portText, tls, opened, bus.networkOpen)
                                  : OpenDevicePort(portText, opened);
    if (opened && bus.wrapper) {
        opened = bus.wrapper(std::move(opened));
    }
    if (bus.trace) {
        bus.trace->Opened(portText, result);
    }
    // The former port is released only here, after the new open; an open that yields no backend
    // still ends it and leaves the handle invalid.
    bus.port = std::move(opened);
    bus.handle = bus.port ? bus.port->Handle() : InvalidPortHandle();
    bus.echoFinding = EchoFinding::Unknown; // another port, or another adapter behind it
    return result;
}

void ClosePort(BusLink& bus) {
    if (bus.port) {
        bus.port.reset();
        if (bus.trace) {
            bus.trace->Closed();
        }
    }
    bus.handle = InvalidPortHandle();
    bus.echoFinding = EchoFinding::Unknown;
}

PortResult OpenPort(std::string_view portText) {
    return OpenPort(MainBus(), portText);
}

void ClosePort() {
    ClosePort(MainBus());
}

void PutInFront(BusLink& bus, PortWrapper wrapper) {
    if (bus.port && wrapper) {
        // Stacks on whatever fronts the open port already, while ports opened later get the new
        // wrapper alone; bus.handle is not taken again.
        bus.port = wrapper(std::move(bus.port));
    }
    bus.wrapper = std::move(wrapper);
}

bool StartFrameTrace(BusLink& bus, const std::string& utf8Path) {
    std::unique_ptr<FrameTrace> trace = FrameTrace::Open(utf8Path);
    if (!trace) {
        return false;
    }
    bus.trace.reset(); // a trace that runs ends in its own file
    bus.trace = std::move(trace);
    return true;
}

void StopFrameTrace(BusLink& bus) {
    bus.trace.reset();
}

bool StartFrameTrace(const std::string& utf8Path) {
    return StartFrameTrace(MainBus(), utf8Path);
}

void StopFrameTrace() {
    StopFrameTrace(MainBus());
}

namespace {
// The global references below bind to this object's members, so they follow each open and close
// without being set again.
BusLink mainBus;
} // namespace

BusLink& MainBus() {
    return mainBus;
}

// The main window's fixed names, bound to its bus.
NativePortHandle& PortHandle = mainBus.handle;
FrameBuffer& TxFrame = mainBus.tx;
FrameBuffer& RxFrame = mainBus.rx;
