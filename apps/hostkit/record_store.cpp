#include "record_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <variant>

namespace kavro::accesslogger::hostkit {

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

constexpr std::array<std::string_view, 8> columnNames{"sender", "name",  "item1", "item2",
                                                      "item3",  "item4", "item5", "item6"};

constexpr const char* createSchema =
    "CREATE TABLE IF NOT EXISTS records ("
    " id INTEGER PRIMARY KEY,"
    " received_us INTEGER NOT NULL,"
    " sender TEXT NOT NULL, name TEXT NOT NULL,"
    " item1 TEXT NOT NULL, item2 TEXT NOT NULL, item3 TEXT NOT NULL,"
    " item4 TEXT NOT NULL, item5 TEXT NOT NULL, item6 TEXT NOT NULL,"
    " number INTEGER NOT NULL, session_us INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS records_time ON records(received_us);";

constexpr const char* selectColumns =
    "SELECT id, received_us, sender, name, item1, item2, item3, item4, item5, item6, number, "
    "session_us FROM records";

// How long a retention step may hold the writer: rows deleted, or free pages
// given back to the file system, per transaction.
constexpr int retentionRowsPerStep = 500;
constexpr int vacuumPagesPerStep = 256;
constexpr auto retentionInterval = std::chrono::minutes(1);
constexpr auto retryInterval = std::chrono::seconds(1);
// Several passes that wait together go into one transaction, up to this many rows.
constexpr std::size_t rowsPerTransaction = 20000;

// A prepared statement that finalizes itself.
class Statement {
  public:
    Statement(sqlite3* db, std::string_view sql) {
        if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
            SQLITE_OK) {
            stmt = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    explicit operator bool() const { return stmt != nullptr; }
    sqlite3_stmt* get() const { return stmt; }

    void bind(int index, std::int64_t value) { sqlite3_bind_int64(stmt, index, value); }
    void bind(int index, std::string_view text) {
        sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
    }
    int step() { return sqlite3_step(stmt); }
    void reset() {
        if (stmt != nullptr) {
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
        }
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(stmt, column); }
    std::string text(int column) const {
        const auto* bytes = sqlite3_column_text(stmt, column);
        const int size = sqlite3_column_bytes(stmt, column);
        return bytes == nullptr ? std::string()
                                : std::string(reinterpret_cast<const char*>(bytes),
                                              static_cast<std::size_t>(size));
    }
    bool isNull(int column) const { return sqlite3_column_type(stmt, column) == SQLITE_NULL; }

  private:
    sqlite3_stmt* stmt = nullptr;
};

std::string errorText(sqlite3* db) { return db == nullptr ? "out of memory" : sqlite3_errmsg(db); }

bool exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The value of a one-row, one-column query; nullopt when it failed or gave no row.
std::optional<std::int64_t> scalar(sqlite3* db, std::string_view sql) {
    Statement statement(db, sql);
    if (!statement || statement.step() != SQLITE_ROW || statement.isNull(0)) {
        return std::nullopt;
    }
    return statement.integer(0);
}

StoredRecord readRow(const Statement& statement) {
    StoredRecord record;
    record.id = statement.integer(0);
    record.receivedUs = statement.integer(1);
    record.sender = statement.text(2);
    record.name = statement.text(3);
    for (int i = 0; i < 6; ++i) {
        record.items[static_cast<std::size_t>(i)] = statement.text(4 + i);
    }
    record.number = static_cast<std::uint32_t>(statement.integer(10));
    record.sessionUs = statement.integer(11);
    return record;
}

// A LIKE pattern that matches `text` anywhere, every character literal
// (with ESCAPE '\').
std::string containsPattern(std::string_view text) {
    std::string pattern = "%";
    for (const char c : text) {
        if (c == '%' || c == '_' || c == '\\') {
            pattern += '\\';
        }
        pattern += c;
    }
    return pattern + "%";
}

// The WHERE clause of a query, with the values to bind in order. Only column
// names from the fixed list and placeholders go into the SQL.
struct Condition {
    std::string sql;
    std::vector<std::variant<std::int64_t, std::string>> values;

    void add(const std::string& part) { sql += (sql.empty() ? " WHERE " : " AND ") + part; }

