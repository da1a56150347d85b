#include "history.h"

#include <cstdio>
#include <string>

#include "record_format.h"
#include "record_store.h"

namespace kavro::accesslogger::monitor {

using namespace kavro::accesslogger::hostkit;

int runHistory(const Options& options) {
    const std::filesystem::path path =
        options.store ? std::filesystem::path(*options.store) : defaultStorePath();
    if (path.empty()) {
        std::fputs("accesslogger-monitor: no store: give --store PATH (HOME is not set)\n", stderr);
        return 1;
    }
    std::string error;
    const std::unique_ptr<RecordReader> reader = RecordReader::open(path, error);
    if (!reader) {
        std::fprintf(stderr, "accesslogger-monitor: %s\n", error.c_str());
        return 1;
    }
    Query query;
    query.fromUs = options.sinceUs;
    query.untilUs = options.untilUs;
    for (const Options::Where& where : options.where) {
        query.filters.push_back(
            {*columnFromName(where.column),
             where.contains ? ColumnFilter::Match::contains : ColumnFilter::Match::equals,
             where.value});
    }
    TextLayout layout;
    std::uint64_t printed = 0;
    bool outputFailed = false;
    std::string out;
    const auto writeOut = [&] {
        outputFailed = outputFailed || std::fwrite(out.data(), 1, out.size(), stdout) != out.size();
        out.clear();
    };
    const hostkit::ReadResult<bool> complete =
        reader->forEach(query, [&](const StoredRecord& stored) {
            const DeliveredRecord record = deliveredRecord(stored);
            out += options.format == OutputFormat::tsv ? tsvLine(record) : layout.line(record);
            out += '\n';
            if (out.size() >= 65536) {
                writeOut();
            }
            ++printed;
            return !outputFailed && !(options.count && printed >= *options.count);
        });
    writeOut();
    if (std::fflush(stdout) != 0 || outputFailed) {
        std::fputs("accesslogger-monitor: standard output could not be written\n", stderr);
        return 1;
    }
    if (!complete.ok()) {
        std::fprintf(stderr, "accesslogger-monitor: %s (after %llu records)\n",
                     complete.error.c_str(), static_cast<unsigned long long>(printed));
        return 1;
    }
    return 0;
}

}  // namespace kavro::accesslogger::monitor
