#include "store/schema.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>

#include "record_store.h"
#include "store/files.h"
#include "store/query.h"
#include "store/sqlite.h"

namespace kavro::accesslogger::hostkit::store {

namespace {

namespace fs = std::filesystem;

// Version 1: every field of a record as received, its session, and the
// index for time ranges.
constexpr const char* createRecords =
    "CREATE TABLE IF NOT EXISTS records ("
    " id INTEGER PRIMARY KEY,"
    " received_us INTEGER NOT NULL,"
    " sender TEXT NOT NULL, name TEXT NOT NULL,"
    " item1 TEXT NOT NULL, item2 TEXT NOT NULL, item3 TEXT NOT NULL,"
    " item4 TEXT NOT NULL, item5 TEXT NOT NULL, item6 TEXT NOT NULL,"
    " number INTEGER NOT NULL, session_us INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS records_time ON records(received_us);";

// Version 2: every repeating text once in `value` (byte for byte, bound as
// text: the UNIQUE index compares with BINARY, so equal means the same
// bytes), the rows with the texts' ids, counts per workstation and hour, and
// the view `records` with the columns of version 1. `columns` has a bit per
// column the text has appeared in (sender 1, name 2, item1 4 ... item6 128):
// "contains" and free text search the distinct texts, then only the columns
// where a match can be. `last_us` is at least the time of every row that
// uses the text, so that retention may drop the texts that no row left can
// use (those before the oldest row's time).
constexpr const char* createLayout =
    "CREATE TABLE value (id INTEGER PRIMARY KEY, text TEXT NOT NULL UNIQUE,"
    " columns INTEGER NOT NULL, last_us INTEGER NOT NULL);"
    "CREATE TABLE session (id INTEGER PRIMARY KEY, started_us INTEGER NOT NULL UNIQUE);"
    "CREATE TABLE record_data (id INTEGER PRIMARY KEY, received_us INTEGER NOT NULL,"
    " sender_id INTEGER NOT NULL, name_id INTEGER NOT NULL,"
    " item1_id INTEGER NOT NULL, item2_id INTEGER NOT NULL, item3_id INTEGER NOT NULL,"
    " item4_id INTEGER NOT NULL, item5_id INTEGER NOT NULL, item6_id INTEGER NOT NULL,"
    " number INTEGER NOT NULL, session_id INTEGER NOT NULL);"
    "CREATE TABLE workstation_hour (hour_us INTEGER NOT NULL, item4_id INTEGER NOT NULL,"
    " records INTEGER NOT NULL, PRIMARY KEY (hour_us, item4_id)) WITHOUT ROWID;";

constexpr const char* createLayoutIndexes =
    "CREATE INDEX record_time ON record_data(received_us, item4_id);"
    "CREATE INDEX record_user ON record_data(item2_id, received_us);"
    "CREATE INDEX record_path ON record_data(item3_id);";

// The view `records` in the columns of version 1, item5's texts from
// `item5Table` (version 2 kept them in `value`).
std::string recordsView(const std::string& item5Table) {
    return "CREATE VIEW records AS SELECT r.id AS id, r.received_us AS received_us,"
           " v0.text AS sender, v1.text AS name, v2.text AS item1, v3.text AS item2,"
           " v4.text AS item3, v5.text AS item4, v6.text AS item5, v7.text AS item6,"
           " r.number AS number, s.started_us AS session_us FROM record_data r"
           " JOIN value v0 ON v0.id = r.sender_id JOIN value v1 ON v1.id = r.name_id"
           " JOIN value v2 ON v2.id = r.item1_id JOIN value v3 ON v3.id = r.item2_id"
           " JOIN value v4 ON v4.id = r.item3_id JOIN value v5 ON v5.id = r.item4_id"
           " JOIN " +
           item5Table +
           " v6 ON v6.id = r.item5_id JOIN value v7 ON v7.id = r.item6_id"
           " JOIN session s ON s.id = r.session_id;";
}

// Version 3: item5's texts (a workstation's own text, such as its clock's
// time, that most records carry anew) in a table of their own without an
// index on the text. A new text there is one row appended, where `value`
// also took an entry of its UNIQUE index, most of the writer's time per
// record. The writer shares a row among the records it wrote shortly
// before (the same time text from several workstations), so the same text
// may have several rows: an exact item5 is looked for among them all, and
// grouped by its text. `last_us` as in `value`. The view reads item5 from
// there; its columns stay those of version 1.
std::string migrateToItem5Texts() {
    std::string sql =
        "CREATE TABLE item5_value (id INTEGER PRIMARY KEY, text TEXT NOT NULL,"
        " last_us INTEGER NOT NULL);"
        // The same ids: the rows keep their item5_id.
        "INSERT INTO item5_value (id, text, last_us) SELECT id, text, last_us FROM value"
        " WHERE columns & 64 != 0 ORDER BY id;"
        "DELETE FROM value WHERE columns = 64;"
        "UPDATE value SET columns = columns & ~64 WHERE columns & 64 != 0;"
        // A path's rows with their times: the rows of several paths (a part
        // of a path, a free text) are put in order from the index alone.
        "DROP INDEX record_path;"
        "CREATE INDEX record_path ON record_data(item3_id, received_us);"
        "DROP VIEW records;";
    return sql + recordsView("item5_value");
}

// Version 4: item5_byte lists every byte (ASCII letters in lower case) that
// a text of item5_value has held, kept by the writer as it appends them: a
// free text with a byte outside it skips the pass over item5's texts. It
// only grows (retention leaves it: a byte too many costs a pass, never a
// match). Filled here from the texts there are.
bool addItem5Bytes(sqlite3* db, std::string& error) {
    if (exec(db, "CREATE TABLE item5_byte (byte INTEGER PRIMARY KEY)", &error) != SQLITE_OK) {
        return false;
    }
    ByteSet bytes{};
    Statement texts(db, "SELECT text FROM item5_value");
    int result = 0;
    while ((result = texts.step()) == SQLITE_ROW) {
        addFoldedBytes(texts.text(0), bytes);
    }
    if (result != SQLITE_DONE) {
        error = texts.error();
        return false;
    }
    Statement insert(db, "INSERT INTO item5_byte (byte) VALUES (?)");
    for (std::size_t byte = 0; byte < bytes.size(); ++byte) {
        if (!bytes[byte]) {
            continue;
        }
        insert.bind(1, static_cast<std::int64_t>(byte));
        if (insert.step() != SQLITE_DONE) {
            error = insert.error();
            return false;
        }
        insert.reset();
    }
    return true;
}

// Version 5: record_path by block of ids (store/query.h's pathBlock), and
// record_block with the span of each block's times, kept by the writer
// with its rows: a path is looked up in the blocks whose span meets the
// time asked for, and the rows of blocks whose spans do not overlap come
// in time order block by block. A span only widens (retention leaves it
// as it was): one too wide costs a lookup, never a row. `ordered` is 1
// while the block's rows are in time order by id (none earlier than the
// row before it, as when the clock was never set back): their ids alone
// then give their order.
constexpr const char* migrateToPathBlocks =
    "DROP INDEX record_path;"
    "CREATE INDEX record_path ON record_data((id >> 18), item3_id);"
    "CREATE TABLE record_block (block INTEGER PRIMARY KEY, first_us INTEGER NOT NULL,"
    " last_us INTEGER NOT NULL, ordered INTEGER NOT NULL);"
    "INSERT INTO record_block SELECT b, min(t), max(t), min(ok) FROM (SELECT id >> 18 AS b,"
    " received_us AS t, received_us >= coalesce(lag(received_us) OVER (PARTITION BY id >> 18"
    " ORDER BY id), received_us) AS ok FROM record_data) GROUP BY b;";
static_assert(pathBlockShift == 18, "the migration spells the shift out");

// Version 1 to 2: the texts of every column into `value`, then the rows in
// id order with their texts' ids (through value's UNIQUE index), the
// counts, and the old table dropped (its pages become free: retention's
// incremental vacuum gives them back). Each text's last time is the newest
// of its rows, in whichever column.
std::string migrateToLayout() {
    std::string sql = createLayout;
    sql += "INSERT INTO session(started_us) SELECT DISTINCT session_us FROM records;";
    const std::array<const char*, 8> columns{"sender", "name",  "item1", "item2",
                                             "item3",  "item4", "item5", "item6"};
    for (std::size_t i = 0; i < columns.size(); ++i) {
        sql += std::string("INSERT INTO value(text, columns, last_us) SELECT ") + columns[i] +
               ", " + std::to_string(1U << i) +
               ", max(received_us) FROM records WHERE true GROUP BY 1"
               " ON CONFLICT(text) DO UPDATE SET columns = columns | excluded.columns,"
               " last_us = max(last_us, excluded.last_us);";
    }
    sql +=
        "INSERT INTO record_data(id, received_us, sender_id, name_id, item1_id, item2_id,"
        " item3_id, item4_id, item5_id, item6_id, number, session_id) SELECT id, received_us";
    for (const char* column : columns) {
        sql += std::string(", (SELECT id FROM value WHERE text = records.") + column + ")";
    }
    sql +=
        ", number, (SELECT id FROM session WHERE started_us = records.session_us)"
        " FROM records ORDER BY id;"
        "INSERT INTO workstation_hour SELECT received_us / 3600000000 * 3600000000, item4_id,"
        " count(*) FROM record_data GROUP BY 1, 2;"
        "DROP TABLE records;";
    return sql + createLayoutIndexes + recordsView("value");
}

// The columns that make a `records` table ours, in every version.
constexpr std::array<const char*, 10> ourColumns{
    "id", "received_us", "sender", "name", "item1", "item2", "item3", "item4", "item5", "item6"};

struct FreeFile {
    void operator()(sqlite3_file* file) const {
        if (file->pMethods != nullptr) {
            file->pMethods->xClose(file);
        }
        sqlite3_free(file);
    }
};

// The database header (its first 16 bytes say what the file is), read
// through SQLite's own file layer: on a file that this process holds locks
// on, its close keeps the descriptor until those locks are released, where
// a close(2) of ours would drop them all. Empty, with `error`, when the file
// cannot be read.
std::string readHeader(const fs::path& path, std::string& error) {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (vfs == nullptr) {
        error = "no SQLite file layer";
        return {};
    }
    void* memory = sqlite3_malloc(vfs->szOsFile);
    if (memory == nullptr) {
        error = "out of memory";
        return {};
    }
    std::memset(memory, 0, static_cast<std::size_t>(vfs->szOsFile));
    const std::unique_ptr<sqlite3_file, FreeFile> file(static_cast<sqlite3_file*>(memory));
    int flags = 0;
    if (vfs->xOpen(vfs, path.c_str(), file.get(), SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_READONLY,
                   &flags) != SQLITE_OK) {
        error = systemText(errno);
        return {};
    }
    std::string header(100, '\0');
    const int result = file->pMethods->xRead(file.get(), header.data(), 100, 0);
    if (result != SQLITE_OK && result != SQLITE_IOERR_SHORT_READ) {
        error = "cannot be read (I/O error)";
        return {};
    }
    return header;
}

Judgement damaged(std::string why) { return {Judgement::Kind::damaged, 0, std::move(why)}; }

// The columns of `table`, empty when there is no such table.
std::set<std::string> columnsOf(sqlite3* db, const char* table, int& code, std::string& error) {
    Statement statement(db, "SELECT name FROM pragma_table_info(?)");
    statement.bind(1, std::string_view(table));
    std::set<std::string> names;
    int result = 0;
    while ((result = statement.step()) == SQLITE_ROW) {
        names.insert(statement.text(0));
    }
    code = result == SQLITE_DONE ? SQLITE_OK : result;
    error = statement.error();
    return names;
}

}  // namespace

Judgement judgeFile(const fs::path& path, std::uint64_t checkedBytes) {
    std::error_code missing;
    const auto size = fs::file_size(path, missing);
    if (missing || size == 0) {
        return {};
    }
    std::string error;
    const std::string header = readHeader(path, error);
    if (header.empty()) {
        return {Judgement::Kind::unreadable, 0, "cannot be read: " + error};
    }
    if (header.compare(0, 16, std::string("SQLite format 3\0", 16)) != 0) {
        return {Judgement::Kind::notDatabase, 0, "is not an SQLite database"};
    }
    Opening opening = openConnection(path, SQLITE_OPEN_READONLY);
    if (!opening.db) {
        return {isDamage(opening.code) ? Judgement::Kind::damaged : Judgement::Kind::unreadable, 0,
                "cannot be opened: " + opening.error};
    }
    sqlite3* db = opening.db.get();
    // The first read of the schema reads the header and the schema's pages.
    int code = SQLITE_OK;
    const std::set<std::string> columns = columnsOf(db, "records", code, error);
    if (code != SQLITE_OK) {
        return {isDamage(code) ? Judgement::Kind::damaged : Judgement::Kind::unreadable, 0,
                isDamage(code) ? "is damaged (" + error + ")" : "cannot be read: " + error};
    }
    const std::int64_t applicationId = scalar(db, "PRAGMA application_id").value_or(0);
    bool ours = applicationId == storeApplicationId;
    if (applicationId == 0) {
        ours = true;
        for (const char* column : ourColumns) {
            ours = ours && columns.count(column) != 0;
        }
    }
    if (!ours) {
        return {Judgement::Kind::foreign, 0,
                applicationId != 0 ? "is a database of another program (application id " +
                                         std::to_string(applicationId) + ")"
                                   : "is an SQLite database without this program's records table"};
    }
    Judgement judgement{Judgement::Kind::store, scalar(db, "PRAGMA user_version").value_or(0), {}};
    if (judgement.version > storeSchemaVersion) {
        judgement.kind = Judgement::Kind::newer;
        judgement.why = "was written by a newer version of this program (schema " +
                        std::to_string(judgement.version) + ", this one knows " +
                        std::to_string(storeSchemaVersion) + ")";
        return judgement;
    }
    if (size <= checkedBytes) {
        Statement check(db, "PRAGMA quick_check(1)");
        const int result = check.step();
        if (result != SQLITE_ROW) {
            return isDamage(check.errorCode()) ? damaged("is damaged (" + check.error() + ")")
                                               : Judgement{Judgement::Kind::unreadable, 0,
                                                           "cannot be read: " + check.error()};
        }
        if (const std::string verdict = check.text(0); verdict != "ok") {
            return damaged("is damaged (" + verdict + ")");
        }
        return judgement;
    }
    // A large store: its newest and oldest rows, through the table and its
    // index, where a damaged page most often shows.
    const bool layout = judgement.version >= 2;
    for (const char* read :
         {layout ? "SELECT count(*) FROM (SELECT id FROM record_data ORDER BY id DESC LIMIT 1)"
                 : "SELECT count(*) FROM (SELECT id FROM records ORDER BY id DESC LIMIT 1)",
          layout ? "SELECT count(*) FROM (SELECT received_us FROM record_data ORDER BY "
                   "received_us LIMIT 1)"
                 : "SELECT count(*) FROM (SELECT received_us FROM records ORDER BY received_us "
                   "LIMIT 1)"}) {
        Statement statement(db, read);
        if (statement.step() != SQLITE_ROW) {
            return isDamage(statement.errorCode())
                       ? damaged("is damaged (" + statement.error() + ")")
                       : Judgement{Judgement::Kind::unreadable, 0,
                                   "cannot be read: " + statement.error()};
        }
    }
    return judgement;
}

bool migrate(sqlite3* db, std::string& error) {
    const std::int64_t before = scalar(db, "PRAGMA user_version").value_or(-1);
    const std::int64_t id = scalar(db, "PRAGMA application_id").value_or(-1);
    if (before == storeSchemaVersion && id == storeApplicationId) {
        return true;
    }
    Transaction transaction(db);
    if (!transaction.begun()) {
        error = transaction.error();
        return false;
    }
    // Read again under the write lock: another writer may have migrated it.
    const std::optional<std::int64_t> from = scalar(db, "PRAGMA user_version");
    if (!from) {
        error = errorText(db);
        return false;
    }
    if (*from > storeSchemaVersion) {
        error = "was written by a newer version of this program (schema " + std::to_string(*from) +
                ", this one knows " + std::to_string(storeSchemaVersion) + ")";
        return false;
    }
    const auto run = [&](const std::string& sql) {
        return error.empty() && exec(db, sql.c_str(), &error) == SQLITE_OK;
    };
    // Each step brings version N to N + 1; a store of version V runs the
    // steps from V on, all in this one transaction.
    if (*from <= 0) {
        // Version 0: new, or written before records carried their session.
        int code = SQLITE_OK;
        const std::set<std::string> columns = columnsOf(db, "records", code, error);
        if (code != SQLITE_OK) {
            return false;
        }
        if (!columns.empty()) {
            for (const char* column : {"number", "session_us"}) {
                if (columns.count(column) == 0) {
                    run(std::string("ALTER TABLE records ADD COLUMN ") + column +
                        " INTEGER NOT NULL DEFAULT 0");
                }
            }
        }
        run(createRecords);
    }
    if (*from <= 1) {
        run(migrateToLayout());
    }
    if (*from <= 2) {
        run(migrateToItem5Texts());
    }
    if (*from <= 3 && error.empty()) {
        addItem5Bytes(db, error);
    }
    if (*from <= 4) {
        run(migrateToPathBlocks);
    }
    run("PRAGMA user_version = " + std::to_string(storeSchemaVersion));
    run("PRAGMA application_id = " + std::to_string(storeApplicationId));
    if (!error.empty()) {
        return false;
    }
    if (!transaction.commit()) {
        error = transaction.error();
        return false;
    }
    return true;
}

}  // namespace kavro::accesslogger::hostkit::store
