#pragma once
// ExchangeFrame: sends TxFrame and waits for the reply by polling the input queue.

#include "bus_link.h"

#include <cstdint>
#include <string_view>

inline constexpr unsigned kPollLimit = 200;    // queries of the input queue
inline constexpr unsigned kPollIntervalMs = 1; // sleep between two queries
inline constexpr unsigned kBroadcastPauseMs = 200;

inline constexpr std::string_view kNoPortText = "Port nie został otwarty pomyślnie !";
inline constexpr std::string_view kNoReplyText = "Brak odpowiedzi od urządzenia!";
inline constexpr std::string_view kPortErrorText = "Błąd portu COM !";

// The main bus's status line (a bus's own is BusLink::status).
void SetExchangeStatus(ExchangeStatus* status);

// Sends TxFrame[0 .. bytesToWrite-1]; unless it went to the broadcast address, reads
// a reply of bytesToRead bytes into RxFrame. Returns 1 on success, 0 on failure.
// On an echoing line the request's own bytes are first taken back and checked, then
// the reply is awaited as on any line; with EchoMode::Auto the first whole reply that
// comes behind a whole echo of its request shows that the line echoes. On a line that
// does not echo, the calls on the port are the same as without any echo handling.
// All of it on the given bus: its port, its TxFrame and RxFrame (tx, rx), its echo. Why
// it failed is the bus's lastFault (LinkFault, bus_link.h); on an echo fault the status
// line reads kNoReplyText.
int ExchangeFrame(BusLink& bus, std::uint32_t bytesToWrite, std::uint32_t bytesToRead);

// The main bus's exchange.
int ExchangeFrame(std::uint32_t bytesToWrite, std::uint32_t bytesToRead);
