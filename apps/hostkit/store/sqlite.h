#pragma once

// The store's use of SQLite's C interface in one error model: a connection
// owned by a unique_ptr, a statement that keeps the first error of its
// prepare, binds and steps, and a transaction that rolls back unless it was
// committed.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "store/connection.h"

namespace kavro::accesslogger::hostkit::store {

/// SQLite's text for the last error of `db` ("out of memory" without one).
std::string errorText(sqlite3* db);

struct Opening {
    Connection db;      ///< null when the open failed
    int code = 0;       ///< SQLite's (extended) result code of the open
    std::string error;  ///< SQLite's text when it failed
};
/// Opens `path` with `flags` (SQLITE_OPEN_*); extended result codes on, a
/// busy timeout of two seconds.
Opening openConnection(const std::filesystem::path& path, int flags);

/// A prepared statement. The first failure of its prepare, binds or steps is
/// kept (code and text): a statement that failed to prepare or to bind
/// never steps, and step() returns that failure again.
class Statement {
  public:
    Statement(sqlite3* db, std::string_view sql);
    ~Statement() { sqlite3_finalize(stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    explicit operator bool() const { return code == SQLITE_OK; }
    /// The first failure's text, empty while there is none.
    const std::string& error() const { return failure; }
    int errorCode() const { return code; }

    void bind(int index, std::int64_t value);
    void bind(int index, std::string_view text);
    /// SQLITE_ROW or SQLITE_DONE; any other code is kept as the failure.
    int step();
    /// Ready to bind and step again: a failure of the binds or steps is
    /// forgotten, one of the prepare stays.
    void reset();

    std::int64_t integer(int column) const { return sqlite3_column_int64(stmt, column); }
    std::string text(int column) const;
    bool isNull(int column) const { return sqlite3_column_type(stmt, column) == SQLITE_NULL; }

  private:
    void fail(int result);

    sqlite3* db;
    sqlite3_stmt* stmt = nullptr;
    int code = SQLITE_OK;
    std::string failure;
};

/// Runs `sql` (no rows wanted); the result code, with `error` set on failure.
int exec(sqlite3* db, const char* sql, std::string* error = nullptr);

/// The value of a one-row, one-column query; nullopt when it failed, gave no
/// row or NULL.
std::optional<std::int64_t> scalar(sqlite3* db, std::string_view sql);

/// BEGIN IMMEDIATE (or DEFERRED) on construction; ROLLBACK in the
/// destructor unless commit() succeeded.
class Transaction {
  public:
    explicit Transaction(sqlite3* db, bool immediate = true);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    /// Whether BEGIN succeeded; else code()/error() say why.
    bool begun() const { return active; }
    /// COMMIT; false with code()/error() set (the destructor then rolls back).
    bool commit();
    int code() const { return result; }
    const std::string& error() const { return failure; }

  private:
    sqlite3* db;
    bool active = false;
    int result = SQLITE_OK;
    std::string failure;
};

/// Whether a result code says the file is damaged or no database.
inline bool isDamage(int code) {
    return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB;
}
inline bool isDiskFull(int code) { return (code & 0xff) == SQLITE_FULL; }

}  // namespace kavro::accesslogger::hostkit::store
