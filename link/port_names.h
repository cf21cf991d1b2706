#pragma once
// How a COM port number names a device on Linux: the link com<T> in the
// per-user port folder when it exists, else /dev/ttyS<T-1>.

#include <optional>
#include <string>
#include <string_view>

// ~/.trevik4/ports, from $HOME (or the password database when HOME is unset).
std::string PortFolder();

// The device for an already trimmed port text; nullopt unless the text is 1 to 3
// decimal digits (no path is ever built from other text).
std::optional<std::string> PortDevicePath(std::string_view trimmedPortText);
