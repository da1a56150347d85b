#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::accesslogger::monitor {

enum class OutputFormat { text, tsv };

/// What the command line asks for.
struct Options {
    OutputFormat format = OutputFormat::text;
    std::optional<std::string> peers;  ///< the peer list for setPeerHosts, when given
    bool send = false;                 ///< send the records read from standard input
    std::string kind = "r";            ///< close, r, rw or w: which logger sends
    bool listen = true;
    std::optional<std::uint64_t> count;  ///< end after this many delivered records
    std::optional<double> timeoutSeconds;
    bool help = false;

    // The record store.
    std::optional<std::string> store;  ///< --store PATH: store what is shown / read from here
    /// --collector CONNINFO: with --history, read a site's collector instead of a store
    std::optional<std::string> collector;
    bool history = false;                 ///< print stored records and end
    std::optional<std::int64_t> sinceUs;  ///< --since, UTC microseconds
    std::optional<std::int64_t> untilUs;  ///< --until, UTC microseconds
    struct Where {
        std::string column;  ///< sender, name, item1 ... item6
        bool contains = false;
        std::string value;
        bool negated = false;  ///< NAME!=VALUE, NAME!~VALUE: the rows that do not
    };
    std::vector<Where> where;
    /// --count-by NAME: with --history, how many matching records hold each
    /// value of that column (sender, name, item1 ... item6), instead of them
    std::optional<std::string> countBy;
};

/// The outcome of parsing: `error` is empty when the arguments are valid.
struct ParsedOptions {
    Options options;
    std::string error;
};

/// Parses the arguments after the program name. Options take their value as
/// the next argument or after "=" ("--count 5", "--count=5").
ParsedOptions parseOptions(const std::vector<std::string>& arguments);

/// The name of the logger that writes records of `kind` (close, r, rw, w), or
/// the empty view for another kind.
std::string_view loggerNameForKind(std::string_view kind);

/// Reads a point in time for --since and --until, relative to `nowUs` (UTC
/// microseconds): "YYYY-MM-DD", "YYYY-MM-DDTHH:MM[:SS]" (local time, or UTC
/// with a final "Z"; a space may stand for "T"), "@SECONDS" since 1970, or a
/// time ago: a whole number and s, m, h or d ("90m", "7d"). nullopt for
/// anything else, and for a time before 1970 or after 9999.
std::optional<std::int64_t> parseTimeArgument(std::string_view text, std::int64_t nowUs);

/// The text of --help.
std::string usageText();

}  // namespace kavro::accesslogger::monitor
