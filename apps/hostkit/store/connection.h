#pragma once

#include <memory>

struct sqlite3;

namespace kavro::accesslogger::hostkit::store {

struct CloseConnection {
    void operator()(sqlite3* db) const;  // sqlite3_close_v2
};
/// A connection, closed with SQLite's close: never closed by hand.
using Connection = std::unique_ptr<sqlite3, CloseConnection>;

}  // namespace kavro::accesslogger::hostkit::store
