#pragma once
// The four controller operations over a bus's frames (TxFrame/RxFrame on the main bus), with the
// tables of the buttons that start them. Each exchange goes through a FrameExchange: ExchangeFrame
// for the window, a CheckedBus for the command-line tool. No window here: the handlers read the
// fields, call these and write the results back.

#include "config_image.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

inline constexpr std::string_view kBadAddressText = "Niewłaściwy adres !";
inline constexpr std::string_view kMemoryReadText = "Odczytano dane z EEPROM";
inline constexpr std::string_view kMemoryWritingText = "Zapisywanie pamięci EEPROM ...";
inline constexpr std::string_view kMemoryWrittenText = "Zapisano dane do pamięci EEPROM";
inline constexpr std::string_view kReaderReadText = "Odczytano kod z czytnika";
inline constexpr std::string_view kAddressField = "Edit25";

// Called with the progress bar's new position (bytes of memory moved so far).
using ProgressReport = std::function<void(int position)>;

struct BusLink;

// One exchange on a bus of the request that its transmit frame holds: true once the
// reply of replyLength bytes is in its receive frame (at once after a broadcast). The
// window's is ExchangeFrame on the main bus, tried once; the command-line tool's checks
// each reply and tries again (CheckedBus).
struct FrameExchange {
    using Send = std::function<bool(std::size_t requestLength, std::size_t replyLength)>;
    BusLink* bus;
    Send send;
    bool operator()(std::size_t requestLength, std::size_t replyLength) const {
        return send(requestLength, replyLength);
    }
};

// ExchangeFrame on the given bus, or on the main bus.
FrameExchange SingleExchange(BusLink& bus);
FrameExchange SingleExchange();

// Reads both halves into an image: progress 256 after the first, 512 after the second.
// nullopt when an exchange fails (the exchange has reported why).
std::optional<ConfigImage> ReadConfigMemory(std::uint8_t address, const ProgressReport& progress,
                                            const FrameExchange& exchange = SingleExchange());

// Sends the 32 blocks in rising order, progress 16 x (n+1) after block n; stops at the
// first block that is not acknowledged and returns false.
bool WriteConfigMemory(std::uint8_t address, const ConfigImage& image,
                       const ProgressReport& progress,
                       const FrameExchange& exchange = SingleExchange());

// --- reader query ---

struct ReaderReading {
    std::string code;       // ten uppercase hexadecimal digits
    std::string statusBits; // eight "0"/"1", bit 7 first
};

std::string StatusBitsText(std::uint8_t status);
ReaderReading ReaderReadingFromReply(std::span<const std::uint8_t> reply);

// nullopt when the exchange fails.
std::optional<ReaderReading> QueryReader(std::uint8_t address,
                                         const FrameExchange& exchange = SingleExchange());

// The "Odczytaj Status i Kod" button and the seventeen "+" buttons, each with the
// field that takes the code.
struct ReaderButton {
    std::string_view button;
    std::string_view target;
};

inline constexpr auto kReaderButtons = std::to_array<ReaderButton>({
    {"BitBtn5", "Edit26"},
    {"BitBtn6", "Edit5"},
    {"BitBtn7", "Edit6"},
    {"BitBtn8", "Edit1"},
    {"BitBtn9", "Edit2"},
    {"BitBtn10", "Edit3"},
    {"BitBtn11", "Edit4"},
    {"BitBtn12", "Edit7"},
    {"BitBtn13", "Edit8"},
    {"BitBtn14", "Edit9"},
    {"BitBtn15", "Edit10"},
    {"BitBtn16", "Edit11"},
    {"BitBtn17", "Edit12"},
    {"BitBtn18", "Edit13"},
    {"BitBtn19", "Edit14"},
    {"BitBtn20", "Edit15"},
    {"BitBtn21", "Edit16"},
    {"BitBtn22", "Edit18"},
});

// --- door commands ---

struct DoorCommand {
    std::string_view button;
    std::string_view timeField;
    std::uint8_t firstOutput;
    std::uint8_t outputCount;
    std::string_view sentText;
};

// Outputs 6..9 drive doors TL, TR, BL, BR; the service opening drives all four.
inline constexpr auto kDoorCommands = std::to_array<DoorCommand>({
    {"Button1", "Edit20", 6, 1, "Wysłany rozkaz otwarcia TL"},
    {"Button2", "Edit21", 7, 1, "Wysłany rozkaz otwarcia TR"},
    {"Button3", "Edit22", 8, 1, "Wysłany rozkaz otwarcia BL"},
    {"Button4", "Edit23", 9, 1, "Wysłany rozkaz otwarcia BR"},
    {"Button5", "Edit24", 6, 4, "Wysłany rozkaz otwarcia serwis"},
});

const DoorCommand* FindDoorCommand(std::string_view button);

// The time byte a door command sends, or nullopt when the text is not a number or its
// value does not fit a byte (the command is then refused).
std::optional<std::uint8_t> DoorTimeByte(std::string_view timeText);

// Sends the command; true once it was acknowledged (at once after a broadcast pause).
bool OpenOutputs(std::uint8_t address, const DoorCommand& door, std::uint8_t tenths,
                 const FrameExchange& exchange = SingleExchange());
