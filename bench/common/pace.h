#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace kavro::accesslogger::bench {

/// The schedule of a paced sender: every benchmark that offers records at a
/// rate sends through `sendPaced`.
struct Pace {
    std::uint64_t count = 0;                  // records in all
    double rate = 0;                          // records per second; 0: as fast as it can
    double seconds = 0;                       // the longest it sends
    std::size_t batch = 1;                    // the most records in one system call
    double sleepBelowRate = 0;                // below this rate it sleeps until a record is due
    const std::atomic<bool>* stop = nullptr;  // when set and true, it stops early
};

/// What a paced sender achieved.
struct PaceReport {
    std::uint64_t sent = 0;  // records the system accepted
    double seconds = 0.0;    // from the first send to the last
};

/// Sends `records` records in the system call numbered `call` (from 0);
/// returns how many of them the system accepted.
using SendCall = std::function<std::uint64_t(std::size_t records, std::uint64_t call)>;

/// Sends by `pace`: each record goes when it is due, so that the rate is
/// smooth rather than a burst per interval; a call carries up to a batch
/// when the sender is behind its schedule (and always when it is not paced).
PaceReport sendPaced(const Pace& pace, const SendCall& send);

}  // namespace kavro::accesslogger::bench
