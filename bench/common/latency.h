#pragma once

#include <cstdint>
#include <vector>

namespace kavro::accesslogger::bench {

/// The one percentile rule of the benchmarks: the value at the nearest rank
/// of `fraction` on the sorted values (index fraction × (n − 1), rounded), so
/// that 0.5 is the median of an odd count and 1.0 the largest; 0 with no
/// values.
double percentile(std::vector<double> values, double fraction);

/// The steady clock in microseconds, as senders stamp records (network
/// namespaces share it).
std::uint64_t stampMicros();

/// Delays from the stamp that a sender puts in a record's first field to
/// its delivery, in microseconds.
class Latencies {
  public:
    /// Records the delay of the record (or of its first field alone) that
    /// starts with the stamp's digits; a record without a stamp is not counted.
    void add(const char* record);
    /// The delay at `fraction` by the benchmarks' percentile rule, in
    /// microseconds.
    double percentile(double fraction) const;

  private:
    std::vector<double> micros;
};

}  // namespace kavro::accesslogger::bench
