#pragma once
// The controllers on one simulated bus, with no I/O: bytes in, events (with the
// reply bytes to send) out. The transport (a pseudo-terminal) lives elsewhere.

#include "frame.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <vector>

namespace sim {

inline constexpr std::size_t kMemorySize = 512;
inline constexpr std::size_t kReaderCodeSize = 5;
inline constexpr std::uint8_t kLowestAddress = 1;
inline constexpr std::uint8_t kHighestAddress = 32;

using Memory = std::array<std::uint8_t, kMemorySize>;
using ReaderCode = std::array<std::uint8_t, kReaderCodeSize>;

Memory ErasedMemory();
ReaderCode NoCard();

// One output opening that a controller was told to make.
struct OutputOpening {
    std::uint32_t output = 0;
    std::uint8_t tenths = 0;
};

struct Controller {
    std::uint8_t address = 1;
    Memory memory = ErasedMemory();
    ReaderCode readerCode = NoCard();
    std::uint8_t status = 0;
    std::vector<OutputOpening> openings{}; // every opening commanded, oldest first
};

// Random faults for a soak: each reply is disturbed with a chance of `percent` in
// 100 by one fault drawn evenly from silent, truncate, garble, extra, a delay beyond
// the programmer's poll limit and pieces. The draws of a controller repeat for the
// same seed and address.
struct Chaos {
    std::uint32_t seed = 0;
    unsigned percent = 0;
};

// Late replies for a soak: each reply is held back with a chance of `percent` in 100
// by a delay drawn evenly from minMs to maxMs; the draws repeat for the same seed and
// address.
struct LateReplies {
    std::uint32_t seed = 0;
    unsigned percent = 0;
    unsigned minMs = 0;
    unsigned maxMs = 0;
};

// Faults of one controller. The content faults (silent, failAfter, garble,
// truncate, extra, ignoreWrites, chaos) are applied by the Bus; the timing ones
// (delay, pieces) by the transport, which finds them in the event.
struct Faults {
    bool silent = false;                 // never answer (the request is still acted on)
    unsigned delayMs = 0;                // answer late
    std::optional<std::size_t> truncate; // send only N bytes of each reply
    std::size_t extra = 0;               // append N bytes
    bool garble = false;                 // random bytes of the right length
    std::optional<unsigned> failAfter;   // stop answering after N requests
    std::size_t pieceSize = 0;           // send a reply in pieces of this size (0 = whole)
    unsigned pieceGapMs = 0;             // pause between two pieces
    bool ignoreWrites = false;           // acknowledge memory writes but store nothing
    std::optional<Chaos> chaos;          // faults drawn at random, reply by reply
    std::optional<LateReplies> late;     // delays drawn at random, reply by reply
};

enum class EventKind {
    Request,   // a complete request frame (bytes); see outcome
    Skipped,   // bytes that cannot start a valid request, dropped to resynchronise
    Discarded, // an incomplete request dropped after a pause on the line
};

enum class Outcome {
    Answered,     // reply holds the bytes to send
    Broadcast,    // address 0: every controller acted, nobody answers
    NoController, // no controller at this address: no answer
    Silenced,     // the controller acted but its reply is lost (--silent)
    FailedAfter,  // the controller has stopped answering (--fail-after)
};

struct BusEvent {
    EventKind kind = EventKind::Request;
    std::vector<std::uint8_t> bytes{}; // the request frame, or the skipped/discarded bytes
    FrameHeader header{};              // of the request
    Outcome outcome = Outcome::NoController;
    std::vector<std::uint8_t> reply;           // bytes to send, after the content faults
    std::size_t replyLength = 0;               // the length a sound controller would send
    Faults faults{};                           // of the addressed controller, when there is one
    bool chaos = false;                        // the faults of this reply were drawn by Chaos
    bool late = false;                         // this reply's delay was drawn by LateReplies
    std::vector<std::uint8_t> memoryWritten{}; // addresses whose memory this request changed
    std::vector<std::uint8_t> writesIgnored{}; // addresses that acknowledge but did not store
};

// A request starts with a command of the table, a count whose data fits one frame,
// and ends with a correct checksum.
enum class FrameCheck { NeedMore, Invalid, Complete };
FrameCheck CheckRequest(std::span<const std::uint8_t> bytes, std::size_t* length);

// The reply of a sound controller to this request (header echoed, data, checksum).
std::vector<std::uint8_t> BuildReply(const Controller& controller,
                                     std::span<const std::uint8_t> request);

class Bus {
public:
    explicit Bus(const std::vector<std::uint8_t>& addresses = {1}, std::uint32_t seed = 1);

    // Adds the received bytes; returns what happened, in order.
    std::vector<BusEvent> Feed(std::span<const std::uint8_t> bytes);
    // Drops an incomplete request (the line has been quiet too long); nullopt if none.
    std::optional<BusEvent> DropPartial();
    std::size_t PartialBytes() const { return pending_.size(); }

    Controller* Find(std::uint8_t address);
    const Controller* Find(std::uint8_t address) const;
    std::vector<std::uint8_t> Addresses() const;
    void SetFaults(std::uint8_t address, const Faults& faults);
    Faults FaultsOf(std::uint8_t address) const;

private:
    struct Station {
        Controller controller;
        Faults faults;
        unsigned requestsSeen = 0;
        std::mt19937 chaosRandom{};
        std::mt19937 lateRandom{};
    };

    BusEvent Handle(std::span<const std::uint8_t> request);
    void Act(Station& station, std::span<const std::uint8_t> request, BusEvent& event);
    void DrawChaos(Station& station, BusEvent& event);
    static void DrawLate(Station& station, BusEvent& event);
    void Answer(Station& station, std::span<const std::uint8_t> request, BusEvent& event);
    void ApplyContentFaults(const Faults& faults, std::vector<std::uint8_t>& reply);

    std::map<std::uint8_t, Station> stations_;
    std::vector<std::uint8_t> pending_;
    std::mt19937 random_;
};

} // namespace sim