    // Binds the values from placeholder `first` on; returns the next one.
    int bindAll(Statement& statement, int first = 1) const {
        int index = first;
        for (const auto& value : values) {
            if (std::holds_alternative<std::int64_t>(value)) {
                statement.bind(index++, std::get<std::int64_t>(value));
            } else {
                statement.bind(index++, std::string_view(std::get<std::string>(value)));
            }
        }
        return index;
    }
};

Condition conditionOf(const Query& query) {
    Condition condition;
    if (query.fromUs) {
        condition.add("received_us >= ?");
        condition.values.emplace_back(*query.fromUs);
    }
    if (query.untilUs) {
        condition.add("received_us < ?");
        condition.values.emplace_back(*query.untilUs);
    }
    if (query.afterId) {
        condition.add("id > ?");
        condition.values.emplace_back(*query.afterId);
    }
    if (query.throughId) {
        condition.add("id <= ?");
        condition.values.emplace_back(*query.throughId);
    }
    for (const ColumnFilter& filter : query.filters) {
        const std::string column(columnName(filter.column));
        if (filter.match == ColumnFilter::Match::equals) {
            condition.add(column + " = ?");
            condition.values.emplace_back(filter.value);
        } else {
            condition.add(column + " LIKE ? ESCAPE '\\'");
            condition.values.emplace_back(containsPattern(filter.value));
        }
    }
    if (!query.text.empty()) {
        condition.add("contains_text(?, sender, name, item1, item2, item3, item4, item5, item6)");
        condition.values.emplace_back(query.text);
    }
    return condition;
}

char foldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Whether `haystack` holds `needle` (folded to lower case), ASCII letters
// compared in either case: memchr finds the candidates for the first byte.
bool holdsFolded(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) {
        return true;
    }
    const char lower = needle[0];
    const char upper =
        lower >= 'a' && lower <= 'z' ? static_cast<char>(lower - ('a' - 'A')) : lower;
    const char* at = haystack.data();
    const char* const end = haystack.data() + haystack.size();
    while (end - at >= static_cast<std::ptrdiff_t>(needle.size())) {
        const std::size_t left = static_cast<std::size_t>(end - at);
        const auto* a = static_cast<const char*>(std::memchr(at, lower, left));
        const auto* b =
            upper == lower
                ? nullptr
                : static_cast<const char*>(std::memchr(
                      at, upper, a == nullptr ? left : static_cast<std::size_t>(a - at)));
        const char* found = b != nullptr ? b : a;
        if (found == nullptr || end - found < static_cast<std::ptrdiff_t>(needle.size())) {
            return false;
        }
        std::size_t k = 1;
        while (k < needle.size() && foldAscii(found[k]) == needle[k]) {
            ++k;
        }
        if (k == needle.size()) {
            return true;
        }
        at = found + 1;
    }
    return false;
}

// contains_text(NEEDLE, TEXT...): whether any TEXT holds NEEDLE, ASCII
// letters in either case and every other byte as it is (as LIKE's contains).
// One function over the eight columns is several times faster than eight
// LIKEs, which decode UTF-8 and fold case character by character.
void containsText(sqlite3_context* context, int count, sqlite3_value** values) {
    const auto* needleText = sqlite3_value_text(values[0]);
    std::string needle(
        reinterpret_cast<const char*>(needleText),
        needleText == nullptr ? 0 : static_cast<std::size_t>(sqlite3_value_bytes(values[0])));
    std::transform(needle.begin(), needle.end(), needle.begin(), foldAscii);
    for (int i = 1; i < count; ++i) {
        const auto* text = sqlite3_value_text(values[i]);
        if (text != nullptr &&
            holdsFolded({reinterpret_cast<const char*>(text),
                         static_cast<std::size_t>(sqlite3_value_bytes(values[i]))},
                        needle)) {
            sqlite3_result_int(context, 1);
            return;
        }
    }
    sqlite3_result_int(context, 0);
}

// A read-only connection with what the queries need; check sqlite3_errcode.
sqlite3* openReadOnly(const fs::path& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        return db;
    }
    sqlite3_busy_timeout(db, 2000);
    sqlite3_create_function_v2(db, "contains_text", -1,
                               SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                               containsText, nullptr, nullptr, nullptr);
    return db;
}

// count(*) of `condition` among the rows with ids in [first, last].
std::optional<std::int64_t> countRange(sqlite3* db, const Condition& condition, std::int64_t first,
                                       std::int64_t last) {
    Condition range = condition;
    range.add("id BETWEEN ? AND ?");
    range.values.emplace_back(first);
    range.values.emplace_back(last);
    Statement statement(db, "SELECT count(*) FROM records" + range.sql);
    if (!statement) {
        return std::nullopt;
    }
    range.bindAll(statement);
    if (statement.step() != SQLITE_ROW) {
        return std::nullopt;
    }
    return statement.integer(0);
}

// "20261225T213000Z"
std::string utcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

// Renames the store and its -wal and -shm files to "<path>.broken-<time>"
// (plus "-N" when that is taken). Returns the new name of the store, or the
// empty path with `error` set.
fs::path moveAside(const fs::path& path, std::string& error) {
    const std::string base = path.string() + ".broken-" + utcStamp();
    std::string target = base;
    std::error_code code;
    for (int n = 2; fs::exists(target, code) || fs::exists(target + "-wal", code); ++n) {
        target = base + "-" + std::to_string(n);
    }
    if (::rename(path.c_str(), target.c_str()) != 0) {
        error = std::strerror(errno);
        return {};
    }
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string from = path.string() + suffix;
        if (fs::exists(from, code)) {
            ::rename(from.c_str(), (target + suffix).c_str());
        }
    }
    return target;
}

