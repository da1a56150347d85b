// The record store on real SQLite files: bytes kept exactly, filter text
// taken literally, broken and old files, a folder that cannot be written, a
// disk that fills up (a small tmpfs in a mount namespace of the test's own),
// retention, and a reader in another process.
#include "record_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <variant>
#include <vector>

#include "store/query.h"
#include "store/sqlite.h"
#include "support/wait.h"

namespace kavro::accesslogger::hostkit {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::waitUntil;

constexpr std::int64_t minuteUs = 60'000'000;
constexpr std::int64_t dayUs = 86'400'000'000;

std::int64_t nowUs() { return unixMicros(std::chrono::system_clock::now()); }

StoredRecord sample(int i, std::int64_t receivedUs = 0) {
    StoredRecord r;
    r.receivedUs = receivedUs != 0 ? receivedUs : nowUs();
    r.sender = "192.0.2." + std::to_string(i % 7);
    r.name = "ws-" + std::to_string(i % 7);
    r.items = {"r",
               "user" + std::to_string(i % 3),
               "/srv/share/file" + std::to_string(i),
               "1",
               std::to_string(i),
               "x"};
    r.number = static_cast<std::uint32_t>(i);
    r.sessionUs = 42;
    return r;
}

std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class RecordStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/record-store-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir = name;
        path = dir / "data" / "accesslogger" / "records.sqlite3";
    }
    void TearDown() override {
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
            ::umount2(it->c_str(), MNT_DETACH);
        }
        std::error_code ignored;
        fs::permissions(dir, fs::perms::owner_all, ignored);
        fs::remove_all(dir, ignored);
    }

    std::unique_ptr<RecordStore> openStore(const StoreOptions& options = {}) {
        RecordStore::Opened opened = RecordStore::open(path, options);
        EXPECT_EQ(opened.error, "");
        notices = opened.notices;
        return std::move(opened.store);
    }

    std::unique_ptr<RecordReader> openReader() {
        std::string error;
        auto reader = RecordReader::open(path, error);
        EXPECT_NE(reader, nullptr) << error;
        return reader;
    }

    // Stores `rows` and waits until they are written.
    void store(std::vector<StoredRecord> rows, const StoreOptions& options = {}) {
        auto store = openStore(options);
        ASSERT_NE(store, nullptr);
        ASSERT_TRUE(store->append(std::move(rows)));
        ASSERT_TRUE(store->flush());
    }

    // Gives this process mounts of its own and mounts a tmpfs of `options`
    // at `at`; false (the test skips) where the system does not allow it.
    bool mountTmpfs(const fs::path& at, const std::string& options, unsigned long flags = 0) {
        if (!privateMounts) {
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                return false;
            }
            privateMounts = true;
        }
        fs::create_directories(at);
        if (::mount("tmpfs", at.c_str(), "tmpfs", flags, options.c_str()) != 0) {
            return false;
        }
        mounts.push_back(at);
        return true;
    }

    // Opens the store at `path` and expects it refused with a message that
    // names `named` and says `says`, the file left byte for byte and nothing
    // made beside it.
    void expectRefusedAndUntouched(const fs::path& named, const std::string& says) {
        std::error_code missing;
        const std::string before = fs::exists(path, missing) ? fileBytes(path) : std::string();
        const std::set<fs::path> around = entries(path.parent_path());
        RecordStore::Opened opened = RecordStore::open(path);
        EXPECT_EQ(opened.store, nullptr);
        EXPECT_NE(opened.error.find(named.string()), std::string::npos) << opened.error;
        EXPECT_NE(opened.error.find(says), std::string::npos) << opened.error;
        EXPECT_NE(opened.error.find("memory only"), std::string::npos) << opened.error;
        EXPECT_EQ(fileBytes(path), before);
        EXPECT_EQ(entries(path.parent_path()), around);
    }

    static std::set<fs::path> entries(const fs::path& folder) {
        std::set<fs::path> names;
        std::error_code missing;
        for (const auto& entry : fs::directory_iterator(folder, missing)) {
            names.insert(entry.path());
        }
        return names;
    }

    fs::path dir;
    fs::path path;
    std::vector<std::string> notices;
    std::vector<fs::path> mounts;
    bool privateMounts = false;
};

// Every byte value but NUL and "|" in the fields, records of 4,095 bytes on
// the wire, and the store's file and folder for the owner alone.
TEST_F(RecordStoreTest, KeepsEveryByteAndIsTheOwnersAlone) {
    std::string everyByte;
    for (int b = 1; b <= 0xff; ++b) {
        if (b != '|') {
            everyByte += static_cast<char>(b);
        }
    }
    std::vector<StoredRecord> rows;
    StoredRecord bytes = sample(1);
    bytes.items = {everyByte, std::string("\xff\xfe\x80 not UTF-8 \xc3"), "'\"\\%_", "", "", ""};
    bytes.sender = "fd00::7";
    bytes.name = everyByte;
    bytes.number = 0xffffffffU;
    rows.push_back(bytes);
    StoredRecord longest = sample(2);
    longest.items = {std::string(4090 - 5, 'a'), "b", "c", "d", "e", everyByte.substr(0, 1)};
    longest.items[0].replace(0, everyByte.size(), everyByte);
    ASSERT_EQ(pack(deliveredRecord(longest).message).size(), 4095U);
    rows.push_back(longest);
    store(rows);

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    ASSERT_EQ(::stat(path.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);

    auto reader = openReader();
    const std::vector<StoredRecord> page = reader->pageAfter({}, RowKey::first(), 10).value;
    std::vector<StoredRecord> streamed;
    EXPECT_TRUE(reader
                    ->forEach({},
                              [&](const StoredRecord& r) {
                                  streamed.push_back(r);
                                  return true;
                              })
                    .value);
    for (const std::vector<StoredRecord>* read :
         {&page, static_cast<const std::vector<StoredRecord>*>(&streamed)}) {
        ASSERT_EQ(read->size(), 2U);
        for (std::size_t i = 0; i < 2; ++i) {
            const StoredRecord& got = (*read)[i];
            EXPECT_EQ(got.items, rows[i].items);
            EXPECT_EQ(got.sender, rows[i].sender);
            EXPECT_EQ(got.name, rows[i].name);
            EXPECT_EQ(got.number, rows[i].number);
            EXPECT_EQ(got.receivedUs, rows[i].receivedUs);
            EXPECT_EQ(got.sessionUs, 42);
        }
    }
}

// Filter text means itself: LIKE's wildcards, its escape character, quotes
// and SQL select only the rows that hold them.
TEST_F(RecordStoreTest, FilterTextIsTakenLiterally) {
    const std::vector<std::string> paths = {
        "it's",        "say \"hi\"", "100%", "a_b", "C:\\dir", "x'; DROP TABLE records; --",
        "its",         "say hi",     "100x", "aXb", "C:dir",   "C:\\\\dir",
        "\xed\xa0\x80"};
    std::vector<StoredRecord> rows;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        rows.push_back(sample(static_cast<int>(i)));
        rows.back().items[2] = paths[i];
    }
    store(rows);
    auto reader = openReader();

    using Match = ColumnFilter::Match;
    struct Case {
        const char* name;
        Query query;
        std::set<std::string> expected;
    };
    const auto filter = [](Match match, std::string value) {
        Query q;
        q.filters.push_back({Column::item3, match, std::move(value)});
        return q;
    };
    const auto text = [](std::string value) {
        Query q;
        q.text = std::move(value);
        return q;
    };
    const auto except = [&paths](const std::set<std::string>& left) {
        std::set<std::string> rest(paths.begin(), paths.end());
        for (const std::string& gone : left) {
            rest.erase(gone);
        }
        return rest;
    };
    const std::vector<Case> cases = {
        {"percent", filter(Match::contains, "%"), {"100%"}},
        {"underscore", filter(Match::contains, "_"), {"a_b"}},
        {"backslash", filter(Match::contains, "\\d"), {"C:\\dir", "C:\\\\dir"}},
        {"two backslashes", filter(Match::contains, "\\\\"), {"C:\\\\dir"}},
        {"quote", filter(Match::contains, "'"), {"it's", "x'; DROP TABLE records; --"}},
        {"double quotes", filter(Match::contains, "\"hi\""), {"say \"hi\""}},
        {"SQL equals",
         filter(Match::equals, "x'; DROP TABLE records; --"),
         {"x'; DROP TABLE records; --"}},
        {"SQL that would match all", filter(Match::equals, "' OR '1'='1"), {}},
        {"equals is exact", filter(Match::equals, "C:\\dir"), {"C:\\dir"}},
        {"contains ignores ASCII case", filter(Match::contains, "SAY"), {"say \"hi\"", "say hi"}},
        {"contains compares bytes that are not UTF-8", filter(Match::contains, "\xc0\xaf"), {}},
        {"contains finds bytes that are not UTF-8",
         filter(Match::contains, "\xa0"),
         {"\xed\xa0\x80"}},
        // The negations: every row the match leaves out, whatever the bytes.
        {"is not SQL", filter(Match::notEquals, "x'; DROP TABLE records; --"),
         except({"x'; DROP TABLE records; --"})},
        {"is not a text in no row", filter(Match::notEquals, "' OR '1'='1"), except({})},
        {"is not bytes that are not UTF-8", filter(Match::notEquals, "\xed\xa0\x80"),
         except({"\xed\xa0\x80"})},
        {"does not contain a quote", filter(Match::notContains, "'"),
         except({"it's", "x'; DROP TABLE records; --"})},
        {"does not contain ignores ASCII case", filter(Match::notContains, "SAY"),
         except({"say \"hi\"", "say hi"})},
        {"does not contain a percent", filter(Match::notContains, "%"), except({"100%"})},
        {"does not contain bytes in no row", filter(Match::notContains, "\xc0\xaf"), except({})},
        {"does not contain bytes that are not UTF-8", filter(Match::notContains, "\xa0"),
         except({"\xed\xa0\x80"})},
        {"does not contain the empty text", filter(Match::notContains, ""), {}},
        {"free text percent", text("0%"), {"100%"}},
        {"free text quote and semicolon", text("'; DROP"), {"x'; DROP TABLE records; --"}},
    };
    for (const Case& c : cases) {
        std::set<std::string> got;
        for (const StoredRecord& r : reader->pageAfter(c.query, RowKey::first(), 100).value) {
            got.insert(r.items[2]);
        }
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_EQ(reader->count(c.query).value, static_cast<std::int64_t>(c.expected.size()))
            << c.name;
    }
    EXPECT_EQ(reader->count({}).value, static_cast<std::int64_t>(paths.size()));
}

