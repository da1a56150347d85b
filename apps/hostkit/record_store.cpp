// The kit's plain parts of the store: times, the stored form of a record,
// column names and the default place. The store itself is in store/:
// sqlite (connection, statement, transaction), schema (what a file is, and
// the migrations), query (the SQL of a Query), reader and writer.
#include "record_store.h"

#include <cstdlib>

namespace kavro::accesslogger::hostkit {

namespace fs = std::filesystem;

std::int64_t unixMicros(std::chrono::system_clock::time_point when) {
    return std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
}

// The clock's own tick may differ from a microsecond, hence the cast. What unixMicros cut off
// below a microsecond does not come back.
std::chrono::system_clock::time_point fromUnixMicros(std::int64_t micros) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::microseconds(micros)));
}

// The id stays 0, the mark of a record that was not read from the store. The values below are
// matched by position, so they must follow the order of StoredRecord's members.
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

// The way back from storedRecord, except that the session time has no place in a DeliveredRecord
// and is dropped.
DeliveredRecord deliveredRecord(const StoredRecord& record) {
    DeliveredRecord out;
    const auto fields = fieldsOf(out.message);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        *fields[i] = record.items[i];
    }
    out.message.sourceIp = record.sender;
    out.message.sourceHost = record.name;
    out.number = record.number;
    out.storeId = record.id;
    out.deliveredAt = fromUnixMicros(record.receivedUs);
    return out;
}

std::string_view columnName(Column column) { return namesOf(column).sql; }

std::optional<Column> columnFromName(std::string_view name) {
    for (const ColumnNames& names : columnTable) {
        // The number and the time are refused even where the table gives them a name: only columns
        // from the sender on can be chosen this way.
        if (names.column >= Column::sender && names.sql == name) {
            return names.column;
        }
    }
    return std::nullopt;
}

RowKey keyOf(const StoredRecord& record) { return {record.receivedUs, record.id}; }

SourceOpener storeOpener(const fs::path& path) {
    // Captures a copy of the path, so the opener may outlive the caller's argument. Nothing is
    // opened until it is called, and each call opens a reader anew.
    return [path](std::string& error) -> std::unique_ptr<RecordSource> {
        return RecordReader::open(path, error);
    };
}

fs::path defaultStorePath() {
    const char* data = std::getenv("XDG_DATA_HOME");
    fs::path base;
    // An unset, empty or relative XDG_DATA_HOME is passed over in favour of HOME, so HOME=/home/me
    // gives "/home/me/.local/share/accesslogger/records.sqlite3". With neither usable the path
    // returned is empty, which callers must check for.
    if (data != nullptr && fs::path(data).is_absolute()) {
        base = data;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        base = fs::path(home) / ".local" / "share";
    } else {
        return {};
    }
    return base / "accesslogger" / "records.sqlite3";
}

bool isStoreFile(const fs::path& store, const fs::path& other) {
    // The suffixes are those of the side files that SQLite keeps next to a database.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::error_code missing;
        // Compares the files themselves, not the spelling of their paths, so a link to the store
        // is recognised too. With the error code, a file that does not exist counts as no match
        // instead of throwing.
        if (fs::equivalent(store.string() + suffix, other, missing)) {
            return true;
        }
    }
    return false;
}

}  // namespace kavro::accesslogger::hostkit
