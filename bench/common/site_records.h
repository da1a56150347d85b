#pragma once

// The records of a generated site, shared by the store's audit benchmark
// and the collector's benchmark at scale, so that both ask their questions
// of the same shape of data.

#include <cstdint>
#include <random>
#include <string>

#include "record_store.h"

namespace kavro::accesslogger::bench {

inline constexpr std::int64_t siteSecondUs = 1'000'000;
inline constexpr std::int64_t siteDayUs = 86'400 * siteSecondUs;
/// 2027-01-01T00:00:00Z: every generated site ends there.
inline constexpr std::int64_t siteEndUs = 1'798'761'600 * siteSecondUs;

struct Site {
    int workstations = 40;
    int users = 200;
    /// The records' times spread evenly over this span before siteEndUs.
    std::int64_t spanUs = 7 * siteDayUs;
};

/// "2026-12-29T10:11:12" (UTC), optionally with ".uuuuuu+00:00" as rsyslog
/// writes its reception time.
std::string siteIsoTime(std::int64_t us, bool precise);

/// Record i of `count`: times spread evenly over the span; each user works
/// mostly at one workstation, three in four accesses go to the shared tree
/// (12 departments x 40 projects x 200 documents), the rest to the user's
/// home. `random` is drawn from in order: the same seed and the same i's in
/// the same order give the same records. `laterUs` moves every time later
/// (a second site's records, after the first's).
hostkit::StoredRecord siteRecord(const Site& site, std::int64_t i, std::int64_t count,
                                 std::mt19937_64& random, std::int64_t laterUs = 0);

/// Prints the records of `source` that hold `needle` in any column (the
/// free text), oldest first, as `accesslogger-monitor --history --format
/// tsv` writes them into a pipe: the first line at once, then blocks of 64
/// KiB. False, with the reason on standard error, when the read failed.
bool printFreeText(hostkit::RecordSource& source, const std::string& needle);

}  // namespace kavro::accesslogger::bench