// Pages in both directions give every matching row once, in time order; the
// time range, the counts and the sums agree with the rows.
TEST_F(RecordStoreTest, PagesCountsAndSums) {
    const std::int64_t base = (nowUs() / (60 * minuteUs)) * (60 * minuteUs) - dayUs;
    std::vector<StoredRecord> rows;
    for (int i = 0; i < 1000; ++i) {
        // Pairs of rows share a time: the id orders them.
        rows.push_back(sample(i, base + (i / 2) * 1'000'000));
    }
    store(rows);
    auto reader = openReader();

    Query ws3;
    ws3.filters.push_back({Column::name, ColumnFilter::Match::equals, "ws-3"});
    ws3.fromUs = base + 100'000'000;
    ws3.untilUs = base + 400'000'000;
    std::vector<int> expected;
    for (int i = 200; i < 800; ++i) {
        if (i % 7 == 3) {
            expected.push_back(i);
        }
    }
    EXPECT_EQ(reader->count(ws3).value, static_cast<std::int64_t>(expected.size()));

    std::vector<int> forward;
    for (RowKey key = RowKey::first();;) {
        const auto page = reader->pageAfter(ws3, key, 16).value;
        if (page.empty()) {
            break;
        }
        for (const auto& r : page) {
            forward.push_back(static_cast<int>(r.number));
        }
        key = keyOf(page.back());
    }
    EXPECT_EQ(forward, expected);
    std::vector<int> backward;
    for (RowKey key = RowKey::last();;) {
        const auto page = reader->pageBefore(ws3, key, 16).value;
        if (page.empty()) {
            break;
        }
        for (auto it = page.rbegin(); it != page.rend(); ++it) {
            backward.push_back(static_cast<int>(it->number));
        }
        key = keyOf(page.front());
    }
    EXPECT_EQ(std::vector<int>(backward.rbegin(), backward.rend()), expected);

    // The first 120 rows: 60 s, one minute bucket; 7 senders, the top 2 and the rest.
    Query first;
    first.untilUs = base + 60'000'000;
    const auto buckets = reader->activity(first, Bucket::minute, 2).value;
    ASSERT_EQ(buckets.size(), 3U);
    const std::vector<std::tuple<std::string, bool, std::int64_t>> expectedBuckets = {
        {"", true, 85}, {"192.0.2.0", false, 18}, {"192.0.2.1", false, 17}};
    for (std::size_t i = 0; i < buckets.size(); ++i) {
        EXPECT_EQ(buckets[i].startUs, base);
        EXPECT_EQ(std::tuple(buckets[i].sender, buckets[i].rest, buckets[i].count),
                  expectedBuckets[i]);
    }
    const auto users = reader->topValues({}, Column::item2, 2).value;
    ASSERT_EQ(users.size(), 2U);
    EXPECT_EQ(users[0].value, "user0");
    EXPECT_EQ(users[0].count, 334);
    EXPECT_EQ(users[1].count, 333);
    EXPECT_EQ(reader->oldestUs().value, base);
    EXPECT_EQ(reader->newestId().value, 1000);
    EXPECT_GT(reader->sizeOnDisk(), 0U);
}

// A store that SQLite says is damaged is moved aside whole, never deleted,
// and a fresh store is made; the message names both files and what SQLite
// said. (A file that is no store at all is refused: NotStoresAreLeftAsTheyWere.)
TEST_F(RecordStoreTest, BrokenFilesAreMovedAside) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> spoil;
        const char* says;
    };
    const std::vector<Case> cases = {
        // SQLite compares the page count of the header with the file's size.
        {"truncated", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 2); },
         "malformed"},
        {"corrupt schema page",
         [](const fs::path& p) {
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(100);
             const std::string garbage(3000, '\xab');
             f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
         },
         "malformed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(path.parent_path());
        std::vector<StoredRecord> rows;
        for (int i = 0; i < 3000; ++i) {
            rows.push_back(sample(i));
        }
        store(rows);
        c.spoil(path);
        const std::string spoilt = fileBytes(path);

        std::string readerError;
        EXPECT_EQ(RecordReader::open(path, readerError), nullptr);
        EXPECT_NE(readerError.find(path.string()), std::string::npos) << readerError;

        auto fresh = openStore();
        ASSERT_NE(fresh, nullptr);
        ASSERT_EQ(notices.size(), 1U);
        EXPECT_NE(notices[0].find(c.says), std::string::npos) << notices[0];
        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(path.parent_path())) {
            if (entry.path().filename().string().starts_with("records.sqlite3.broken-") &&
                !entry.path().string().ends_with("-wal") &&
                !entry.path().string().ends_with("-shm")) {
                aside.push_back(entry.path());
            }
        }
        ASSERT_EQ(aside.size(), 1U);
        EXPECT_NE(notices[0].find(path.string()), std::string::npos);
        EXPECT_NE(notices[0].find(aside[0].string()), std::string::npos);
        EXPECT_EQ(fileBytes(aside[0]), spoilt);
        EXPECT_TRUE(fresh->append({sample(1)}));
        EXPECT_TRUE(fresh->flush());
        EXPECT_EQ(openReader()->count({}).value, 1);
    }
}

// An older store is brought up to date with its rows; a newer one is left
// exactly as it is, and the host runs without a store.
TEST_F(RecordStoreTest, MigratesOlderSchemasAndRefusesNewerOnes) {
    fs::create_directories(path.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // A row of today: retention would remove one of 1970 at once.
    const std::string oldRows =
        "CREATE TABLE records (id INTEGER PRIMARY KEY, received_us INTEGER NOT NULL, sender TEXT "
        "NOT NULL, name TEXT NOT NULL, item1 TEXT NOT NULL, item2 TEXT NOT NULL, item3 TEXT NOT "
        "NULL, item4 TEXT NOT NULL, item5 TEXT NOT NULL, item6 TEXT NOT NULL);"
        "INSERT INTO records VALUES (1, " +
        std::to_string(nowUs() - minuteUs) + ", 's', 'n', 'a', 'b', 'c', 'd', 'e', 'f');";
    ASSERT_EQ(sqlite3_exec(db, oldRows.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    {
        auto migrated = openStore();
        ASSERT_NE(migrated, nullptr);
        EXPECT_TRUE(migrated->append({sample(2)}));
        EXPECT_TRUE(migrated->flush());
    }
    auto reader = openReader();
    const auto rows = reader->pageAfter({}, RowKey::first(), 10).value;
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].items[5], "f");
    EXPECT_EQ(rows[0].sessionUs, 0);
    EXPECT_EQ(rows[1].sessionUs, 42);
    reader.reset();

    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 9", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    const std::string before = fileBytes(path);
    RecordStore::Opened newer = RecordStore::open(path);
    EXPECT_EQ(newer.store, nullptr);
    EXPECT_NE(newer.error.find("newer"), std::string::npos) << newer.error;
    EXPECT_NE(newer.error.find("memory only"), std::string::npos) << newer.error;
    EXPECT_EQ(fileBytes(path), before);
}

// The store as version 1 made it, for the migration's tests: its table and
// index as that version created them.
constexpr const char* versionOneSchema =
    "CREATE TABLE records (id INTEGER PRIMARY KEY, received_us INTEGER NOT NULL,"
    " sender TEXT NOT NULL, name TEXT NOT NULL, item1 TEXT NOT NULL, item2 TEXT NOT NULL,"
    " item3 TEXT NOT NULL, item4 TEXT NOT NULL, item5 TEXT NOT NULL, item6 TEXT NOT NULL,"
    " number INTEGER NOT NULL, session_us INTEGER NOT NULL);"
    "CREATE INDEX records_time ON records(received_us);"
    "PRAGMA user_version = 1; PRAGMA application_id = 1262573132;";

// A version-1 store brought to version 2 as that version's migration did:
// every text once in `value` (item5's too), the rows with the texts' ids,
// the hourly counts, and the view `records` over them.
constexpr const char* versionTwoFromOne =
    "BEGIN;"
    "CREATE TABLE value (id INTEGER PRIMARY KEY, text TEXT NOT NULL UNIQUE,"
    " columns INTEGER NOT NULL, last_us INTEGER NOT NULL);"
    "CREATE TABLE session (id INTEGER PRIMARY KEY, started_us INTEGER NOT NULL UNIQUE);"
    "CREATE TABLE record_data (id INTEGER PRIMARY KEY, received_us INTEGER NOT NULL,"
    " sender_id INTEGER NOT NULL, name_id INTEGER NOT NULL,"
    " item1_id INTEGER NOT NULL, item2_id INTEGER NOT NULL, item3_id INTEGER NOT NULL,"
    " item4_id INTEGER NOT NULL, item5_id INTEGER NOT NULL, item6_id INTEGER NOT NULL,"
    " number INTEGER NOT NULL, session_id INTEGER NOT NULL);"
    "CREATE TABLE workstation_hour (hour_us INTEGER NOT NULL, item4_id INTEGER NOT NULL,"
    " records INTEGER NOT NULL, PRIMARY KEY (hour_us, item4_id)) WITHOUT ROWID;"
    "INSERT INTO session(started_us) SELECT DISTINCT session_us FROM records;"
    // Each text's bits summed over distinct (text, bit) pairs: their OR.
    "INSERT INTO value(text, columns, last_us) SELECT t, sum(b),"
    " (SELECT max(received_us) FROM records) FROM ("
    " SELECT sender AS t, 1 AS b FROM records UNION SELECT name, 2 FROM records"
    " UNION SELECT item1, 4 FROM records UNION SELECT item2, 8 FROM records"
    " UNION SELECT item3, 16 FROM records UNION SELECT item4, 32 FROM records"
    " UNION SELECT item5, 64 FROM records UNION SELECT item6, 128 FROM records)"
    " GROUP BY t;"
    "INSERT INTO record_data SELECT id, received_us,"
    " (SELECT id FROM value WHERE text = sender), (SELECT id FROM value WHERE text = name),"
    " (SELECT id FROM value WHERE text = item1), (SELECT id FROM value WHERE text = item2),"
    " (SELECT id FROM value WHERE text = item3), (SELECT id FROM value WHERE text = item4),"
    " (SELECT id FROM value WHERE text = item5), (SELECT id FROM value WHERE text = item6),"
    " number, (SELECT id FROM session WHERE started_us = session_us) FROM records ORDER BY id;"
    "INSERT INTO workstation_hour SELECT received_us / 3600000000 * 3600000000, item4_id,"
    " count(*) FROM record_data GROUP BY 1, 2;"
    "DROP TABLE records;"
    "CREATE INDEX record_time ON record_data(received_us, item4_id);"
    "CREATE INDEX record_user ON record_data(item2_id, received_us);"
    "CREATE INDEX record_path ON record_data(item3_id);"
    "CREATE VIEW records AS SELECT r.id AS id, r.received_us AS received_us,"
    " v0.text AS sender, v1.text AS name, v2.text AS item1, v3.text AS item2,"
    " v4.text AS item3, v5.text AS item4, v6.text AS item5, v7.text AS item6,"
    " r.number AS number, s.started_us AS session_us FROM record_data r"
    " JOIN value v0 ON v0.id = r.sender_id JOIN value v1 ON v1.id = r.name_id"
    " JOIN value v2 ON v2.id = r.item1_id JOIN value v3 ON v3.id = r.item2_id"
    " JOIN value v4 ON v4.id = r.item3_id JOIN value v5 ON v5.id = r.item4_id"
    " JOIN value v6 ON v6.id = r.item5_id JOIN value v7 ON v7.id = r.item6_id"
    " JOIN session s ON s.id = r.session_id;"
    "PRAGMA user_version = 2;"
    "COMMIT;";

using Line = std::vector<std::string>;

// Every row of `sql` with `values` bound in order (an int64_t or a text),
// each column as typeof() and its bytes.
std::vector<Line> linesOf(sqlite3* db, const std::string& sql,
                          const std::vector<std::variant<std::int64_t, std::string>>& values) {
    // Read beside a live writer as the store's readers do: a first read of
    // a log that the writer is busy in waits, rather than fail at once.
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(db);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const int at = static_cast<int>(i + 1);
        if (const auto* number = std::get_if<std::int64_t>(&values[i])) {
            sqlite3_bind_int64(statement, at, *number);
        } else {
            const std::string& text = std::get<std::string>(values[i]);
            sqlite3_bind_text(statement, at, text.data(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT);
        }
    }
    std::vector<Line> lines;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        Line line;
        for (int c = 0; c < sqlite3_column_count(statement); ++c) {
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, c));
            line.push_back(
                std::to_string(sqlite3_column_type(statement, c)) + ":" +
                std::string(bytes == nullptr ? "" : bytes,
                            static_cast<std::size_t>(sqlite3_column_bytes(statement, c))));
        }
        lines.push_back(std::move(line));
    }
    sqlite3_finalize(statement);
    return lines;
}

