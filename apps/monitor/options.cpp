/*
 * Turns the command line into one Options value that runHistory and runMonitor can use without
 * checking the syntax again. parseOptions walks the arguments once, passing each value to a small
 * parser that answers nullopt for bad input, and only afterwards tests which options go together,
 * so their order on the command line does not matter. The first problem found ends the parse with
 * a message in ParsedOptions::error, which main prints before it exits with 2. Column names leave
 * here as option names and times as microseconds since 1970, and those are the forms the history
 * query is built from.
 */
#include "options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <utility>

#include "accesslogger/network_listener.h"
#include "columns.h"
#include "record_layout.h"

namespace kavro::accesslogger::monitor {
namespace {

// --kind's words for the four loggers, in the order of fileAccessLoggerNames.
constexpr std::array<std::string_view, fileAccessLoggerNames.size()> kinds{"close", "r", "rw", "w"};

// The longest --timeout accepted: about a year, far below what the clocks hold.
constexpr double maxTimeoutSeconds = 366.0 * 24 * 3600;

// Accepts a whole decimal number from 1 to the largest 64-bit value. from_chars skips no spaces
// and takes no sign for an unsigned type, so " 5", "+5" and "-5" fail at the first character. A
// larger number comes back as an error instead of wrapping around.
std::optional<std::uint64_t> parseCount(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end pointer has to reach the end of the text: "12x" parses as 12 but stops before the x,
    // and is refused. Zero is refused too, because a limit of 0 would already be reached before
    // the first record.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value == 0) {
        return std::nullopt;
    }
    return value;
}

// Accepts decimals and exponents, so "0.5" is half a second and "1e3" is 1000 seconds.
std::optional<double> parseSeconds(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also reads "inf" and "nan". A NaN makes both comparisons false, so only isfinite
    // stops it. The upper bound matters to Monitor, which casts the seconds to the steady clock's
    // integer duration and adds them to now: a huge value would overflow there.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() ||
        !std::isfinite(value) || value <= 0 || value > maxTimeoutSeconds) {
        return std::nullopt;
    }
    return value;
}

// The option name (sender, name, item1 ... item6) of a column that --where
// and --count-by choose: by that name, or a field by its word in the record
// layout ("user" is item2).
std::optional<std::string> storeColumn(std::string_view name) {
    // The field word is tried first and translated, so "user" and "item2" give the same result,
    // "item2". Everything behind the parser then has one spelling per column to deal with.
    if (const std::optional<hostkit::Column> field = hostkit::columnOfFieldWord(name)) {
        return std::string(hostkit::namesOf(*field).option);
    }
    // An empty name matches nothing in the table, whatever its entries hold. The --where branch
    // relies on a refusal here, as it passes an empty name when the argument has no usable sign.
    const bool known =
        !name.empty() &&
        std::any_of(hostkit::columnTable.begin(), hostkit::columnTable.end(),
                    [name](const hostkit::ColumnNames& names) { return names.option == name; });
    return known ? std::optional<std::string>(name) : std::nullopt;
}

}  // namespace

