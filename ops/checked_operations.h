#pragma once
// The controller operations for commissioning many controllers at once: each
// exchange's reply is checked (it must echo the request's header and its checksum
// must hold) and an exchange that gets no reply, a short one or a damaged one is tried
// again. The header check also turns away a late reply to an earlier request that
// arrives while the next one waits: it has the right length and a sound checksum. The window's own
// operations (operations.h) stay as they are; these share their request builders.

#include "config_image.h"
#include "operations.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

enum class ExchangeFault {
    None,
    NoPort,    // no port is open
    NoReply,   // nothing, or too few bytes, within the poll limit
    BadReply,  // a reply of the right length that does not echo the request or whose
               // checksum does not hold
    PortError, // the port refused a call (its adapter pulled out)
};

// "no reply", "damaged reply (checksum)", ...: for messages and JSON.
std::string_view ExchangeFaultText(ExchangeFault fault);

// What the exchanges of a session met, for summaries and the soak's figures.
struct ExchangeCounters {
    unsigned exchanges = 0; // tries, first ones and repeats
    unsigned repeats = 0;
    unsigned noReply = 0;
    unsigned badReply = 0;
};

// One bus session over the open port. Retries: how many times a failed exchange
// (no reply, short or damaged reply) is sent again; a port error is never repeated.
class CheckedBus {
public:
    explicit CheckedBus(unsigned retries);
    ~CheckedBus();
    CheckedBus(const CheckedBus&) = delete;
    CheckedBus& operator=(const CheckedBus&) = delete;

    // Sends TxFrame[0 .. requestLength-1]; unless it went to the broadcast address,
    // awaits replyLength bytes in RxFrame whose checksum holds.
    ExchangeFault Exchange(std::size_t requestLength, std::size_t replyLength);
    // The same, sent once whatever happens (a door must not open twice).
    ExchangeFault ExchangeOnce(std::size_t requestLength, std::size_t replyLength);

    const ExchangeCounters& Counters() const { return counters_; }

private:
    ExchangeFault TryOnce(std::size_t requestLength, std::size_t replyLength);

    unsigned retries_;
    ExchangeCounters counters_;
};

template <typename T> struct Checked {
    std::optional<T> value;
    ExchangeFault fault = ExchangeFault::None;
};

// Both halves; progress as ReadConfigMemory reports it.
Checked<ConfigImage> ReadMemoryChecked(CheckedBus& bus, std::uint8_t address,
                                       const ProgressReport& progress);

// The 32 blocks in rising order; stops at the first block that fails.
ExchangeFault WriteMemoryChecked(CheckedBus& bus, std::uint8_t address, const ConfigImage& image,
                                 const ProgressReport& progress);

Checked<ReaderReading> QueryReaderChecked(CheckedBus& bus, std::uint8_t address);

// Sent once: an opening that was made but whose acknowledgement was lost must not be
// made twice.
ExchangeFault OpenOutputsChecked(CheckedBus& bus, std::uint8_t address, const DoorCommand& door,
                                 std::uint8_t tenths);

// True when a reply's last two bytes are the checksum of the bytes before them.
bool ReplyChecksumHolds(const std::uint8_t* reply, std::size_t length);

// True when the reply begins with the request's 8-byte header and its checksum holds.
bool ReplyAnswersRequest(const std::uint8_t* request, const std::uint8_t* reply,
                         std::size_t replyLength);
