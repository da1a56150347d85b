// The collector's reader: libpq, every value a bound parameter, every
// result in binary so that a field's bytes arrive as they were stored.
#include "collector_reader.h"

#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "store/query.h"

namespace kavro::accesslogger::hostkit {

namespace {

// The types of the parameters (PostgreSQL's catalog: pg_type.oid).
constexpr Oid byteaType = 17;
constexpr Oid int8Type = 20;
constexpr Oid textType = 25;

constexpr const char* selectRows =
    "SELECT id, received_us, sender, name, item1, item2, item3, item4, item5, item6 "
    "FROM accesslog.records";

struct ClearResult {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ClearResult>;

// libpq's messages end with a line feed, some with two lines.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\t', ' ');
    return text;
}

// Whether PostgreSQL takes `bytes` as text: valid UTF-8 without NUL.
bool isPostgresText(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead == 0) {
            return false;
        }
        if (lead < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
        if (length == 0 || lead > 0xf4 || i + length > bytes.size()) {
            return false;
        }
        std::uint32_t code = lead & (0x3fU >> (length - 1));
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xc0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3fU);
        }
        const std::uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string foldedAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + ('a' - 'A'));
        }
    }
    return text;
}

// PostgreSQL's escape format of `bytes` (encode(..., 'escape')): NUL and
// bytes above 0x7f as \ooo, "\" doubled, the rest as it is.
std::string escapeFormat(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0 || byte >= 0x80) {
            const std::array<char, 4> octal{'\\', static_cast<char>('0' + (byte >> 6)),
                                            static_cast<char>('0' + ((byte >> 3) & 7)),
                                            static_cast<char>('0' + (byte & 7))};
            out.append(octal.data(), octal.size());
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += c;
        }
    }
    return out;
}

bool isText(Column column) { return column == Column::sender || column == Column::name; }

// A column's bytes: the fields are bytea, the sender and its name text.
std::string bytesOf(Column column) {
    const std::string name(columnName(column));
    return isText(column) ? "convert_to(" + name + ", 'UTF8')" : name;
}

// The collation under which lower() changes the ASCII letters alone, in any
// database, whatever its locale.
constexpr const char* asciiCollation = " COLLATE pg_catalog.\"C\"";

// A column's bytes with the ASCII letters in lower case and every other
// byte kept: lower() under the C collation over the text, or over a field's
// escape format, where the letters are the field's own ASCII letters (its
// other bytes are written with "\" and digits) and decode() gives the bytes
// back. (translate() does the same some fifteen times slower: a whole scan
// of a month's records took hours.)
std::string foldedOf(Column column) {
    const std::string name(columnName(column));
    return isText(column)
               ? "convert_to(lower(" + name + asciiCollation + "), 'UTF8')"
               : "decode(lower(encode(" + name + ", 'escape')" + asciiCollation + "), 'escape')";
}

// Every column's bytes in one text, for the free text's first sieve: the
// escape format of the columns joined by line feeds, the ASCII letters in
// lower case. A value that one column holds is in it (escaping and folding
// change each byte on its own), and so are some that no column holds (one
// across two columns, or digits of an escape): the exact test follows.
std::string foldedRecordText() {
    std::string joined;
    for (const ColumnNames& names : columnTable) {
        if (names.column >= Column::sender) {
            joined += (joined.empty() ? "" : " || '\\x0a'::bytea || ") + bytesOf(names.column);
        }
    }
    return "lower(encode(" + joined + ", 'escape')" + asciiCollation + ")";
}

// Values bound in binary, numbered $1, $2, ... in the order added.
class Parameters {
  public:
    std::string add(std::int64_t value) {
        std::string bytes(8, '\0');
        auto bits = static_cast<std::uint64_t>(value);
        for (int i = 7; i >= 0; --i) {
            bytes[static_cast<std::size_t>(i)] = static_cast<char>(bits & 0xff);
            bits >>= 8;
        }
        return push(std::move(bytes), int8Type);
    }
    std::string addBytes(std::string_view value) { return push(std::string(value), byteaType); }
    /// Only for isPostgresText values.
    std::string addText(std::string_view value) { return push(std::string(value), textType); }

