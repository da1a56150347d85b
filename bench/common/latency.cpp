/*
 * Turns the microsecond stamps that senders put in their records into delays, and orders a list of
 * values just far enough to read one percentile from it.
 */
#include "latency.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace kavro::accesslogger::bench {

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0.0;
    }
    const double rank =
        std::round(std::clamp(fraction, 0.0, 1.0) * static_cast<double>(values.size() - 1));
    const auto at = values.begin() + static_cast<std::ptrdiff_t>(rank);
    // Puts only the ranked value in its place; with 5 values and a fraction of 0.99 the rank is
    // round(3.96) = 4, the largest.
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

std::uint64_t stampMicros() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

void Latencies::add(const char* record) {
    char* end = nullptr;
    const unsigned long long stamp = std::strtoull(record, &end, 10);
    if (end == record || (*end != '|' && *end != '\0')) {
        return;
    }
    const std::uint64_t now = stampMicros();
    // A stamp ahead of the clock counts as 0, since the unsigned difference would wrap.
    micros.push_back(static_cast<double>(now > stamp ? now - stamp : 0));
}

double Latencies::percentile(double fraction) const { return bench::percentile(micros, fraction); }

}  // namespace kavro::accesslogger::bench
