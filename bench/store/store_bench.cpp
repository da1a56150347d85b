// The record store's figures: sustained inserts through the writer thread
// (beside the sqlite3 shell's .import of the same rows into the same schema),
// bytes on disk per record, and the queries of a view over 10,000,000 stored
// records (about 100 senders and 1,000 users over 30 days), with and without
// a full-text index.
//
//   accesslogger-bench-store [benchmark options]
//       runs everything; the 10 M store is made once at
//       $ACCESSLOGGER_BENCH_STORE (default build/bench-store/records.sqlite3)
//   accesslogger-bench-store generate PATH [COUNT]
//       only makes a store of COUNT (default 10,000,000) generated records
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "record_store.h"

// Measures the record store from three sides: writing through its writer thread, deleting old
// rows, and answering the queries of a view. Rows come from one seeded generator, so a benchmark
// repeats the same senders, users and paths, and only their times move with the clock. The insert,
// retention and full-text benchmarks rebuild their own files in the bench folder, while the
// queries share one large store that is made on first use. The main function either just generates
// a store, or registers the queries beside the statically registered benchmarks and runs them.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace kavro::accesslogger::hostkit;

constexpr std::int64_t dayUs = 86'400'000'000;
constexpr std::int64_t spanUs = 30 * dayUs;

// The generated site: record i of `count`, its time spread evenly over the
// 30 days before `endUs`.
struct Site {
    // Divides the span in record(), so it must be above 0 whenever record() is called; generate()
    // with a count of 0 never calls it.
    std::int64_t count;
    std::int64_t endUs;

    // Makes one row from its index and the next draws of the caller's generator. The time, number
    // and session depend on i alone; everything else depends on the draws, so the same rows need
    // the same seed and calls in the same order.
    StoredRecord record(std::int64_t i, std::mt19937_64& random) const {
        static constexpr const char* kinds[] = {"r", "w", "rw", "close"};
        static constexpr const char* programs[] = {"explorer.exe", "winword.exe", "excel.exe",
                                                   "backup",       "rsync",       "vim"};
        const auto pick = [&](std::uint64_t n) { return random() % n; };
        StoredRecord r;
        // Whole-number division: 10,000,000 records give a step of 259,200 us, 1,000,000 give
        // 2,592,000 us. Record 0 lies exactly 30 days before endUs and the last one a step before
        // it, so times rise with i.
        r.receivedUs = endUs - spanUs + i * (spanUs / count);
        const std::uint64_t host = pick(100);
        r.sender = "10.1." + std::to_string(host / 10) + "." + std::to_string(host % 10 + 10);
        r.name = "ws-" + std::to_string(host);
        const std::uint64_t user = pick(1000);
        // The department follows from the user (user421 belongs to dept-1), while project and file
        // are drawn freely. A given project is thus in about one row of 200 and a given file
        // number in about one of 5,000, which sets how many rows the path and text queries match.
        r.items = {kinds[pick(4)],
                   "user" + std::to_string(user),
                   "/srv/share/dept-" + std::to_string(user % 20) + "/project-" +
                       std::to_string(pick(200)) + "/file-" + std::to_string(pick(5000)) + ".xlsx",
                   "ws-" + std::to_string(host),
                   std::to_string(1000 + pick(30000)),
                   programs[pick(6)]};
        r.number = static_cast<std::uint32_t>(i);
        r.sessionUs = endUs - spanUs;
        return r;
    }
};

std::int64_t nowUs() { return unixMicros(std::chrono::system_clock::now()); }

// A table of every text in its row (the store's layout of schema 1), for
// what the shell's import and a full-text index make of it.
constexpr const char* textTable =
    "CREATE TABLE records (id INTEGER PRIMARY KEY, received_us INTEGER NOT NULL, sender TEXT "
    "NOT NULL, name TEXT NOT NULL, item1 TEXT NOT NULL, item2 TEXT NOT NULL, item3 TEXT NOT "
    "NULL, item4 TEXT NOT NULL, item5 TEXT NOT NULL, item6 TEXT NOT NULL, number INTEGER NOT "
    "NULL, session_us INTEGER NOT NULL); CREATE INDEX records_time ON records(received_us);";