// A row as linesOf gives the v1 columns of it.
Line lineOf(const StoredRecord& r) {
    const auto number = [](std::int64_t n) { return "1:" + std::to_string(n); };
    Line line{number(r.id), number(r.receivedUs), "3:" + r.sender, "3:" + r.name};
    for (const std::string& item : r.items) {
        line.push_back("3:" + item);
    }
    line.push_back(number(r.number));
    line.push_back(number(r.sessionUs));
    return line;
}

// What version 1's reader asked of its table for `query`: the oracle that
// the layout's answers are compared with.
std::string versionOneWhere(const Query& query,
                            std::vector<std::variant<std::int64_t, std::string>>& values) {
    std::string sql;
    const auto add = [&sql](const std::string& part) {
        sql += (sql.empty() ? " WHERE " : " AND ") + part;
    };
    for (const auto& [bound, part] :
         {std::pair{query.fromUs, "received_us >= ?"}, std::pair{query.untilUs, "received_us < ?"},
          std::pair{query.afterId, "id > ?"}, std::pair{query.throughId, "id <= ?"}}) {
        if (bound) {
            add(part);
            values.emplace_back(*bound);
        }
    }
    for (const ColumnFilter& filter : query.filters) {
        using Match = ColumnFilter::Match;
        const bool equals = filter.match == Match::equals || filter.match == Match::notEquals;
        const bool negated = filter.match == Match::notEquals || filter.match == Match::notContains;
        const std::string column(columnName(filter.column));
        add((negated ? "NOT " : "") +
            (equals ? column + " = ?" : "contains_text(?, " + column + ")"));
        values.emplace_back(filter.value);
    }
    if (!query.text.empty()) {
        add("contains_text(?, sender, name, item1, item2, item3, item4, item5, item6)");
        values.emplace_back(query.text);
    }
    return sql;
}

std::vector<Line> oracle(sqlite3* db, const std::string& head, const Query& query,
                         const std::string& tail,
                         std::vector<std::variant<std::int64_t, std::string>> values = {}) {
    std::vector<std::variant<std::int64_t, std::string>> bound = std::move(values);
    const std::string where = versionOneWhere(query, bound);
    // The values of `head` come first, then the WHERE's, then `tail`'s limit.
    return linesOf(db, head + where + tail, bound);
}

// Texts that SQL and the layout could get wrong: LIKE's and the escape's
// characters, quotes, control bytes, bytes that are not UTF-8, a long path,
// letters in either case, the empty text; each in several columns.
const std::vector<std::string>& hostileTexts() {
    static const std::vector<std::string> texts{"%",
                                                "_",
                                                "\\",
                                                "'",
                                                "\"",
                                                "a%b_c\\d'e\"f",
                                                "\x01\x02\x1f\x7f",
                                                "\xff\xfe\x80",
                                                "caf\xc3\xa9",
                                                "CAF\xc3\x89",
                                                std::string(3000, 'L') + "/tail",
                                                "",
                                                "user1",
                                                "USER1",
                                                "/srv/share/x y",
                                                "192.0.2.1",
                                                "ws-1",
                                                "1",
                                                "0x%_",
                                                "\xed\xa0\x80"};
    return texts;
}

void expectLayoutAgrees(const fs::path& path, std::int64_t unusedTexts);

