#include "history.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "answer_output.h"
#include "collector_reader.h"
#include "record_format.h"
#include "record_store.h"

namespace kavro::accesslogger::monitor {

using namespace kavro::accesslogger::hostkit;

namespace {

// One line per value: the value, then its count. Text aligns the counts
// after the widest value; tsv is the value, a tab and the count.
void printCounts(const std::vector<ValueCount>& counts, OutputFormat format, AnswerOutput& output) {
    std::vector<std::string> values;
    values.reserve(counts.size());
    std::size_t width = 0;
    for (const ValueCount& count : counts) {
        values.push_back(escapeField(count.value));
        width = std::max(width, displayWidth(values.back()));
    }
    for (std::size_t i = 0; i < counts.size(); ++i) {
        std::string text = values[i];
        if (format == OutputFormat::tsv) {
            text += '\t';
        } else {
            text.append(width - displayWidth(values[i]) + 2, ' ');
        }
        text += std::to_string(counts[i].count);
        output.line(text);
    }
}

}  // namespace

namespace {

// The collector of --collector, or the store of --store (the default store
// without it); nullptr, with `error`, when it cannot be read.
std::unique_ptr<RecordSource> openSource(const Options& options, std::string& error) {
    if (options.collector) {
        return CollectorReader::open(*options.collector, error);
    }
    const std::filesystem::path path =
        options.store ? std::filesystem::path(*options.store) : defaultStorePath();
    if (path.empty()) {
        error = "no store: give --store PATH (HOME is not set)";
        return nullptr;
    }
    return RecordReader::open(path, error);
}

}  // namespace

int runHistory(const Options& options) {
    std::string error;
    const std::unique_ptr<RecordSource> reader = openSource(options, error);
    if (!reader) {
        std::fprintf(stderr, "accesslogger-monitor: %s\n", error.c_str());
        return 1;
    }
    Query query;
    query.fromUs = options.sinceUs;
    query.untilUs = options.untilUs;
    for (const Options::Where& where : options.where) {
        query.filters.push_back({*columnFromName(where.column),
                                 where.contains ? (where.negated ? ColumnFilter::Match::notContains
                                                                 : ColumnFilter::Match::contains)
                                                : (where.negated ? ColumnFilter::Match::notEquals
                                                                 : ColumnFilter::Match::equals),
                                 where.value});
    }
    AnswerOutput output(stdout, ::isatty(STDOUT_FILENO) == 1);
    const auto outputResult = [&output] {
        if (!output.finish()) {
            std::fputs("accesslogger-monitor: standard output could not be written\n", stderr);
            return 1;
        }
        return 0;
    };

    if (options.countBy) {
        // Every value unless --count limits them (SQLite's and PostgreSQL's
        // LIMIT take a signed 64-bit number).
        const std::size_t limit =
            options.count ? static_cast<std::size_t>(std::min<std::uint64_t>(
                                *options.count, std::numeric_limits<std::int64_t>::max()))
                          : static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());
        const ReadResult<std::vector<ValueCount>> counts =
            reader->topValues(query, *columnFromName(*options.countBy), limit);
        if (!counts.ok()) {
            std::fprintf(stderr, "accesslogger-monitor: counting failed: %s\n",
                         counts.error.c_str());
            return 1;
        }
        printCounts(counts.value, options.format, output);
        return outputResult();
    }

    TextLayout layout(true);
    std::uint64_t printed = 0;
    const ReadResult<bool> complete = reader->forEach(query, [&](const StoredRecord& stored) {
        DeliveredRecord record = deliveredRecord(stored);
        // The number column names a stored record by its id, which stays;
        // the running number began again at every start of the host that
        // stored it. 32 bits wide, as the collector's ids are shown.
        record.number = static_cast<std::uint32_t>(stored.id);
        output.line(options.format == OutputFormat::tsv ? tsvLine(record) : layout.line(record));
        ++printed;
        return !output.hasFailed() && !(options.count && printed >= *options.count);
    });
    if (const int status = outputResult(); status != 0) {
        return status;
    }
    if (!complete.ok()) {
        std::fprintf(stderr, "accesslogger-monitor: %s (after %llu records)\n",
                     complete.error.c_str(), static_cast<unsigned long long>(printed));
        return 1;
    }
    return 0;
}

}  // namespace kavro::accesslogger::monitor
