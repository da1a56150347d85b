// The collector's benchmark at scale (scripts/bench-collector-scale): the
// generated site as COPY's input, and the two reads that the monitor has no
// option for, through the collector's reader.
//
//   accesslogger-bench-collector-scale copy COUNT DAYS WORKSTATIONS DAY
//       COPY's text for the records of day DAY (0 the oldest) of COUNT
//       records spread over the DAYS days before 2027-01-01 00:00 UTC from
//       WORKSTATIONS workstations (200 users): the columns id, received_us,
//       stored_us, sender, name, item1 ... item6, ids from 1 in time order.
//       Each day has a seed of its own, so that the days are made apart.
//   accesslogger-bench-collector-scale newest CONNINFO ROWS
//       the first screen of the site's log as the window reads it: the
//       newest ROWS records (one page before the last key), printed as
//       `accesslogger-monitor --history --format tsv` prints them
//   accesslogger-bench-collector-scale page CONNINFO ROWS FROM_US UNTIL_US COLUMN VALUE
//       the first page of a question as the window reads it: the oldest ROWS
//       records received in [FROM_US, UNTIL_US) ("-" for no bound) whose
//       COLUMN (item1 ... item6, or "-" for none) is VALUE, printed the same
//       way
//   accesslogger-bench-collector-scale text CONNINFO NEEDLE
//       the records that hold NEEDLE in any column (free text), oldest first,
//       printed the same way
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "collector_reader.h"
#include "record_format.h"
#include "site_records.h"

namespace {

using namespace kavro::accesslogger;
using namespace kavro::accesslogger::hostkit;

// A bytea in COPY's text format: "\\x" and the hexadecimal digits (the
// backslash doubled, as COPY reads one as an escape).
void appendBytea(std::string& out, std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    out += "\\\\x";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
}

// The generator's sender and name hold no tab, newline or backslash.
int copyDay(std::int64_t count, int days, int workstations, int day) {
    const bench::Site site{workstations, 200, days * bench::siteDayUs};
    // Record i is in day floor(i * days / count).
    const std::int64_t first = (day * count + days - 1) / days;
    const std::int64_t end = ((day + 1) * count + days - 1) / days;
    std::mt19937_64 random(1000 + static_cast<std::uint64_t>(day));
    std::string out;
    for (std::int64_t i = first; i < end; ++i) {
        const StoredRecord r = bench::siteRecord(site, i, count, random);
        out += std::to_string(i + 1);
        out += '\t';
        out += std::to_string(r.receivedUs);
        out += '\t';
        // Stored a few milliseconds after it arrived.
        out += std::to_string(r.receivedUs + 2000 + static_cast<std::int64_t>(random() % 8000));
        out += '\t';
        out += r.sender;
        out += '\t';
        out += r.name;
        for (const std::string& item : r.items) {
            out += '\t';
            appendBytea(out, item);
        }
        out += '\n';
        if (out.size() >= (1U << 20)) {
            if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) {
                return 1;
            }
            out.clear();
        }
    }
    return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() && std::fflush(stdout) == 0
               ? 0
               : 1;
}

std::unique_ptr<CollectorReader> openReader(const std::string& conninfo) {
    std::string error;
    auto reader = CollectorReader::open(conninfo, error);
    if (!reader) {
        std::fprintf(stderr, "accesslogger-bench-collector-scale: %s\n", error.c_str());
    }
    return reader;
}

std::string tsvText(const StoredRecord& stored) { return tsvLine(deliveredRecord(stored)) + "\n"; }

// A page's records, or 1 with the reason.
int printPage(const ReadResult<RecordSource::Rows>& page) {
    if (!page.ok()) {
        std::fprintf(stderr, "accesslogger-bench-collector-scale: %s\n", page.error.c_str());
        return 1;
    }
    std::string out;
    for (const StoredRecord& stored : page.value) {
        out += tsvText(stored);
    }
    return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() && std::fflush(stdout) == 0
               ? 0
               : 1;
}

int newest(const std::string& conninfo, std::size_t rows) {
    const auto reader = openReader(conninfo);
    return reader ? printPage(reader->pageBefore(Query{}, RowKey::last(), rows)) : 1;
}

int firstPage(const std::string& conninfo, std::size_t rows, const std::string& from,
              const std::string& until, const std::string& column, const std::string& value) {
    const auto reader = openReader(conninfo);
    if (!reader) {
        return 1;
    }
    Query query;
    if (from != "-") {
        query.fromUs = std::atoll(from.c_str());
    }
    if (until != "-") {
        query.untilUs = std::atoll(until.c_str());
    }
    if (column != "-") {
        const auto named = columnFromName(column);
        if (!named) {
            std::fprintf(stderr, "accesslogger-bench-collector-scale: no column %s\n",
                         column.c_str());
            return 2;
        }
        query.filters.push_back({*named, ColumnFilter::Match::equals, value});
    }
    return printPage(reader->pageAfter(query, RowKey::first(), rows));
}

int freeText(const std::string& conninfo, const std::string& needle) {
    const auto reader = openReader(conninfo);
    if (!reader) {
        return 1;
    }
    return bench::printFreeText(*reader, needle) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "copy" && argc == 6) {
        const long long count = std::atoll(argv[2]);
        const int days = std::atoi(argv[3]);
        const int workstations = std::atoi(argv[4]);
        const int day = std::atoi(argv[5]);
        if (count > 0 && days > 0 && workstations > 0 && workstations <= 100 && day >= 0 &&
            day < days) {
            return copyDay(count, days, workstations, day);
        }
    } else if (mode == "newest" && argc == 4) {
        const long long rows = std::atoll(argv[3]);
        if (rows > 0) {
            return newest(argv[2], static_cast<std::size_t>(rows));
        }
    } else if (mode == "page" && argc == 8) {
        const long long rows = std::atoll(argv[3]);
        if (rows > 0) {
            return firstPage(argv[2], static_cast<std::size_t>(rows), argv[4], argv[5], argv[6],
                             argv[7]);
        }
    } else if (mode == "text" && argc == 4) {
        return freeText(argv[2], argv[3]);
    }
    std::fputs(
        "usage: accesslogger-bench-collector-scale copy COUNT DAYS WORKSTATIONS DAY\n"
        "       accesslogger-bench-collector-scale newest CONNINFO ROWS\n"
        "       accesslogger-bench-collector-scale page CONNINFO ROWS FROM_US UNTIL_US COLUMN "
        "VALUE\n"
        "       accesslogger-bench-collector-scale text CONNINFO NEEDLE\n",
        stderr);
    return 2;
}
