#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record_format.h"
#include "store/connection.h"

struct sqlite3;

namespace kavro::accesslogger::hostkit {

/// One stored record: every field exactly as it was received (any byte but
/// NUL), plus where and when it arrived.
struct StoredRecord {
    std::int64_t id = 0;          ///< the store's id: ascending in the order of storing
    std::int64_t receivedUs = 0;  ///< delivery time, UTC microseconds since 1970
    std::string sender;           ///< the sender's address text (Message::sourceIp)
    std::string name;             ///< the sender's host name (Message::sourceHost)
    std::array<std::string, recordFieldCount> items;  ///< Message::item1 ... item6
    std::uint32_t number = 0;                         ///< the controller's running number
    std::int64_t sessionUs = 0;  ///< when the storing host's session began (UTC µs)
};

/// Microseconds since 1970 (UTC) of `when`, and back.
std::int64_t unixMicros(std::chrono::system_clock::time_point when);
std::chrono::system_clock::time_point fromUnixMicros(std::int64_t micros);

/// The stored form of a delivered record, and back (what the live view shows).
StoredRecord storedRecord(const DeliveredRecord& record, std::int64_t sessionUs);
DeliveredRecord deliveredRecord(const StoredRecord& record);

/// A column's name in the table: "number", "received_us", "sender", "name",
/// "item1" ... "item6" (columns.h's table, shared by every view).
/// Filters and statistics name the text columns, from Column::sender on.
std::string_view columnName(Column column);
/// The text column of that table name (from "sender" on), nullopt for others.
std::optional<Column> columnFromName(std::string_view name);

struct ColumnFilter {
    enum class Match {
        equals,       ///< the whole value, byte for byte
        contains,     ///< a substring; ASCII letters match either case
        notEquals,    ///< every row that equals does not
        notContains,  ///< every row that contains does not
    };
    Column column = Column::sender;
    Match match = Match::equals;
    std::string value;  ///< taken literally: %, _, \, quotes mean themselves
};

/// What to select. Every part that is set must hold (AND).
struct Query {
    std::optional<std::int64_t> fromUs;   ///< received_us >= fromUs
    std::optional<std::int64_t> untilUs;  ///< received_us < untilUs
    std::vector<ColumnFilter> filters;
    std::string text;  ///< free text: contained in any of the eight columns; empty: any row
    /// id > afterId and id <= throughId: the rows stored between two looks
    /// at newestId(), whatever their times (a view that follows the store).
    std::optional<std::int64_t> afterId;
    std::optional<std::int64_t> throughId;
};

/// A row's place in the store's order, which is (received_us, id): time
/// order, ties and equal times in the order of storing. Pages are fetched
/// after or before a key, never by offset.
struct RowKey {
    std::int64_t receivedUs = 0;
    std::int64_t id = 0;
    static RowKey first() { return {INT64_MIN, INT64_MIN}; }  ///< before every row
    static RowKey last() { return {INT64_MAX, INT64_MAX}; }   ///< after every row
    friend bool operator==(const RowKey&, const RowKey&) = default;
};
RowKey keyOf(const StoredRecord& record);

enum class Bucket { minute, hour, second };

/// Records of one sender (or of all the senders outside the top ones) in one
/// time bucket.
struct BucketCount {
    std::int64_t startUs = 0;  ///< the bucket's start, UTC µs (a whole UTC second, minute or hour)
    std::string sender;        ///< the counted column's value (the sender's); empty when `rest`
    bool rest = false;         ///< the senders outside the top ones, summed
    std::int64_t count = 0;
};

struct ValueCount {
    std::string value;
    std::int64_t count = 0;
};

/// What one reader call gives: its value, or why it has none. Each call
/// stands alone: an error says what went wrong in that call and is gone with
/// its result (a later call that succeeds has an empty error).
template <typename T>
struct ReadResult {
    T value{};          ///< the rows or the number; its default when the call failed
    std::string error;  ///< empty when the read succeeded; else names the store and the reason

    bool ok() const { return error.empty(); }
    explicit operator bool() const { return ok(); }
};

/// Where a host reads stored records from: its own store (RecordReader) or a
/// site's collector (CollectorReader, collector_reader.h). Both answer the
/// same Query with the same rows, in the same order (received_us, id), paged
/// by key; RecordReader's comments below say what each call gives.
class RecordSource {
  public:
    using Rows = std::vector<StoredRecord>;

    RecordSource() = default;
    virtual ~RecordSource() = default;
    RecordSource(const RecordSource&) = delete;
    RecordSource& operator=(const RecordSource&) = delete;