// Creates `folder` and its missing parents with mode 0700.
bool makeFolder(const fs::path& folder, std::string& error) {
    std::error_code code;
    if (folder.empty() || fs::is_directory(folder, code)) {
        return true;
    }
    if (!makeFolder(folder.parent_path(), error)) {
        return false;
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create the folder " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Why the file at `path` cannot be a store, judged from its header: empty
// when it may be one. A file shorter than the pages its header counts has
// been truncated; SQLite would read it as a smaller database and lose rows.
std::string headerProblem(const fs::path& path) {
    std::error_code code;
    const auto size = fs::file_size(path, code);
    if (code || size == 0) {
        return {};
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    unsigned char header[100];
    const ssize_t got = ::read(fd, header, sizeof header);
    ::close(fd);
    if (got != static_cast<ssize_t>(sizeof header) ||
        std::memcmp(header, "SQLite format 3", 16) != 0) {
        return "is not a database";
    }
    // Big-endian fields of the header.
    const auto field = [&header](std::size_t at, std::size_t bytes) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < bytes; ++i) {
            value = (value << 8U) | header[at + i];
        }
        return value;
    };
    std::uint64_t pageSize = field(16, 2);
    pageSize = pageSize == 1 ? 65536 : pageSize;
    const std::uint64_t pages = field(28, 4);
    // The count is valid only when its change counter matches (bytes 24 and 92).
    if (std::memcmp(header + 24, header + 92, 4) == 0 && pageSize >= 512 &&
        size < pages * pageSize) {
        return "is truncated (" + std::to_string(size) + " of " + std::to_string(pages * pageSize) +
               " bytes)";
    }
    return {};
}

// The schema steps: the step at index n brings a store of version n to n + 1.
// Version 0 is a store without a version: new, or written before records
// carried their session (number and session_us missing).
bool migrate(sqlite3* db, int from, std::string& error) {
    for (int version = from; version < storeSchemaVersion; ++version) {
        if (!exec(db, "BEGIN IMMEDIATE")) {
            error = errorText(db);
            return false;
        }
        bool done = true;
        if (version == 0) {
            const bool hasTable =
                scalar(db, "SELECT count(*) FROM sqlite_master WHERE name = 'records'")
                    .value_or(0) > 0;
            if (hasTable) {
                for (const char* column : {"number", "session_us"}) {
                    const std::string check =
                        std::string(
                            "SELECT count(*) FROM pragma_table_info('records') WHERE "
                            "name = '") +
                        column + "'";
                    if (scalar(db, check).value_or(0) == 0) {
                        const std::string add = std::string("ALTER TABLE records ADD COLUMN ") +
                                                column + " INTEGER NOT NULL DEFAULT 0";
                        done = done && exec(db, add.c_str());
                    }
                }
            }
            done = done && exec(db, createSchema);
        }
        const std::string setVersion = "PRAGMA user_version = " + std::to_string(version + 1);
        if (!done || !exec(db, setVersion.c_str()) || !exec(db, "COMMIT")) {
            error = errorText(db);
            exec(db, "ROLLBACK");
            return false;
        }
    }
    return true;
}

enum class OpenFailure { none, broken, other };

// Whether the last error of `db` says the file is damaged rather than unreachable.
OpenFailure failureOf(sqlite3* db) {
    const int code = sqlite3_errcode(db) & 0xff;
    return code == SQLITE_NOTADB || code == SQLITE_CORRUPT ? OpenFailure::broken
                                                           : OpenFailure::other;
}

// Opens the store read-write and brings its schema up to date.
sqlite3* openWritable(const fs::path& path, OpenFailure& failure, std::string& error) {
    failure = OpenFailure::none;
    if (std::string problem = headerProblem(path); !problem.empty()) {
        failure = OpenFailure::broken;
        error = problem;
        return nullptr;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        error = errorText(db);
        sqlite3_close(db);
        failure = OpenFailure::other;
        return nullptr;
    }
    sqlite3_busy_timeout(db, 2000);
    sqlite3_extended_result_codes(db, 1);
    // auto_vacuum takes effect only before the first table exists: on a new store.
    exec(db, "PRAGMA auto_vacuum = INCREMENTAL");
    // The first statements read the header and the schema: a file that is
    // no database, or whose schema is damaged, fails here.
    std::string journalMode;
    std::optional<std::int64_t> version;
    {
        Statement mode(db, "PRAGMA journal_mode = WAL");
        if (mode && mode.step() == SQLITE_ROW) {
            journalMode = mode.text(0);
            mode.reset();  // a statement left running would hold back the migration's COMMIT
            version = scalar(db, "PRAGMA user_version");
        }
    }
    if (journalMode.empty() || !version) {
        error = errorText(db);
        failure = failureOf(db);
        sqlite3_close(db);
        return nullptr;
    }
    if (journalMode != "wal") {
        error = "cannot switch to write-ahead logging (journal mode " + journalMode + ")";
        failure = OpenFailure::other;
        sqlite3_close(db);
        return nullptr;
    }
    if (*version > storeSchemaVersion) {
        error = "was written by a newer version of this program (schema " +
                std::to_string(*version) + ", this one knows " +
                std::to_string(storeSchemaVersion) + ")";
        failure = OpenFailure::other;
        sqlite3_close(db);
        return nullptr;
    }
    if (!migrate(db, static_cast<int>(*version), error)) {
        failure = failureOf(db);
        sqlite3_close(db);
        return nullptr;
    }
    // The newest and the oldest rows, through the table and its index: a
    // store whose pages are damaged there says so now rather than later.
    if (!scalar(db, "SELECT count(*) FROM (SELECT id FROM records ORDER BY id DESC LIMIT 1)") ||
        !scalar(db,
                "SELECT count(*) FROM (SELECT received_us FROM records ORDER BY received_us "
                "LIMIT 1)")) {
        error = errorText(db);
        failure = OpenFailure::broken;
        sqlite3_close(db);
        return nullptr;
    }
    exec(db, "PRAGMA synchronous = NORMAL");
    exec(db, "PRAGMA journal_size_limit = 67108864");
    return db;
}

bool isDiskFull(int code) { return (code & 0xff) == SQLITE_FULL; }

}  // namespace

