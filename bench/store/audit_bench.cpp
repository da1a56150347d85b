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
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "record_format.h"
#include "record_store.h"

namespace {

namespace fs = std::filesystem;
using namespace kavro::accesslogger::hostkit;

constexpr std::int64_t secondUs = 1'000'000;
constexpr std::int64_t dayUs = 86'400 * secondUs;
constexpr std::int64_t endUs = 1'798'761'600 * secondUs;  // 2027-01-01T00:00:00Z
constexpr std::int64_t spanUs = 7 * dayUs;
constexpr int workstations = 40;
constexpr int users = 200;

std::string twoDigits(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

// "2026-12-29T10:11:12" (UTC), optionally with ".uuuuuu+00:00" as rsyslog
// writes its reception time.
std::string isoTime(std::int64_t us, bool precise) {
    const std::time_t seconds = static_cast<std::time_t>(us / secondUs);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[48];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    std::string out = text;
    if (precise) {
        char fraction[16];
        std::snprintf(fraction, sizeof fraction, ".%06lld+00:00",
                      static_cast<long long>(us % secondUs));
        out += fraction;
    }
    return out;
}

// Record i of `count`: times spread evenly over the span; each user works
// mostly at one workstation, three in four accesses go to the shared tree
// (12 departments x 40 projects x 200 documents), the rest to the user's home.
StoredRecord siteRecord(std::int64_t i, std::int64_t count, std::mt19937_64& random,
                        std::int64_t laterUs = 0) {
    static constexpr const char* kinds[] = {"r", "r", "r", "rw", "w", "close", "close", "close"};
    static constexpr const char* departments[] = {"finance", "sales",  "legal",   "hr",
                                                  "it",      "design", "support", "research",
                                                  "board",   "audit",  "quality", "logistics"};
    static constexpr const char* extensions[] = {".docx", ".xlsx", ".pdf"};
    const auto pick = [&](std::uint64_t n) { return static_cast<int>(random() % n); };
    StoredRecord r;
    r.receivedUs = endUs - spanUs + i * spanUs / count + laterUs;
    const int user = pick(users);
    const int host = pick(10) == 0 ? pick(workstations) : user % workstations;
    char userText[16];
    std::snprintf(userText, sizeof userText, "user%03d", user);
    const std::string userName = userText;
    const std::string hostName = "ws-" + twoDigits(host);
    std::string path;
    if (pick(4) != 0) {
        const int document = pick(200);
        path = std::string("/srv/share/") + departments[pick(12)] + "/p-" +
               std::to_string(pick(40)) + "/report-" + std::to_string(document) +
               extensions[document % 3];
    } else {
        path = "/home/" + userName + "/Documents/notes-" + std::to_string(pick(100)) + ".txt";
    }
    const int outcome = pick(100);
    r.sender = "10.2.0." + std::to_string(10 + host);
    r.name = hostName;
    r.items = {kinds[pick(8)],
               userName,
               path,
               hostName,
               isoTime(r.receivedUs - pick(300'000), false),
               outcome < 92 ? "ok" : (outcome < 98 ? "denied" : "not-found")};
    r.number = static_cast<std::uint32_t>(i);
    r.sessionUs = endUs - spanUs;
    return r;
}

// The line that rsyslog's default file template (RSYSLOG_FileFormat) writes
// for the record's datagram, which has no syslog header: the reception time,
// the sender's name, then the text, in which rsyslog takes everything up to
// the first colon as the tag and writes a space after it.
std::string fileLine(const StoredRecord& r) {
    std::string message = pack(deliveredRecord(r).message);
    const std::size_t colon = message.find(':');
    if (colon != std::string::npos && colon < 511 && message[colon + 1] != ' ') {
        message.insert(colon + 1, " ");
    }
    return isoTime(r.receivedUs, true) + " " + r.name + " " + message + "\n";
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
            pass.push_back(siteRecord(i, count, random));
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
    // Onto a store: as densely as its records (the next week of the same site).
    std::int64_t spacing = count;
    if (onto) {
        std::string error;
        const auto reader = RecordReader::open(path, error);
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
            pass.push_back(siteRecord(i, spacing, random, onto ? spanUs : 0));
        }
        passes.push_back(std::move(pass));
    }
    StoreOptions options;
    options.retention = {0, 0};
    options.handOffRows = static_cast<std::size_t>(count);
    RecordStore::Opened opened = RecordStore::open(path, options);
    if (!opened.store) {
        std::fprintf(stderr, "accesslogger-bench-audit: %s\n", opened.error.c_str());
        return 1;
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
    Query query;
    query.text = needle;
    std::string out;
    bool first = true;
    // Written as the monitor's --history writes into a pipe: the first line
    // at once, then blocks of 64 KiB. The visitor never stops, so the result
    // says whether the read succeeded.
    const bool complete = static_cast<bool>(reader->forEach(query, [&](const StoredRecord& stored) {
        out += tsvLine(deliveredRecord(stored));
        out += '\n';
        if (first || out.size() >= 65536) {
            first = false;
            std::fwrite(out.data(), 1, out.size(), stdout);
            std::fflush(stdout);
            out.clear();
        }
        return true;
    }));
    std::fwrite(out.data(), 1, out.size(), stdout);
    return complete && std::fflush(stdout) == 0 ? 0 : 1;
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