    // `function` (PQexecParams or PQsendQueryParams) with the values bound
    // in binary and the rows asked for in binary.
    template <typename Function>
    auto call(PGconn* connection, const std::string& sql, Function function) const {
        std::vector<const char*> pointers;
        std::vector<int> lengths;
        pointers.reserve(values.size());
        lengths.reserve(values.size());
        for (const std::string& value : values) {
            pointers.push_back(value.data());
            lengths.push_back(static_cast<int>(value.size()));
        }
        const std::vector<int> formats(values.size(), 1);
        return function(connection, sql.c_str(), static_cast<int>(values.size()), types.data(),
                        pointers.data(), lengths.data(), formats.data(), 1);
    }
    Result run(PGconn* connection, const std::string& sql) const {
        return Result(call(connection, sql, PQexecParams));
    }
    /// Sends the statement without waiting for its rows (PQgetResult reads
    /// them); false when it could not be sent.
    bool send(PGconn* connection, const std::string& sql) const {
        return call(connection, sql, PQsendQueryParams) == 1;
    }

  private:
    std::string push(std::string value, Oid type) {
        values.push_back(std::move(value));
        types.push_back(type);
        // Appended rather than "$" + to_string(...): GCC 12 at -O3 warns of
        // an overlap in the inlined insert that cannot happen (-Wrestrict).
        std::string placeholder(1, '$');
        placeholder += std::to_string(values.size());
        return placeholder;
    }
    std::vector<std::string> values;
    std::vector<Oid> types;
};

std::int64_t int8At(const PGresult* result, int row, int column) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(PQgetvalue(result, row, column));
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) {
        bits = (bits << 8) | bytes[i];
    }
    return static_cast<std::int64_t>(bits);
}

std::string bytesAt(const PGresult* result, int row, int column) {
    return {PQgetvalue(result, row, column),
            static_cast<std::size_t>(PQgetlength(result, row, column))};
}

std::int64_t boundedLimit(std::size_t limit) {
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(limit, std::numeric_limits<std::int64_t>::max()));
}

void readRows(const PGresult* result, std::vector<StoredRecord>& rows) {
    const int count = PQntuples(result);
    for (int row = 0; row < count; ++row) {
        StoredRecord record;
        record.id = int8At(result, row, 0);
        record.receivedUs = int8At(result, row, 1);
        record.sender = bytesAt(result, row, 2);
        record.name = bytesAt(result, row, 3);
        for (int i = 0; i < 6; ++i) {
            record.items[static_cast<std::size_t>(i)] = bytesAt(result, row, 4 + i);
        }
        record.number = static_cast<std::uint32_t>(record.id);
        rows.push_back(std::move(record));
    }
}

// libpq's message of a conninfo it cannot read may quote the conninfo
// itself, a password with it: each quoted part longer than one character
// (the one-character ones are libpq's own "=", ":" and such) is left out.
std::string withoutQuotedParts(const std::string& message) {
    std::string out;
    std::size_t at = 0;
    while (at < message.size()) {
        const std::size_t open = message.find('"', at);
        const std::size_t close = open == std::string::npos ? open : message.find('"', open + 1);
        if (close == std::string::npos) {
            out += message.substr(at);
            break;
        }
        out += message.substr(at, open - at);
        out += close - open - 1 <= 1 ? message.substr(open, close - open + 1) : "\"...\"";
        at = close + 1;
    }
    return out;
}

struct ConninfoParts {
    bool valid = false;
    bool password = false;
    bool timeout = false;
    std::string error;
};

ConninfoParts parseConninfo(const std::string& conninfo) {
    ConninfoParts parts;
    char* message = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &message);
    if (options == nullptr) {
        parts.error = message == nullptr ? "out of memory" : trimmed(message);
        PQfreemem(message);
        parts.error = withoutQuotedParts(parts.error);
        return parts;
    }
    parts.valid = true;
    for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        const bool set = option->val != nullptr && *option->val != '\0';
        parts.password =
            parts.password || (set && (std::strcmp(option->keyword, "password") == 0 ||
                                       std::strcmp(option->keyword, "sslpassword") == 0));
        parts.timeout =
            parts.timeout || (set && std::strcmp(option->keyword, "connect_timeout") == 0);
    }
    PQconninfoFree(options);
    return parts;
}

}  // namespace

struct CollectorReader::Connection {
    struct Finish {
        void operator()(PGconn* ended) const { PQfinish(ended); }
    };
    std::unique_ptr<PGconn, Finish> pg;
    // Whether a contains on the path may first ask the trigram index
    // (records_path_trigrams) with ILIKE: only where the index exists and
    // lower() folds the ASCII letters alone, as ILIKE then does.
    bool trigrams = false;

