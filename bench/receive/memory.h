#pragma once

#include <cstdint>

namespace kavro::accesslogger::bench {

/// Queues `count` copies of the typical record, as unpack makes it, in a
/// controller that delivers none, and prints the resident growth per record.
int runMemory(std::uint64_t count);

}  // namespace kavro::accesslogger::bench
