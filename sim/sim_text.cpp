/*
 * Turns bus events into the lines the simulator prints. DescribeEvent is the way in: a skipped or
 * discarded event becomes one line with its raw bytes, and any other event becomes a line joined
 * from Who, DescribeRequest and OutcomeText, followed by what FaultLines finds. The request is
 * decoded from its own bytes, while outcome and faults come from fields the event already carries.
 * Nothing here keeps state or changes the event.
 */
#include "sim_text.h"

#include "code_text.h"
#include "operations.h"

#include <algorithm>
#include <cstdio>

namespace sim {

namespace {

// Counts in tenths of a second: 30 gives "3.0 s", and the highest value, 255, gives "25.5 s".
std::string Tenths(std::uint8_t tenths) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u s", tenths / 10u, tenths % 10u);
    return text;
}

std::string OutputName(std::uint32_t output) {
    const char* door = DoorOfOutput(output);
    return door != nullptr
               ? std::string("door ") + door + " (output " + std::to_string(output) + ")"
               : "output " + std::to_string(output);
}

// Three wordings, tried in this order. Four equal times from output 6 on are the service opening,
// so 30, 30, 30, 30 reads "open all four doors ... for 3.0 s". With 30, 30, 30, 50 the same
// outputs are listed one by one, and a single time gets the short form.
std::string DescribeOpening(const FrameHeader& header, std::span<const std::uint8_t> times) {
    const bool service =
        header.location == 6 && times.size() == 4 &&
        std::all_of(times.begin(), times.end(), [&](std::uint8_t t) { return t == times[0]; });
    if (service) {
        return "open all four doors (service opening S) for " + Tenths(times[0]);
    }
    if (times.size() == 1) {
        return "open " + OutputName(header.location) + " for " + Tenths(times[0]);
    }
    std::string text = "open outputs:";
    // The times belong to consecutive outputs: with location 6, the time at index 2 is for output
    // 8.
    for (std::size_t i = 0; i < times.size(); ++i) {
        text += (i == 0 ? " " : ", ") +
                OutputName(header.location + static_cast<std::uint32_t>(i)) + " for " +
                Tenths(times[i]);
    }
    return text;
}

std::string Who(const FrameHeader& header) {
    return header.address == kBroadcastAddress ? "[broadcast]"
                                               : "[address " + std::to_string(header.address) + "]";
}

std::string OutcomeText(const BusEvent& event) {
    switch (event.outcome) {
    case Outcome::Answered:
        // Byte 8 is the status and bytes 9 to 13 are the code, hence the minimum of 14 bytes. A
        // shorter reply, or a garbled one made of random bytes, gets only its length reported.
        if (event.header.command == CMD_READ_READER && !event.faults.garble &&
            event.reply.size() >= 14) {
            return "answered: status " + StatusBitsText(event.reply[8]) + ", reader code " +
                   CodeToText(&event.reply[9]);
        }
        return "answered (" + std::to_string(event.replyLength) + " bytes)";
    case Outcome::Broadcast:
        return "acted on by every controller, no answer";
    case Outcome::NoController:
        return "no controller at this address, no answer";
    case Outcome::Silenced:
    case Outcome::FailedAfter:
        return "no answer";
    }
    return "";
}

std::string AddressList(const std::vector<std::uint8_t>& addresses) {
    std::string text;
    for (std::uint8_t address : addresses) {
        text += (text.empty() ? "" : ", ") + std::to_string(address);
    }
    return text;
}

// Write faults come first because they are reported whatever the outcome. Past the return for
// unanswered requests, only faults that shape a reply remain. When both flags are set, chaos wins
// over late in the prefix.
std::vector<std::string> FaultLines(const BusEvent& event) {
    const Faults& f = event.faults;
    const std::string length = std::to_string(event.replyLength);
    // A fault that --chaos drew says so.
    const std::string fault = event.chaos  ? "fault (chaos): "
                              : event.late ? "fault (late): "
                                           : "fault: ";
    std::vector<std::string> lines;
    if (!event.writesIgnored.empty()) {
        lines.push_back(event.outcome == Outcome::Broadcast
                            ? "fault: write not stored by controller(s) " +
                                  AddressList(event.writesIgnored)
                            : "fault: write acknowledged but not stored");
    }
    if (event.outcome == Outcome::Silenced) {
        lines.push_back(fault + "silent, the " + length + "-byte reply is not sent");
    }
    if (event.outcome == Outcome::FailedAfter) {
        // FailedAfter implies that failAfter is set; the dereference relies on it.
        lines.push_back("fault: stopped answering after " + std::to_string(*f.failAfter) +
                        " requests");
    }
    if (event.outcome != Outcome::Answered) {
        return lines;
    }
    if (f.garble) {
        lines.push_back(fault + "reply garbled (" + length + " random bytes)");
    }
    // A limit at or above the reply length cuts nothing and gets no line: for 14 bytes, a limit of
    // 10 is reported and one of 20 is not.
    if (f.truncate && *f.truncate < event.replyLength) {
        lines.push_back(fault + "reply cut to " + std::to_string(*f.truncate) + " of " + length +
                        " bytes");
    }
    if (f.extra > 0) {
        lines.push_back(fault + std::to_string(f.extra) + " extra bytes after the reply");
    }
    if (f.delayMs > 0) {
        lines.push_back(fault + "reply delayed by " + std::to_string(f.delayMs) + " ms");
    }
    // Measured against the bytes in `reply`, not replyLength, since a reply that fits into one
    // piece is not split.
    if (f.pieceSize > 0 && f.pieceSize < event.reply.size()) {
        lines.push_back(fault + "reply sent in pieces of " + std::to_string(f.pieceSize) +
                        " bytes, " + std::to_string(f.pieceGapMs) + " ms apart");
    }
    return lines;
}

} // namespace