// A version-1 store of rows made of hostileTexts(), and the same store
// brought to version 2, migrated in place: every row byte for byte with its
// id, time, number and session; and every reader call on the migrated store
// answers as version 1's SQL does on a copy of the version-1 file, also
// after the writer added rows whose item5 texts the store already holds.
TEST_F(RecordStoreTest, AVersionOneStoreMigratesAndAnswersAsBefore) {
    for (const int from : {1, 2}) {
        SCOPED_TRACE("from version " + std::to_string(from));
        fs::remove_all(dir / "data");
        fs::remove(dir / "version1.sqlite3");
        fs::create_directories(path.parent_path());
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA auto_vacuum = INCREMENTAL", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, versionOneSchema, nullptr, nullptr, nullptr), SQLITE_OK);
        const std::vector<std::string>& pool = hostileTexts();
        const std::int64_t base = nowUs() - 3 * 3'600'000'000LL;
        // 120 rows in each of five blocks of ids: the third block's times
        // an hour earlier (a clock set back), among the first block's; in
        // the second, every tenth row a little earlier than the one before;
        // the fourth in time order; the fifth gets the writer's rows below,
        // the later ones earlier than the first.
        constexpr std::int64_t block = std::int64_t{1} << store::pathBlockShift;
        const auto idOf = [&](int i) { return std::int64_t{i} * 3 + 5 + (i / 120) * block; };
        const auto timeOf = [&](int i) {
            return base + (i / 4) * 37 * 1'000'000LL - (i / 120 == 2 ? 3'000'000'000LL : 0) -
                   (i / 120 == 1 && i % 10 == 0 ? 100'000'000LL : 0);
        };
        std::vector<std::variant<std::int64_t, std::string>> row;
        ASSERT_EQ(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
        for (int i = 0; i < 600; ++i) {
            row = {idOf(i), timeOf(i)};
            for (std::size_t c = 0; c < 8; ++c) {
                row.emplace_back(
                    pool[(static_cast<std::size_t>(i) * (c + 1) + c * 5) % pool.size()]);
            }
            row.emplace_back(std::int64_t{4'000'000'000LL - i});
            row.emplace_back(std::int64_t{i % 3 == 0 ? 42 : 43 + i % 2});
            linesOf(db, "INSERT INTO records VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", row);
        }
        ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        const fs::path before = dir / "version1.sqlite3";
        fs::copy_file(path, before);
        if (from == 2) {
            ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(db, versionTwoFromOne, nullptr, nullptr, nullptr), SQLITE_OK)
                << sqlite3_errmsg(db);
            sqlite3_close(db);
        }
        {
            auto migrated = openStore();
            ASSERT_NE(migrated, nullptr);
            ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
            const std::string all = "SELECT * FROM records ORDER BY id";
            const std::vector<Line> rows = linesOf(db, all, {});
            sqlite3_close(db);
            ASSERT_EQ(sqlite3_open_v2(before.c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
                      SQLITE_OK);
            ASSERT_EQ(rows.size(), 600U);
            EXPECT_EQ(rows, linesOf(db, all, {})) << "the view of the migrated store";
            sqlite3_close(db);
            // Rows with texts the store holds: a writer that has not seen an
            // item5 text gives it a row of its own, the same text in two rows.
            std::vector<StoredRecord> more;
            for (std::size_t i = 0; i < 40; ++i) {
                StoredRecord r;
                const auto step = static_cast<std::int64_t>(i % 20) * 61;
                r.receivedUs = base + (i < 20 ? 6000 + step : 5600 + step) * 1'000'000LL;
                r.sender = pool[i % pool.size()];
                r.name = pool[(i + 3) % pool.size()];
                for (std::size_t c = 0; c < 6; ++c) {
                    r.items[c] = pool[(i * (c + 2) + 1) % pool.size()];
                }
                r.number = static_cast<std::uint32_t>(i);
                r.sessionUs = 42;
                more.push_back(r);
            }
            // In two transactions, the second's rows earlier than the first's.
            ASSERT_TRUE(migrated->append({more.begin(), more.begin() + 20}));
            ASSERT_TRUE(migrated->flush());
            ASSERT_TRUE(migrated->append({more.begin() + 20, more.end()}));
            ASSERT_TRUE(migrated->flush());
            auto added = openReader();
            ASSERT_NE(added, nullptr);
            Query newer;
            newer.afterId = idOf(599);  // the newest id of version 1's rows
            const auto stored = added->pageAfter(newer, RowKey::first(), 100).value;
            ASSERT_EQ(stored.size(), more.size());
            ASSERT_EQ(sqlite3_open(before.c_str(), &db), SQLITE_OK);
            for (const StoredRecord& r : stored) {
                linesOf(db, "INSERT INTO records VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                        {r.id, r.receivedUs, r.sender, r.name, r.items[0], r.items[1], r.items[2],
                         r.items[3], r.items[4], r.items[5], std::int64_t{r.number}, r.sessionUs});
            }
            sqlite3_close(db);
            ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
            EXPECT_NE(
                linesOf(db, "SELECT 1 FROM item5_value GROUP BY text HAVING count(*) > 1 LIMIT 1",
                        {}),
                std::vector<Line>{})
                << "an item5 text in several rows";
            // Which blocks are in time order, as the migration and the
            // writer found them.
            EXPECT_EQ(linesOf(db, "SELECT group_concat(ordered, '') FROM record_block", {}),
                      (std::vector<Line>{{"3:10110"}}));
            expectLayoutAgrees(path, INT64_MAX);
        }
        sqlite3* old = nullptr;
        ASSERT_EQ(sqlite3_open_v2(before.c_str(), &old, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        store::registerFunctions(old);
        EXPECT_EQ(linesOf(db, "PRAGMA user_version", {}),
                  (std::vector<Line>{{"1:" + std::to_string(storeSchemaVersion)}}));
        sqlite3_close(db);

        auto reader = openReader();
        ASSERT_NE(reader, nullptr);
        std::vector<Query> queries(1);
        queries.push_back({base + 600 * 1'000'000LL, base + 1800 * 1'000'000LL, {}, {}, {}, {}});
        queries.push_back({{}, {}, {}, {}, 100, 400});
        // Whole hours and parts of hours: the counts per workstation from
        // workstation_hour and the ends.
        constexpr std::int64_t hourUs = 3'600'000'000;
        queries.push_back({base, base + 2 * hourUs, {}, {}, {}, {}});
        queries.push_back({base / hourUs * hourUs + hourUs, {}, {}, {}, {}, {}});
        queries.push_back({0, base / hourUs * hourUs + hourUs + 1, {}, {}, {}, {}});
        for (const std::string& text : pool) {
            for (const Column column :
                 {Column::sender, Column::item2, Column::item3, Column::item5}) {
                queries.push_back(
                    {{}, {}, {{column, ColumnFilter::Match::equals, text}}, {}, {}, {}});
                queries.push_back(
                    {{}, {}, {{column, ColumnFilter::Match::contains, text}}, {}, {}, {}});
                queries.push_back(
                    {{}, {}, {{column, ColumnFilter::Match::notEquals, text}}, {}, {}, {}});
                queries.push_back(
                    {{}, {}, {{column, ColumnFilter::Match::notContains, text}}, {}, {}, {}});
            }
            queries.push_back({{}, {}, {}, text, {}, {}});
        }
        for (const std::string part :
             {"L/T", "c\xc3", "Ser1", "\x02", "%b_", "in no text", "\xc0\xaf", "\xa0"}) {
            queries.push_back(
                {{}, {}, {{Column::item3, ColumnFilter::Match::contains, part}}, part, {}, {}});
            queries.push_back(
                {{}, {}, {{Column::item3, ColumnFilter::Match::notContains, part}}, {}, {}, {}});
            // Paths within a time (the first and third blocks' alone) and
            // within ids across blocks.
            queries.push_back({base - 100 * 1'000'000LL,
                               base + 1000 * 1'000'000LL,
                               {{Column::item3, ColumnFilter::Match::contains, part}},
                               {},
                               {},
                               {}});
            queries.push_back({{}, {}, {}, part, idOf(100), idOf(500)});
        }
        queries.push_back({base + 600 * 1'000'000LL,
                           {},
                           {{Column::item2, ColumnFilter::Match::equals, "user1"},
                            {Column::item4, ColumnFilter::Match::contains, "_"}},
                           "1",
                           {},
                           500});
        const std::string columns =
            "SELECT id, received_us, sender, name, item1, item2, item3, item4, item5, item6, "
            "number, "
            "session_us FROM records";
        for (const Query& query : queries) {
            SCOPED_TRACE(::testing::PrintToString(query.filters.empty() ? query.text
                                                                        : query.filters[0].value) +
                         (query.filters.empty()
                              ? ""
                              : " in " + std::string(columnName(query.filters[0].column))));
            const auto count = reader->count(query);
            ASSERT_TRUE(count.ok()) << count.error;
            EXPECT_EQ(std::vector<Line>{{"1:" + std::to_string(count.value)}},
                      oracle(old, "SELECT count(*) FROM records", query, ""));
            std::vector<Line> got;
            for (const StoredRecord& r : reader->pageAfter(query, RowKey::first(), 1000).value) {
                got.push_back(lineOf(r));
            }
            EXPECT_EQ(got, oracle(old, columns, query, " ORDER BY received_us, id"));
            std::vector<Line> visited;
            ASSERT_TRUE(reader
                            ->forEach(query,
                                      [&](const StoredRecord& r) {
                                          visited.push_back(lineOf(r));
                                          return true;
                                      })
                            .ok());
            EXPECT_EQ(visited, got) << "forEach as the pages";
            // From the middle on (past the rows of some blocks).
            const auto half = static_cast<std::size_t>(count.value / 2);
            got.clear();
            for (const StoredRecord& r : reader->pageAfter(query, RowKey::first(), half, 5).value) {
                got.push_back(lineOf(r));
            }
            EXPECT_EQ(got,
                      oracle(old, columns, query,
                             " ORDER BY received_us, id LIMIT 5 OFFSET " + std::to_string(half)));
            got.clear();
            for (const StoredRecord& r : reader->pageBefore(query, RowKey::last(), 3, 7).value) {
                got.push_back(lineOf(r));
            }
            std::vector<Line> expected =
                oracle(old, columns, query, " ORDER BY received_us DESC, id DESC LIMIT 7 OFFSET 3");
            std::reverse(expected.begin(), expected.end());
            EXPECT_EQ(got, expected);
            for (const Column column :
                 {Column::sender, Column::item3, Column::item4, Column::item5}) {
                const std::string name(columnName(column));
                got.clear();
                for (const ValueCount& v : reader->topValues(query, column, 4).value) {
                    got.push_back({"3:" + v.value, "1:" + std::to_string(v.count)});
                }
                EXPECT_EQ(got,
                          oracle(old, "SELECT " + name + ", count(*) AS n FROM records", query,
                                 " GROUP BY " + name + " ORDER BY n DESC, " + name + " LIMIT 4"));
                // Every group (no rest): the buckets in the order activity() sorts them.
                got.clear();
                for (const BucketCount& b :
                     reader->activity(query, Bucket::minute, 1000, column).value) {
                    got.push_back({"1:" + std::to_string(b.startUs), "3:" + b.sender,
                                   "1:" + std::to_string(b.count)});
                }
                expected = oracle(old,
                                  "SELECT received_us / 60000000 * 60000000 AS b, " + name +
                                      ", count(*) AS n FROM records",
                                  query, " GROUP BY b, " + name + " ORDER BY b, n DESC, " + name);
                EXPECT_EQ(got, expected);
            }
        }
        sqlite3_close(old);
    }
}

// The layout's parts agree with its rows: every id a row holds is in its
// table, the counts per workstation and hour are the rows', and at most
// `unusedTexts` texts are kept that no row uses.
void expectLayoutAgrees(const fs::path& path, std::int64_t unusedTexts) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    const auto lines = [db](const std::string& sql) { return linesOf(db, sql, {}); };
    EXPECT_EQ(lines("SELECT count(*) FROM record_data r WHERE NOT EXISTS (SELECT 1 FROM "
                    "item5_value v WHERE v.id = r.item5_id) OR NOT EXISTS (SELECT 1 FROM value v "
                    "WHERE v.id = r.item4_id) OR NOT EXISTS (SELECT 1 FROM value v WHERE v.id = "
                    "r.item3_id) OR NOT EXISTS (SELECT 1 FROM session s WHERE s.id = "
                    "r.session_id)"),
              (std::vector<Line>{{"1:0"}}));
    EXPECT_EQ(lines("SELECT count(*) FROM records"), lines("SELECT count(*) FROM record_data"));
    EXPECT_EQ(lines("SELECT * FROM workstation_hour ORDER BY 1, 2"),
              lines("SELECT received_us / 3600000000 * 3600000000 AS h, item4_id, count(*) FROM "
                    "record_data GROUP BY 1, 2 ORDER BY 1, 2"));
    // Each block's span holds its rows' times; no span is kept of a block
    // without rows below the oldest row's.
    EXPECT_EQ(lines("SELECT count(*) FROM (SELECT id >> 18 AS b, min(received_us) AS lo, "
                    "max(received_us) AS hi FROM record_data GROUP BY 1) r LEFT JOIN record_block "
                    "k ON k.block = r.b WHERE k.block IS NULL OR k.first_us > r.lo OR k.last_us < "
                    "r.hi"),
              (std::vector<Line>{{"1:0"}}));
    // A block said to be in time order by id is.
    EXPECT_EQ(lines("SELECT count(*) FROM (SELECT received_us < lag(received_us) OVER (PARTITION "
                    "BY id >> 18 ORDER BY id) AS back, id >> 18 AS b FROM record_data) r JOIN "
                    "record_block k ON k.block = r.b WHERE k.ordered AND r.back"),
              (std::vector<Line>{{"1:0"}}));
    EXPECT_EQ(lines("SELECT count(*) FROM record_block WHERE block < coalesce((SELECT min(id) "
                    "FROM record_data) >> 18, 1 << 62)"),
              (std::vector<Line>{{"1:0"}}));
    // item5's texts are never in `value`, nor the others in item5_value.
    EXPECT_EQ(lines("SELECT count(*) FROM value WHERE columns & 64 != 0"),
              (std::vector<Line>{{"1:0"}}));
    const std::vector<Line> unused = lines(
        "SELECT (SELECT count(*) FROM value WHERE id NOT IN (SELECT sender_id FROM record_data "
        "UNION SELECT name_id FROM record_data UNION SELECT item1_id FROM record_data UNION "
        "SELECT item2_id FROM record_data UNION SELECT item3_id FROM record_data UNION "
        "SELECT item4_id FROM record_data UNION SELECT item6_id FROM record_data)) + (SELECT "
        "count(*) FROM item5_value WHERE id NOT IN (SELECT item5_id FROM record_data))");
    ASSERT_EQ(unused.size(), 1U);
    EXPECT_LE(std::stoll(unused[0][0].substr(2)), unusedTexts) << "texts no row uses";
    sqlite3_close(db);
}

// A folder the user cannot write: no store, a message naming the place.
TEST_F(RecordStoreTest, UnwritableFolderMeansMemoryOnly) {
    const fs::path locked = dir / "locked";
    if (::geteuid() == 0) {
        // Permissions do not hold root back; a read-only file system does.
        if (!mountTmpfs(locked, "size=64k", MS_RDONLY)) {
            GTEST_SKIP() << "cannot mount a read-only tmpfs: " << std::strerror(errno);
        }
    } else {
        fs::create_directories(locked);
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    }
    for (const fs::path& where : {locked / "records.sqlite3", locked / "a" / "records.sqlite3"}) {
        RecordStore::Opened opened = RecordStore::open(where);
        EXPECT_EQ(opened.store, nullptr);
        EXPECT_NE(opened.error.find(locked.string()), std::string::npos) << opened.error;
        EXPECT_NE(opened.error.find("memory only"), std::string::npos) << opened.error;
    }
}

// The disk fills up: appends go on being taken until the hand-off is full,
// each state is said once, what was stored stays readable, and everything
// taken is stored once there is space again.
TEST_F(RecordStoreTest, FullDiskKeepsWhatWasTakenAndStoresAgain) {
    const fs::path small = dir / "small";
    if (!mountTmpfs(small, "size=8m")) {
        GTEST_SKIP() << "cannot make a private tmpfs: " << std::strerror(errno);
    }
    path = small / "accesslogger" / "records.sqlite3";
    StoreOptions options;
    options.handOffRows = 3000;
    auto store = openStore(options);
    ASSERT_NE(store, nullptr);
    const auto pass = [](int first) {
        std::vector<StoredRecord> rows;
        for (int i = first; i < first + 100; ++i) {
            rows.push_back(sample(i));
            rows.back().items[5] = std::string(300, 'p');
        }
        return rows;
    };
    ASSERT_TRUE(store->append(pass(0)));
    ASSERT_TRUE(store->flush());
    // Everything that is left goes to a filler file.
    const fs::path filler = small / "filler";
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(4096, 'f');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
        }
    }
    int taken = 100;
    int refused = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            if (store->append(pass(taken))) {
                taken += 100;
            } else {
                ++refused;
            }
            std::this_thread::sleep_for(5ms);
            return refused >= 3;
        },
        60s));
    const WriterStatus full = store->status();
    EXPECT_EQ(full.state, WriterStatus::State::diskFull);
    EXPECT_EQ(full.refused, 300U);
    std::vector<std::string> said = store->takeNotices();
    ASSERT_EQ(said.size(), 2U) << ::testing::PrintToString(said);
    EXPECT_NE(said[0].find("full"), std::string::npos) << said[0];
    EXPECT_NE(said[1].find("not stored"), std::string::npos) << said[1];
    EXPECT_GE(openReader()->count({}).value, 100);

    fs::remove(filler);
    EXPECT_TRUE(store->flush(30s)) << store->status().message;
    said = store->takeNotices();
    ASSERT_EQ(said.size(), 1U) << ::testing::PrintToString(said);
    EXPECT_NE(said[0].find("storing again"), std::string::npos) << said[0];
    EXPECT_EQ(store->status().state, WriterStatus::State::ok);
    EXPECT_TRUE(store->append(pass(taken)));
    taken += 100;
    EXPECT_TRUE(store->flush());
    auto reader = openReader();
    EXPECT_EQ(reader->count({}).value, taken);
    std::set<std::uint32_t> numbers;
    EXPECT_TRUE(reader
                    ->forEach({},
                              [&](const StoredRecord& r) {
                                  numbers.insert(r.number);
                                  return true;
                              })
                    .value);
    EXPECT_EQ(numbers.size(), static_cast<std::size_t>(taken));
    EXPECT_EQ(*numbers.rbegin(), static_cast<std::uint32_t>(taken - 1));
}