// Writes `count` generated records through the store's writer, in passes of 400.
void generate(const fs::path& path, std::int64_t count) {
    StoreOptions options;
    // The same setting that retention() uses for a store that keeps its rows; the generated rows
    // reach back 30 days and have to stay.
    options.retention = {0, 0};
    RecordStore::Opened opened = RecordStore::open(path, options);
    if (!opened.store) {
        std::fprintf(stderr, "%s\n", opened.error.c_str());
        std::exit(1);
    }
    const Site site{count, nowUs()};
    std::mt19937_64 random(7);
    // The inner loop advances i, so the outer one has no step of its own; the last pass is shorter
    // when count is not a multiple of 400.
    for (std::int64_t i = 0; i < count;) {
        std::vector<StoredRecord> pass;
        for (int k = 0; k < 400 && i < count; ++k, ++i) {
            pass.push_back(site.record(i, random));
        }
        // The writer can refuse a pass while it is behind. The loop then gives it up to 100 ms to
        // catch up and offers the same pass again, so no rows are skipped and memory stays bounded
        // however large count is.
        while (!opened.store->append(pass)) {
            opened.store->flush(std::chrono::milliseconds(100));
        }
    }
    // Waits until the queued rows are written, for up to an hour, before the store is closed on
    // return.
    opened.store->flush(std::chrono::hours(1));
}

// The other benchmarks put their files beside the big store: with the variable set to
// /data/big.sqlite3 they go to /data.
fs::path benchFolder() {
    const char* path = std::getenv("ACCESSLOGGER_BENCH_STORE");
    return path != nullptr ? fs::path(path).parent_path() : fs::path("build/bench-store");
}

// Makes the store only when the file is absent, so later queries and later runs reuse it. Its
// records therefore age between runs, which is why query() counts its days back from the newest
// record and not from the clock.
fs::path bigStore() {
    const char* path = std::getenv("ACCESSLOGGER_BENCH_STORE");
    const fs::path store = path != nullptr ? fs::path(path) : benchFolder() / "records.sqlite3";
    if (!fs::exists(store)) {
        std::fprintf(stderr, "making %s (10,000,000 records)...\n", store.c_str());
        generate(store, 10'000'000);
    }
    return store;
}

