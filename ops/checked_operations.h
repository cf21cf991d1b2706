#pragma once
// Checked exchanges for commissioning many controllers at once: each reply must echo
// the request's header and its checksum must hold, and an exchange that gets no reply,
// a short one or a damaged one is tried again. The header check also turns away a late
// reply to an earlier request that arrives while the next one waits: it has the right
// length and a sound checksum. The operations themselves are the window's
// (operations.h), given a CheckedBus's exchange.

#include "operations.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

enum class ExchangeFault {
    None,
    NoPort,    // no port is open
    NoReply,   // nothing, or too few bytes, within the poll limit
    BadReply,  // a reply of the right length that does not echo the request or whose
               // checksum does not hold
    PortError, // the port refused a call (its adapter pulled out)
};

// "no reply", "damaged reply (header or checksum)", ...: for messages and JSON.
std::string_view ExchangeFaultText(ExchangeFault fault);

// One bus session over the open port. Retries: how many times a failed exchange
// (no reply, short or damaged reply) is sent again; a port error is never repeated.
class CheckedBus {
public:
    explicit CheckedBus(unsigned retries);
    ~CheckedBus();
    CheckedBus(const CheckedBus&) = delete;
    CheckedBus& operator=(const CheckedBus&) = delete;

    // For the operations: exchanges tried again up to the retries, or sent once
    // whatever happens (a door must not open twice).
    FrameExchange Repeating();
    FrameExchange Once();

    // Why the last exchange failed; None after a success.
    ExchangeFault LastFault() const { return lastFault_; }

private:
    ExchangeFault TryOnce(std::size_t requestLength, std::size_t replyLength);
    bool Exchange(std::size_t requestLength, std::size_t replyLength, unsigned retries);

    unsigned retries_;
    ExchangeFault lastFault_ = ExchangeFault::None;
};

// True when the reply begins with the request's 8-byte header and its checksum holds.
bool ReplyAnswersRequest(const std::uint8_t* request, const std::uint8_t* reply,
                         std::size_t replyLength);
