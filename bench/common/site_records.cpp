/*
 * Generates the synthetic site log that the benchmarks load, and prints the records matching a
 * free-text query. Each record is computed from its index, the site's dimensions and draws from
 * the caller's random engine, so the same seed and the same sequence of calls give the same log.
 * Printing goes through a RecordSource and writes the tab-separated lines in blocks to standard
 * output.
 */
#include "site_records.h"

#include <cstdio>
#include <ctime>

#include "record_format.h"

namespace kavro::accesslogger::bench {

namespace {

std::string twoDigits(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

}  // namespace

// The date and time are UTC and cut to the whole second; `precise` appends the remainder as a
// six-digit fraction with the offset.
std::string siteIsoTime(std::int64_t us, bool precise) {
    const std::time_t seconds = static_cast<std::time_t>(us / siteSecondUs);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[48];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    std::string out = text;
    if (precise) {
        char fraction[16];
        std::snprintf(fraction, sizeof fraction, ".%06lld+00:00",
                      static_cast<long long>(us % siteSecondUs));
        out += fraction;
    }
    return out;
}

// `count` must not be zero. Splitting the span into quotient and remainder keeps the time exact:
// with span 10, count 4 and i 3 it is 3 * 2 + 3 * 2 / 4 = 7, as 30 / 4 is. Adding, removing or
// reordering a draw changes every later record of the same seed.
hostkit::StoredRecord siteRecord(const Site& site, std::int64_t i, std::int64_t count,
                                 std::mt19937_64& random, std::int64_t laterUs) {
    // Repeated entries are weights: of eight equal draws, three give r and three give close.
    static constexpr const char* kinds[] = {"r", "r", "r", "rw", "w", "close", "close", "close"};
    static constexpr const char* departments[] = {"finance", "sales",  "legal",   "hr",
                                                  "it",      "design", "support", "research",
                                                  "board",   "audit",  "quality", "logistics"};
    static constexpr const char* extensions[] = {".docx", ".xlsx", ".pdf"};
    const auto pick = [&](std::uint64_t n) { return static_cast<int>(random() % n); };
    hostkit::StoredRecord r;
    // i * span / count, exact, without the product (which passes 2^63 at
    // 100,000,000 records over 30 days).
    r.receivedUs = siteEndUs - site.spanUs + i * (site.spanUs / count) +
                   i * (site.spanUs % count) / count + laterUs;
    const int user = pick(static_cast<std::uint64_t>(site.users));
    const auto workstations = static_cast<std::uint64_t>(site.workstations);
    // Nine records in ten come from the user's own workstation: with 25 workstations, user 57 sits
    // at 7. The rest pick one at random.
    const int host = pick(10) == 0 ? pick(workstations) : user % site.workstations;
    char userText[16];
    std::snprintf(userText, sizeof userText, "user%03d", user);
    const std::string userName = userText;
    const std::string hostName = "ws-" + twoDigits(host);
    std::string path;
    if (pick(4) != 0) {
        const int document = pick(200);
        // The extension follows from the document number, so report-7 is .xlsx wherever it
        // appears.
        path = std::string("/srv/share/") + departments[pick(12)] + "/p-" +
               std::to_string(pick(40)) + "/report-" + std::to_string(document) +
               extensions[document % 3];
    } else {
        path = "/home/" + userName + "/Documents/notes-" + std::to_string(pick(100)) + ".txt";
    }
    const int outcome = pick(100);
    r.sender = "10.2.0." + std::to_string(10 + host);
    r.name = hostName;
    // A braced list is evaluated left to right, so the kind is drawn before the time offset.
    r.items = {kinds[pick(8)],
               userName,
               path,
               hostName,
               siteIsoTime(r.receivedUs - pick(300'000), false),
               outcome < 92 ? "ok" : (outcome < 98 ? "denied" : "not-found")};
    r.number = static_cast<std::uint32_t>(i);
    r.sessionUs = siteEndUs - site.spanUs;
    return r;
}

bool printFreeText(hostkit::RecordSource& source, const std::string& needle) {
    hostkit::Query query;
    query.text = needle;
    std::string out;
    bool first = true;
    // The visitor never stops, so the result says whether the read succeeded.
    const auto complete = source.forEach(query, [&](const hostkit::StoredRecord& stored) {
        out += hostkit::tsvLine(hostkit::deliveredRecord(stored));
        out += '\n';
        // The first match is written and flushed at once, so a reader of the output sees it
        // without waiting for a full block.
        if (first || out.size() >= 65536) {
            first = false;
            std::fwrite(out.data(), 1, out.size(), stdout);
            std::fflush(stdout);
            out.clear();
        }
        return true;
    });
    // Writes what is left below the block size, also after a failed read.
    std::fwrite(out.data(), 1, out.size(), stdout);
    if (!complete.ok()) {
        std::fprintf(stderr, "reading the records failed: %s\n", complete.error.c_str());
    }
    return complete.ok() && complete.value && std::fflush(stdout) == 0;
}

}  // namespace kavro::accesslogger::bench