    // What every session sets: the catalog's functions alone (no schema of
    // another role's can stand in for encode() or position()), text as
    // UTF-8, and nothing written even by mistake.
    bool prepare(std::string& error) {
        if (PQsetClientEncoding(pg.get(), "UTF8") != 0) {
            error = trimmed(PQerrorMessage(pg.get()));
            return false;
        }
        const Result set(
            PQexec(pg.get(),
                   "SELECT pg_catalog.set_config('search_path', 'pg_catalog', false), "
                   "pg_catalog.set_config('default_transaction_read_only', 'on', false)"));
        if (PQresultStatus(set.get()) != PGRES_TUPLES_OK) {
            error = trimmed(PQresultErrorMessage(set.get()));
            return false;
        }
        return true;
    }

    // A connection that broke (the server restarted, a standby promoted) is
    // made again once before a query.
    bool ready(std::string& error) {
        if (PQstatus(pg.get()) == CONNECTION_OK) {
            return true;
        }
        PQreset(pg.get());
        if (PQstatus(pg.get()) != CONNECTION_OK) {
            error = "cannot connect again: " + trimmed(PQerrorMessage(pg.get()));
            return false;
        }
        return prepare(error);
    }
};

namespace {

// A query's conditions, each value bound: " WHERE ..." or empty.
std::string conditionOf(const Query& query, Parameters& parameters, bool trigrams) {
    std::string sql;
    const auto add = [&sql](const std::string& part) {
        sql += (sql.empty() ? " WHERE " : " AND ") + part;
    };
    if (query.fromUs) {
        add("received_us >= " + parameters.add(*query.fromUs));
    }
    if (query.untilUs) {
        add("received_us < " + parameters.add(*query.untilUs));
    }
    if (query.afterId) {
        add("id > " + parameters.add(*query.afterId));
    }
    if (query.throughId) {
        add("id <= " + parameters.add(*query.throughId));
    }
    for (const ColumnFilter& filter : query.filters) {
        const std::string name(columnName(filter.column));
        const bool negated = filter.match == ColumnFilter::Match::notEquals ||
                             filter.match == ColumnFilter::Match::notContains;
        if (filter.match == ColumnFilter::Match::equals ||
            filter.match == ColumnFilter::Match::notEquals) {
            // A text column holds UTF-8 alone: any other value is in no row.
            if (!isText(filter.column)) {
                add(name + (negated ? " <> " : " = ") + parameters.addBytes(filter.value));
            } else if (isPostgresText(filter.value)) {
                add(name + (negated ? " <> " : " = ") + parameters.addText(filter.value));
            } else {
                add(negated ? "true" : "false");
            }
            continue;
        }
        if (negated) {
            add("position(" + parameters.addBytes(foldedAscii(filter.value)) + " IN " +
                foldedOf(filter.column) + ") = 0");
            continue;
        }
        // The index finds the paths that may hold the value, position() over
        // the folded bytes keeps those that do.
        if (trigrams && filter.column == Column::item3 && !filter.value.empty()) {
            add("encode(item3, 'escape') ILIKE " +
                parameters.addText(store::containsPattern(escapeFormat(filter.value))));
        }
        add("position(" + parameters.addBytes(foldedAscii(filter.value)) + " IN " +
            foldedOf(filter.column) + ") > 0");
    }
    if (!query.text.empty()) {
        // The sieve costs one pass over the record instead of one per column.
        add("strpos(" + foldedRecordText() + ", " +
            parameters.addText(escapeFormat(foldedAscii(query.text))) + ") > 0");
        const std::string needle = parameters.addBytes(foldedAscii(query.text));
        std::string any;
        for (const ColumnNames& names : columnTable) {
            if (names.column >= Column::sender) {
                any += (any.empty() ? "(" : " OR ") +
                       ("position(" + needle + " IN " + foldedOf(names.column) + ") > 0");
            }
        }
        add(any + ")");
    }
    return sql;
}

}  // namespace

CollectorReader::CollectorReader(std::unique_ptr<Connection> owned, std::string description)
    : connection(std::move(owned)), where(std::move(description)) {}

CollectorReader::~CollectorReader() = default;

