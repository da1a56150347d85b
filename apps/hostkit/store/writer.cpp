// The one writer of a store: its thread, its connection, how it opens a
// file (and what it refuses), and retention.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "record_store.h"
#include "store/files.h"
#include "store/query.h"
#include "store/schema.h"
#include "store/sqlite.h"

namespace kavro::accesslogger::hostkit {

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using store::Statement;

// How long a retention step may hold the writer: rows deleted, or free pages
// given back to the file system, per transaction.
constexpr int retentionRowsPerStep = 500;
constexpr int vacuumPagesPerStep = 256;
constexpr auto retentionInterval = std::chrono::minutes(1);
constexpr auto retryInterval = std::chrono::seconds(1);
// Several passes that wait together go into one transaction, up to this many rows.
constexpr std::size_t rowsPerTransaction = 20000;
// The rows of the first transaction tried again after a full disk.
constexpr std::size_t retryRows = 256;
constexpr std::int64_t microsPerDay = 86'400'000'000;
constexpr std::int64_t microsPerHour = 3'600'000'000;
// Texts the writer remembers the ids of; past this many it forgets them all
// and looks up again the ones that come (the repeating ones are few; a
// text of each record's own, such as a workstation's time, comes once).
constexpr std::size_t cachedTexts = 131072;
// item5's texts the writer shares a row of item5_value for: the last ones
// it wrote (the same time text from several workstations within a second;
// a field with a few thousand values that come in any order).
constexpr std::size_t cachedItem5Texts = 65536;
// A text's last time is written an hour ahead of its row's: the rows of
// that hour need no write of it again (a user or workstation comes many
// times an hour; a minute ahead cost an upsert of each nearly every row).
// Retention only sweeps such a text up to an hour later.
constexpr std::int64_t lastTimeAhead = 3'600'000'000;

// The hour of workstation_hour: SQL's integer division, as the migration
// computes it.
std::int64_t hourOf(std::int64_t us) { return us / microsPerHour * microsPerHour; }
// What the write-ahead log is cut back to after a checkpoint: it stays
// small on a disk that has filled up, and large enough for a checkpoint's
// worth of frames (1,000 pages) not to be cut and grown again each time.
constexpr const char* walLimit = "PRAGMA journal_size_limit = 16777216";

// The time before which `days` of retention delete records; nullopt when it
// lies before anything a microsecond count can hold (a retention that long
// keeps everything).
std::optional<std::int64_t> retentionCut(std::int64_t nowUs, std::int64_t days) {
    std::int64_t span = 0;
    std::int64_t cut = 0;
    if (days <= 0 || __builtin_mul_overflow(days, microsPerDay, &span) ||
        __builtin_sub_overflow(nowUs, span, &cut)) {
        return std::nullopt;
    }
    return cut;
}

}  // namespace

struct RecordStore::Writer {
    // A text of the dictionary: its id, the columns it has appeared in, and
    // a time at least that of every row that uses it.
    struct Text {
        std::int64_t id = 0;
        std::int64_t columns = 0;
        std::int64_t lastUs = 0;
    };

