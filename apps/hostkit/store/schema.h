#pragma once

// What a file is before the writer touches it, and the schema's ladder of
// migrations.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace kavro::accesslogger::hostkit::store {

/// PRAGMA application_id of our stores: a file with another id belongs to
/// another program. Stores made before it was set have 0 and our table.
constexpr std::int32_t storeApplicationId = 0x4b41564c;

struct Judgement {
    enum class Kind {
        fresh,        ///< missing or empty (0 bytes): a new store is made there
        store,        ///< one of ours, of `version`, that SQLite reads
        notDatabase,  ///< no SQLite database: refused, left as it is
        foreign,      ///< an SQLite database without our schema: refused, left as it is
        newer,        ///< ours, of a newer schema: refused before anything writes to it
        damaged,      ///< SQLite says it is damaged: moved aside
        unreadable,   ///< cannot be read now (permissions, I/O, locked): refused
    };
    Kind kind = Kind::fresh;
    std::int64_t version = 0;
    std::string why;  ///< for a message: "is not an SQLite database", SQLite's text...
};

/// Judges the file at `path` through SQLite only (its file layer for the
/// header, a read-only connection for the rest), so that no descriptor of
/// ours is ever closed on a file that a connection of this process holds
/// locks on. Writes nothing. A store of up to `checkedBytes` passes SQLite's
/// quick_check; a larger one is read at both ends of its table and index.
Judgement judgeFile(const std::filesystem::path& path,
                    std::uint64_t checkedBytes = 64ULL * 1024 * 1024);

/// Brings the schema of the connection's store up to this build's (from
/// nothing for a new store), in one transaction; refuses a newer one without
/// writing. False with `error` set.
bool migrate(sqlite3* db, std::string& error);

}  // namespace kavro::accesslogger::hostkit::store