    virtual ReadResult<std::int64_t> count(const Query& query) = 0;
    virtual ReadResult<Rows> pageAfter(const Query& query, RowKey after, std::size_t limit) = 0;
    virtual ReadResult<Rows> pageBefore(const Query& query, RowKey before, std::size_t limit) = 0;
    virtual ReadResult<Rows> pageAfter(const Query& query, RowKey after, std::size_t skip,
                                       std::size_t limit) = 0;
    virtual ReadResult<Rows> pageBefore(const Query& query, RowKey before, std::size_t skip,
                                        std::size_t limit) = 0;
    virtual ReadResult<bool> forEach(const Query& query,
                                     const std::function<bool(const StoredRecord&)>& visit) = 0;
    virtual ReadResult<std::int64_t> newestId() = 0;
    virtual ReadResult<std::int64_t> dataVersion() = 0;
    virtual ReadResult<std::vector<BucketCount>> activity(const Query& query, Bucket bucket,
                                                          std::size_t topSenders,
                                                          Column column = Column::sender) = 0;
    virtual ReadResult<std::vector<ValueCount>> topValues(const Query& query, Column column,
                                                          std::size_t limit) = 0;
    virtual std::uint64_t sizeOnDisk() = 0;
    virtual ReadResult<std::optional<std::int64_t>> oldestUs() = 0;
};

/// Opens a source of its own for the thread that calls it (a SQLite or
/// libpq connection serves one thread at a time): a view reads pages on its
/// thread and counts on another, each through a source of its own. nullptr,
/// with `error` saying why, when it cannot be opened.
using SourceOpener = std::function<std::unique_ptr<RecordSource>(std::string& error)>;

/// A read-only view of a store: any number of them, in any process, beside
/// the one writer. One reader belongs to one thread at a time; open another
/// for another thread (an export beside a view, for example). Every query
/// binds its values as parameters; filter text is never part of the SQL.
class RecordReader final : public RecordSource {
  public:
    /// Opens the store at `path` read-only. nullptr, with `error` naming the
    /// file and the reason, when it does not exist or is not a store.
    static std::unique_ptr<RecordReader> open(const std::filesystem::path& path,
                                              std::string& error);
    ~RecordReader() override;
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    /// How many rows match.
    ReadResult<std::int64_t> count(const Query& query) override;

    using Rows = std::vector<StoredRecord>;
    /// Up to `limit` matching rows right after `after` (ascending), or right
    /// before `before` (still returned in ascending order). The first page is
    /// pageAfter(q, RowKey::first(), n); the last pageBefore(q, RowKey::last(), n).
    ReadResult<Rows> pageAfter(const Query& query, RowKey after, std::size_t limit) override;
    ReadResult<Rows> pageBefore(const Query& query, RowKey before, std::size_t limit) override;
    /// The same pages after skipping the first `skip` matching rows past the
    /// key (SQL's OFFSET: the skipped rows are stepped over in the index,
    /// so a jump far from any known key costs time in proportion to it).
    ReadResult<Rows> pageAfter(const Query& query, RowKey after, std::size_t skip,
                               std::size_t limit) override;
    ReadResult<Rows> pageBefore(const Query& query, RowKey before, std::size_t skip,
                                std::size_t limit) override;

    /// Every matching row in the store's order; `visit` returns false to stop
    /// (a cancelled export). The value is true when every row was visited,
    /// false when `visit` stopped it or the read failed (then with an error).
    ReadResult<bool> forEach(const Query& query,
                             const std::function<bool(const StoredRecord&)>& visit) override;

    /// The highest id stored, 0 when empty.
    ReadResult<std::int64_t> newestId() override;
    /// Changes whenever another connection (another process too) has committed
    /// rows or deleted them since the last call: a cheap poll for a viewer.
    ReadResult<std::int64_t> dataVersion() override;

    /// Per bucket, the records of each of the `topSenders` senders (values of
    /// `column`, from Column::sender on) with the most matching records, and
    /// the rest summed (rest = true). Buckets without records are left out;
    /// sorted by bucket, then by count.
    ReadResult<std::vector<BucketCount>> activity(const Query& query, Bucket bucket,
                                                  std::size_t topSenders,
                                                  Column column = Column::sender) override;
    /// The `limit` most frequent values of `column` among the matching rows,
    /// most frequent first.
    ReadResult<std::vector<ValueCount>> topValues(const Query& query, Column column,
                                                  std::size_t limit) override;

    /// Bytes on disk: the database file and its write-ahead log (their sizes
    /// as the file system gives them; no file is opened).
    std::uint64_t sizeOnDisk() override;
    /// The time of the oldest record, nullopt when empty.
    ReadResult<std::optional<std::int64_t>> oldestUs() override;