std::unique_ptr<CollectorReader> CollectorReader::open(const std::string& conninfo,
                                                       std::string& error) {
    const ConninfoParts parts = parseConninfo(conninfo);
    if (!parts.valid) {
        error = "the collector's conninfo cannot be read: " + parts.error;
        return nullptr;
    }
    if (parts.password) {
        error =
            "the collector's conninfo holds a password (password or sslpassword), which every "
            "user of this machine can read while it runs: log in with a client certificate "
            "(sslcert, sslkey) or peer authentication instead";
        return nullptr;
    }
    // A server that does not answer is given up after 10 s, unless the
    // conninfo or PGCONNECT_TIMEOUT says otherwise; the conninfo comes last,
    // so that what it sets wins.
    std::vector<const char*> keys;
    std::vector<const char*> values;
    if (!parts.timeout && std::getenv("PGCONNECT_TIMEOUT") == nullptr) {
        keys.push_back("connect_timeout");
        values.push_back("10");
    }
    keys.push_back("fallback_application_name");
    values.push_back("accesslogger");
    keys.push_back("dbname");
    values.push_back(conninfo.c_str());
    keys.push_back(nullptr);
    values.push_back(nullptr);
    auto owned = std::make_unique<Connection>();
    owned->pg.reset(PQconnectdbParams(keys.data(), values.data(), 1));
    PGconn* const pg = owned->pg.get();
    if (pg == nullptr) {
        error = "cannot connect to the collector: out of memory";
        return nullptr;
    }
    if (PQstatus(pg) != CONNECTION_OK) {
        error = "cannot connect to the collector: " + trimmed(PQerrorMessage(pg));
        return nullptr;
    }
    const char* host = PQhost(pg);
    std::string description = std::string("the collector's database ") + PQdb(pg) + " (role " +
                              PQuser(pg) + ", server " + (host == nullptr ? "" : host) + ")";
    if (std::string reason; !owned->prepare(reason)) {
        error = description + " cannot be read: " + reason;
        return nullptr;
    }
    const Result probe(PQexec(pg, (std::string(selectRows) + " LIMIT 0").c_str()));
    if (PQresultStatus(probe.get()) != PGRES_TUPLES_OK) {
        const char* state = PQresultErrorField(probe.get(), PG_DIAG_SQLSTATE);
        const std::string code = state == nullptr ? "" : state;
        const std::string reason = trimmed(PQresultErrorMessage(probe.get()));
        if (code == "42501") {
            error = "permission denied: the role " + std::string(PQuser(pg)) +
                    " may not read the records of " + description +
                    " (auditors are members of accesslog_auditor): " + reason;
        } else if (code == "3F000" || code == "42P01" || code == "42703") {
            error = description + " is not a collector's database (no accesslog.records of " +
                    "its columns): " + reason;
        } else {
            error = description + " cannot be read: " + reason;
        }
        return nullptr;
    }
    const Result fold(
        PQexec(pg,
               "SELECT lower('ABCDEFGHIJKLMNOPQRSTUVWXYZ') = 'abcdefghijklmnopqrstuvwxyz' "
               "AND upper('abcdefghijklmnopqrstuvwxyz') = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ' "
               "AND to_regclass('accesslog.records_path_trigrams') IS NOT NULL"));
    owned->trigrams = PQresultStatus(fold.get()) == PGRES_TUPLES_OK && PQntuples(fold.get()) == 1 &&
                      std::strcmp(PQgetvalue(fold.get(), 0, 0), "t") == 0;
    return std::unique_ptr<CollectorReader>(
        new CollectorReader(std::move(owned), std::move(description)));
}

namespace {

// The error of a reader's call: where, and the server's reason.
std::string readError(const std::string& where, const std::string& reason) {
    return "reading " + where + " failed: " + reason;
}

// A statement's rows, or why there are none.
struct Ran {
    Result result;
    std::string error;
};

Ran run(CollectorReader::Connection& connection, const std::string& where,
        const Parameters& parameters, const std::string& sql) {
    std::string failure;
    if (!connection.ready(failure)) {
        return {nullptr, readError(where, failure)};
    }
    Result result = parameters.run(connection.pg.get(), sql);
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
        return {nullptr, readError(where, trimmed(PQresultErrorMessage(result.get())))};
    }
    return {std::move(result), {}};
}

}  // namespace

ReadResult<std::int64_t> CollectorReader::count(const Query& query) {
    Parameters parameters;
    const std::string sql = "SELECT count(*) FROM accesslog.records" +
                            conditionOf(query, parameters, connection->trigrams);
    const Ran ran = run(*connection, where, parameters, sql);
    if (!ran.error.empty()) {
        return {{}, ran.error};
    }
    return {int8At(ran.result.get(), 0, 0), {}};
}