std::int64_t unixMicros(std::chrono::system_clock::time_point when) {
    return std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
}

std::chrono::system_clock::time_point fromUnixMicros(std::int64_t micros) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::microseconds(micros)));
}

StoredRecord storedRecord(const DeliveredRecord& record, std::int64_t sessionUs) {
    const Message& m = record.message;
    StoredRecord out{
        0, unixMicros(record.deliveredAt), m.sourceIp, m.sourceHost, {}, record.number, sessionUs};
    const auto fields = fieldsOf(m);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        out.items[i] = *fields[i];
    }
    return out;
}

DeliveredRecord deliveredRecord(const StoredRecord& record) {
    DeliveredRecord out;
    const auto fields = fieldsOf(out.message);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        *fields[i] = record.items[i];
    }
    out.message.sourceIp = record.sender;
    out.message.sourceHost = record.name;
    out.number = record.number;
    out.deliveredAt = fromUnixMicros(record.receivedUs);
    return out;
}

std::string_view columnName(Column column) {
    switch (column) {
        case Column::number:
            return "number";
        case Column::time:
            return "received_us";
        default:
            return columnNames.at(static_cast<std::size_t>(column) -
                                  static_cast<std::size_t>(Column::sender));
    }
}

std::optional<Column> columnFromName(std::string_view name) {
    for (std::size_t i = 0; i < columnNames.size(); ++i) {
        if (columnNames[i] == name) {
            return static_cast<Column>(i + static_cast<std::size_t>(Column::sender));
        }
    }
    return std::nullopt;
}

RowKey keyOf(const StoredRecord& record) { return {record.receivedUs, record.id}; }

fs::path defaultStorePath() {
    const char* data = std::getenv("XDG_DATA_HOME");
    fs::path base;
    if (data != nullptr && fs::path(data).is_absolute()) {
        base = data;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        base = fs::path(home) / ".local" / "share";
    } else {
        return {};
    }
    return base / "accesslogger" / "records.sqlite3";
}

// ---------------------------------------------------------------- readers

RecordReader::RecordReader(sqlite3* connection, fs::path path)
    : db(connection), file(std::move(path)) {}

RecordReader::~RecordReader() { sqlite3_close(db); }

std::unique_ptr<RecordReader> RecordReader::open(const fs::path& path, std::string& error) {
    std::error_code code;
    if (!fs::exists(path, code)) {
        error = "no store at " + path.string();
        return nullptr;
    }
    if (std::string problem = headerProblem(path); !problem.empty()) {
        error = "the store " + path.string() + " " + problem;
        return nullptr;
    }
    sqlite3* db = openReadOnly(path);
    if (db == nullptr || sqlite3_errcode(db) != SQLITE_OK) {
        error = "cannot open the store " + path.string() + ": " + errorText(db);
        sqlite3_close(db);
        return nullptr;
    }
    const std::optional<std::int64_t> version = scalar(db, "PRAGMA user_version");
    const bool hasTable =
        scalar(db, "SELECT count(*) FROM sqlite_master WHERE name = 'records'").value_or(0) > 0;
    if (!version || !hasTable || *version != storeSchemaVersion) {
        error = "the store " + path.string() +
                (!version    ? " cannot be read: " + errorText(db)
                 : !hasTable ? " holds no records table"
                             : " has schema " + std::to_string(*version) + ", this program reads " +
                                   std::to_string(storeSchemaVersion) +
                                   " (a host that stores migrates it)");
        sqlite3_close(db);
        return nullptr;
    }
    return std::unique_ptr<RecordReader>(new RecordReader(db, path));
}

namespace {

// The groups of the `topSenders` senders with the most records, and the rest
// summed per bucket.
std::vector<BucketCount> rankSenders(std::vector<BucketCount> groups,
                                     const std::map<std::string, std::int64_t>& totals,
                                     std::size_t topSenders) {
    std::vector<std::pair<std::int64_t, std::string>> ranked;
    for (const auto& [sender, total] : totals) {
        ranked.emplace_back(-total, sender);
    }
    std::sort(ranked.begin(), ranked.end());
    std::set<std::string> top;
    for (std::size_t i = 0; i < ranked.size() && i < topSenders; ++i) {
        top.insert(ranked[i].second);
    }
    std::map<std::int64_t, std::int64_t> rest;
    std::vector<BucketCount> out;
    for (BucketCount& group : groups) {
        if (top.count(group.sender) != 0) {
            out.push_back(std::move(group));
        } else {
            rest[group.startUs] += group.count;
        }
    }
    for (const auto& [startUs, count] : rest) {
        out.push_back({startUs, std::string(), true, count});
    }
    std::sort(out.begin(), out.end(), [](const BucketCount& a, const BucketCount& b) {
        return std::tuple(a.startUs, -a.count, a.rest, a.sender) <
               std::tuple(b.startUs, -b.count, b.rest, b.sender);
    });
    return out;
}

}  // namespace