const char* DoorOfOutput(std::uint32_t output) {
    static constexpr const char* kDoors[] = {"TL", "TR", "BL", "BR"};
    // The range check keeps the index within the four entries: output 8 gives index 2, "BL".
    return output >= 6 && output <= 9 ? kDoors[output - 6] : nullptr;
}

std::string DescribeRequest(std::span<const std::uint8_t> request) {
    const FrameHeader header = GetHeader(request);
    const std::string where = std::to_string(header.location);
    const std::string count = std::to_string(header.count);
    switch (header.command) {
    case CMD_READ_READER:
        return "read status and reader code";
    case CMD_OPEN_OUTPUTS:
        // The times are the `count` bytes right behind the header, so the request must be
        // complete: subspan requires them to be there.
        return DescribeOpening(header, request.subspan(kFrameHeaderSize, header.count));
    case CMD_READ_MEMORY:
        return "read memory, " + count + " bytes at " + where;
    case CMD_WRITE_MEMORY:
        return "write memory, " + count + " bytes at " + where;
    default:
        return "command " + std::to_string(header.command);
    }
}

std::vector<std::string> DescribeEvent(const BusEvent& event, bool hex) {
    std::vector<std::string> lines;
    // Both early kinds return before DescribeRequest, which would read a header out of bytes that
    // form no whole request. Their bytes are shown even without `hex`.
    if (event.kind == EventKind::Skipped) {
        lines.push_back("skipped " + std::to_string(event.bytes.size()) +
                        " byte(s) that start no valid request: " + BytesAsHex(event.bytes));
        return lines;
    }
    if (event.kind == EventKind::Discarded) {
        lines.push_back("dropped an incomplete request of " + std::to_string(event.bytes.size()) +
                        " byte(s) after a pause: " + BytesAsHex(event.bytes));
        return lines;
    }
    lines.push_back(Who(event.header) + " " + DescribeRequest(event.bytes) + " -> " +
                    OutcomeText(event));
    if (hex) {
        lines.push_back("  > " + BytesAsHex(event.bytes));
    }
    // Faults stand between the request bytes and the reply bytes, so the output reads in the order
    // of the exchange.
    for (std::string& line : FaultLines(event)) {
        lines.push_back("  " + line);
    }
    if (hex && !event.reply.empty()) {
        lines.push_back("  < " + BytesAsHex(event.reply));
    }
    return lines;
}

} // namespace sim
