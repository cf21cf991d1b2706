#pragma once
// ExchangeFrame: sends TxFrame and waits for the reply by polling the input queue.

#include <cstdint>
#include <string_view>

inline constexpr unsigned kPollLimit = 200;    // queries of the input queue
inline constexpr unsigned kPollIntervalMs = 1; // sleep between two queries
inline constexpr unsigned kBroadcastPauseMs = 200;

inline constexpr std::string_view kNoPortText = "Port nie został otwarty pomyślnie !";
inline constexpr std::string_view kNoReplyText = "Brak odpowiedzi od urządzenia!";
inline constexpr std::string_view kPortErrorText = "Błąd portu COM !";

// Where the exchange reports a failure (the window's status line); UTF-8 text.
class ExchangeStatus {
public:
    virtual ~ExchangeStatus() = default;
    virtual void ShowStatus(std::string_view text) = 0;
};

void SetExchangeStatus(ExchangeStatus* status);

// Sends TxFrame[0 .. bytesToWrite-1]; unless it went to the broadcast address, reads
// a reply of bytesToRead bytes into RxFrame. Returns 1 on success, 0 on failure.
int ExchangeFrame(std::uint32_t bytesToWrite, std::uint32_t bytesToRead);