// Tries three forms in turn: "@" with seconds since 1970, a number with one unit letter, then a
// calendar date with an optional clock time. The result is in microseconds since 1970, or nullopt
// when no form fits. nowUs is used by the second form alone; being passed in, it makes the result
// of that form depend on the arguments and not on the clock.
std::optional<std::int64_t> parseTimeArgument(std::string_view text, std::int64_t nowUs) {
    constexpr std::int64_t second = 1'000'000;
    // Every time given lies from 1970 to the end of 9999 (what the date form
    // writes): a larger number of seconds or a longer time ago would overflow
    // the microseconds or mean a time before any record.
    constexpr std::int64_t latestSeconds = 253'402'300'799;  // 9999-12-31T23:59:59Z
    // The upper bound also keeps the later multiplication by a million within 64 bits:
    // 253402300799 seconds become about 2.5e17 microseconds, and the type holds about 9.2e18.
    const auto inRange = [](std::int64_t seconds) {
        return seconds >= 0 && seconds <= latestSeconds;
    };
    std::int64_t number = 0;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    // The "@" settles the form, so a failure here is final. "@0" is the start of 1970; "@-5"
    // parses but is out of range, and a lone "@" has no number to parse.
    if (text.starts_with('@')) {
        const auto [stop, error] = std::from_chars(begin + 1, end, number);
        return error == std::errc{} && stop == end && text.size() > 1 && inRange(number)
                   ? std::optional<std::int64_t>(number * second)
                   : std::nullopt;
    }
    // This form needs exactly one character after the digits, which also makes reading *stop
    // valid. "90m" gives 90 and stops at the m. "2027-01-05" gives 2027 with six characters left,
    // so it falls through to the date form below. So does "-5d", where the date pattern then
    // refuses it.
    if (const auto [stop, error] = std::from_chars(begin, end, number);
        error == std::errc{} && stop + 1 == end && number >= 0) {
        std::int64_t unit = 0;
        switch (*stop) {
            case 's':
                unit = 1;
                break;
            case 'm':
                unit = 60;
                break;
            case 'h':
                unit = 3600;
                break;
            case 'd':
                unit = 86400;
                break;
            // A number with some other single character, such as "5w", cannot be a date either, so
            // there is no need to go on.
            default:
                return std::nullopt;
        }
        // Dividing the limit avoids computing a product that might overflow. For days the limit is
        // 253402300799 / 86400 = 2932896, so "2932897d" is refused before anything is multiplied.
        if (number > latestSeconds / unit) {
            return std::nullopt;
        }
        // For "90m" this is 90 * 60 * 1000000 = 5400000000 microseconds. A span that reaches back
        // past 1970 passes the division check and is refused by the comparison with nowUs.
        const std::int64_t ago = number * unit * second;
        return nowUs >= ago ? std::optional<std::int64_t>(nowUs - ago) : std::nullopt;
    }
    // sscanf needs a terminated string, which a string_view does not promise.
    const std::string copy(text);
    // Zeroed, so that a date without a clock time means midnight at the start of that day.
    std::tm parts{};
    int consumed = 0;
    // The count from %n enforces the padded form: "2027-01-05" consumes 10 characters, "2027-1-5"
    // only 8 and is refused. It also guarantees that the text has the 10 characters that substr
    // skips next.
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2d%n", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                    &consumed) != 3 ||
        consumed != 10) {
        return std::nullopt;
    }
    std::string_view rest = text.substr(10);
    if (!rest.empty() && (rest[0] == 'T' || rest[0] == ' ')) {
        int more = 0;
        const std::string clock(rest.substr(1));
        // The seconds are optional, hence the two %n. For "08:30" two fields are read and the
        // first %n leaves 5 in more; with "08:30:15" the second one overwrites it with 8. %n does
        // not add to the return value, so 2 means hours and minutes were read.
        if (std::sscanf(clock.c_str(), "%2d:%2d%n:%2d%n", &parts.tm_hour, &parts.tm_min, &more,
                        &parts.tm_sec, &more) < 2) {
            return std::nullopt;
        }
        // Drops the separator and the characters the clock used. "T08:30Z" leaves "Z". "T08:30:"
        // leaves ":", because the seconds are missing and more is still 5, and the check below
        // refuses what is left.
        rest = rest.substr(1 + static_cast<std::size_t>(more));
    }
    // The "Z" may also follow a bare date: "2027-01-01Z" is midnight in UTC, "2027-01-01" midnight
    // in the local time zone.
    const bool utc = rest == "Z";
    if (!rest.empty() && !utc) {
        return std::nullopt;
    }
    // Keeps the fields as they were typed, since mktime and timegm rewrite parts in place and the
    // comparison below needs both.
    const std::tm asked = parts;
    // struct tm counts years from 1900 and months from 0. The negative tm_isdst lets mktime work
    // out whether daylight saving time applied at that local time.
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    parts.tm_isdst = -1;
    const std::time_t seconds = utc ? ::timegm(&parts) : std::mktime(&parts);
    // mktime and timegm carry an out-of-range field over (February 30 is March 2).
    if (seconds == -1 || !inRange(seconds) || parts.tm_mday != asked.tm_mday ||
        parts.tm_hour != asked.tm_hour || parts.tm_min != asked.tm_min || asked.tm_sec > 59) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(seconds) * second;
}