    Writer(store::Connection connection, fs::path where, const StoreOptions& chosen)
        : owned(std::move(connection)),
          db(owned.get()),
          file(std::move(where)),
          options(chosen),
          insert(std::make_unique<Statement>(
              db,
              "INSERT INTO record_data (received_us, sender_id, name_id, item1_id, item2_id, "
              "item3_id, item4_id, item5_id, item6_id, number, session_id) VALUES (?, ?, ?, ?, "
              "?, ?, ?, ?, ?, ?, ?)")),
          insertValue(std::make_unique<Statement>(
              db, "INSERT OR IGNORE INTO value (text, columns, last_us) VALUES (?, ?, ?)")),
          upsertValue(std::make_unique<Statement>(
              db,
              "INSERT INTO value (text, columns, last_us) VALUES (?, ?, ?) ON CONFLICT(text) "
              "DO UPDATE SET columns = columns | excluded.columns, last_us = "
              "max(last_us, excluded.last_us) RETURNING id, columns, last_us")),
          insertItem5(std::make_unique<Statement>(
              db, "INSERT INTO item5_value (text, last_us) VALUES (?, ?)")),
          updateItem5(std::make_unique<Statement>(
              db, "UPDATE item5_value SET last_us = max(last_us, ?1) WHERE id = ?2")),
          addItem5Byte(std::make_unique<Statement>(
              db, "INSERT OR IGNORE INTO item5_byte (byte) VALUES (?)")),
          updateValue(std::make_unique<Statement>(
              db,
              "UPDATE value SET columns = columns | ?1, last_us = max(last_us, ?2) WHERE id = ?3")),
          upsertSession(std::make_unique<Statement>(
              db,
              "INSERT INTO session (started_us) VALUES (?) ON CONFLICT(started_us) DO UPDATE SET "
              "started_us = excluded.started_us RETURNING id")),
          addHour(std::make_unique<Statement>(
              db,
              "INSERT INTO workstation_hour (hour_us, item4_id, records) VALUES (?, ?, ?) ON "
              "CONFLICT(hour_us, item4_id) DO UPDATE SET records = records + excluded.records")),
          widenBlock(std::make_unique<Statement>(
              db,
              "INSERT INTO record_block (block, first_us, last_us, ordered) VALUES (?, ?, ?, ?) "
              "ON CONFLICT(block) DO UPDATE SET first_us = min(first_us, excluded.first_us), "
              "last_us = max(last_us, excluded.last_us), ordered = ordered AND "
              "excluded.ordered AND excluded.first_us >= last_us")) {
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
        insertValue.reset();
        upsertValue.reset();
        insertItem5.reset();
        updateItem5.reset();
        addItem5Byte.reset();
        updateValue.reset();
        upsertSession.reset();
        addHour.reset();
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

    // Writes the first `rows` of `batch` in one transaction: SQLITE_OK, or
    // the failure with `message` set (the transaction rolled back).
    int writeRows(const std::vector<StoredRecord>& batch, std::size_t rows, std::string& message) {
        store::Transaction transaction(db);
        if (!transaction.begun()) {
            message = transaction.error();
            return transaction.code();
        }
        const int code = insertRows(batch, rows, message);
        if (code != SQLITE_OK) {
            // What this transaction added to the dictionary is rolled back.
            forgetTexts();
            return code;
        }
        if (!transaction.commit()) {
            forgetTexts();
            message = transaction.error();
            return transaction.code();
        }
        return SQLITE_OK;
    }

    // Fails `message` with the statement's error; its code.
    static int failed(Statement& statement, std::string& message) {
        const int code = statement.errorCode();
        message = statement.error();
        statement.reset();
        return code;
    }

    // The id of `text` in `value`, with its bit of `column` and a last time
    // of at least `us` there: from the cache, else written (the writer is
    // the dictionary's only writer, so what it remembers stays true). A new
    // text gets its row's own time (a text of one row goes with that row),
    // one seen before an hour more (by its id). 0 on failure.
    std::int64_t textId(const std::string& text, std::int64_t bit, std::int64_t us,
                        std::string& message, int& code) {
        if (code != SQLITE_OK) {
            return 0;
        }
        const auto found = texts.find(text);
        if (found != texts.end() && (found->second.columns & bit) != 0 &&
            found->second.lastUs >= us) {
            return found->second.id;
        }
        const std::int64_t columns = found != texts.end() ? found->second.columns | bit : bit;
        std::int64_t ahead = INT64_MAX;
        if (found != texts.end() && !__builtin_add_overflow(us, lastTimeAhead, &ahead)) {
            ahead = std::max(found->second.lastUs, ahead);
        }
        const std::int64_t last = found != texts.end() ? ahead : us;
        if (found != texts.end()) {
            // Its id is known: the row by its id, without the text's index.
            Statement& u = *updateValue;
            u.bind(1, columns);
            u.bind(2, last);
            u.bind(3, found->second.id);
            if (u.step() != SQLITE_DONE) {
                code = failed(u, message);
                return 0;
            }
            u.reset();
            found->second = {found->second.id, columns, last};
            return found->second.id;
        }
        // Most texts that the writer does not know are new (a time
        // text of one record): one insert, without RETURNING's table.
        Statement& n = *insertValue;
        n.bind(1, std::string_view(text));
        n.bind(2, columns);
        n.bind(3, last);
        if (n.step() != SQLITE_DONE) {
            code = failed(n, message);
            return 0;
        }
        n.reset();
        if (sqlite3_changes(db) == 1) {
            return remember(text, {sqlite3_last_insert_rowid(db), columns, last});
        }
        Statement& s = *upsertValue;
        s.bind(1, std::string_view(text));
        s.bind(2, columns);
        s.bind(3, last);
        if (s.step() != SQLITE_ROW) {
            code = failed(s, message);
            return 0;
        }
        const Text known{s.integer(0), s.integer(1), s.integer(2)};
        s.reset();
        return remember(text, known);
    }

    void forgetTexts() {
        texts.clear();
        item5Texts.clear();
        sessions.clear();
        // A rolled-back transaction takes its bytes out of item5_byte too.
        item5BytesRead = false;
    }

    // Adds the bytes of a new item5 text to item5_byte (those this writer
    // has not seen there yet: most often none), in the transaction of its
    // row: a free text trusts that list to skip item5's texts.
    bool noteItem5Bytes(std::string_view text, std::string& message, int& code) {
        if (!item5BytesRead) {
            code = store::readItem5Bytes(db, item5Bytes);
            if (code != SQLITE_OK) {
                message = store::errorText(db);
                return false;
            }
            item5BytesRead = true;
        }
        store::ByteSet bytes{};
        store::addFoldedBytes(text, bytes);
        for (std::size_t byte = 0; byte < bytes.size(); ++byte) {
            if (!bytes[byte] || item5Bytes[byte]) {
                continue;
            }
            Statement& a = *addItem5Byte;
            a.bind(1, static_cast<std::int64_t>(byte));
            if (a.step() != SQLITE_DONE) {
                code = failed(a, message);
                return false;
            }
            a.reset();
            item5Bytes[byte] = true;
        }
        return true;
    }

    // The id of a row of item5_value with `text` and a last time of at
    // least `us`: one the writer made for a recent record (its last time
    // moved an hour ahead when it falls short, as for `value`), else a new
    // one with the row's own time, so that retention sweeps the text of a
    // record of its own with it. No lookup by the text: most are new. 0 on
    // failure.
    std::int64_t item5Id(const std::string& text, std::int64_t us, std::string& message,
                         int& code) {
        if (code != SQLITE_OK) {
            return 0;
        }
        const auto found = item5Texts.find(text);
        if (found != item5Texts.end() && found->second.lastUs >= us) {
            return found->second.id;
        }
        if (found != item5Texts.end()) {
            std::int64_t ahead = INT64_MAX;
            if (__builtin_add_overflow(us, lastTimeAhead, &ahead)) {
                ahead = INT64_MAX;
            }
            Statement& u = *updateItem5;
            u.bind(1, ahead);
            u.bind(2, found->second.id);
            if (u.step() != SQLITE_DONE) {
                code = failed(u, message);
                return 0;
            }
            u.reset();
            found->second.lastUs = ahead;
            return found->second.id;
        }
        if (!noteItem5Bytes(text, message, code)) {
            return 0;
        }
        Statement& n = *insertItem5;
        n.bind(1, std::string_view(text));
        n.bind(2, us);
        if (n.step() != SQLITE_DONE) {
            code = failed(n, message);
            return 0;
        }
        n.reset();
        if (item5Texts.size() >= cachedItem5Texts) {
            item5Texts.clear();
        }
        const std::int64_t id = sqlite3_last_insert_rowid(db);
        item5Texts.insert_or_assign(text, Text{id, 0, us});
        return id;
    }

    std::int64_t remember(const std::string& text, const Text& known) {
        if (texts.size() >= cachedTexts) {
            texts.clear();
        }
        texts.insert_or_assign(text, known);
        return known.id;
    }

    std::int64_t sessionId(std::int64_t startedUs, std::string& message, int& code) {
        if (code != SQLITE_OK) {
            return 0;
        }
        if (const auto found = sessions.find(startedUs); found != sessions.end()) {
            return found->second;
        }
        Statement& s = *upsertSession;
        s.bind(1, startedUs);
        if (s.step() != SQLITE_ROW) {
            code = failed(s, message);
            return 0;
        }
        const std::int64_t id = s.integer(0);
        s.reset();
        sessions.emplace(startedUs, id);
        return id;
    }

    // The rows with their texts' ids, and the counts per workstation and hour.
    int insertRows(const std::vector<StoredRecord>& batch, std::size_t rows, std::string& message) {
        std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> perHour;
        // Per block: the first and last times of this transaction's rows,
        // and whether each came no earlier than the one before it.
        struct Span {
            std::int64_t firstUs;
            std::int64_t lastUs;
            std::int64_t previousUs;
            bool ordered;
        };
        std::map<std::int64_t, Span> blockSpans;
        int code = SQLITE_OK;
        Statement& s = *insert;
        for (std::size_t i = 0; i < rows; ++i) {
            const StoredRecord& row = batch[i];
            const std::int64_t hour = hourOf(row.receivedUs);
            s.bind(1, row.receivedUs);
            s.bind(2, textId(row.sender, 1, row.receivedUs, message, code));
            s.bind(3, textId(row.name, 2, row.receivedUs, message, code));
            std::int64_t workstation = 0;
            for (std::size_t item = 0; item < row.items.size(); ++item) {
                const std::int64_t id =
                    item == 4 ? item5Id(row.items[item], row.receivedUs, message, code)
                              : textId(row.items[item], std::int64_t{4} << item, row.receivedUs,
                                       message, code);
                s.bind(4 + static_cast<int>(item), id);
                workstation = item == 3 ? id : workstation;
            }
            s.bind(10, static_cast<std::int64_t>(row.number));
            s.bind(11, sessionId(row.sessionUs, message, code));
            if (code != SQLITE_OK) {
                s.reset();
                return code;
            }
            if (s.step() != SQLITE_DONE) {
                return failed(s, message);
            }
            s.reset();
            ++perHour[{hour, workstation}];
            const std::int64_t block = sqlite3_last_insert_rowid(db) >> store::pathBlockShift;
            const auto [found, added] = blockSpans.try_emplace(
                block, Span{row.receivedUs, row.receivedUs, row.receivedUs, true});
            Span& span = found->second;
            if (!added) {
                span.firstUs = std::min(span.firstUs, row.receivedUs);
                span.lastUs = std::max(span.lastUs, row.receivedUs);
                span.ordered = span.ordered && row.receivedUs >= span.previousUs;
                span.previousUs = row.receivedUs;
            }
        }
        // The spans of the blocks' times: a path is looked up in the
        // blocks that may hold the time asked for.
        Statement& b = *widenBlock;
        for (const auto& [block, span] : blockSpans) {
            b.bind(1, block);
            b.bind(2, span.firstUs);
            b.bind(3, span.lastUs);
            b.bind(4, std::int64_t{span.ordered ? 1 : 0});
            if (b.step() != SQLITE_DONE) {
                return failed(b, message);
            }
            b.reset();
        }
        Statement& h = *addHour;
        for (const auto& [key, count] : perHour) {
            h.bind(1, key.first);
            h.bind(2, key.second);
            h.bind(3, count);
            if (h.step() != SQLITE_DONE) {
                return failed(h, message);
            }
            h.reset();
        }
        return SQLITE_OK;
    }

    // Writes `batch` in transactions of up to `chunk` rows, removing what is
    // written. A transaction that fails is tried again at once with half its
    // rows, down to one: after a full disk, what fits in the room there is
    // again goes in, rather than waiting for room for everything.
    void write(std::vector<StoredRecord>& batch) {
        while (!batch.empty()) {
            const std::size_t rows = std::min(batch.size(), chunk);
            std::string message;
            const int result = writeRows(batch, rows, message);
            std::lock_guard lock(mutex);
            if (result == SQLITE_OK) {
                stored += rows;
                waitingRows -= rows;
                batch.erase(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(rows));
                chunk = std::min(chunk * 2, rowsPerTransaction);
                if (state != WriterStatus::State::ok) {
                    notices.push_back("the store " + file.string() + " is storing again");
                }
                state = WriterStatus::State::ok;
                lastMessage.clear();
                if (waitingRows == 0) {
                    handOffFullSaid = false;
                }
                drained.notify_all();
                continue;
            }
            if (rows > 1) {
                chunk = rows / 2;
                continue;
            }
            // The next try starts larger again and halves: a transaction that
            // fails leaves nothing in the log (its frames are written over),
            // one that succeeds rewrites every page it touches (a row's texts,
            // its table and indexes), so that a few larger ones put more rows
            // into the room that comes back than many of one row.
            chunk = retryRows;
            const auto next = store::isDiskFull(result) ? WriterStatus::State::diskFull
                                                        : WriterStatus::State::failed;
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
            drained.notify_all();
            break;
        }
        if (state != WriterStatus::State::ok) {
            // The frames of the transactions that failed stay in the
            // write-ahead log, and the log keeps its size: a checkpoint that
            // truncates it gives the room back (when the database can take
            // the committed frames; else it is tried again with the next retry).
            store::exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
        }
    }

    // One small step of retention; false when there is nothing more to do.
    bool retentionStep() {
        const Retention& keep = options.retention;
        if (const std::optional<std::int64_t> cut =
                retentionCut(unixMicros(std::chrono::system_clock::now()), keep.days);
            cut && deleteOldest("WHERE received_us < ?", *cut)) {
            return true;
        }
        // The texts of the deleted rows before the size is judged: most of
        // a row's room may be its own texts.
        if (textsToSweep && sweepTexts()) {
            return true;
        }
        if (keep.maxBytes > 0) {
            const std::int64_t pageSize = store::scalar(db, "PRAGMA page_size").value_or(4096);
            const std::int64_t pages = store::scalar(db, "PRAGMA page_count").value_or(0);
            const std::int64_t free = store::scalar(db, "PRAGMA freelist_count").value_or(0);
            if (static_cast<std::uint64_t>(std::max<std::int64_t>(pages - free, 0)) *
                        static_cast<std::uint64_t>(pageSize) >
                    keep.maxBytes &&
                deleteOldest("", 0)) {
                return true;
            }
        }
        // Give the freed pages back, a few at a time, so that the file shrinks.
        if (store::scalar(db, "PRAGMA freelist_count").value_or(0) > 0) {
            const std::string vacuum =
                "PRAGMA incremental_vacuum(" + std::to_string(vacuumPagesPerStep) + ")";
            store::exec(db, vacuum.c_str());
            return store::scalar(db, "PRAGMA freelist_count").value_or(0) > 0;
        }
        return false;
    }

    // Deletes up to one step of the oldest rows (those matching `where`)
    // and their counts per workstation and hour, in one transaction; true
    // when it deleted a whole step, so that more may be left.
    bool deleteOldest(const std::string& where, std::int64_t value) {
        const std::string chosen = "SELECT id FROM record_data " + where +
                                   " ORDER BY received_us, id LIMIT " +
                                   std::to_string(retentionRowsPerStep);
        store::Transaction transaction(db);
        if (!transaction.begun()) {
            return false;
        }
        const std::string hours =
            "SELECT received_us / 3600000000 * 3600000000 AS h, item4_id AS w, count(*) AS n "
            "FROM record_data WHERE id IN (" +
            chosen + ") GROUP BY h, w";
        int deleted = 0;
        for (const std::string& sql :
             {"INSERT INTO workstation_hour (hour_us, item4_id, records) SELECT h, w, -n FROM (" +
                  hours +
                  ") WHERE true ON CONFLICT(hour_us, item4_id) DO UPDATE SET records = records + "
                  "excluded.records",
              "DELETE FROM workstation_hour WHERE records <= 0 AND hour_us IN (SELECT h FROM (" +
                  hours + "))",
              "DELETE FROM record_data WHERE id IN (" + chosen + ")"}) {
            Statement statement(db, sql);
            if (!where.empty()) {
                statement.bind(1, value);
            }
            if (statement.step() != SQLITE_DONE) {
                return false;
            }
            deleted = sqlite3_changes(db);
        }
        // The spans of blocks with no row left (all of them when no row is).
        const std::string sweep =
            "DELETE FROM record_block WHERE block < coalesce((SELECT min(id) FROM record_data) "
            ">> " +
            std::to_string(store::pathBlockShift) + ", 9223372036854775807)";
        if (store::exec(db, sweep.c_str()) != SQLITE_OK) {
            return false;
        }
        if (!transaction.commit()) {
            return false;
        }
        textsToSweep = textsToSweep || deleted > 0;
        return deleted == retentionRowsPerStep;
    }

    // Deletes up to one step of the texts that no row left can use (their
    // last time lies before the oldest row's), from `value` and then from
    // item5_value; true when there may be more.
    bool sweepTexts() {
        const std::optional<std::int64_t> oldest =
            store::scalar(db, "SELECT min(received_us) FROM record_data");
        for (const char* table : {"value", "item5_value"}) {
            Statement statement(
                db, std::string("DELETE FROM ") + table + " WHERE id IN (SELECT id FROM " + table +
                        " WHERE last_us < ? LIMIT " + std::to_string(retentionRowsPerStep) + ")");
            statement.bind(1, oldest ? *oldest : INT64_MAX);
            if (statement.step() != SQLITE_DONE) {
                return false;
            }
            const int deleted = sqlite3_changes(db);
            if (deleted > 0) {
                texts.clear();
                item5Texts.clear();
            }
            if (deleted == retentionRowsPerStep) {
                return true;
            }
        }
        textsToSweep = false;
        return false;
    }

    store::Connection owned;
    sqlite3* db;
    fs::path file;
    StoreOptions options;
    std::unique_ptr<Statement> insert;
    std::unique_ptr<Statement> insertValue;
    std::unique_ptr<Statement> upsertValue;
    std::unique_ptr<Statement> insertItem5;
    std::unique_ptr<Statement> updateItem5;
    std::unique_ptr<Statement> addItem5Byte;
    std::unique_ptr<Statement> updateValue;
    std::unique_ptr<Statement> upsertSession;
    std::unique_ptr<Statement> addHour;
    std::unique_ptr<Statement> widenBlock;
    // The dictionary as far as this writer knows it (its thread's alone).
    std::unordered_map<std::string, Text> texts;
    std::unordered_map<std::string, Text> item5Texts;  // recent rows of item5_value
    store::ByteSet item5Bytes{};                       // item5_byte's bytes, once read
    bool item5BytesRead = false;
    std::unordered_map<std::int64_t, std::int64_t> sessions;
    // Retention deleted rows, so that texts may be left unused; at the start
    // too, for what a process that stopped before its sweep left.
    bool textsToSweep = true;
    std::size_t chunk = rowsPerTransaction;  // rows in the next transaction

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

namespace {

// Makes the missing file at `path` for the owner alone, whatever the umask;
// SQLite gives its -wal and -shm files the same mode. The file is new (no
// connection of this process can hold it), so a descriptor may be closed.
std::string createFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errno == EEXIST ? std::string() : store::systemText(errno);
    }
    const bool moded = ::fchmod(fd, 0600) == 0;
    const int error = errno;
    ::close(fd);
    return moded ? std::string() : store::systemText(error);
}

// A writable connection to the store at `path`, schema up to date and in
// WAL mode; null with `error` set.
store::Connection openWritable(const fs::path& path, bool fresh, std::string& error) {
    store::Opening opening = store::openConnection(path, SQLITE_OPEN_READWRITE);
    if (!opening.db) {
        error = "the store " + path.string() + " cannot be opened: " + opening.error;
        return nullptr;
    }
    sqlite3* db = opening.db.get();
    if (sqlite3_db_readonly(db, "main") == 1) {
        error = "the store " + path.string() + " cannot be written (SQLite opened it read-only)";
        return nullptr;
    }
    if (fresh) {
        // Takes effect only before the first table exists.
        store::exec(db, "PRAGMA auto_vacuum = INCREMENTAL");
    }
    if (std::string why; !store::migrate(db, why)) {
        error = "the store " + path.string() + " " +
                (why.starts_with("was written") ? why : "cannot be brought up to date: " + why);
        return nullptr;
    }
    Statement mode(db, "PRAGMA journal_mode = WAL");
    const std::string journal = mode.step() == SQLITE_ROW ? mode.text(0) : std::string();
    if (journal != "wal") {
        error = "the store " + path.string() + " cannot switch to write-ahead logging (" +
                (journal.empty() ? mode.error() : "journal mode " + journal) + ")";
        return nullptr;
    }
    mode.reset();
    store::exec(db, "PRAGMA synchronous = NORMAL");
    store::exec(db, walLimit);
    store::exec(db, "PRAGMA cache_size = -32768");
    store::exec(db, "PRAGMA wal_autocheckpoint = 10000");
    return std::move(opening.db);
}

}  // namespace

