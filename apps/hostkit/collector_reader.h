#pragma once

// The records of a site's collector (deploy/collector: PostgreSQL's
// accesslog.records), read as a host reads its own store.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "record_store.h"

struct pg_conn;

namespace kavro::accesslogger::hostkit {

/// A read-only connection to a collector's database. Answers every Query as
/// RecordReader does, row for row: the fields are the bytes the collector
/// stored (read in binary, never through text), equals compares byte for
/// byte, contains folds ASCII letters alone and takes every other byte as
/// itself (%, _, backslashes and quotes included). Every value is bound as a
/// parameter. The record's `number` is its id (modulo 2^32, as wide as the
/// monitor's column) and `sessionUs` 0: the collector keeps neither.
/// One reader belongs to one thread at a time.
class CollectorReader final : public RecordSource {
  public:
    /// Connects with libpq's `conninfo` ("host=... dbname=accesslog ...", a
    /// postgresql:// URI, or a database name; libpq's PG* variables fill in
    /// the rest). nullptr, with `error` saying why, when it cannot connect,
    /// when the database holds no collector's records, when the role may not
    /// read them, and when the conninfo holds a password or the password of
    /// a client key (on a command line every user of the machine can read
    /// it: a client certificate or peer authentication log in without one).
    /// No message shows a password.
    static std::unique_ptr<CollectorReader> open(const std::string& conninfo, std::string& error);
    ~CollectorReader() override;

    ReadResult<std::int64_t> count(const Query& query) override;
    ReadResult<Rows> pageAfter(const Query& query, RowKey after, std::size_t limit) override;
    ReadResult<Rows> pageBefore(const Query& query, RowKey before, std::size_t limit) override;
    ReadResult<Rows> pageAfter(const Query& query, RowKey after, std::size_t skip,
                               std::size_t limit) override;
    ReadResult<Rows> pageBefore(const Query& query, RowKey before, std::size_t skip,
                                std::size_t limit) override;
    /// One statement whose rows arrive one at a time as the server finds
    /// them (libpq's single-row mode): one snapshot, and a plan that may
    /// scan in parallel. A visitor that stops ends the statement on the
    /// server (a cancel request).
    ReadResult<bool> forEach(const Query& query,
                             const std::function<bool(const StoredRecord&)>& visit) override;
    ReadResult<std::int64_t> newestId() override;
    /// The server's write-ahead log position (the replayed one on a
    /// standby): it moves with every commit, this database's rows among them.
    ReadResult<std::int64_t> dataVersion() override;
    ReadResult<std::vector<BucketCount>> activity(const Query& query, Bucket bucket,
                                                  std::size_t topSenders,
                                                  Column column = Column::sender) override;
    ReadResult<std::vector<ValueCount>> topValues(const Query& query, Column column,
                                                  std::size_t limit) override;
    /// The records' table and its partitions, indexes included; 0 when the
    /// server does not say.
    std::uint64_t sizeOnDisk() override;
    ReadResult<std::optional<std::int64_t>> oldestUs() override;

    /// Where it reads from, for messages: the database, its role and server
    /// (never a password).
    const std::string& description() const { return where; }

    struct Connection;

  private:
    CollectorReader(std::unique_ptr<Connection> connection, std::string description);
    ReadResult<Rows> page(const Query& query, RowKey key, bool forward, std::size_t skip,
                          std::size_t limit);
    std::unique_ptr<Connection> connection;
    std::string where;
};

}  // namespace kavro::accesslogger::hostkit