namespace {

// The error of a reader's call: the store's name and SQLite's reason.
std::string readError(const fs::path& file, sqlite3* db) {
    return "reading the store " + file.string() + " failed: " + errorText(db);
}

// One integer from a one-row query of a reader, or its error; `empty` when
// the value is NULL (max() of an empty table).
ReadResult<std::int64_t> readScalar(sqlite3* db, const fs::path& file, std::string_view sql,
                                    std::int64_t empty = 0) {
    Statement statement(db, sql);
    if (!statement || statement.step() != SQLITE_ROW) {
        return {0, readError(file, db)};
    }
    return {statement.isNull(0) ? empty : statement.integer(0), {}};
}

}  // namespace

ReadResult<std::int64_t> RecordReader::count(const Query& query) {
    const Condition condition = conditionOf(query);
    // A free text over a large store is counted in parts on threads of their
    // own, each with its own connection: the scan reads every row's eight
    // columns and is bound by the processor. The parts may see commits that
    // the others do not; a count shown beside a growing store is a moment's.
    const bool split = !query.text.empty() && !query.fromUs && !query.untilUs &&
                       !query.afterId && !query.throughId;
    std::int64_t first = 0;
    std::int64_t last = 0;
    if (split) {
        const auto low = readScalar(db, file, "SELECT min(id) FROM records");
        const auto high = readScalar(db, file, "SELECT max(id) FROM records");
        if (!low || !high) {
            return {0, !low ? low.error : high.error};
        }
        first = low.value;
        last = high.value;
    }
    constexpr std::int64_t rowsPerPart = 1'000'000;
    const std::int64_t parts =
        split ? std::clamp<std::int64_t>((last - first) / rowsPerPart, 1, 4) : 1;
    if (parts == 1) {
        // Without an id range, so that SQLite may count over the time index.
        Statement statement(db, "SELECT count(*) FROM records" + condition.sql);
        if (!statement) {
            return {0, readError(file, db)};
        }
        condition.bindAll(statement);
        if (statement.step() != SQLITE_ROW) {
            return {0, readError(file, db)};
        }
        return {statement.integer(0), {}};
    }
    std::vector<std::optional<std::int64_t>> counts(static_cast<std::size_t>(parts));
    std::vector<std::string> errors(static_cast<std::size_t>(parts));
    std::vector<std::thread> threads;
    const std::int64_t step = (last - first) / parts + 1;
    for (std::int64_t part = 0; part < parts; ++part) {
        threads.emplace_back([&, part] {
            const auto at = static_cast<std::size_t>(part);
            sqlite3* own = openReadOnly(file);
            // These scans map the file rather than copy each page out of
            // the page cache: a tenth less time. Only these short-lived
            // connections do: the pages a mapping touches count as the
            // process's resident memory (a long-lived reader that had
            // counted 10 M rows held 1.4 GB of them) until it is closed.
            if (sqlite3_errcode(own) == SQLITE_OK) {
                exec(own, "PRAGMA mmap_size = 17179869184");
                counts[at] =
                    countRange(own, condition, first + part * step, first + (part + 1) * step - 1);
            }
            if (!counts[at]) {
                errors[at] = readError(file, own);
            }
            sqlite3_close(own);
        });
    }
    ReadResult<std::int64_t> total;
    for (std::size_t part = 0; part < threads.size(); ++part) {
        threads[part].join();
        if (!counts[part] && total.error.empty()) {
            total.error = errors[part];
        }
        total.value += counts[part].value_or(0);
    }
    if (!total.ok()) {
        total.value = 0;
    }
    return total;
}

namespace {

ReadResult<std::vector<StoredRecord>> fetchPage(sqlite3* db, const fs::path& file,
                                                const Query& query, RowKey key, std::size_t limit,
                                                bool forward, std::size_t skip = 0) {
    Condition condition = conditionOf(query);
    condition.add(forward ? "(received_us, id) > (?, ?)" : "(received_us, id) < (?, ?)");
    condition.values.emplace_back(key.receivedUs);
    condition.values.emplace_back(key.id);
    Statement statement(db, std::string(selectColumns) + condition.sql +
                                (forward ? " ORDER BY received_us, id LIMIT ? OFFSET ?"
                                         : " ORDER BY received_us DESC, id DESC LIMIT ? OFFSET ?"));
    ReadResult<std::vector<StoredRecord>> rows;
    if (!statement) {
        return {{}, readError(file, db)};
    }
    const int next = condition.bindAll(statement);
    statement.bind(next, static_cast<std::int64_t>(limit));
    statement.bind(next + 1, static_cast<std::int64_t>(skip));
    int result = 0;
    while ((result = statement.step()) == SQLITE_ROW) {
        rows.value.push_back(readRow(statement));
    }
    if (result != SQLITE_DONE) {
        return {{}, readError(file, db)};
    }
    if (!forward) {
        std::reverse(rows.value.begin(), rows.value.end());
    }
    return rows;
}

}  // namespace