// Pairs the two arrays by index, so "r" at position 1 gives fileAccessLoggerNames[1]. An unknown
// word gives an empty view, which parseOptions uses as its test for a valid --kind; a kind that
// was accepted there therefore finds its logger name when Monitor asks again.
std::string_view loggerNameForKind(std::string_view kind) {
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (kinds[i] == kind) {
            return fileAccessLoggerNames[i];
        }
    }
    return {};
}

// Works through the arguments from left to right. An option given twice keeps its last value,
// except --where, whose filters add up. When error is set, options holds whatever was parsed up to
// that point and is not meant to be used.
ParsedOptions parseOptions(const std::vector<std::string>& arguments) {
    ParsedOptions parsed;
    Options& options = parsed.options;
    // Returns a copy of parsed, so that each branch can report and leave in one statement.
    auto fail = [&parsed](std::string message) {
        parsed.error = std::move(message);
        return parsed;
    };

    for (std::size_t index = 0; index < arguments.size(); ++index) {
        std::string name = arguments[index];
        std::optional<std::string> inlineValue;
        // Splits at the first "=" only: "--where=user=alice" becomes the name "--where" and the
        // value "user=alice". Names with a single dash are not split, so "-h=x" stays whole and
        // ends as an unknown argument.
        if (const std::size_t equals = name.find('=');
            name.starts_with("--") && equals != name.npos) {
            inlineValue = name.substr(equals + 1);
            name.resize(equals);
        }
        // Takes the option's value from "=" or from the next argument.
        auto value = [&]() -> std::optional<std::string> {
            // Tests whether there is a value, not whether it has text: "--peers=" yields an empty
            // string and leaves the next argument alone.
            if (inlineValue) {
                return inlineValue;
            }
            if (index + 1 < arguments.size()) {
                // Moves the loop's own index, so the argument is not read again as an option. It
                // is taken whatever it begins with: in "--timeout --send" the value is "--send",
                // which parseSeconds then refuses.
                return arguments[++index];
            }
            return std::nullopt;
        };
        // False means that a value was attached to an option that takes none, as in "--send=1";
        // the target is then left unchanged.
        auto flag = [&](bool& target) {
            if (inlineValue) {
                return false;
            }
            target = true;
            return true;
        };

        if (name == "--help" || name == "-h") {
            if (!flag(options.help)) {
                return fail(name + " takes no value");
            }
        } else if (name == "--send") {
            if (!flag(options.send)) {
                return fail("--send takes no value");
            }
        } else if (name == "--no-listen") {
            // The local only serves the check in flag, because the option clears listen where flag
            // would set it.
            bool noListen = false;
            if (!flag(noListen)) {
                return fail("--no-listen takes no value");
            }
            options.listen = false;
        } else if (name == "--format") {
            const std::optional<std::string> text = value();
            // A missing value compares unequal to both words and so reaches the same message as a
            // wrong one.
            if (text == "text") {
                options.format = OutputFormat::text;
            } else if (text == "tsv") {
                options.format = OutputFormat::tsv;
            } else {
                return fail("--format needs text or tsv");
            }
        } else if (name == "--peers") {
            options.peers = value();
            // Only a missing value is refused. An empty list passes, and Monitor refuses it later
            // if --send finds no destination in it.
            if (!options.peers) {
                return fail("--peers needs a comma-separated list of host names or addresses");
            }
        } else if (name == "--kind") {
            const std::optional<std::string> text = value();
            if (!text || loggerNameForKind(*text).empty()) {
                return fail("--kind needs close, r, rw or w");
            }
            options.kind = *text;
        } else if (name == "--count") {
            const std::optional<std::string> text = value();
            options.count = text ? parseCount(*text) : std::nullopt;
            if (!options.count) {
                return fail("--count needs a whole number of records, at least 1");
            }
        } else if (name == "--timeout") {
            const std::optional<std::string> text = value();
            options.timeoutSeconds = text ? parseSeconds(*text) : std::nullopt;
            if (!options.timeoutSeconds) {
                return fail("--timeout needs a number of seconds greater than 0");
            }
        } else if (name == "--store") {
            options.store = value();
            // runHistory takes an empty path as the sign that no default store could be found, so
            // an empty one must not come from here.
            if (!options.store || options.store->empty()) {
                return fail("--store needs the path of a store file");
            }
        } else if (name == "--collector") {
            // Empty is libpq's defaults: the PG* variables, the local socket.
            options.collector = value();
            if (!options.collector) {
                return fail(
                    "--collector needs the collector's conninfo, e.g. "
                    "'host=collector.example.test dbname=accesslog sslmode=verify-full'");
            }
        } else if (name == "--history") {
            if (!flag(options.history)) {
                return fail("--history takes no value");
            }
        } else if (name == "--since" || name == "--until") {
            const std::optional<std::string> text = value();
            // The clock is read for each option, so "--since 2h --until 1h" measures the two spans
            // from moments that lie slightly apart.
            const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
            const std::optional<std::int64_t> when =
                text ? parseTimeArgument(*text, now) : std::nullopt;
            if (!when) {
                return fail(name +
                            " needs a time from 1970 to 9999: YYYY-MM-DD, "
                            "YYYY-MM-DDTHH:MM[:SS][Z], @SECONDS or a time ago such as 90m, 12h, "
                            "7d");
            }
            (name == "--since" ? options.sinceUs : options.untilUs) = when;
        } else if (name == "--where") {
            const std::optional<std::string> text = value();
            // The first sign ends the name, and later ones belong to the value: "path=a=b" asks
            // for the path "a=b", and "path~x!y" for paths that contain "x!y".
            const std::size_t split = text ? text->find_first_of("=~!") : std::string::npos;
            Options::Where where;
            if (split != std::string::npos) {
                // "!=" and "!~": the first of the two is the "!".
                const bool negated = (*text)[split] == '!';
                // For "user!=alice" split is 4 and sign is 5, so the name is "user" and the value
                // "alice". For "user~ali" both are 4.
                const std::size_t sign = split + (negated ? 1 : 0);
                // The size check covers a "!" at the very end. For "user!" or "user!x" the filter
                // stays empty, and its empty column name leads to the error below.
                if (sign < text->size() && ((*text)[sign] == '=' || (*text)[sign] == '~')) {
                    where = {text->substr(0, split), (*text)[sign] == '~', text->substr(sign + 1),
                             negated};
                }
            }
            // runHistory looks this name up again and uses the result without a test, so only
            // names that storeColumn has accepted may enter the filters. The same holds for
            // --count-by.
            const std::optional<std::string> column = storeColumn(where.column);
            if (!column) {
                return fail(
                    "--where needs NAME=VALUE, NAME~VALUE, NAME!=VALUE or NAME!~VALUE, NAME one of "
                    "sender, name, "
                    "item1 ... item6 or kind, user, path, workstation, time, result");
            }
            where.column = *column;
            options.where.push_back(std::move(where));
        } else if (name == "--count-by") {
            const std::optional<std::string> text = value();
            options.countBy = text ? storeColumn(*text) : std::nullopt;
            if (!options.countBy) {
                return fail(
                    "--count-by needs NAME, one of sender, name, item1 ... item6 or kind, user, "
                    "path, workstation, time, result, as --where names them");
            }
        } else {
            // Quotes the argument as typed, since name may have lost its "=" part.
            return fail("unknown argument '" + arguments[index] + "'");
        }
    }

    // Comes before the checks on combinations, so that "--help --no-listen" still shows the help.
    // An argument that cannot be parsed has already ended the loop with an error, even next to
    // --help.
    if (options.help) {
        return parsed;
    }
    if (options.history) {
        // listen is cleared by --no-listen alone, so a false value here means that the option was
        // given. --count is not in the list, because it limits the records or values printed.
        if (options.send || options.peers || options.timeoutSeconds || !options.listen) {
            return fail(
                "--history reads the store and ends: it takes no --send, --peers, "
                "--no-listen or --timeout");
        }
        if (options.collector && options.store) {
            return fail("--collector and --store name two places to read: give one");
        }
        return parsed;
    }
    // Reached without --history only, so from here on the options describe a live run.
    if (options.collector) {
        return fail("--collector reads a site's collector and needs --history");
    }
    if (options.sinceUs || options.untilUs || !options.where.empty() || options.countBy) {
        return fail(
            "--since, --until, --where and --count-by choose or count stored records and need "
            "--history");
    }
    // Monitor opens the store only while listening, so without this check the path would be
    // ignored silently.
    if (options.store && !options.listen) {
        return fail("--store keeps the records received and needs listening (drop --no-listen)");
    }
    // Without listening, Monitor's loop waits for the end of standard input, and it reads that
    // input only with --send. With neither, nothing but a time-out or a signal would end it.
    if (!options.listen && !options.send) {
        return fail("--no-listen needs --send: there would be nothing to do");
    }
    if (options.send && !options.peers) {
        return fail("--send needs --peers: the records would reach nobody");
    }
    // A send-only run delivers no records, so its count would stay at 0 and the limit could not be
    // reached. "--no-listen --send --peers HOST --count 5" passes every earlier check and stops
    // here.
    if (!options.listen && options.count) {
        return fail("--count counts delivered records and needs listening (drop --no-listen)");
    }
    return parsed;
}