// Old records go, and the oldest ones beyond the size; the newest stay.
TEST_F(RecordStoreTest, RetentionRemovesTheOldestFirst) {
    const std::int64_t now = nowUs();
    std::vector<StoredRecord> rows;
    for (int i = 0; i < 4000; ++i) {
        const std::int64_t age = i < 1200 ? 200 * dayUs : i < 1300 ? 179 * dayUs : minuteUs;
        rows.push_back(sample(i, now - age + i));
        rows.back().items[5] = std::string(200, 'z');
    }
    store(rows);
    {
        auto store = openStore();
        store->applyRetentionNow();
    }
    auto reader = openReader();
    EXPECT_EQ(reader->count({}).value, 2800);
    EXPECT_EQ(reader->pageAfter({}, RowKey::first(), 1).value.at(0).number, 1200U);
    reader.reset();
    // The texts of a row of its own (its path and item5) went with it.
    expectLayoutAgrees(path, 30);

    StoreOptions small;
    small.retention.maxBytes = 256 * 1024;
    const std::uint64_t before = fs::file_size(path);
    {
        auto store = openStore(small);
        store->applyRetentionNow();
    }
    reader = openReader();
    const std::int64_t left = reader->count({}).value;
    EXPECT_GT(left, 0);
    EXPECT_LT(left, 2800);
    EXPECT_EQ(reader->pageBefore({}, RowKey::last(), 1).value.at(0).number, 3999U);
    EXPECT_EQ(reader->pageAfter({}, RowKey::first(), 1).value.at(0).number,
              static_cast<std::uint32_t>(4000 - left));
    EXPECT_LT(fs::file_size(path), before);
    EXPECT_LE(fs::file_size(path), small.retention.maxBytes + 64 * 1024);
    expectLayoutAgrees(path, 30);
}

