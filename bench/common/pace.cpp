/*
 * Offers records on a schedule: each turn of the loop reads the clock, works out how many records
 * are due, and either waits or passes the shortfall to the caller's send function, until the
 * count, the time limit or the stop flag ends it.
 */
#include "pace.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace kavro::accesslogger::bench {

PaceReport sendPaced(const Pace& pace, const SendCall& send) {
    using Clock = std::chrono::steady_clock;
    const std::chrono::duration<double> limit(pace.seconds);
    PaceReport report;
    std::uint64_t attempted = 0;
    std::uint64_t calls = 0;
    const Clock::time_point start = Clock::now();
    Clock::time_point now = start;
    while (attempted < pace.count &&
           (pace.stop == nullptr || !pace.stop->load(std::memory_order_relaxed))) {
        now = Clock::now();
        const std::chrono::duration<double> elapsed = now - start;
        if (elapsed >= limit) {
            break;
        }
        std::uint64_t due = pace.count;
        if (pace.rate > 0) {
            // The 1 makes the first record due at once: at 1000 per second, 2.5 ms in, 3 records
            // are due.
            due = std::min<std::uint64_t>(
                pace.count, static_cast<std::uint64_t>(elapsed.count() * pace.rate) + 1);
        }
        if (attempted >= due) {
            // A slow sender (a workstation of a large LAN) sleeps until its
            // next record is due rather than spin on a shared machine.
            if (pace.rate < pace.sleepBelowRate) {
                // Only a paced run gets here, so the rate divided by is above zero.
                std::this_thread::sleep_for(std::chrono::duration<double>(
                    (static_cast<double>(attempted) / pace.rate) - elapsed.count()));
            }
            continue;
        }
        const std::size_t records = std::min<std::uint64_t>(due - attempted, pace.batch);
        report.sent += send(records, calls);
        ++calls;
        // Refused records count as attempted too, so they are not sent again.
        attempted += records;
    }
    report.seconds = std::chrono::duration<double>(now - start).count();
    return report;
}

}  // namespace kavro::accesslogger::bench
