#pragma once
// Ports in front of a bus's real one that fail one kind of call, for the faults a
// pseudo-terminal cannot show.

#include "bus_link.h"
#include "serial_port.h"

#include <memory>

namespace linktest {

// The input-queue query fails.
class FailingQuery : public PortInFront {
public:
    using PortInFront::PortInFront;
    PortResult BytesWaiting(std::uint32_t*) override { return PortResult::IoError; }
};

// The port refuses every write.
class FailingWrite : public PortInFront {
public:
    using PortInFront::PortInFront;
    PortResult Write(const std::uint8_t*, std::size_t) override { return PortResult::IoError; }
};

// A wrapper that puts a Port in front of each port the bus opens; `made`, when given,
// points to the last one made.
template <class Port> PortWrapper InFront(PortBackend** made = nullptr) {
    return [made](std::unique_ptr<PortBackend> port) -> std::unique_ptr<PortBackend> {
        auto front = std::make_unique<Port>(std::move(port));
        if (made != nullptr) {
            *made = front.get();
        }
        return front;
    };
}

} // namespace linktest
