// The simulator's request parser on any byte stream, fed in pieces whose sizes the
// input chooses: no crash, no byte lost or invented (every byte fed is in exactly one
// event or still pending, in order), every request it takes is a complete, valid
// frame, and its reply has the length a sound controller sends.

#include "sim_bus.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void CheckRequestEvent(const sim::BusEvent& event) {
    std::size_t length = 0;
    Check(sim::CheckRequest(event.bytes, &length) == sim::FrameCheck::Complete);
    Check(length == event.bytes.size());
    if (event.outcome == sim::Outcome::Answered) {
        Check(event.reply.size() == event.replyLength); // no content faults are set
    } else {
        Check(event.reply.empty());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte sets the piece size (1 to 256): one read of the pseudo-terminal.
    const std::size_t piece = std::size_t{data[0]} + 1;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);

    sim::Bus bus({1, 2, 32});
    std::vector<std::uint8_t> accounted;
    for (std::size_t start = 0; start < stream.size(); start += piece) {
        const auto chunk = stream.subspan(start, std::min(piece, stream.size() - start));
        for (const sim::BusEvent& event : bus.Feed(chunk)) {
            if (event.kind == sim::EventKind::Request) {
                CheckRequestEvent(event);
            } else {
                Check(event.kind == sim::EventKind::Skipped && !event.bytes.empty());
            }
            accounted.insert(accounted.end(), event.bytes.begin(), event.bytes.end());
        }
    }
    Check(accounted.size() + bus.PartialBytes() == stream.size());
    if (const std::optional<sim::BusEvent> rest = bus.DropPartial()) {
        accounted.insert(accounted.end(), rest->bytes.begin(), rest->bytes.end());
    }
    Check(accounted == std::vector<std::uint8_t>(stream.begin(), stream.end()));
    return 0;
}
