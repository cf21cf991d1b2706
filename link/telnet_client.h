#pragma once
// The client side of telnet with the COM port option (RFC 2217), without the socket:
// what to send to set the server's serial port and purge it, 0xFF doubled in data
// going out, and the bytes coming in split into the serial line's data and the
// server's telnet commands, which are answered here and never taken for data.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace telnet {

inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;
inline constexpr std::uint8_t kNop = 241;

inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kComPortOption = 44;

// COM port option commands from the client; the server answers with the code + 100.
inline constexpr std::uint8_t kSetBaudRate = 1;
inline constexpr std::uint8_t kSetDataSize = 2;
inline constexpr std::uint8_t kSetParity = 3;
inline constexpr std::uint8_t kSetStopSize = 4;
inline constexpr std::uint8_t kSetControl = 5;
inline constexpr std::uint8_t kPurgeData = 12;
inline constexpr std::uint8_t kServerOffset = 100;

inline constexpr std::uint8_t kParityNone = 1;
inline constexpr std::uint8_t kStopSizeOne = 1;
inline constexpr std::uint8_t kControlNoFlowControl = 1;
inline constexpr std::uint8_t kControlDtrOn = 8;
inline constexpr std::uint8_t kControlRtsOff = 12;
inline constexpr std::uint8_t kPurgeBoth = 3;

// Appends `data` to `out` with every 0xFF doubled.
void AppendEscaped(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out);

// IAC SB COM-PORT-OPTION command value... IAC SE, the values escaped.
std::vector<std::uint8_t> ComPortCommand(std::uint8_t command, std::span<const std::uint8_t> value);

class Client {
public:
    // What the client offers at the start: WILL COM-PORT-OPTION and binary both ways.
    std::vector<std::uint8_t> Opening();
    // The bus's line: 19200 bit/s, 8 data bits, no parity, one stop bit; then no flow
    // control, DTR raised and RTS low, which servers on a device without modem lines
    // may not confirm.
    static std::vector<std::uint8_t> LineSettings(std::uint32_t baudRate);
    // Purges the server's serial port, both queues.
    static std::vector<std::uint8_t> Purge();

    // Takes bytes from the server: the serial line's bytes are appended to `data`,
    // answers the server must get are appended to `answers`.
    void Receive(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& data,
                 std::vector<std::uint8_t>& answers);

    bool ComPortAgreed() const { return comPortAgreed_; }
    bool ComPortRefused() const { return comPortRefused_; }

    // The server's answers to the four line settings, as it reported them.
    struct LineAnswers {
        bool baudRate = false, dataSize = false, parity = false, stopSize = false;
        std::uint32_t baudRateValue = 0;
        std::uint8_t dataSizeValue = 0, parityValue = 0, stopSizeValue = 0;
        bool AllIn() const { return baudRate && dataSize && parity && stopSize; }
    };
    const LineAnswers& Answers() const { return answers_; }

private:
    enum class State { Data, Iac, Option, Sub, SubIac };

    void Negotiate(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& answers);
    void Subnegotiation(std::vector<std::uint8_t>& answers);

    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    std::vector<std::uint8_t> sub_;
    // Per option: whether it is on at our end (local) and at the server's (remote),
    // and whether we asked for it, so that an answer to our own request is not answered.
    std::array<bool, 256> local_{}, remote_{}, askedLocal_{}, askedRemote_{};
    bool comPortAgreed_ = false;
    bool comPortRefused_ = false;
    LineAnswers answers_;
};

} // namespace telnet