// item5_byte lists every byte of item5's texts, letters folded, whoever
// wrote them: the writer as it appends (also a writer that opens the store
// again, and after retention removed the texts that held a byte), and the
// migration from a store of version 3. A free text finds each row by a part
// of its item5 alone, and none by a byte no item5 text holds.
TEST_F(RecordStoreTest, ItemFiveBytesListEveryByteItsTextsHold) {
    const std::int64_t now = nowUs();
    // Texts whose bytes the other columns never hold: sample()'s columns
    // are digits, "r", "x", "user", "ws-", "/srv/share/file" and dots.
    const std::vector<std::string> texts{"\xff\xfe\x80", "CAF\xc3\x89", "%_\\'\"",
                                         "\x01\x02\x7f", "Qj",          std::string("n\0g", 3)};
    const auto rowsWith = [&](const std::vector<std::string>& item5s, std::int64_t ageUs) {
        std::vector<StoredRecord> rows;
        for (std::size_t i = 0; i < item5s.size(); ++i) {
            rows.push_back(sample(static_cast<int>(i), now - ageUs + static_cast<int>(i)));
            rows.back().items[4] = item5s[i];
        }
        return rows;
    };
    const auto countOf = [&](const std::string& text) {
        auto reader = openReader();
        Query query;
        query.text = text;
        return reader == nullptr ? -1 : reader->count(query).value;
    };
    const auto bytes = [&] {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        const std::vector<Line> lines = linesOf(db, "SELECT byte FROM item5_byte ORDER BY 1", {});
        sqlite3_close(db);
        std::string held;
        for (const Line& line : lines) {
            held += static_cast<char>(std::stoi(line.at(0).substr(2)));
        }
        return held;
    };
    struct Case {
        std::string text;
        std::int64_t rows;
    };
    const std::vector<Case> found{
        {"\xfe\x80", 1}, {"caf\xc3\x89", 1},         {"_\\'", 1},        {"\x02\x7f", 1},
        {"qJ", 1},       {std::string("\0g", 2), 1}, {"caf\xc3\xa9", 0}, {"j\xff", 0}};

    // Written two days apart, the older ones by a writer of their own.
    store(rowsWith({texts[0], texts[1], texts[2]}, 2 * dayUs));
    store(rowsWith({texts[3], texts[4], texts[5]}, minuteUs));
    for (const Case& c : found) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        EXPECT_EQ(countOf(c.text), c.rows);
    }
    // The bytes of `held`, letters folded, in order.
    const auto bytesOf = [](const std::vector<std::string>& held) {
        std::set<unsigned char> set;
        for (const std::string& text : held) {
            for (const char c : text) {
                set.insert(static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
            }
        }
        return std::string(set.begin(), set.end());
    };
    const std::string expected = bytesOf(texts);
    EXPECT_EQ(bytes(), expected);

    // Retention removes the older rows and their texts; the list keeps
    // their bytes (a pass too many, never a row missed), and a text written
    // after it with those bytes is found again.
    {
        StoreOptions day;
        day.retention.days = 1;
        auto store = openStore(day);
        ASSERT_NE(store, nullptr);
        store->applyRetentionNow();
        ASSERT_TRUE(store->append(rowsWith({"\xfe\x80 again"}, 0)));
        ASSERT_TRUE(store->flush());
    }
    EXPECT_EQ(countOf("caf\xc3\x89"), 0);
    EXPECT_EQ(countOf("\xfe\x80"), 1);
    EXPECT_EQ(countOf("qj"), 1);
    std::vector<std::string> all = texts;
    all.push_back("\xfe\x80 again");
    EXPECT_EQ(bytes(), bytesOf(all));

    // A store of version 3 (no list): the migration lists its texts' bytes.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "DROP TABLE item5_byte; DROP TABLE record_block; DROP INDEX "
                               "record_path; CREATE INDEX record_path ON record_data(item3_id, "
                               "received_us); PRAGMA user_version = 3",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    store({});
    EXPECT_EQ(countOf("\xfe\x80 aga"), 1);
    EXPECT_EQ(countOf(std::string("\0", 1)), 1);
    EXPECT_EQ(countOf("\xff"), 0);  // that text went with its row
    EXPECT_EQ(bytes(), bytesOf({texts[3], texts[4], texts[5], "\xfe\x80 again"}));
}