// Sustained inserts: passes of 400 records (a 20 ms pass at 20,000 records/s)
// through append(), until all are on disk.
void insertThroughWriter(benchmark::State& state) {
    // The rows are all made before the timed loop, so the figure holds no generation cost. Seed 1
    // is also the one in shellImport(), which gives both the same texts for the same row count.
    const std::int64_t rows = state.range(0);
    const Site site{rows, nowUs()};
    std::mt19937_64 random(1);
    std::vector<std::vector<StoredRecord>> passes;
    for (std::int64_t i = 0; i < rows; i += 400) {
        std::vector<StoredRecord> pass;
        for (std::int64_t k = i; k < i + 400 && k < rows; ++k) {
            pass.push_back(site.record(k, random));
        }
        passes.push_back(std::move(pass));
    }
    const fs::path path = benchFolder() / "insert.sqlite3";
    double bytes = 0;
    double wire = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(path);
        // A write-ahead log left by an earlier file does not belong to the new database, so it
        // goes together with the main file. Removing a file that does not exist is no error.
        fs::remove(path.string() + "-wal");
        fs::remove(path.string() + "-shm");
        StoreOptions options;
        options.retention = {0, 0};
        // Room for the whole run in the hand-off: the timed loop appends without the retry that
        // generate() has, so this must not be smaller than rows.
        options.handOffRows = static_cast<std::size_t>(rows);
        auto store = RecordStore::open(path, options).store;
        state.ResumeTiming();
        for (const auto& pass : passes) {
            store->append(pass);
        }
        // append() only hands rows to the writer; without this wait the time would cover the
        // queueing and not the writing.
        store->flush(std::chrono::minutes(5));
        state.PauseTiming();
        // Closed before the size is read, because SQLite moves the write-ahead log into the main
        // file when the last connection closes. The size kept is that of the last iteration.
        store.reset();
        bytes = static_cast<double>(fs::file_size(path));
        state.ResumeTiming();
    }
    for (const auto& pass : passes) {
        for (const auto& r : pass) {
            // The bytes a record carries by itself: its packed message, sender and name. Set
            // beside bytes_per_record, it shows what the table and its indexes add.
            wire += static_cast<double>(pack(deliveredRecord(r).message).size() + r.sender.size() +
                                        r.name.size());
        }
    }
    state.SetItemsProcessed(state.iterations() * rows);
    state.counters["bytes_per_record"] = bytes / static_cast<double>(rows);
    state.counters["record_bytes"] = wire / static_cast<double>(rows);
}
// Real time matters here: the work is done on the writer's thread, and the library's default CPU
// time counts the benchmark's own thread.
BENCHMARK(insertThroughWriter)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: the sqlite3 shell's own .import of the same rows (as CSV) into
// a table of the same schema and index, in WAL mode.
void shellImport(benchmark::State& state) {
    const std::int64_t rows = state.range(0);
    const Site site{rows, nowUs()};
    std::mt19937_64 random(1);
    const fs::path csv = benchFolder() / "import.csv";
    {
        // The block closes the stream, and so flushes the CSV, before the shell reads it.
        std::ofstream out(csv);
        for (std::int64_t i = 0; i < rows; ++i) {
            const StoredRecord r = site.record(i, random);
            // The fields must stand in the column order of textTable, since .import assigns them
            // by position; the id is written out and starts at 1. Nothing is quoted, which works
            // because no generated value holds a comma, a quote or a line break.
            out << i + 1 << ',' << r.receivedUs << ',' << r.sender << ',' << r.name;
            for (const auto& item : r.items) {
                out << ',' << item;
            }
            out << ',' << r.number << ',' << r.sessionUs << '\n';
        }
    }
    const fs::path path = benchFolder() / "import.sqlite3";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(path);
        fs::remove(path.string() + "-wal");
        {
            sqlite3* db = nullptr;
            sqlite3_open(path.c_str(), &db);
            // The table has to exist before the import: .import would otherwise create one itself
            // and take the first row for column names.
            sqlite3_exec(db, textTable, nullptr, nullptr, nullptr);
            sqlite3_close(db);
        }
        state.ResumeTiming();
        std::vector<std::string> args = {"sqlite3", path.string(),
                                         "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;",
                                         ".mode csv", ".import " + csv.string() + " records"};
        // The pointers lead into the strings of args, so args must not change or go away before
        // the spawn. The closing null ends the list.
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t quiet;  // the shell prints the journal mode
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int spawned = posix_spawnp(&pid, "sqlite3", &quiet, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&quiet);
        // posix_spawnp returns the error number itself, with 0 for success. Without a shell the
        // benchmark is reported as skipped, and there is no child to wait for.
        if (spawned != 0) {
            state.SkipWithError("no sqlite3 shell");
            return;
        }
        int status = 0;
        // Inside the timed part, so the figure runs from the start of the shell to its end, the
        // final closing of the database included.
        waitpid(pid, &status, 0);
    }
    state.SetItemsProcessed(state.iterations() * rows);
    state.counters["bytes_per_record"] =
        static_cast<double>(fs::file_size(path)) / static_cast<double>(rows);
}
BENCHMARK(shellImport)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Retention of 200,000 rows that are all too old: the whole pass, and per
// step of 500 rows (what one step holds the writer for, on average).
void retention(benchmark::State& state) {
    // Tied to the 428 steps in ms_per_step: 200,000 rows at 500 a step are 400 deletions, plus
    // about 28 steps for pages. If three iterations take 12.84 s together, the counter shows
    // 12,840 / (3 * 428) = 10 ms. Another row count needs another number of steps there.
    const std::int64_t rows = 200'000;
    const fs::path path = benchFolder() / "retention.sqlite3";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(path);
        fs::remove(path.string() + "-wal");
        {
            StoreOptions keepAll;
            // Keeps the store from deleting the old rows while they are still being written; the
            // timed store is opened with the default options instead.
            keepAll.retention = {0, 0};
            keepAll.handOffRows = rows;
            auto store = RecordStore::open(path, keepAll).store;
            // The site ends 400 days ago, so its rows are between 400 and 430 days old.
            const Site site{rows, nowUs() - 400 * dayUs};
            std::mt19937_64 random(5);
            std::vector<StoredRecord> pass;
            for (std::int64_t i = 0; i < rows; ++i) {
                pass.push_back(site.record(i, random));
            }
            store->append(std::move(pass));
            // The rows must be in the file before the block closes this store, since the timed
            // part opens the same path anew.
            store->flush(std::chrono::minutes(1));
        }
        state.ResumeTiming();
        // The writer starts retention as it opens the store.
        auto store = RecordStore::open(path).store;
        // The store also closes at the end of each iteration with the clock running, so that
        // belongs to the measured time.
        store->applyRetentionNow();
    }
    // 400 steps of deletion and about 28 of giving pages back.
    // Milliseconds per step: the inverse of a rate of steps per millisecond.
    state.counters["ms_per_step"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 428.0 / 1000.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(retention)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The queries of a view over the 10 M store.
enum class Ask { firstPage, lastPage, count, activity, topUsers };

// One query benchmark: the name it is registered under, the reader call to time, and the
// conditions put into the Query. An empty text or filter list leaves that condition out.
struct QueryCase {
    const char* name;
    Ask ask;
    bool oneDay;
    std::vector<ColumnFilter> filters;
    std::string text;
};

// The list is built once and lives until the program ends. The benchmarks that main() registers
// hold references to its elements, so it must stay unchanged after that.
const std::vector<QueryCase>& queryCases() {
    using M = ColumnFilter::Match;
    // With the default store a day holds about 333,333 rows. Of these about 3,333 match the
    // sender, 333 the user, 1,667 the path and 67 the text, so day_text_first_page runs out of
    // rows before its page of 100 is full. The slash in "project-17/" keeps project-170 to
    // project-179 out.
    static const std::vector<QueryCase> cases = {
        {"bottom_page_all", Ask::lastPage, false, {}, ""},
        {"day_sender_first_page",
         Ask::firstPage,
         true,
         {{Column::sender, M::equals, "10.1.4.17"}},
         ""},
        {"day_user_first_page", Ask::firstPage, true, {{Column::item2, M::equals, "user421"}}, ""},
        {"day_path_contains_first_page",
         Ask::firstPage,
         true,
         {{Column::item3, M::contains, "project-17/"}},
         ""},
        {"day_user_count", Ask::count, true, {{Column::item2, M::equals, "user421"}}, ""},
        {"day_count", Ask::count, true, {}, ""},
        {"day_text_first_page", Ask::firstPage, true, {}, "file-4711."},
        {"day_text_count", Ask::count, true, {}, "file-4711."},
        {"all_text_first_page", Ask::firstPage, false, {}, "file-4711."},
        {"all_text_count", Ask::count, false, {}, "file-4711."},
        {"all_count", Ask::count, false, {}, ""},
        {"day_activity_hour_top10", Ask::activity, true, {}, ""},
        {"day_top_users", Ask::topUsers, true, {}, ""},
    };
    return cases;
}

void query(benchmark::State& state, const QueryCase& c) {
    std::string error;
    // Opening the reader, and making the big store if need be, happens before the timed loop.
    const auto reader = RecordReader::open(bigStore(), error);
    if (!reader) {
        state.SkipWithError(error.c_str());
        return;
    }
    // A page of one row read backwards from the end gives the newest record; at() throws if the
    // store is empty.
    const std::int64_t newest = reader->pageBefore({}, RowKey::last(), 1).value.at(0).receivedUs;
    Query q;
    if (c.oneDay) {
        // The day before the newest one: it lies wholly inside the 30 days of data, with rows on
        // both sides of it.
        q.fromUs = newest - 2 * dayUs;
        q.untilUs = newest - dayUs;
    }
    q.filters = c.filters;
    q.text = c.text;
    std::int64_t result = 0;
    for (auto _ : state) {
        switch (c.ask) {
            case Ask::firstPage:
                result = static_cast<std::int64_t>(
                    reader->pageAfter(q, RowKey::first(), 100).value.size());
                break;
            case Ask::lastPage:
                result = static_cast<std::int64_t>(
                    reader->pageBefore(q, RowKey::last(), 100).value.size());
                break;
            case Ask::count:
                result = reader->count(q).value;
                break;
            case Ask::activity:
                result =
                    static_cast<std::int64_t>(reader->activity(q, Bucket::hour, 10).value.size());
                break;
            case Ask::topUsers:
                result =
                    static_cast<std::int64_t>(reader->topValues(q, Column::item2, 10).value.size());
                break;
        }
        // Keeps the compiler from dropping a query whose result nothing else in the loop uses.
        benchmark::DoNotOptimize(result);
    }
    // What the last call returned: the matching records for a count, but the number of entries for
    // the pages, the activity and the top users. A 0 or an odd figure shows that a case no longer
    // fits the data.
    state.counters["rows"] = static_cast<double>(result);
}

// A full-text index (FTS5, trigram: any substring of three bytes or more)
// over the eight text columns: what it costs per insert and what it gives
// the free-text filter, on a store of its own.
void fullText(benchmark::State& state) {
    // The two arguments are those of ArgsProduct below: 0 or 1 for the index, then the row count.
    // Both variants use seed 3 and hold the same texts, so their results can be compared.
    const bool indexed = state.range(0) != 0;
    const std::int64_t rows = state.range(1);
    const fs::path path = benchFolder() / (indexed ? "fts.sqlite3" : "nofts.sqlite3");
    fs::remove(path);
    fs::remove(path.string() + "-wal");
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // The full-text index's content is the row itself.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr,
                 nullptr);
    sqlite3_exec(db, textTable, nullptr, nullptr, nullptr);
    if (indexed) {
        // With content='records' the index keeps no second copy of the texts, and SQLite does not
        // fill it by itself: the trigger adds each new row. One for inserts is enough, as nothing
        // here updates or deletes rows.
        sqlite3_exec(db,
                     "CREATE VIRTUAL TABLE records_text USING fts5(sender, name, item1, item2, "
                     "item3, item4, item5, item6, content='records', content_rowid='id', "
                     "tokenize='trigram');"
                     "CREATE TRIGGER records_text_insert AFTER INSERT ON records BEGIN "
                     "INSERT INTO records_text(rowid, sender, name, item1, item2, item3, item4, "
                     "item5, item6) VALUES (new.id, new.sender, new.name, new.item1, new.item2, "
                     "new.item3, new.item4, new.item5, new.item6); END;",
                     nullptr, nullptr, nullptr);
    }
    const Site site{rows, nowUs()};
    std::mt19937_64 random(3);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO records (received_us, sender, name, item1, item2, item3, "
                       "item4, item5, item6, number, session_us) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
                       -1, &insert, nullptr);
    // Timed by hand, because the library's clock covers only the searches in the state loops
    // further down.
    const auto started = std::chrono::steady_clock::now();
    for (std::int64_t i = 0; i < rows; i += 400) {
        // One transaction for each 400 rows, the size of the passes in the writer's benchmarks; a
        // commit for each row would dominate the figure.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (std::int64_t k = i; k < i + 400 && k < rows; ++k) {
            const StoredRecord r = site.record(k, random);
            sqlite3_bind_int64(insert, 1, r.receivedUs);
            // SQLITE_TRANSIENT makes SQLite take its own copy, since the binding outlasts r, which
            // is gone at the end of each turn.
            sqlite3_bind_text(insert, 2, r.sender.data(), static_cast<int>(r.sender.size()),
                              SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, r.name.data(), static_cast<int>(r.name.size()),
                              SQLITE_TRANSIENT);
            // Parameters 4 to 9 take the six items; 10 and 11 follow for the number and the
            // session.
            for (int f = 0; f < 6; ++f) {
                const std::string& v = r.items[static_cast<std::size_t>(f)];
                sqlite3_bind_text(insert, 4 + f, v.data(), static_cast<int>(v.size()),
                                  SQLITE_TRANSIENT);
            }
            sqlite3_bind_int64(insert, 10, r.number);
            sqlite3_bind_int64(insert, 11, r.sessionUs);
            sqlite3_step(insert);
            // A stepped statement must be reset before it can take new values. The old bindings
            // survive the reset, but each turn sets all eleven again.
            sqlite3_reset(insert);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    const double insertSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    sqlite3_finalize(insert);
    std::int64_t found = 0;
    if (indexed) {
        sqlite3_stmt* search = nullptr;
        // The inner double quotes make the needle one phrase; bare, its hyphen and dot would be
        // read as FTS5 query syntax.
        sqlite3_prepare_v2(db,
                           "SELECT count(*) FROM records_text WHERE records_text MATCH "
                           "'\"file-4711.\"'",
                           -1, &search, nullptr);
        for (auto _ : state) {
            sqlite3_step(search);
            found = sqlite3_column_int64(search, 0);
            // Without the reset, the next step would continue the finished query and not run the
            // search again.
            sqlite3_reset(search);
        }
        sqlite3_finalize(search);
        sqlite3_close(db);
    } else {
        // The store's own free text, as a view asks it.
        sqlite3_close(db);
        std::string error;
        const auto reader = RecordReader::open(path, error);
        Query q;
        q.text = "file-4711.";
        for (auto _ : state) {
            found = reader->count(q).value;
        }
    }
    // About 200 for 1,000,000 rows, as one row in 5,000 names file 4711; both variants should show
    // the same number.
    state.counters["rows"] = static_cast<double>(found);
    state.counters["inserts_per_second"] = static_cast<double>(rows) / insertSeconds;
    state.counters["bytes_per_record"] =
        static_cast<double>(fs::file_size(path)) / static_cast<double>(rows);
}
BENCHMARK(fullText)
    ->ArgsProduct({{0, 1}, {1'000'000}})
    ->ArgNames({"fts", "rows"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    // Handled before the library sees the arguments. The folder of PATH must exist already, as
    // only the benchmark path below creates one, and a COUNT that is not a number reads as 0 and
    // adds no records.
    if (argc >= 3 && std::string(argv[1]) == "generate") {
        generate(argv[2], argc >= 4 ? std::atoll(argv[3]) : 10'000'000);
        return 0;
    }
    // SQLite creates files but not folders, so this comes before any benchmark opens a store.
    fs::create_directories(benchFolder());
    for (const QueryCase& c : queryCases()) {
        // The lambda keeps a reference to the case and runs only later, in
        // RunSpecifiedBenchmarks(). The big store is looked up there too, so a filter that leaves
        // out the queries also spares making it.
        benchmark::RegisterBenchmark((std::string("query/") + c.name).c_str(),
                                     [&c](benchmark::State& state) { query(state, c); })
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.5)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