ReadResult<RecordReader::Rows> RecordReader::pageAfter(const Query& query, RowKey after,
                                                       std::size_t limit) {
    return fetchPage(db, file, query, after, limit, true);
}

ReadResult<RecordReader::Rows> RecordReader::pageAfter(const Query& query, RowKey after,
                                                       std::size_t skip, std::size_t limit) {
    return fetchPage(db, file, query, after, limit, true, skip);
}

ReadResult<RecordReader::Rows> RecordReader::pageBefore(const Query& query, RowKey before,
                                                        std::size_t skip, std::size_t limit) {
    return fetchPage(db, file, query, before, limit, false, skip);
}

ReadResult<RecordReader::Rows> RecordReader::pageBefore(const Query& query, RowKey before,
                                                        std::size_t limit) {
    return fetchPage(db, file, query, before, limit, false);
}

ReadResult<bool> RecordReader::forEach(const Query& query,
                                       const std::function<bool(const StoredRecord&)>& visit) {
    const Condition condition = conditionOf(query);
    Statement statement(db,
                        std::string(selectColumns) + condition.sql + " ORDER BY received_us, id");
    if (!statement) {
        return {false, readError(file, db)};
    }
    condition.bindAll(statement);
    int result = 0;
    while ((result = statement.step()) == SQLITE_ROW) {
        if (!visit(readRow(statement))) {
            return {false, {}};
        }
    }
    if (result != SQLITE_DONE) {
        return {false, readError(file, db)};
    }
    return {true, {}};
}

ReadResult<std::int64_t> RecordReader::newestId() {
    return readScalar(db, file, "SELECT max(id) FROM records");
}

ReadResult<std::int64_t> RecordReader::dataVersion() {
    return readScalar(db, file, "PRAGMA data_version");
}

ReadResult<std::vector<BucketCount>> RecordReader::activity(const Query& query, Bucket bucket,
                                                            std::size_t topSenders) {
    const std::int64_t width = bucket == Bucket::minute ? 60'000'000 : 3'600'000'000;
    const Condition condition = conditionOf(query);
    // One pass groups by bucket and sender; the top senders and the rest are
    // picked here, from a few thousand groups rather than from every row.
    Statement statement(db, "SELECT received_us / ? AS bucket, sender, count(*) FROM records" +
                                condition.sql + " GROUP BY bucket, sender");
    std::vector<BucketCount> groups;
    if (!statement) {
        return {{}, readError(file, db)};
    }
    statement.bind(1, width);
    condition.bindAll(statement, 2);
    int result = 0;
    std::map<std::string, std::int64_t> totals;
    while ((result = statement.step()) == SQLITE_ROW) {
        groups.push_back(
            {statement.integer(0) * width, statement.text(1), false, statement.integer(2)});
        totals[groups.back().sender] += groups.back().count;
    }
    if (result != SQLITE_DONE) {
        return {{}, readError(file, db)};
    }
    return {rankSenders(std::move(groups), totals, topSenders), {}};
}

ReadResult<std::vector<ValueCount>> RecordReader::topValues(const Query& query, Column column,
                                                            std::size_t limit) {
    const std::string name(columnName(column));
    const Condition condition = conditionOf(query);
    Statement statement(db, "SELECT " + name + ", count(*) AS n FROM records" + condition.sql +
                                " GROUP BY " + name + " ORDER BY n DESC, " + name + " LIMIT ?");
    if (!statement) {
        return {{}, readError(file, db)};
    }
    statement.bind(condition.bindAll(statement), static_cast<std::int64_t>(limit));
    ReadResult<std::vector<ValueCount>> out;
    int result = 0;
    while ((result = statement.step()) == SQLITE_ROW) {
        out.value.push_back({statement.text(0), statement.integer(1)});
    }
    if (result != SQLITE_DONE) {
        return {{}, readError(file, db)};
    }
    return out;
}

std::uint64_t RecordReader::sizeOnDisk() {
    std::uint64_t total = 0;
    for (const char* suffix : {"", "-wal"}) {
        std::error_code code;
        const auto size = fs::file_size(file.string() + suffix, code);
        total += code ? 0 : size;
    }
    return total;
}

ReadResult<std::optional<std::int64_t>> RecordReader::oldestUs() {
    Statement statement(db, "SELECT min(received_us) FROM records");
    if (!statement || statement.step() != SQLITE_ROW) {
        return {std::nullopt, readError(file, db)};
    }
    return {statement.isNull(0) ? std::nullopt : std::optional(statement.integer(0)), {}};
}

// ---------------------------------------------------------------- the writer