namespace {

std::string pageSql(const Query& query, Parameters& parameters, bool trigrams, RowKey key,
                    bool forward, std::size_t skip, std::size_t limit) {
    std::string condition = conditionOf(query, parameters, trigrams);
    condition += condition.empty() ? " WHERE " : " AND ";
    condition += std::string("(received_us, id) ") + (forward ? ">" : "<") + " (" +
                 parameters.add(key.receivedUs) + ", " + parameters.add(key.id) + ")";
    return selectRows + condition +
           (forward ? " ORDER BY received_us, id" : " ORDER BY received_us DESC, id DESC") +
           " LIMIT " + parameters.add(boundedLimit(limit)) + " OFFSET " +
           parameters.add(boundedLimit(skip));
}

}  // namespace

ReadResult<RecordSource::Rows> CollectorReader::pageAfter(const Query& query, RowKey after,
                                                          std::size_t limit) {
    return pageAfter(query, after, 0, limit);
}

ReadResult<RecordSource::Rows> CollectorReader::pageBefore(const Query& query, RowKey before,
                                                           std::size_t limit) {
    return pageBefore(query, before, 0, limit);
}

ReadResult<RecordSource::Rows> CollectorReader::pageAfter(const Query& query, RowKey after,
                                                          std::size_t skip, std::size_t limit) {
    return page(query, after, true, skip, limit);
}

ReadResult<RecordSource::Rows> CollectorReader::pageBefore(const Query& query, RowKey before,
                                                           std::size_t skip, std::size_t limit) {
    return page(query, before, false, skip, limit);
}

ReadResult<RecordSource::Rows> CollectorReader::page(const Query& query, RowKey key, bool forward,
                                                     std::size_t skip, std::size_t limit) {
    Parameters parameters;
    const std::string sql =
        pageSql(query, parameters, connection->trigrams, key, forward, skip, limit);
    const Ran ran = run(*connection, where, parameters, sql);
    if (!ran.error.empty()) {
        return {{}, ran.error};
    }
    ReadResult<Rows> rows;
    readRows(ran.result.get(), rows.value);
    if (!forward) {
        std::reverse(rows.value.begin(), rows.value.end());
    }
    return rows;
}

ReadResult<bool> CollectorReader::forEach(const Query& query,
                                          const std::function<bool(const StoredRecord&)>& visit) {
    std::string failure;
    if (!connection->ready(failure)) {
        return {false, readError(where, failure)};
    }
    PGconn* const pg = connection->pg.get();
    Parameters parameters;
    const std::string sql = selectRows + conditionOf(query, parameters, connection->trigrams) +
                            " ORDER BY received_us, id";
    // One statement, its rows handed over one at a time as they come: one
    // snapshot, as a cursor would give, but a plan that may scan in parallel
    // (PostgreSQL plans no cursor so), which a month's free text needs.
    if (!parameters.send(pg, sql) || PQsetSingleRowMode(pg) == 0) {
        const std::string reason = trimmed(PQerrorMessage(pg));
        while (const Result rest{PQgetResult(pg)}) {
        }
        return {false, readError(where, reason)};
    }
    ReadResult<bool> outcome{true, {}};
    bool stopped = false;
    std::vector<StoredRecord> rows;
    // Every result is read, the ones after a stop too, so that the
    // connection is ready for the next statement.
    while (const Result result{PQgetResult(pg)}) {
        const ExecStatusType status = PQresultStatus(result.get());
        if (stopped || status == PGRES_TUPLES_OK) {
            continue;
        }
        if (status != PGRES_SINGLE_TUPLE) {
            outcome = {false, readError(where, trimmed(PQresultErrorMessage(result.get())))};
            stopped = true;
            continue;
        }
        rows.clear();
        readRows(result.get(), rows);
        if (!visit(rows.front())) {
            outcome = {false, {}};
            stopped = true;
            // The rest of the scan is not wanted: the server is asked to
            // end it, and what it sent meanwhile is read and dropped.
            if (PGcancel* const cancel = PQgetCancel(pg)) {
                std::array<char, 256> message{};
                PQcancel(cancel, message.data(), static_cast<int>(message.size()));
                PQfreeCancel(cancel);
            }
        }
    }
    return outcome;
}

ReadResult<std::int64_t> CollectorReader::newestId() {
    const Ran ran = run(*connection, where, Parameters(),
                        "SELECT coalesce(max(id), 0)::int8 FROM accesslog.records");
    if (!ran.error.empty()) {
        return {{}, ran.error};
    }
    return {int8At(ran.result.get(), 0, 0), {}};
}

