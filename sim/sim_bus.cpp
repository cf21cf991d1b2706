/*
 * Turns raw request bytes into events for a set of simulated controllers. Received bytes gather in
 * one pending buffer, from which complete frames are cut; each frame first acts on the controller
 * or controllers it addresses and then, unless it was a broadcast, may get a reply built from the
 * state after that action. Faults are copied into the event before random ones are added, so a
 * draw disturbs one reply while the controller's own settings stay as they were. Delays and pieces
 * are only recorded in the event and take no time here.
 */
#include "sim_bus.h"

#include <algorithm>

namespace sim {

Memory ErasedMemory() {
    Memory memory;
    memory.fill(0xFF);
    return memory;
}

ReaderCode NoCard() {
    ReaderCode code;
    code.fill(0xFF);
    return code;
}

namespace {
// The largest data field that fits in a frame beside header and checksum; CheckRequest refuses a
// larger count.
constexpr std::size_t kMaxDataBytes = kFrameCapacity - kFrameHeaderSize - kFrameChecksumSize;

// The offset has 64 bits so that adding to a 32-bit location cannot wrap back into memory. Reads
// past the end give 0xFF, like erased cells.
std::uint8_t MemoryByte(const Controller& controller, std::uint64_t offset) {
    return offset < kMemorySize ? controller.memory[offset] : 0xFF;
}

std::vector<std::uint8_t> ReplyData(const Controller& controller, const FrameHeader& header) {
    std::vector<std::uint8_t> data;
    if (header.command == CMD_READ_READER) {
        data.push_back(controller.status);
        data.insert(data.end(), controller.readerCode.begin(), controller.readerCode.end());
    } else if (header.command == CMD_READ_MEMORY) {
        for (std::size_t i = 0; i < header.count; ++i) {
            data.push_back(MemoryByte(controller, std::uint64_t{header.location} + i));
        }
    }
    // Brings the data to exactly the length that ReplyLength promises, cutting or zero-filling as
    // needed. For a command handled by neither branch the whole data field is zeros.
    data.resize(ReplyLength(header) - kFrameHeaderSize - kFrameChecksumSize, 0x00);
    return data;
}
} // namespace

// Judges the front of the buffer as early as the bytes allow, so that junk is dropped without
// waiting for a full frame. The address byte is not checked here, and *length is set only for
// Complete.
FrameCheck CheckRequest(std::span<const std::uint8_t> bytes, std::size_t* length) {
    if (bytes.size() < 2) {
        return FrameCheck::NeedMore;
    }
    if (FindCommand(bytes[1]) == nullptr) {
        return FrameCheck::Invalid;
    }
    if (bytes.size() < kFrameHeaderSize) {
        return FrameCheck::NeedMore;
    }
    const FrameHeader header = GetHeader(bytes);
    // Without this limit, a junk header with a huge count would keep the bus waiting for data.
    if (header.count > kMaxDataBytes) {
        return FrameCheck::Invalid;
    }
    const std::size_t frameLength = RequestLength(header);
    if (bytes.size() < frameLength) {
        return FrameCheck::NeedMore;
    }
    if (!ChecksumHolds(bytes.first(frameLength))) {
        return FrameCheck::Invalid;
    }
    *length = frameLength;
    return FrameCheck::Complete;
}

// The request must already have passed CheckRequest, because its header is copied without a size
// check.
std::vector<std::uint8_t> BuildReply(const Controller& controller,
                                     std::span<const std::uint8_t> request) {
    const FrameHeader header = GetHeader(request);
    std::vector<std::uint8_t> reply(request.begin(), request.begin() + kFrameHeaderSize);
    const std::vector<std::uint8_t> data = ReplyData(controller, header);
    reply.insert(reply.end(), data.begin(), data.end());
    // Makes room for the checksum first; the call below is given the offset where that room
    // begins.
    reply.resize(reply.size() + kFrameChecksumSize);
    AppendChecksum(reply, reply.size() - kFrameChecksumSize);
    return reply;
}

Bus::Bus(const std::vector<std::uint8_t>& addresses, std::uint32_t seed) : random_(seed) {
    for (std::uint8_t address : addresses) {
        Station station;
        station.controller.address = address;
        // An address listed twice gives one station, since emplace keeps the first.
        stations_.emplace(address, station);
    }
}

// Keeps an unfinished tail in pending_ for the next call. Two junk bytes followed by a good frame
// give one Skipped event of two bytes and then one Request event.
std::vector<BusEvent> Bus::Feed(std::span<const std::uint8_t> bytes) {
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    std::vector<BusEvent> events;
    std::vector<std::uint8_t> skipped;
    auto flushSkipped = [&] {
        if (!skipped.empty()) {
            BusEvent event;
            event.kind = EventKind::Skipped;
            event.bytes = skipped;
            events.push_back(std::move(event));
            skipped.clear();
        }
    };
    std::size_t start = 0;
    for (;;) {
        std::size_t length = 0;
        // A view into pending_, so nothing may be erased from the buffer until the loop has ended.
        const auto rest = std::span<const std::uint8_t>(pending_).subspan(start);
        const FrameCheck check = CheckRequest(rest, &length);
        if (check == FrameCheck::NeedMore) {
            break;
        }
        if (check == FrameCheck::Invalid) {
            // Invalid needs at least two bytes, so rest[0] exists. Moving on by a single byte
            // finds a real frame that begins inside the junk.
            skipped.push_back(rest[0]); // resynchronise one byte further on
            ++start;
            continue;
        }
        // Reports the junk before the frame that followed it, which keeps the events in line
        // order.
        flushSkipped();
        events.push_back(Handle(rest.first(length)));
        start += length;
    }
    flushSkipped();
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start));
    return events;
}