struct RecordStore::Writer {
    Writer(sqlite3* connection, fs::path where, const StoreOptions& chosen)
        : db(connection), file(std::move(where)), options(chosen) {
        insert = std::make_unique<Statement>(
            db,
            "INSERT INTO records (received_us, sender, name, item1, item2, item3, item4, item5, "
            "item6, number, session_us) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        thread = std::thread([this] { run(); });
    }

    ~Writer() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
        insert.reset();
        sqlite3_close(db);
    }

    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    bool append(std::vector<StoredRecord> rows) {
        std::lock_guard lock(mutex);
        if (waitingRows + rows.size() > options.handOffRows) {
            refused += rows.size();
            if (!handOffFullSaid) {
                handOffFullSaid = true;
                notices.push_back("the store " + file.string() +
                                  " cannot keep up: records are shown but not stored until it "
                                  "catches up");
            }
            return false;
        }
        waitingRows += rows.size();
        queue.push_back(std::move(rows));
        wake.notify_all();
        return true;
    }

    void run() {
        std::vector<StoredRecord> batch;  // taken from the queue, not yet written
        auto nextRetention = SteadyClock::now();
        bool retaining = false;
        for (;;) {
            bool stop = false;
            {
                std::unique_lock lock(mutex);
                const auto due = [&] { return stopping || retentionAsked || !queue.empty(); };
                if (retaining && state == WriterStatus::State::ok) {
                    // Retention goes on between passes without waiting.
                } else if (state != WriterStatus::State::ok && !batch.empty()) {
                    wake.wait_for(lock, retryInterval, [&] { return stopping || retentionAsked; });
                } else {
                    wake.wait_until(lock, nextRetention, due);
                }
                stop = stopping;
                if (retentionAsked) {
                    retentionAsked = false;
                    nextRetention = SteadyClock::now();
                }
                while (!queue.empty() && batch.size() < rowsPerTransaction) {
                    std::vector<StoredRecord>& pass = queue.front();
                    batch.insert(batch.end(), std::make_move_iterator(pass.begin()),
                                 std::make_move_iterator(pass.end()));
                    queue.pop_front();
                }
            }
            if (!batch.empty()) {
                write(batch);
            }
            if (stop) {
                // One more try for what is left; what the disk refuses now is lost,
                // and status().waiting says how much.
                std::unique_lock lock(mutex);
                while (!queue.empty() && state == WriterStatus::State::ok) {
                    batch = std::move(queue.front());
                    queue.pop_front();
                    lock.unlock();
                    write(batch);
                    lock.lock();
                }
                finished = true;
                drained.notify_all();
                return;
            }
            if (state != WriterStatus::State::ok) {
                continue;
            }
            if (SteadyClock::now() >= nextRetention) {
                retaining = true;
                nextRetention = SteadyClock::now() + retentionInterval;
            }
            if (retaining) {
                retaining = retentionStep();
                if (!retaining) {
                    std::lock_guard lock(mutex);
                    retentionDone = true;
                    drained.notify_all();
                }
            }
        }
    }

    // Writes `batch` in one transaction; on success empties it.
    void write(std::vector<StoredRecord>& batch) {
        int result = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (std::size_t i = 0; result == SQLITE_OK && i < batch.size(); ++i) {
            const StoredRecord& row = batch[i];
            Statement& s = *insert;
            s.bind(1, row.receivedUs);
            s.bind(2, std::string_view(row.sender));
            s.bind(3, std::string_view(row.name));
            for (int item = 0; item < 6; ++item) {
                s.bind(4 + item, std::string_view(row.items[static_cast<std::size_t>(item)]));
            }
            s.bind(10, static_cast<std::int64_t>(row.number));
            s.bind(11, row.sessionUs);
            result = s.step() == SQLITE_DONE ? SQLITE_OK : sqlite3_extended_errcode(db);
            s.reset();
        }
        if (result == SQLITE_OK) {
            result = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        }
        const std::string message = result == SQLITE_OK ? std::string() : errorText(db);
        if (result != SQLITE_OK && sqlite3_get_autocommit(db) == 0) {
            exec(db, "ROLLBACK");
        }
        std::lock_guard lock(mutex);
        if (result == SQLITE_OK) {
            stored += batch.size();
            waitingRows -= batch.size();
            batch.clear();
            if (state != WriterStatus::State::ok) {
                notices.push_back("the store " + file.string() + " is storing again");
            }
            state = WriterStatus::State::ok;
            lastMessage.clear();
            if (waitingRows == 0) {
                handOffFullSaid = false;
            }
        } else {
            const auto next =
                isDiskFull(result) ? WriterStatus::State::diskFull : WriterStatus::State::failed;
            if (state != next) {
                notices.push_back(
                    next == WriterStatus::State::diskFull
                        ? "the disk of the store " + file.string() +
                              " is full: records are shown and kept waiting (" +
                              std::to_string(waitingRows) +
                              " now), and stored once there is space again"
                        : "the store " + file.string() + " cannot be written (" + message +
                              "): records are shown and kept waiting, retried every second");
            }
            state = next;
            lastMessage = message;
        }
        drained.notify_all();
    }