// The text is a raw string literal, so "\n" and "\xNN" in it are printed as they stand and a line
// break in the source is a line break in the output. A closing parenthesis directly followed by a
// double quote would end it early. The port, the limits and the exit statuses are written out as
// plain text, so a change to any of them in the code has to be repeated here by hand.
std::string usageText() {
    return R"(Usage: accesslogger-monitor [OPTIONS]

Receives file-access records from peers on UDP port 8080 and shows each one as
a line, and sends records read from standard input to peers.

Each record is shown with its running number, the local time of its delivery,
the sender's address and host name, and its six fields:
    NUMBER  TIME  SOURCE-IP  SOURCE-HOST  ITEM1 | ITEM2 | ... | ITEM6
Control characters, a backslash, and bytes that are not UTF-8 are shown
escaped (\t \n \r \\ \xNN), never sent raw to the terminal. So are the
characters that reorder or hide text without being seen, which could make one
path look like another: every character that Unicode calls default ignorable
(bidirectional controls and marks such as U+202E, zero-width characters,
variation selectors, tag characters U+E0000-U+E0FFF, Hangul fillers, the soft
hyphen U+00AD, U+034F, U+180B-U+180F, ...) and the line and paragraph
separators (U+2028, U+2029), each as \uNNNN (four lower-case hex digits, as in
\u202e), or \UNNNNNNNN (eight) above U+FFFF, as in \U000e0041.

Options:
  --format text|tsv  text: aligned columns (the default); tsv: one line of ten
                     tab-separated columns per record, for scripts (the time
                     with date and UTC offset, fields escaped as above)
  --peers LIST       point the four file-access loggers at the comma-separated
                     host names or addresses of LIST; a line on standard error
                     says whether the configuration succeeded or was cleared
                     (dotted IPv4 components with leading zeros are decimal:
                     010.000.000.001 is 10.0.0.1)
  --send             read records from standard input, one per line of six
                     "|"-separated fields, and send each to the peers
  --kind KIND        the logger that sends: close, r, rw or w (default r)
  --no-listen        send only, without listening; ends at the end of input
  --count N          end after N delivered records
  --timeout S        end after S seconds (decimals allowed)
  --store PATH       also keep every record shown in the store file PATH
                     (SQLite; created readable by its owner alone, its folder
                     too); without --store nothing is stored
  --history          print stored records and end, without listening: those
                     of --store PATH, or of the desktop window's store,
                     $XDG_DATA_HOME/accesslogger/records.sqlite3
                     (~/.local/share/... when XDG_DATA_HOME is unset); works
                     while another monitor or a window writes to it;
                     with --count N, the first N of them. The number
                     column holds the record's id in the store (which
                     stays, where the live number starts again at 0 with
                     every start)
  --collector CONNINFO
                     with --history: print the records of a site's collector
                     (its PostgreSQL database) instead of a store, with the
                     same columns, escaping, filters and --count-by; the
                     number column holds the collector's id. CONNINFO is
                     libpq's: 'host=collector.example.test dbname=accesslog
                     sslmode=verify-full sslcert=... sslkey=...' from another
                     machine, 'host=/var/run/postgresql dbname=accesslog' on
                     it (peer authentication), or empty for the PG*
                     variables. A conninfo with a password is refused
  --since TIME       with --history: records delivered at TIME or later
  --until TIME       with --history: records delivered before TIME; TIME is
                     YYYY-MM-DD, YYYY-MM-DDTHH:MM[:SS] (local time; UTC with
                     a final Z), @SECONDS since 1970, or a time ago: 90m,
                     12h, 7d; from 1970 to the end of 9999
  --where NAME=VALUE with --history: records whose NAME is VALUE exactly;
                     NAME~VALUE: whose NAME contains VALUE (ASCII letters in
                     either case); NAME!=VALUE and NAME!~VALUE: the others. NAME is sender, name or item1 ... item6,
                     or a field by what it holds: kind (item1), user (item2),
                     path (item3), workstation (item4), time (item5),
                     result (item6); VALUE is taken literally. Repeated: all
                     must hold
  --count-by NAME    with --history: instead of the records, one line per
                     value of NAME (as --where names them) with the number
                     of matching records that hold it, most frequent first
                     (ties in byte order of the value); the value escaped as
                     above; --format tsv: VALUE, a tab and COUNT; with
                     --count N, the N most frequent values
  -h, --help         show this text

