#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kavro::accesslogger::bench {

/// What queuing records costs in memory.
struct MemoryResult {
    std::uint64_t records = 0;
    std::size_t recordBytes = 0;  // the datagram's text
    std::size_t messageSize = 0;  // sizeof(Message)
    std::string host;             // the name that unpack gave the sender
    long long residentBefore = 0;
    long long residentAfter = 0;
    double bytesPerRecord() const {
        return records > 0 ? static_cast<double>(residentAfter - residentBefore) /
                                 static_cast<double>(records)
                           : 0.0;
    }
};

/// Queues `count` copies of the typical record, as `unpack` makes it, with
/// `pushMessage` and delivers none; measures the growth of the resident set.
/// Throws std::runtime_error when the record does not unpack.
MemoryResult measureQueuedMemory(std::uint64_t count);

}  // namespace kavro::accesslogger::bench
