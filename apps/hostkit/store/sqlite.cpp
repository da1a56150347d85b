/*
 * Keeps each SQLite failure as a code and a copied text, because the connection's own message
 * lasts only until its next call. Connections open without SQLite's mutex, so one thread at a time
 * may use a connection and its statements. A Statement goes through bind, step, column reads and
 * reset, in that order, before its next use.
 */
#include "store/sqlite.h"

namespace kavro::accesslogger::hostkit::store {

// The v2 close tolerates statements that are still alive: SQLite frees the handle once the last is
// finalized.
void CloseConnection::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

std::string errorText(sqlite3* db) { return db == nullptr ? "out of memory" : sqlite3_errmsg(db); }

Opening openConnection(const std::filesystem::path& path, int flags) {
    Opening opening;
    sqlite3* raw = nullptr;
    opening.code = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    // SQLite usually hands back a handle even when the open fails; owning it first closes it on
    // the early return.
    Connection db(raw);
    if (opening.code != SQLITE_OK) {
        // Extended codes are not switched on yet, so the handle is asked for one.
        opening.code = db ? sqlite3_extended_errcode(db.get()) : SQLITE_NOMEM;
        opening.error = errorText(db.get());
        return opening;
    }
    sqlite3_extended_result_codes(db.get(), 1);
    sqlite3_busy_timeout(db.get(), 2000);
    opening.db = std::move(db);
    return opening;
}

Statement::Statement(sqlite3* connection, std::string_view sql) : db(connection) {
    const int result =
        sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (result != SQLITE_OK) {
        // Reads the error before finalize; the null stmt then turns later binds and resets into
        // no-ops.
        fail(result);
        sqlite3_finalize(stmt);
        stmt = nullptr;
    }
}

void Statement::fail(int result) {
    if (code == SQLITE_OK) {
        code = sqlite3_extended_errcode(db) != SQLITE_OK ? sqlite3_extended_errcode(db) : result;
        failure = errorText(db);
    }
}

void Statement::bind(int index, std::int64_t value) {
    if (stmt != nullptr && code == SQLITE_OK) {
        if (const int result = sqlite3_bind_int64(stmt, index, value); result != SQLITE_OK) {
            fail(result);
        }
    }
}

void Statement::bind(int index, std::string_view text) {
    if (stmt != nullptr && code == SQLITE_OK) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go before
        // step(). A view with null data binds NULL, not empty text.
        if (const int result = sqlite3_bind_text(stmt, index, text.data(),
                                                 static_cast<int>(text.size()), SQLITE_TRANSIENT);
            result != SQLITE_OK) {
            fail(result);
        }
    }
}

int Statement::step() {
    if (code != SQLITE_OK) {
        return code;
    }
    const int result = sqlite3_step(stmt);
    if (result != SQLITE_ROW && result != SQLITE_DONE) {
        fail(result);
        return code;
    }
    return result;
}

void Statement::reset() {
    if (stmt != nullptr) {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        code = SQLITE_OK;
        failure.clear();
    }
}

std::string Statement::text(int column) const {
    // The text comes first, as it may convert the value; the byte count then matches it and keeps
    // embedded zeros.
    const auto* bytes = sqlite3_column_text(stmt, column);
    const int size = sqlite3_column_bytes(stmt, column);
    return bytes == nullptr
               ? std::string()
               : std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
}

int exec(sqlite3* db, const char* sql, std::string* error) {
    const int result = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (result != SQLITE_OK && error != nullptr) {
        *error = errorText(db);
    }
    return result == SQLITE_OK ? SQLITE_OK : sqlite3_extended_errcode(db);
}

std::optional<std::int64_t> scalar(sqlite3* db, std::string_view sql) {
    Statement statement(db, sql);
    // An aggregate such as min() over an empty table still gives one row, holding NULL: that is
    // nullopt, not 0.
    if (statement.step() != SQLITE_ROW || statement.isNull(0)) {
        return std::nullopt;
    }
    return statement.integer(0);
}

Transaction::Transaction(sqlite3* connection, bool immediate) : db(connection) {
    // IMMEDIATE takes the write lock here, so a busy database fails BEGIN rather than a later
    // write.
    result = exec(db, immediate ? "BEGIN IMMEDIATE" : "BEGIN", &failure);
    active = result == SQLITE_OK;
}

Transaction::~Transaction() {
    // SQLite may have rolled back already (a full disk can do that): only an
    // open transaction is rolled back here.
    if (active && sqlite3_get_autocommit(db) == 0) {
        exec(db, "ROLLBACK");
    }
}

bool Transaction::commit() {
    if (!active) {
        return false;
    }
    result = exec(db, "COMMIT", &failure);
    if (result == SQLITE_OK) {
        active = false;
        return true;
    }
    // The transaction is still marked active, so a COMMIT that found the database busy can be
    // tried again.
    return false;
}

}  // namespace kavro::accesslogger::hostkit::store
