#pragma once
// Opening the bus port for a command, and saying in plain words why it cannot be
// opened: no such port, held by another program, or not accessible to this user
// (with the group that owns the device and how to join it); for a serial server
// on the network: unknown host, refused, no answer, or no RFC 2217.

#include "tls_layer.h"

#include <optional>
#include <string>
#include <string_view>

struct BusLink;

// Opens the port named by the COM number text (or a serial server's URL, with the TLS
// settings `tls` for one inside TLS) on the bus (the main bus's PortHandle unless one is
// given); nullopt on success, otherwise the reason, one or more lines.
std::optional<std::string> OpenBusPort(BusLink& bus, std::string_view portText,
                                       const tls::Options& tls = {});
std::optional<std::string> OpenBusPort(std::string_view portText);
