#pragma once

#include <cstdlib>
#include <string_view>

// The record that every benchmark sends, splits or queues: 60 bytes, six
// fields, one of them longer than a short string keeps inline, as a typical
// path is.
namespace kavro::accesslogger::bench {

inline constexpr std::string_view typicalRecord =
    "1766428399|ws-17|ann.b|/srv/share/q4/report.ods|Open.RW|4711";
static_assert(typicalRecord.size() == 60, "the benchmarks use a 60-byte record");

/// True inside the private network namespace of scripts/netns-run, where
/// lookups are answered from the hosts file alone and port 8080 is ours.
inline bool inPrivateNamespace() {
    const char* value = std::getenv("ACCESSLOGGER_TEST_NETNS");
    return value != nullptr && std::string_view(value) == "1";
}

}  // namespace kavro::accesslogger::bench
