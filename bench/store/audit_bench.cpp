// The audit benchmark's data and its one store-side helper (scripts/bench-audit).
//
//   accesslogger-bench-audit generate STORE TEXT COUNT
//       writes COUNT generated records of one site (40 workstations, 200
//       users, shared and home paths, over the 7 days before 2027-01-01
//       00:00 UTC) through the store's writer into STORE, and the same
//       records into TEXT as the lines that rsyslog's default file template
//       writes for their datagrams; prints one line of JSON: the bytes of both
//   accesslogger-bench-audit inserts STORE COUNT [--onto]
//       the writer's rate: the first COUNT of those records (made first)
//       through a fresh store's writer; with --onto, through the writer of
//       the store at STORE as it is (a copy of a generated one), the records
//       a week later than the site's, as its next week would come; prints
//       one line of JSON
//   accesslogger-bench-audit text STORE NEEDLE
//       prints the stored records that hold NEEDLE in any column (the
//       store's free text), as `accesslogger-monitor --history --format tsv`
//       prints them: the monitor has no free-text option
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "record_format.h"
#include "record_store.h"
#include "site_records.h"

namespace {

namespace fs = std::filesystem;
using namespace kavro::accesslogger::hostkit;

namespace bench = kavro::accesslogger::bench;
using bench::siteRecord;

// 40 workstations, 200 users, the 7 days before 2027-01-01.
constexpr bench::Site site{};

// The line that rsyslog's default file template (RSYSLOG_FileFormat) writes
// for the record's datagram, which has no syslog header: the reception time,
// the sender's name, then the text, in which rsyslog takes everything up to
// the first colon as the tag and writes a space after it.
std::string fileLine(const StoredRecord& r) {
    std::string message = pack(deliveredRecord(r).message);
    const std::size_t colon = message.find(':');
    if (colon != std::string::npos && colon < 511 && message[colon + 1] != ' ') {
        // A count and a character: GCC 12 warns of an overlap that cannot
        // happen in the inlined insert of a string (-Wrestrict).
        message.insert(colon + 1, 1, ' ');
    }
    return bench::siteIsoTime(r.receivedUs, true) + " " + r.name + " " + message + "\n";
}

int generate(const fs::path& storePath, const fs::path& textPath, std::int64_t count) {
    StoreOptions options;
    options.retention = {0, 0};
    RecordStore::Opened opened = RecordStore::open(storePath, options);
    if (!opened.store) {
        std::fprintf(stderr, "accesslogger-bench-audit: %s\n", opened.error.c_str());
        return 1;
    }
    std::FILE* text = std::fopen(textPath.c_str(), "w");
    if (text == nullptr) {
        std::perror(textPath.c_str());
        return 1;
    }
    std::mt19937_64 random(11);
    std::uint64_t textBytes = 0;
    for (std::int64_t i = 0; i < count;) {
        std::vector<StoredRecord> pass;
        for (int k = 0; k < 400 && i < count; ++k, ++i) {
            pass.push_back(siteRecord(site, i, count, random));
            const std::string line = fileLine(pass.back());
            textBytes += std::fwrite(line.data(), 1, line.size(), text);
        }
        while (!opened.store->append(pass)) {
            opened.store->flush(std::chrono::milliseconds(100));
        }
    }
    const bool flushed = opened.store->flush(std::chrono::hours(1));
    opened.store.reset();
    if (std::fclose(text) != 0 || !flushed) {
        std::fprintf(stderr, "accesslogger-bench-audit: writing failed\n");
        return 1;
    }
    std::printf("{\"records\": %lld, \"text_bytes\": %llu, \"store_bytes\": %llu}\n",
                static_cast<long long>(count), static_cast<unsigned long long>(textBytes),
                static_cast<unsigned long long>(fs::file_size(storePath)));
    return 0;
}

// The writer's rate: COUNT records made first, in passes of 400, handed to
// a fresh store's writer and timed until all are on disk.
int inserts(const fs::path& path, std::int64_t count, bool onto) {
    if (!onto) {
        fs::remove(path);
        fs::remove(path.string() + "-wal");
        fs::remove(path.string() + "-shm");
    }
    StoreOptions options;
    options.retention = {0, 0};
    options.handOffRows = static_cast<std::size_t>(count);
    // Opened first: a store of an older schema is brought up to date here,
    // before the clock starts.
    RecordStore::Opened opened = RecordStore::open(path, options);
    if (!opened.store) {
        std::fprintf(stderr, "accesslogger-bench-audit: %s\n", opened.error.c_str());
        return 1;
    }
    // Onto a store: as densely as its records (the next week of the same site).
    std::int64_t spacing = count;
    if (onto) {
        std::string error;
        const auto reader = opened.store->openReader(error);
        if (!reader) {
            std::fprintf(stderr, "accesslogger-bench-audit: %s\n", error.c_str());
            return 1;
        }
        spacing = std::max(count, reader->newestId().value);
    }
    std::mt19937_64 random(onto ? 12 : 11);
    std::vector<std::vector<StoredRecord>> passes;
    for (std::int64_t i = 0; i < count;) {
        std::vector<StoredRecord> pass;
        for (int k = 0; k < 400 && i < count; ++k, ++i) {
            pass.push_back(siteRecord(site, i, spacing, random, onto ? site.spanUs : 0));
        }
        passes.push_back(std::move(pass));
    }
    const auto started = std::chrono::steady_clock::now();
    for (auto& pass : passes) {
        opened.store->append(std::move(pass));
    }
    const bool flushed = opened.store->flush(std::chrono::hours(1));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    opened.store.reset();
    if (!flushed) {
        std::fprintf(stderr, "accesslogger-bench-audit: writing failed\n");
        return 1;
    }
    std::printf("{\"records\": %lld, \"seconds\": %.3f, \"inserts_per_second\": %.0f}\n",
                static_cast<long long>(count), seconds, static_cast<double>(count) / seconds);
    return 0;
}

int freeText(const fs::path& path, const std::string& needle) {
    std::string error;
    const auto reader = RecordReader::open(path, error);
    if (!reader) {
        std::fprintf(stderr, "accesslogger-bench-audit: %s\n", error.c_str());
        return 1;
    }
    return bench::printFreeText(*reader, needle) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "generate" && argc == 5) {
        const long long count = std::atoll(argv[4]);
        if (count > 0) {
            return generate(argv[2], argv[3], count);
        }
    } else if (mode == "inserts" &&
               (argc == 4 || (argc == 5 && std::string(argv[4]) == "--onto"))) {
        const long long count = std::atoll(argv[3]);
        if (count > 0) {
            return inserts(argv[2], count, argc == 5);
        }
    } else if (mode == "text" && argc == 4) {
        return freeText(argv[2], argv[3]);
    }
    std::fputs(
        "usage: accesslogger-bench-audit generate STORE TEXT COUNT\n"
        "       accesslogger-bench-audit inserts STORE COUNT [--onto]\n"
        "       accesslogger-bench-audit text STORE NEEDLE\n",
        stderr);
    return 2;
}
