#pragma once
// Checked exchanges for commissioning many controllers at once: each reply must echo
// the request's header and its checksum must hold, and an exchange that gets no reply,
// a short one or a damaged one is tried again. The header check also turns away a late
// reply to an earlier request that arrives while the next one waits: it has the right
// length and a sound checksum. The operations themselves are the window's
// (operations.h), given a CheckedBus's exchange.
//
// Keeping in step with a bus that answered late or badly:
// - after a fault, and whenever a byte waits before a request, the request goes out
//   only once the line has been quiet for kQuietGapMs (what came meanwhile is
//   dropped), so no reply to an earlier request, to this controller or the previous
//   one, is still on its way in when the next request's reply is awaited (one that
//   starts later than kLateReplyMs is turned away by the header check);
// - an exchange that may be repeated does not give up at the poll limit: it keeps
//   watching the line until kLateReplyMs after its request for the rest of its reply
//   or a late one, which counts only if it starts with the first byte that came
//   after the request (on a quiet line) and passes the header and checksum checks.
//   So a late reply is taken instead of crossing the repeated request on the wire.

#include "exchange.h"
#include "operations.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

enum class ExchangeFault {
    None,
    NoPort,    // no port is open
    NoReply,   // nothing, or too few bytes, within the poll limit (or the late-reply wait)
    BadReply,  // a reply of the right length that does not echo the request or whose
               // checksum does not hold
    PortError, // the port refused a call (its adapter pulled out)
    Echoed,    // the request came back as its own reply: the line echoes, the echo is off
    NoEcho,    // the echo is on but the request did not come back: the line does not echo
};

// "no reply", "damaged reply (header or checksum)", ...: for messages and JSON.
std::string_view ExchangeFaultText(ExchangeFault fault);

// How long after its request a repeated exchange still waits for a late reply.
inline constexpr unsigned kLateReplyMs = 800;

// One session over a bus's open port (the main bus's unless one is given). Retries: how many times
// a failed exchange (no reply, short or damaged reply) is sent again; a port error is never
// repeated, but a network port's lost connection is made again (within kReconnectWithinMs), and
// then a request that only asks is sent again.
class CheckedBus {
public:
    CheckedBus(BusLink& bus, unsigned retries);
    explicit CheckedBus(unsigned retries);
    ~CheckedBus();
    CheckedBus(const CheckedBus&) = delete;
    CheckedBus& operator=(const CheckedBus&) = delete;

    // For the operations: exchanges tried again up to the retries, or sent once
    // whatever happens (a door must not open twice).
    FrameExchange Repeating();
    FrameExchange Once();
    // Sent once, but watching for a late reply as a repeated exchange does: a scan that
    // must find a controller that answers late, at the cost of the late-reply wait on
    // each empty address.
    FrameExchange OnceAwaitingLate();

    BusLink& Link() const { return bus_; }

    // Why the last exchange failed; None after a success.
    ExchangeFault LastFault() const { return lastFault_; }

private:
    ExchangeFault TryOnce(std::size_t requestLength, std::size_t replyLength, bool awaitLate);
    ExchangeFault AwaitLateReply(std::size_t replyLength, unsigned elapsedMs);
    bool Exchange(std::size_t requestLength, std::size_t replyLength, unsigned retries,
                  bool awaitLate);
    // After a port error on a network port: true once its connection is made again.
    bool Reconnected();

    BusLink& bus_;
    ExchangeStatus* statusBefore_; // the bus's status line, given back at the end
    unsigned retries_;
    ExchangeFault lastFault_ = ExchangeFault::None;
    // Something may still be arriving (a fault, or bytes beyond the last reply).
    bool lineUnsettled_ = false;
};

// True when the reply begins with the request's 8-byte header and its checksum holds.
bool ReplyAnswersRequest(const std::uint8_t* request, const std::uint8_t* reply,
                         std::size_t replyLength);
