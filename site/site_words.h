#pragma once
// Polish words that the site window and the site report share, so that both say a
// fault or a comparison the same way. UTF-8.

#include "checked_operations.h"

#include <string>
#include <string_view>

// "brak odpowiedzi", "uszkodzona odpowiedź", ...
std::string ExchangeFaultWords(ExchangeFault fault);

// A controller compared with its file in the site folder.
inline constexpr std::string_view kFolderSame = "zgodny";
inline constexpr std::string_view kFolderDiffers = "różni się";
inline constexpr std::string_view kFolderNoFile = "brak pliku";