  private:
    RecordReader(store::Connection connection, std::filesystem::path path);
    store::Connection connection;
    sqlite3* db;  // connection's, for the queries
    std::filesystem::path file;
};

/// Opens readers of the store at `path` (RecordReader::open).
SourceOpener storeOpener(const std::filesystem::path& path);

/// How much a store keeps. Zero turns a limit off.
struct Retention {
    std::int64_t days = 180;                             ///< records older than this go
    std::uint64_t maxBytes = 4ULL * 1024 * 1024 * 1024;  ///< oldest records go beyond this
};

struct StoreOptions {
    Retention retention;
    /// Rows handed to the writer and not yet written, at most. At 20,000
    /// records/s the default holds ten seconds of a disk that does not keep up.
    std::size_t handOffRows = 200000;
};

/// The writer's state, for a status bar.
struct WriterStatus {
    enum class State {
        ok,        ///< storing
        diskFull,  ///< the disk is full: rows wait in the hand-off, retried every second
        failed,    ///< another write error: rows wait, retried every second
    };
    State state = State::ok;
    std::string message;        ///< the last error's text, empty when ok
    std::uint64_t stored = 0;   ///< rows written by this process
    std::uint64_t waiting = 0;  ///< rows handed off and not yet written
    std::uint64_t refused = 0;  ///< rows that append() refused because the hand-off was full
};

/// The one writer of a store. append() never waits on the disk: it hands the
/// rows to the store's writer thread, which writes each pass in one
/// transaction, and runs retention in small steps between passes.
class RecordStore {
  public:
    struct Opened {
        std::unique_ptr<RecordStore> store;  ///< nullptr: the host runs memory-only
        std::string error;                   ///< why there is no store (names the file)
        std::vector<std::string> notices;    ///< said once at start, e.g. a file moved aside
    };

    /// Opens or creates the store at `path`: the folder is created 0700 (its
    /// parents too), the file 0600, whatever the umask. Refused (no store,
    /// `error` says why): a folder or file (-wal, -shm too) of another user
    /// or writable by group or others; a store that cannot be written; a
    /// file that is not SQLite, or SQLite without our schema, and a store of
    /// a newer schema, each left byte for byte as it was. A missing or empty
    /// file becomes a new store. One that SQLite reports damaged is renamed
    /// to "<path>.broken-<UTC time>" (with its -wal and -shm) and a fresh
    /// store made; a notice says so. A store of an older schema is migrated.
    /// No descriptor of the file is opened outside SQLite.
    static Opened open(const std::filesystem::path& path, const StoreOptions& options = {});

    /// Writes what is still handed off (as far as the disk lets it) and stops.
    ~RecordStore();
    RecordStore(const RecordStore&) = delete;
    RecordStore& operator=(const RecordStore&) = delete;

    /// Hands one collection pass to the writer. False, and the rows are not
    /// stored, when the hand-off is full (counted in WriterStatus::refused;
    /// a notice says so once until the writer catches up). Never blocks on I/O.
    bool append(std::vector<StoredRecord> rows);

    WriterStatus status() const;

    /// Changes of state to tell the user, each once: "the disk is full",
    /// "storing again", "the hand-off is full". The host polls this on its timer.
    std::vector<std::string> takeNotices();

    /// Waits until every row handed off so far is written, at most `limit`.
    /// True when all is written.
    bool flush(std::chrono::milliseconds limit = std::chrono::seconds(10));

    /// Runs one retention pass now (normally every minute on the writer thread).
    void applyRetentionNow();

    const std::filesystem::path& path() const;

    /// A reader of this store, for the host's own views.
    std::unique_ptr<RecordReader> openReader(std::string& error) const;

    struct Writer;  // the thread and its connection

  private:
    explicit RecordStore(std::unique_ptr<Writer> writer);
    std::unique_ptr<Writer> writer;
};

/// The default store: $XDG_DATA_HOME/accesslogger/records.sqlite3, or
/// ~/.local/share/accesslogger/records.sqlite3 when XDG_DATA_HOME is unset
/// or not absolute. Empty when neither it nor HOME is set.
std::filesystem::path defaultStorePath();

/// Whether `other` is the store at `store` or one of its -wal, -shm and
/// -journal files (the same file, by device and inode; nothing is opened).
/// Writing or renaming over them would replace a live store's data.
bool isStoreFile(const std::filesystem::path& store, const std::filesystem::path& other);

/// The schema version this build writes (PRAGMA user_version).
constexpr int storeSchemaVersion = 5;

}  // namespace kavro::accesslogger::hostkit