Ctrl-C (SIGINT) and SIGTERM end the monitor cleanly: listening is switched off
and the access logger is shut down. A further SIGINT or SIGTERM while it stops
changes nothing (the stop and its summary go on); SIGQUIT (Ctrl-\) or SIGKILL
end it at once. On exit one summary line on standard error gives the records
delivered and the datagrams that the kernel dropped on UDP port 8080 while the
monitor listened, and with --send the records sent, to how many destinations,
and how many datagrams left and how many sends failed (a destination that the
system cannot reach, such as a link-local fe80:: address without a scope).

With --store, the records shown are handed to the store's own writer thread,
which writes each collection pass in one transaction: the monitor never
waits for the disk. A store that cannot be written (a full disk, a folder
that cannot be written) is said once on standard error, the records go on
being shown, and a full disk is stored to again once there is space; at
the end the summary counts the records stored and those shown and not
stored. A file that is not a store is moved aside (never deleted) and a
fresh one made.
Records older than 180 days, and the oldest beyond 4 GiB, are removed.

Standard input, output or error that is closed at start is opened on
/dev/null, so that no socket takes its place.

Exit status: 0 on a normal end (count reached, time-out, end of input with
--no-listen, SIGINT or SIGTERM); 1 when UDP port 8080 cannot be listened on
(for example because another program holds it), when the peers given to
--send do not resolve or give no destination (before any input is read),
when the output cannot be written, or when records shown were not stored in
the store of --store (the summary counts them, a line says why); 2 on invalid
arguments.
With --history: 0 when the stored records were printed (also when none
matched), 1 when the store or the collector cannot be read (it cannot be
reached, holds no collector's records, or the role may not read them) or the
output cannot be written.

Output: on a terminal every line is written as soon as it is made; into a
pipe or a file the lines are written in large blocks, except that the first
line of --history is written as soon as it is found, so that a rare match
shows before the rest of the store has been read.

Examples:
  accesslogger-monitor
  echo 'close|alice|/home/alice/a.txt|1|2|3' |
      accesslogger-monitor --send --no-listen --peers 127.0.0.1 --kind close
  accesslogger-monitor --store ~/access.sqlite3
  accesslogger-monitor --history --since 7d --where workstation=ws-17 --format tsv
  accesslogger-monitor --history --since 2027-01-01 --where path~/srv/hr/ --count-by user
  accesslogger-monitor --history --since 1d --where user=alice --collector \
      'host=collector.example.test dbname=accesslog sslmode=verify-full'
)";
}

}  // namespace kavro::accesslogger::monitor