    // One small step of retention; false when there is nothing more to do.
    bool retentionStep() {
        const Retention& keep = options.retention;
        if (keep.days > 0) {
            const std::int64_t cut =
                unixMicros(std::chrono::system_clock::now()) - keep.days * 86'400'000'000LL;
            if (deleteOldest("WHERE received_us < ?", cut)) {
                return true;
            }
        }
        if (keep.maxBytes > 0) {
            const std::int64_t pageSize = scalar(db, "PRAGMA page_size").value_or(4096);
            const std::int64_t pages = scalar(db, "PRAGMA page_count").value_or(0);
            const std::int64_t free = scalar(db, "PRAGMA freelist_count").value_or(0);
            if (static_cast<std::uint64_t>((pages - free) * pageSize) > keep.maxBytes &&
                deleteOldest("", 0)) {
                return true;
            }
        }
        // Give the freed pages back, a few at a time, so that the file shrinks.
        if (scalar(db, "PRAGMA freelist_count").value_or(0) > 0) {
            const std::string vacuum =
                "PRAGMA incremental_vacuum(" + std::to_string(vacuumPagesPerStep) + ")";
            exec(db, vacuum.c_str());
            return scalar(db, "PRAGMA freelist_count").value_or(0) > 0;
        }
        return false;
    }

    // Deletes up to one step of the oldest rows (those matching `where`);
    // true when it deleted a whole step, so that more may be left.
    bool deleteOldest(const std::string& where, std::int64_t value) {
        Statement statement(db, "DELETE FROM records WHERE id IN (SELECT id FROM records " + where +
                                    " ORDER BY received_us LIMIT " +
                                    std::to_string(retentionRowsPerStep) + ")");
        if (!where.empty()) {
            statement.bind(1, value);
        }
        if (!statement || statement.step() != SQLITE_DONE) {
            return false;
        }
        return sqlite3_changes(db) == retentionRowsPerStep;
    }

    sqlite3* db;
    fs::path file;
    StoreOptions options;
    std::unique_ptr<Statement> insert;

    mutable std::mutex mutex;
    std::condition_variable wake;     // the writer: work, stop or retention
    std::condition_variable drained;  // flush(): a write or retention pass ended
    std::deque<std::vector<StoredRecord>> queue;
    std::size_t waitingRows = 0;  // queued plus taken and not yet written
    std::uint64_t stored = 0;
    std::uint64_t refused = 0;
    WriterStatus::State state = WriterStatus::State::ok;
    std::string lastMessage;
    std::vector<std::string> notices;
    bool handOffFullSaid = false;
    bool stopping = false;
    bool finished = false;
    bool retentionAsked = false;
    bool retentionDone = false;
    std::thread thread;
};

RecordStore::RecordStore(std::unique_ptr<Writer> w) : writer(std::move(w)) {}

RecordStore::~RecordStore() = default;

RecordStore::Opened RecordStore::open(const fs::path& path, const StoreOptions& options) {
    Opened opened;
    const std::string memoryOnly = "; records are kept in memory only";
    std::string error;
    if (!makeFolder(path.parent_path(), error)) {
        opened.error = "no store: " + error + memoryOnly;
        return opened;
    }
    // Created here, so that it is the owner's alone from the start; SQLite
    // gives its -wal and -shm files the same mode.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        opened.error =
            "no store: cannot create " + path.string() + ": " + std::strerror(errno) + memoryOnly;
        return opened;
    }
    ::close(fd);
    OpenFailure failure = OpenFailure::none;
    sqlite3* db = openWritable(path, failure, error);
    if (db == nullptr && failure == OpenFailure::broken) {
        std::string moveError;
        const fs::path aside = moveAside(path, moveError);
        if (aside.empty()) {
            opened.error = "the store " + path.string() + " " + error +
                           ", and it cannot be moved aside: " + moveError + memoryOnly;
            return opened;
        }
        opened.notices.push_back("the store " + path.string() + " " + error + ": moved aside to " +
                                 aside.string() + "; a fresh store was made");
        const int fresh = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fresh >= 0) {
            ::close(fresh);
        }
        db = openWritable(path, failure, error);
    }
    if (db == nullptr) {
        opened.error = "no store: " + path.string() + " " + error + memoryOnly;
        return opened;
    }
    opened.store.reset(new RecordStore(std::make_unique<Writer>(db, path, options)));
    return opened;
}

bool RecordStore::append(std::vector<StoredRecord> rows) {
    return rows.empty() || writer->append(std::move(rows));
}

WriterStatus RecordStore::status() const {
    std::lock_guard lock(writer->mutex);
    return {writer->state, writer->lastMessage, writer->stored, writer->waitingRows,
            writer->refused};
}

std::vector<std::string> RecordStore::takeNotices() {
    std::lock_guard lock(writer->mutex);
    return std::exchange(writer->notices, {});
}

bool RecordStore::flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(writer->mutex);
    writer->drained.wait_for(lock, limit, [this] { return writer->waitingRows == 0; });
    return writer->waitingRows == 0;
}

void RecordStore::applyRetentionNow() {
    std::unique_lock lock(writer->mutex);
    writer->retentionAsked = true;
    writer->retentionDone = false;
    writer->wake.notify_all();
    writer->drained.wait_for(lock, std::chrono::seconds(60), [this] {
        return writer->retentionDone || writer->finished ||
               writer->state != WriterStatus::State::ok;
    });
}

const fs::path& RecordStore::path() const { return writer->file; }

std::unique_ptr<RecordReader> RecordStore::openReader(std::string& error) const {
    return RecordReader::open(writer->file, error);
}

}  // namespace kavro::accesslogger::hostkit
