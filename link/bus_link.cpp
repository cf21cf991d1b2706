#include "bus_link.h"

#include "frame_trace.h"

BusLink::BusLink() : handle(InvalidPortHandle()) {}

BusLink::~BusLink() = default;

PortResult BusLink::Purge() {
    if (trace) {
        trace->Purging();
    }
    return ActiveSerialBackend().purge(handle);
}

PortResult BusLink::Write(const std::uint8_t* bytes, std::size_t count) {
    const PortResult result = ActiveSerialBackend().write(handle, bytes, count);
    if (trace) {
        trace->Wrote(bytes, count, result);
    }
    return result;
}

PortResult BusLink::BytesWaiting(std::uint32_t* count) {
    const PortResult result = ActiveSerialBackend().bytesWaiting(handle, count);
    if (trace) {
        trace->Waited(result, *count);
    }
    return result;
}

PortResult BusLink::Read(std::uint8_t* bytes, std::size_t count) {
    const PortResult result = ActiveSerialBackend().read(handle, bytes, count);
    if (trace) {
        trace->ReadBytes(bytes, count, result);
    }
    return result;
}

void BusLink::SleepMs(unsigned milliseconds) {
    ActiveSerialBackend().sleepMs(milliseconds);
}

namespace {
BusLink mainBus;
} // namespace

BusLink& MainBus() {
    return mainBus;
}

// The main window's fixed names, bound to its bus.
NativePortHandle& PortHandle = mainBus.handle;
FrameBuffer& TxFrame = mainBus.tx;
FrameBuffer& RxFrame = mainBus.rx;
