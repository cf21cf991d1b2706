#pragma once
// A controller's memory kept in a file of exactly 512 bytes, and the demo
// configuration that a newcomer's first memory read shows.

#include "sim_bus.h"

#include <string>

namespace sim {

enum class LoadResult { Loaded, Missing, Failed };

// Missing leaves `memory` as it is; Failed (unreadable, or not 512 bytes long)
// says why in `error`.
LoadResult LoadMemoryFile(const std::string& path, Memory& memory, std::string& error);

// Written to a temporary file beside it and renamed over it, so a reader never
// sees half a memory; false with `error` on failure.
bool SaveMemoryFile(const std::string& path, const Memory& memory, std::string& error);

// Bus address 1, door times TL 3.0 s, TR 3.0 s, BL 5.0 s, BR 5.0 s, S 8.0 s; two
// master cards, three service cards, four user keys; lock on (72 h, with a lock
// card); signalling on with value 20.
Memory DemoMemory();

// A card that is not yet in the demo memory, for the reader query.
ReaderCode DemoCard();

} // namespace sim