std::optional<BusEvent> Bus::DropPartial() {
    if (pending_.empty()) {
        return std::nullopt;
    }
    BusEvent event;
    event.kind = EventKind::Discarded;
    event.bytes = pending_;
    pending_.clear();
    return event;
}

Controller* Bus::Find(std::uint8_t address) {
    auto it = stations_.find(address);
    return it == stations_.end() ? nullptr : &it->second.controller;
}

const Controller* Bus::Find(std::uint8_t address) const {
    auto it = stations_.find(address);
    return it == stations_.end() ? nullptr : &it->second.controller;
}

std::vector<std::uint8_t> Bus::Addresses() const {
    std::vector<std::uint8_t> addresses;
    for (const auto& [address, station] : stations_) {
        addresses.push_back(address);
    }
    return addresses;
}

void Bus::SetFaults(std::uint8_t address, const Faults& faults) {
    auto it = stations_.find(address);
    if (it != stations_.end()) {
        it->second.faults = faults;
        // Counting starts again, so failAfter is measured from this call.
        it->second.requestsSeen = 0;
        if (faults.chaos) {
            // Mixing in the address gives controllers with the same seed different draws, while
            // setting the same faults again restarts the same sequence.
            std::seed_seq seed{faults.chaos->seed, std::uint32_t{address}};
            it->second.chaosRandom.seed(seed);
        }
        if (faults.late) {
            std::seed_seq seed{faults.late->seed, std::uint32_t{address}};
            it->second.lateRandom.seed(seed);
        }
    }
}

Faults Bus::FaultsOf(std::uint8_t address) const {
    auto it = stations_.find(address);
    return it == stations_.end() ? Faults{} : it->second.faults;
}

BusEvent Bus::Handle(std::span<const std::uint8_t> request) {
    BusEvent event;
    event.bytes.assign(request.begin(), request.end());
    event.header = GetHeader(request);
    event.replyLength = ReplyLength(event.header);
    if (event.header.address == kBroadcastAddress) {
        for (auto& [address, station] : stations_) {
            Act(station, request, event);
        }
        event.outcome = Outcome::Broadcast;
        return event;
    }
    auto it = stations_.find(event.header.address);
    if (it == stations_.end()) {
        event.outcome = Outcome::NoController;
        return event;
    }
    // Acting comes first, so a silent or failed controller still carries out the request.
    Act(it->second, request, event);
    Answer(it->second, request, event);
    return event;
}