// A free text over a large store is counted in parts: together they count
// every row once, whatever the boundaries.
TEST_F(RecordStoreTest, ALargeCountInPartsCountsEveryRowOnce) {
    store({sample(0)});
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // Written straight into the tables: two million rows through the writer
    // would take the test several times longer and test nothing more here.
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO value (text, columns, last_us) VALUES ('s', 1, 0), "
                           "('n', 2, 0), ('r', 4, 0), ('u', 8, 0), ('Needle', 16, 0), "
                           "('hay', 16, 0), ('w', 32, 0), ('', 128, 0) ON CONFLICT(text) DO "
                           "UPDATE SET columns = columns | excluded.columns;"
                           "INSERT INTO item5_value (text, last_us) VALUES ('', 0);"
                           "INSERT OR IGNORE INTO session (started_us) VALUES (0);"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
                           "i < 2100000), t(text, id) AS (SELECT text, id FROM value) "
                           "INSERT INTO record_data (received_us, sender_id, name_id, item1_id, "
                           "item2_id, item3_id, item4_id, item5_id, item6_id, number, session_id) "
                           "SELECT i, (SELECT id FROM t WHERE text = 's'), (SELECT id FROM t WHERE "
                           "text = 'n'), (SELECT id FROM t WHERE text = 'r'), (SELECT id FROM t "
                           "WHERE text = 'u'), (SELECT id FROM t WHERE text = CASE WHEN i % 3 = 0 "
                           "THEN 'Needle' ELSE 'hay' END), (SELECT id FROM t WHERE text = 'w'), "
                           "(SELECT max(id) FROM item5_value), (SELECT id FROM t WHERE text = ''), "
                           "i, (SELECT id FROM session WHERE started_us = 0) FROM n",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    auto reader = openReader();
    Query all;
    all.text = "r";  // every row: its item1 is "r"
    EXPECT_EQ(reader->count(all).value, 2'100'001);
    Query needles;
    needles.text = "nEEDLE";
    EXPECT_EQ(reader->count(needles).value, 700'000);
    needles.fromUs = INT64_MIN;  // a time range counts in one statement
    EXPECT_EQ(reader->count(needles).value, 700'000);
}

// A free text that thousands of texts hold, in one column or two: the
// texts' ids bound one by one while they are few, the texts looked up again
// in the query past that; either way every row that holds it, in order.
TEST_F(RecordStoreTest, AFreeTextThatManyTextsHoldFindsEveryRow) {
    std::vector<StoredRecord> rows;
    const std::int64_t start = nowUs() - 3'600'000'000LL;
    for (int i = 0; i < 6000; ++i) {
        // Out of id order now and then: the store's order is the time's.
        StoredRecord r = sample(i, start + (i % 10 == 3 ? 7000 - i : i) * 1000);
        r.items[2] = "/p/x" + std::to_string(i) + "Needle";
        r.items[4] = "t" + std::to_string(i % 4500) + "needle";
        rows.push_back(r);
    }
    store(rows);
    auto reader = openReader();
    ASSERT_NE(reader, nullptr);
    for (const std::string needle : {"NEEDLE", "x1", "t2", "x59", "/p/x", "t44", "9n", "absent"}) {
        SCOPED_TRACE(needle);
        std::vector<std::pair<std::int64_t, std::uint32_t>> expected;
        std::string folded = needle;
        std::transform(folded.begin(), folded.end(), folded.begin(), ::tolower);
        for (const StoredRecord& r : rows) {
            std::string all = r.sender + "|" + r.name;
            for (const std::string& item : r.items) {
                all += "|" + item;
            }
            std::transform(all.begin(), all.end(), all.begin(), ::tolower);
            if (all.find(folded) != std::string::npos) {
                expected.emplace_back(r.receivedUs, r.number);
            }
        }
        std::sort(expected.begin(), expected.end());
        Query query;
        query.text = needle;
        EXPECT_EQ(reader->count(query).value, static_cast<std::int64_t>(expected.size()));
        std::vector<std::pair<std::int64_t, std::uint32_t>> got;
        ASSERT_TRUE(reader->forEach(query, [&](const StoredRecord& r) {
            got.emplace_back(r.receivedUs, r.number);
            return true;
        }));
        EXPECT_EQ(got, expected);
        const auto page = reader->pageBefore(query, RowKey::last(), 2, 5).value;
        const std::size_t shown =
            std::min<std::size_t>(5, expected.size() > 2 ? expected.size() - 2 : 0);
        ASSERT_EQ(page.size(), shown);
        for (std::size_t k = 0; k < page.size(); ++k) {
            EXPECT_EQ(page[k].number, expected[expected.size() - 2 - shown + k].second);
        }
    }
}

// item5's texts of a large store are searched in parts on several
// connections: together they find every text once, whatever the parts'
// boundaries, as one pass over the view does.
TEST_F(RecordStoreTest, ItemFiveTextsSearchedInPartsFindEveryRow) {
    store({sample(0)});
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    store::registerFunctions(db);
    // Written straight into the tables, as in the count in parts above:
    // every row's item5 one of the marked texts (each 200th, ids 200 apart).
    ASSERT_EQ(sqlite3_exec(db,
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
                           "i < 700000) INSERT INTO item5_value (text, last_us) SELECT 'T' || i "
                           "|| CASE WHEN i % 200 = 0 THEN '-mark' ELSE '' END, 0 FROM n;"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
                           "i < 3000) INSERT INTO record_data (received_us, sender_id, name_id, "
                           "item1_id, item2_id, item3_id, item4_id, item5_id, item6_id, number, "
                           "session_id) SELECT 5000 - i, r.sender_id, r.name_id, r.item1_id, "
                           "r.item2_id, r.item3_id, r.item4_id, (SELECT min(id) FROM item5_value) "
                           "+ i * 200, r.item6_id, i, r.session_id FROM n, record_data r WHERE "
                           "r.id = 1;"
                           // The bytes of those texts, as the writer lists them.
                           "INSERT OR IGNORE INTO item5_byte (byte) SELECT unicode(c) FROM "
                           "(SELECT 't' AS c UNION SELECT '-' UNION SELECT 'm' UNION SELECT 'a' "
                           "UNION SELECT 'r' UNION SELECT 'k' UNION SELECT '0' UNION SELECT '1' "
                           "UNION SELECT '2' UNION SELECT '3' UNION SELECT '4' UNION SELECT '5' "
                           "UNION SELECT '6' UNION SELECT '7' UNION SELECT '8' UNION SELECT '9')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    auto reader = openReader();
    ASSERT_NE(reader, nullptr);
    for (const std::string needle : {"-MARK", "t1", "T69", "T699999", "t4660", "no such"}) {
        SCOPED_TRACE(needle);
        const std::vector<Line> expected = linesOf(
            db,
            "SELECT id FROM records WHERE contains_text(?, sender, name, item1, item2, item3, "
            "item4, item5, item6) ORDER BY received_us, id",
            {needle});
        Query query;
        query.text = needle;
        EXPECT_EQ(reader->count(query).value, static_cast<std::int64_t>(expected.size()));
        std::vector<Line> got;
        ASSERT_TRUE(reader->forEach(query, [&](const StoredRecord& r) {
            got.push_back({"1:" + std::to_string(r.id)});
            return true;
        }));
        EXPECT_EQ(got, expected);
    }
    sqlite3_close(db);
}

// A viewer in this process follows what a writer in another process stores.
TEST_F(RecordStoreTest, AnotherProcessSeesTheWritersRows) {
    store({sample(0)});  // the store exists before the viewer opens it
    auto reader = openReader();
    const std::int64_t version = reader->dataVersion().value;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RecordStore::Opened opened = RecordStore::open(path);
        for (int pass = 0; opened.store && pass < 20; ++pass) {
            std::vector<StoredRecord> rows;
            for (int i = 0; i < 50; ++i) {
                rows.push_back(sample(1 + pass * 50 + i));
            }
            opened.store->append(std::move(rows));
            std::this_thread::sleep_for(10ms);
        }
        const bool written = opened.store && opened.store->flush();
        opened.store.reset();
        ::_exit(written ? 0 : 1);
    }
    bool changed = false;
    EXPECT_TRUE(waitUntil(
        [&] {
            changed = changed || reader->dataVersion().value != version;
            return reader->count({}).value == 1001;
        },
        30s));
    EXPECT_TRUE(changed);
    EXPECT_EQ(reader->newestId().value, 1001);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0);
}

// Files that are not our stores are refused and left byte for byte, with
// nothing made beside them: a text file, another program's database (in its
// own journal mode), one of another program that has a records table, and a
// store of a newer schema that is not in WAL mode yet. An empty file is a new
// store.
TEST_F(RecordStoreTest, NotStoresAreLeftAsTheyWere) {
    const auto database = [](const fs::path& p, const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        sqlite3_close(db);
    };
    const std::string ourTable =
        "CREATE TABLE records (id INTEGER PRIMARY KEY, received_us INTEGER NOT NULL, sender TEXT "
        "NOT NULL, name TEXT NOT NULL, item1 TEXT NOT NULL, item2 TEXT NOT NULL, item3 TEXT NOT "
        "NULL, item4 TEXT NOT NULL, item5 TEXT NOT NULL, item6 TEXT NOT NULL, number INTEGER NOT "
        "NULL, session_us INTEGER NOT NULL);";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"a text file",
         [](const fs::path& p) {
             std::ofstream(p) << "# ~/.bashrc\nexport PATH=$HOME/bin:$PATH\n"
                              << std::string(8192, 'x');
         },
         "is not an SQLite database"},
        {"another program's database",
         [&](const fs::path& p) {
             database(p,
                      "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);"
                      "INSERT INTO notes (body) VALUES ('keep me');");
         },
         "without this program's records table"},
        {"another program's records",
         [&](const fs::path& p) { database(p, "PRAGMA application_id = 7;" + ourTable); },
         "another program"},
        {"a newer store in its old journal mode",
         [&](const fs::path& p) { database(p, ourTable + "PRAGMA user_version = 9;"); }, "newer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(path.parent_path());
        fs::create_directories(path.parent_path());
        fs::permissions(path.parent_path(), fs::perms::owner_all);
        c.make(path);
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        expectRefusedAndUntouched(path, c.says);
        std::string error;
        EXPECT_EQ(RecordReader::open(path, error), nullptr);
        EXPECT_NE(error.find(path.string()), std::string::npos) << error;
        EXPECT_EQ(entries(path.parent_path()).size(), 1U);
    }

    fs::remove_all(path.parent_path());
    fs::create_directories(path.parent_path());
    fs::permissions(path.parent_path(), fs::perms::owner_all);
    std::ofstream{path};
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    store({sample(1)});
    EXPECT_EQ(openReader()->count({}).value, 1);
}

// A folder or file that another user owns or that group or others can write
// is refused, and nothing is written: as root in a folder of nobody's with a
// -wal file that nobody made writable for all, the store's data would be
// theirs to read and change. What the store makes is 0600 and 0700 whatever
// the umask.
TEST_F(RecordStoreTest, FoldersAndFilesOthersCanWriteAreRefused) {
    constexpr uid_t nobody = 65534;
    const fs::path folder = path.parent_path();
    struct Case {
        const char* name;
        std::function<void()> make;
        std::function<fs::path()> named;
        const char* says;
        bool needsRoot;
    };
    const std::vector<Case> cases = {
        {"a folder of another user's, open to all, with their -wal",
         [&] {
             store({sample(1)});
             std::ofstream(path.string() + "-wal");
             fs::permissions(path.string() + "-wal", fs::perms(0666));
             ASSERT_EQ(::chown((path.string() + "-wal").c_str(), nobody, nobody), 0);
             fs::permissions(folder, fs::perms(0777));
             ASSERT_EQ(::chown(folder.c_str(), nobody, nobody), 0);
         },
         [&] { return folder; }, "belongs to another user", true},
        {"a folder that the group can write",
         [&] {
             store({sample(1)});
             fs::permissions(folder, fs::perms(0770));
         },
         [&] { return folder; }, "is writable by group or others (mode 0770)", false},
        {"a -wal of another user's",
         [&] {
             store({sample(1)});
             std::ofstream(path.string() + "-wal");
             fs::permissions(path.string() + "-wal", fs::perms(0600));
             ASSERT_EQ(::chown((path.string() + "-wal").c_str(), nobody, nobody), 0);
         },
         [&] { return fs::path(path.string() + "-wal"); }, "belongs to another user", true},
        {"a store that others can write",
         [&] {
             store({sample(1)});
             fs::permissions(path, fs::perms(0646));
         },
         [&] { return path; }, "is writable by group or others (mode 0646)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) {
            continue;
        }
        fs::remove_all(folder);
        c.make();
        expectRefusedAndUntouched(c.named(), c.says);
    }

    fs::remove_all(dir / "data");
    const mode_t was = ::umask(0277);
    {
        auto made = openStore();
        ASSERT_NE(made, nullptr);
        ASSERT_TRUE(made->append({sample(1)}));
        ASSERT_TRUE(made->flush());
        ::umask(was);
        for (const fs::path& p :
             {path, fs::path(path.string() + "-wal"), fs::path(path.string() + "-shm")}) {
            struct stat info {};
            ASSERT_EQ(::stat(p.c_str(), &info), 0) << p;
            EXPECT_EQ(info.st_mode & 0777, 0600U) << p;
        }
        for (const fs::path& p : {folder, folder.parent_path()}) {
            struct stat info {};
            ASSERT_EQ(::stat(p.c_str(), &info), 0) << p;
            EXPECT_EQ(info.st_mode & 0777, 0700U) << p;
        }
    }
    ::umask(was);
}

// A store that exists and cannot be written says so, never that it cannot be
// created: one of mode 0400 for a user who is not root, one on a file system
// mounted read-only.
TEST_F(RecordStoreTest, AStoreThatCannotBeWrittenSaysWhy) {
    store({sample(1)});
    fs::permissions(path, fs::perms::owner_read);
    // Root writes whatever the mode: a child that is not root looks.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(out[0]);
        if (::geteuid() == 0) {
            if (::chown(dir.c_str(), 65534, 65534) != 0 ||
                ::chown(path.parent_path().parent_path().c_str(), 65534, 65534) != 0 ||
                ::chown(path.parent_path().c_str(), 65534, 65534) != 0 ||
                ::chown(path.c_str(), 65534, 65534) != 0 || ::setgid(65534) != 0 ||
                ::setuid(65534) != 0) {
                ::_exit(2);
            }
        }
        const std::string said = RecordStore::open(path).error;
        const bool written =
            ::write(out[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(out[1]);
    std::string said;
    char buffer[512];
    for (ssize_t got = 0; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        said.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(status, 0);
    EXPECT_NE(said.find("the store " + path.string() +
                        " cannot be written: Permission denied "
                        "(mode 0400)"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("cannot create"), std::string::npos) << said;
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(dir.c_str(), 0, 0), 0);
    }

    const fs::path disk = dir / "disk";
    if (!mountTmpfs(disk, "size=1m,mode=0700")) {
        GTEST_SKIP() << "cannot make a private tmpfs: " << std::strerror(errno);
    }
    path = disk / "records.sqlite3";
    store({sample(1)});
    ASSERT_EQ(::mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    expectRefusedAndUntouched(path, "cannot be written: Read-only file system");
}

// A reader that this process opens beside its writer (the window's views, an
// export, the statistics) leaves the writer's locks alone: a reader in
// another process that comes and goes then never takes the write-ahead log
// away from under the writer, and every row stored reaches the file.
TEST_F(RecordStoreTest, ReadersBesideTheWriterLeaveItsRowsInTheFile) {
    if (std::system("command -v sqlite3 > /dev/null") != 0) {
        GTEST_SKIP() << "needs the sqlite3 shell (Debian package sqlite3)";
    }
    const auto outsideCount = [&] {
        const std::string command =
            "sqlite3 '" + path.string() + "' 'select count(*) from records'";
        FILE* shell = ::popen(command.c_str(), "r");
        char line[64] = {};
        const bool got = shell != nullptr && std::fgets(line, sizeof line, shell) != nullptr;
        const int status = shell != nullptr ? ::pclose(shell) : -1;
        return got && status == 0 ? std::atoi(line) : -1;
    };
    auto store = openStore();
    ASSERT_NE(store, nullptr);
    int stored = 0;
    for (int round = 0; round < 3; ++round) {
        std::vector<StoredRecord> rows;
        for (int i = 0; i < 100; ++i) {
            rows.push_back(sample(stored + i));
        }
        ASSERT_TRUE(store->append(std::move(rows)));
        stored += 100;
        ASSERT_TRUE(store->flush());
        {
            std::string error;
            auto beside = store->openReader(error);
            ASSERT_NE(beside, nullptr) << error;
            EXPECT_EQ(beside->count({}).value, stored);
        }
        EXPECT_EQ(outsideCount(), stored) << "round " << round;
    }
}

// A store being written is never taken for a broken one, however often it is
// opened meanwhile (a checkpoint grows the file while the header still
// counts the pages before it).
TEST_F(RecordStoreTest, ALiveStoreIsNeverMovedAside) {
    auto store = openStore();
    ASSERT_NE(store, nullptr);
    std::atomic<bool> writing{true};
    std::thread feeder([&] {
        // As fast as the writer takes them, with rows large enough for the
        // file to grow by many checkpoints meanwhile.
        for (int i = 0; writing; ++i) {
            std::vector<StoredRecord> rows;
            for (int k = 0; k < 500; ++k) {
                rows.push_back(sample(i * 500 + k));
                rows.back().items[5] = std::string(400, 'g');
            }
            if (!store->append(std::move(rows))) {
                store->flush(1s);
            }
        }
    });
    int opened = 0;
    while (store->status().stored < 150'000) {
        std::string error;
        EXPECT_NE(RecordReader::open(path, error), nullptr) << error;
        if (++opened % 20 == 0) {
            RecordStore::Opened again = RecordStore::open(path);
            EXPECT_NE(again.store, nullptr) << again.error;
            EXPECT_EQ(again.notices, std::vector<std::string>{});
        }
    }
    writing = false;
    feeder.join();
    for (const fs::path& entry : entries(path.parent_path())) {
        EXPECT_EQ(entry.filename().string().find(".broken-"), std::string::npos) << entry;
    }
}

// After a full disk, storing resumes with the first room there is, in
// transactions as small as that room needs, while far more rows wait than
// fit.
TEST_F(RecordStoreTest, AFullDiskResumesWithLittleRoom) {
    const fs::path small = dir / "small";
    if (!mountTmpfs(small, "size=4m,mode=0700")) {
        GTEST_SKIP() << "cannot make a private tmpfs: " << std::strerror(errno);
    }
    path = small / "records.sqlite3";
    StoreOptions options;
    options.handOffRows = 100000;
    auto store = openStore(options);
    ASSERT_NE(store, nullptr);
    const auto pass = [](int first, int count) {
        std::vector<StoredRecord> rows;
        for (int i = first; i < first + count; ++i) {
            rows.push_back(sample(i));
            rows.back().items[5] = std::string(300, 'p');
        }
        return rows;
    };
    ASSERT_TRUE(store->append(pass(0, 100)));
    ASSERT_TRUE(store->flush());
    // A small filler to free later, then everything else.
    const auto fill = [](const fs::path& at, std::size_t bytes) {
        std::ofstream out(at, std::ios::binary);
        const std::string block(4096, 'f');
        for (std::size_t done = 0;
             done < bytes && out.write(block.data(), static_cast<std::streamsize>(block.size())) &&
             out.flush();
             done += block.size()) {
        }
    };
    fill(small / "room", 256 * 1024);
    fill(small / "filler", SIZE_MAX);
    // Some 2.4 MB wait: many times the room that comes back.
    ASSERT_TRUE(store->append(pass(100, 6000)));
    ASSERT_TRUE(
        waitUntil([&] { return store->status().state == WriterStatus::State::diskFull; }, 60s));
    const std::uint64_t storedWhenFull = store->status().stored;
    store->takeNotices();

    fs::remove(small / "room");
    ASSERT_TRUE(waitUntil([&] { return store->status().stored > storedWhenFull + 100; }, 30s))
        << store->status().stored;
    const std::vector<std::string> said = store->takeNotices();
    EXPECT_NE(::testing::PrintToString(said).find("storing again"), std::string::npos)
        << ::testing::PrintToString(said);

    // All the room back: everything waiting is stored, the log cut back.
    fs::remove(small / "filler");
    EXPECT_TRUE(store->flush(60s)) << store->status().message;
    EXPECT_EQ(openReader()->count({}).value, 6100);
}

// A retention too long for the clock's microseconds keeps everything, where
// its product with a day would overflow (and once deleted every record).
TEST_F(RecordStoreTest, AVeryLongRetentionKeepsEverything) {
    StoreOptions keepAll;
    keepAll.retention.days = 0;
    store({sample(1, 1), sample(2, nowUs() - 400 * dayUs), sample(3)}, keepAll);
    for (const std::int64_t days : {std::int64_t{1'000'000'000}, std::int64_t{106'752},
                                    std::numeric_limits<std::int64_t>::max()}) {
        SCOPED_TRACE(days);
        StoreOptions options;
        options.retention.days = days;
        auto store = openStore(options);
        ASSERT_NE(store, nullptr);
        store->applyRetentionNow();
        store.reset();
        EXPECT_EQ(openReader()->count({}).value, 3);
    }
}

// Each reader call stands alone: one that fails says why, and the next one
// that succeeds has no error.
TEST_F(RecordStoreTest, AReaderCallSaysItsOwnError) {
    store({sample(1)});
    auto reader = openReader();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "ALTER TABLE record_data RENAME TO kept", nullptr, nullptr, nullptr),
              SQLITE_OK);
    const ReadResult<std::int64_t> failed = reader->count({});
    EXPECT_FALSE(failed.ok());
    EXPECT_NE(failed.error.find(path.string()), std::string::npos) << failed.error;
    EXPECT_NE(failed.error.find("no such table"), std::string::npos) << failed.error;
    EXPECT_FALSE(reader->pageAfter({}, RowKey::first(), 10).ok());
    EXPECT_FALSE(reader->topValues({}, Column::item2, 3).ok());
    ASSERT_EQ(sqlite3_exec(db, "ALTER TABLE kept RENAME TO record_data", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    const ReadResult<std::int64_t> counted = reader->count({});
    EXPECT_TRUE(counted.ok()) << counted.error;
    EXPECT_EQ(counted.value, 1);
}

// The SQL support keeps its errors: a statement that did not prepare, or
// whose bind failed, never steps and says why; a transaction not committed
// is rolled back.
TEST(StoreSqlite, StatementsAndTransactionsKeepTheirErrors) {
    store::Opening opening =
        store::openConnection(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(opening.db) << opening.error;
    sqlite3* db = opening.db.get();
    ASSERT_EQ(store::exec(db, "CREATE TABLE t (v INTEGER)"), SQLITE_OK);

    store::Statement typo(db, "SELEC 1");
    EXPECT_FALSE(typo);
    EXPECT_NE(typo.error().find("syntax error"), std::string::npos) << typo.error();
    EXPECT_EQ(typo.step(), SQLITE_ERROR);

    store::Statement insert(db, "INSERT INTO t VALUES (?)");
    insert.bind(2, std::int64_t{1});  // no second placeholder
    EXPECT_EQ(insert.step() & 0xff, SQLITE_RANGE);
    EXPECT_FALSE(insert.error().empty());
    insert.reset();
    insert.bind(1, std::int64_t{1});
    EXPECT_EQ(insert.step(), SQLITE_DONE);
    {
        store::Transaction open(db);
        ASSERT_TRUE(open.begun());
        ASSERT_EQ(store::exec(db, "INSERT INTO t VALUES (2)"), SQLITE_OK);
    }
    {
        store::Transaction kept(db);
        ASSERT_EQ(store::exec(db, "INSERT INTO t VALUES (3)"), SQLITE_OK);
        EXPECT_TRUE(kept.commit());
    }
    store::Statement all(db, "SELECT sum(v), count(*) FROM t");
    ASSERT_EQ(all.step(), SQLITE_ROW);
    EXPECT_EQ(all.integer(0), 4);
    EXPECT_EQ(all.integer(1), 2);
}

// The free text and the contains filter, straight: every byte literal, ASCII
// letters in either case.
TEST(StoreQuery, FreeTextAndPatternsAreLiteral) {
    struct Case {
        std::string_view haystack;
        std::string_view needle;  // folded
        bool holds;
    };
    const std::vector<Case> cases = {
        {"Budget-2027.XLSX", "xlsx", true},
        {"budget", "budgets", false},
        {"", "", true},
        {"abc", "", true},
        {"caf\xc3\xa9", "\xc3\xa9", true},
        {"CAF\xc3\x89", "caf\xc3\xa9", false},
        {"aaab", "aab", true},
        {"xAxB", "ab", false},
        {"tail-ABC", "abc", true},
        {std::string_view("a\0b", 3), "b", true},
        // Found around the first byte that is no letter: at either end, and
        // where that byte comes more than once or the letters around it fail.
        {"/p-17/REPORT-150.docx", "report-150.", true},
        {"report-15-report-150", "report-150", true},
        {"xreport-15", "report-150", false},
        {"-abc", "-abc", true},
        {"abc-", "abc-", true},
        {"ab-", "abc-", false},
        {"ab-c-", "b-c-", true},
        {"Caf\xc3\xa9!", "af\xc3\xa9!", true},
        {"caf\xc3\xa8", "caf\xc3\xa9", false},
        {"2027", "2027", true},
        {"202", "2027", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(store::holdsFolded(c.haystack, c.needle), c.holds)
            << c.haystack << " / " << c.needle;
    }
    EXPECT_EQ(store::containsPattern("100%_a\\b"), "%100\\%\\_a\\\\b%");

    Query query;
    query.fromUs = 5;
    query.filters.push_back({Column::item2, ColumnFilter::Match::contains, "x'; --"});
    query.text = "t";
    const store::Condition condition = store::conditionOf(query);
    const std::string filtered =
        " WHERE received_us >= ? AND item2_id IN (SELECT id FROM value WHERE columns & 8 != 0 "
        "AND contains_text(?, text))";
    EXPECT_EQ(condition.sql.substr(0, filtered.size()), filtered);
    EXPECT_EQ(condition.sql.find("x'"), std::string::npos) << condition.sql;
    // The free text once per column, each among that column's texts.
    ASSERT_EQ(condition.values.size(), 10U);
    EXPECT_EQ(std::get<std::string>(condition.values[1]), "x'; --");
    EXPECT_EQ(std::get<std::string>(condition.values[9]), "t");
    EXPECT_NE(condition.sql.find("item6_id IN (SELECT id FROM value WHERE columns & 128 != 0 AND "
                                 "contains_text(?, text))"),
              std::string::npos)
        << condition.sql;
}

}  // namespace
}  // namespace kavro::accesslogger::hostkit