RecordStore::RecordStore(std::unique_ptr<Writer> w) : writer(std::move(w)) {}

RecordStore::~RecordStore() = default;

RecordStore::Opened RecordStore::open(const fs::path& path, const StoreOptions& options) {
    Opened opened;
    const auto refuse = [&opened](const std::string& why) {
        opened.error = "no store: " + why + "; records are kept in memory only";
        return std::move(opened);
    };
    std::string error;
    if (!store::makeFolder(path.parent_path(), error)) {
        return refuse(error);
    }
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    if (std::string problem = store::folderProblem(folder); !problem.empty()) {
        return refuse(problem);
    }
    for (const char* suffix : {"", "-wal", "-shm"}) {
        if (std::string problem = store::fileProblem(path.string() + suffix); !problem.empty()) {
            return refuse(problem);
        }
    }
    std::error_code code;
    // A store that exists and cannot be written says so (a read-only file
    // system, a mode that keeps this user out), whatever else it is.
    if (fs::exists(path, code) && ::access(path.c_str(), R_OK | W_OK) != 0) {
        struct stat info {};
        const int why = errno;
        ::stat(path.c_str(), &info);
        return refuse("the store " + path.string() +
                      " cannot be written: " + store::systemText(why) +
                      (why == EACCES ? " (mode " + store::modeText(info.st_mode) + ")" : ""));
    }
    store::Judgement judged = store::judgeFile(path);
    using Kind = store::Judgement::Kind;
    switch (judged.kind) {
        case Kind::notDatabase:
        case Kind::foreign:
            return refuse("the file " + path.string() + " " + judged.why +
                          ": it is not a store of this program and is left as it is");
        case Kind::newer:
        case Kind::unreadable:
            return refuse("the store " + path.string() + " " + judged.why);
        case Kind::damaged: {
            const fs::path aside = store::moveAside(path, error);
            if (aside.empty()) {
                return refuse("the store " + path.string() + " " + judged.why +
                              ", and it cannot be moved aside: " + error);
            }
            opened.notices.push_back("the store " + path.string() + " " + judged.why +
                                     ": moved aside to " + aside.string() +
                                     "; a fresh store was made");
            judged.kind = Kind::fresh;
            break;
        }
        case Kind::fresh:
        case Kind::store:
            break;
    }
    const bool fresh = judged.kind == Kind::fresh;
    if (fresh && !fs::exists(path, code)) {
        if (::access(folder.c_str(), W_OK) != 0) {
            return refuse("cannot create the store " + path.string() + ": the folder " +
                          folder.string() + " cannot be written: " + store::systemText(errno));
        }
        if (std::string why = createFile(path); !why.empty()) {
            return refuse("cannot create the store " + path.string() + ": " + why);
        }
    } else if (fresh) {
        // An empty file of ours becomes the store: the owner's alone first.
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, code);
    }
    store::Connection db = openWritable(path, fresh, error);
    if (!db) {
        return refuse(error);
    }
    opened.store.reset(new RecordStore(std::make_unique<Writer>(std::move(db), path, options)));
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