void Bus::Act(Station& station, std::span<const std::uint8_t> request, BusEvent& event) {
    Controller& controller = station.controller;
    const FrameHeader header = GetHeader(request);
    const auto data = request.subspan(kFrameHeaderSize, header.count);
    if (header.command == CMD_WRITE_MEMORY && station.faults.ignoreWrites) {
        event.writesIgnored.push_back(controller.address);
    } else if (header.command == CMD_WRITE_MEMORY && header.location < kMemorySize &&
               !data.empty()) {
        // A write that runs past the end is cut: four bytes at location 510 store two, at 510 and
        // 511.
        const std::size_t room = kMemorySize - header.location;
        std::copy_n(data.begin(), std::min(room, data.size()),
                    controller.memory.begin() + header.location);
        event.memoryWritten.push_back(controller.address);
    } else if (header.command == CMD_OPEN_OUTPUTS) {
        // Each data byte belongs to the next output: location 4 with data 10, 20 records output 4
        // for 10 tenths and output 5 for 20.
        for (std::size_t i = 0; i < data.size(); ++i) {
            controller.openings.push_back(
                {header.location + static_cast<std::uint32_t>(i), data[i]});
        }
    }
}

void Bus::Answer(Station& station, std::span<const std::uint8_t> request, BusEvent& event) {
    ++station.requestsSeen;
    event.faults = station.faults;
    if (station.faults.silent) {
        event.outcome = Outcome::Silenced;
        return;
    }
    // With failAfter at 2, requests 1 and 2 are answered and the third is not.
    if (station.faults.failAfter && station.requestsSeen > *station.faults.failAfter) {
        event.outcome = Outcome::FailedAfter;
        return;
    }
    if (station.faults.chaos) {
        DrawChaos(station, event);
    }
    if (station.faults.late) {
        DrawLate(station, event);
    }
    // Checked again because DrawChaos may have chosen silence for this reply alone.
    if (event.faults.silent) {
        event.outcome = Outcome::Silenced;
        return;
    }
    event.outcome = Outcome::Answered;
    event.reply = BuildReply(station.controller, request);
    ApplyContentFaults(event.faults, event.reply);
}

// Adds at most one fault to this reply's own copy of the faults.
void Bus::DrawChaos(Station& station, BusEvent& event) {
    std::mt19937& random = station.chaosRandom;
    const auto draw = [&random](std::size_t low, std::size_t high) {
        return std::uniform_int_distribution<std::size_t>(low, high)(random);
    };
    // The draw is 0 to 99, so a percent of 5 hits on 0 to 4, 0 never hits and 100 always does.
    if (draw(0, 99) >= station.faults.chaos->percent) {
        return;
    }
    event.chaos = true;
    Faults& faults = event.faults;
    const std::size_t length = event.replyLength;
    switch (draw(0, 5)) {
    case 0:
        faults.silent = true;
        break;
    case 1:
        // Keeps at least one byte and loses at least one.
        faults.truncate = draw(1, length - 1);
        break;
    case 2:
        faults.garble = true;
        break;
    case 3:
        faults.extra = draw(1, 16);
        break;
    case 4:
        // The programmer gives up after 200 polls of at least 1 ms; a reply this late
        // may land in its next exchange, as a late reply on a real bus does.
        faults.delayMs = static_cast<unsigned>(draw(300, 700));
        break;
    default:
        // A length of 12 gives 6 less 0 to 3, so pieces of 3 to 6 bytes: at least two pieces and
        // never a size of 0, which would mean whole.
        faults.pieceSize = (length + 1) / 2 - draw(0, length / 4);
        faults.pieceGapMs = static_cast<unsigned>(draw(1, 20));
        break;
    }
}

void Bus::DrawLate(Station& station, BusEvent& event) {
    const LateReplies& late = *station.faults.late;
    std::mt19937& random = station.lateRandom;
    if (std::uniform_int_distribution<unsigned>(0, 99)(random) >= late.percent) {
        return;
    }
    event.late = true;
    // Replaces a fixed delay or one drawn by DrawChaos. The distribution needs minMs to be no
    // greater than maxMs.
    event.faults.delayMs = std::uniform_int_distribution<unsigned>(late.minMs, late.maxMs)(random);
}

// The order matters: extra bytes follow the cut, so a 10-byte reply with truncate 4 and extra 3
// ends as 7 bytes. All controllers share random_, so the random bytes depend on the order of
// requests on the whole bus.
void Bus::ApplyContentFaults(const Faults& faults, std::vector<std::uint8_t>& reply) {
    auto randomByte = [this] { return static_cast<std::uint8_t>(random_() & 0xFF); };
    if (faults.garble) {
        std::generate(reply.begin(), reply.end(), randomByte);
    }
    if (faults.truncate && *faults.truncate < reply.size()) {
        reply.resize(*faults.truncate);
    }
    for (std::size_t i = 0; i < faults.extra; ++i) {
        reply.push_back(randomByte());
    }
}

} // namespace sim
