#pragma once
// Bus address lists of the command line: "7", "1-32", "1,3,7-9".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::uint8_t kLowestBusAddress = 1;
inline constexpr std::uint8_t kHighestBusAddress = 32;

struct AddressListParse {
    std::vector<std::uint8_t> addresses; // rising, each once
    std::string error;                   // set when the list is refused
};

// Each item is an address or a rising range of addresses from 1 to 32; 0 (the
// broadcast address) only alone, and only when `allowBroadcast`.
AddressListParse ParseAddressList(std::string_view text, bool allowBroadcast);