ReadResult<std::int64_t> CollectorReader::dataVersion() {
    const Ran ran = run(*connection, where, Parameters(),
                        "SELECT ((CASE WHEN pg_is_in_recovery() THEN pg_last_wal_replay_lsn() "
                        "ELSE pg_current_wal_lsn() END) - '0/0'::pg_lsn)::int8");
    if (!ran.error.empty()) {
        return {{}, ran.error};
    }
    return {int8At(ran.result.get(), 0, 0), {}};
}

ReadResult<std::vector<BucketCount>> CollectorReader::activity(const Query& query, Bucket bucket,
                                                               std::size_t topSenders,
                                                               Column column) {
    const std::int64_t width = bucket == Bucket::second   ? 1'000'000
                               : bucket == Bucket::minute ? 60'000'000
                                                          : 3'600'000'000;
    Parameters parameters;
    const std::string size = parameters.add(width);
    const std::string condition = conditionOf(query, parameters, connection->trigrams);
    const std::string top = parameters.add(boundedLimit(topSenders));
    // The values with the most records over the whole range (ties in byte
    // order), per bucket; the others summed per bucket.
    const std::string sql =
        "WITH groups AS (SELECT received_us / " + size + " AS bucket, " + bytesOf(column) +
        " AS value, count(*) AS n FROM accesslog.records" + condition +
        " GROUP BY 1, 2), top AS (SELECT value FROM groups GROUP BY value "
        "ORDER BY sum(n) DESC, value LIMIT " +
        top + ") SELECT bucket * " + size +
        ", value, n, false AS rest FROM groups WHERE value IN (SELECT value FROM top) "
        "UNION ALL SELECT bucket * " +
        size +
        ", ''::bytea, sum(n)::int8, true FROM groups WHERE value NOT IN (SELECT value FROM top) "
        "GROUP BY bucket ORDER BY 1, 3 DESC, 4, 2";
    const Ran ran = run(*connection, where, parameters, sql);
    if (!ran.error.empty()) {
        return {{}, ran.error};
    }
    ReadResult<std::vector<BucketCount>> out;
    for (int row = 0; row < PQntuples(ran.result.get()); ++row) {
        out.value.push_back({int8At(ran.result.get(), row, 0), bytesAt(ran.result.get(), row, 1),
                             *PQgetvalue(ran.result.get(), row, 3) != 0,
                             int8At(ran.result.get(), row, 2)});
    }
    return out;
}

ReadResult<std::vector<ValueCount>> CollectorReader::topValues(const Query& query, Column column,
                                                               std::size_t limit) {
    Parameters parameters;
    const std::string sql = "SELECT " + bytesOf(column) + ", count(*) AS n FROM accesslog.records" +
                            conditionOf(query, parameters, connection->trigrams) +
                            " GROUP BY 1 ORDER BY n DESC, 1 LIMIT " +
                            parameters.add(boundedLimit(limit));
    const Ran ran = run(*connection, where, parameters, sql);
    if (!ran.error.empty()) {
        return {{}, ran.error};
    }
    ReadResult<std::vector<ValueCount>> out;
    for (int row = 0; row < PQntuples(ran.result.get()); ++row) {
        out.value.push_back({bytesAt(ran.result.get(), row, 0), int8At(ran.result.get(), row, 1)});
    }
    return out;
}

std::uint64_t CollectorReader::sizeOnDisk() {
    std::string failure;
    if (!connection->ready(failure)) {
        return 0;
    }
    const Result result = Parameters().run(
        connection->pg.get(),
        "SELECT coalesce(sum(pg_total_relation_size(r)), 0)::int8 FROM (SELECT "
        "'accesslog.records'::regclass AS r UNION ALL SELECT inhrelid FROM pg_inherits "
        "WHERE inhparent = 'accesslog.records'::regclass) parts");
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK || PQntuples(result.get()) != 1) {
        return 0;
    }
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, int8At(result.get(), 0, 0)));
}

ReadResult<std::optional<std::int64_t>> CollectorReader::oldestUs() {
    const Ran ran =
        run(*connection, where, Parameters(), "SELECT min(received_us) FROM accesslog.records");
    if (!ran.error.empty()) {
        return {{}, ran.error};
    }
    if (PQgetisnull(ran.result.get(), 0, 0) != 0) {
        return {std::nullopt, {}};
    }
    return {int8At(ran.result.get(), 0, 0), {}};
}

}  // namespace kavro::accesslogger::hostkit
