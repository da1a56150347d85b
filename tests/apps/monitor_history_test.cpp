// The monitor's options for the store: the times that --since and --until
// read, and what --history, --where and --store accept and refuse.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <optional>
#include <string>
#include <vector>

#include "answer_output.h"
#include "options.h"

namespace kavro::accesslogger::monitor {
namespace {

// Times are counted in microseconds, so this is one second.
constexpr std::int64_t second = 1'000'000;
// A fixed present makes the relative cases exact. It lies 20812 whole days after 1970 (20812 *
// 86400 = 1798156800), which the cases around 1970 rely on.
constexpr std::int64_t now = 1798156800 * second;  // 2026-12-25T00:00:00Z

// An expected nullopt means that the text must be refused.
struct TimeCase {
    const char* name;
    const char* text;
    std::optional<std::int64_t> expected;
};

class TimeArgumentTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TimeArgumentTest, ReadsOrRefuses) {
    EXPECT_EQ(parseTimeArgument(GetParam().text, now), GetParam().expected);
}

// The accepted dates end in Z, so their results do not depend on the machine's time zone. Without
// seconds, 03:04 comes out 5 seconds before 03:04:05. 20812d reaches the start of 1970 exactly and
// is accepted, while 20813d falls a day before it and is refused. 9223372036855 seconds are just
// over the 64-bit limit of 9223372036854775807 once turned into microseconds, so multiplying
// unchecked would overflow.
INSTANTIATE_TEST_SUITE_P(
    Times, TimeArgumentTest,
    ::testing::Values(TimeCase{"seconds_since_1970", "@1767323045", 1767323045 * second},
                      TimeCase{"utc_with_seconds", "2026-01-02T03:04:05Z", 1767323045 * second},
                      TimeCase{"utc_space_no_seconds", "2026-01-02 03:04Z", 1767323040 * second},
                      TimeCase{"utc_date", "2026-12-25Z", now},
                      TimeCase{"minutes_ago", "90m", now - 5400 * second},
                      TimeCase{"days_ago", "7d", now - 7 * 86400 * second},
                      TimeCase{"february_30", "2026-02-30", std::nullopt},
                      TimeCase{"hour_25", "2026-01-02T25:00Z", std::nullopt},
                      TimeCase{"a_word", "yesterday", std::nullopt},
                      TimeCase{"no_unit", "15", std::nullopt},
                      TimeCase{"unknown_unit", "5w", std::nullopt},
                      TimeCase{"negative", "-1h", std::nullopt},
                      TimeCase{"empty", "", std::nullopt},
                      TimeCase{"trailing_text", "2026-01-02T03:04:05Zx", std::nullopt},
                      // Out of range: the microseconds would overflow, or the
                      // time lies before 1970 or after 9999.
                      TimeCase{"last_second_of_9999", "@253402300799", 253402300799 * second},
                      TimeCase{"seconds_past_9999", "@253402300800", std::nullopt},
                      TimeCase{"seconds_overflowing", "@9223372036855", std::nullopt},
                      TimeCase{"seconds_too_many_digits", "@99999999999999999999", std::nullopt},
                      TimeCase{"seconds_before_1970", "@-1", std::nullopt},
                      TimeCase{"days_ago_to_1970", "20812d", now - 20812 * 86400 * second},
                      TimeCase{"days_ago_before_1970", "20813d", std::nullopt},
                      TimeCase{"days_ago_overflowing", "99999999999d", std::nullopt},
                      TimeCase{"seconds_ago_overflowing", "9223372036855s", std::nullopt},
                      TimeCase{"year_before_1970", "1969-12-31T00:00Z", std::nullopt},
                      TimeCase{"year_zero", "0000-01-01Z", std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

struct ArgumentsCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* error;  ///< a part of the error, empty when accepted
};

class HistoryOptionsTest : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(HistoryOptionsTest, AcceptsOrRefuses) {
    const ParsedOptions parsed = parseOptions(GetParam().arguments);
    const std::string error = GetParam().error;
    // Every string contains the empty string, so searching for an empty part would pass whatever
    // the error says. Accepted cases are compared for equality instead.
    if (error.empty()) {
        EXPECT_EQ(parsed.error, "");
    } else {
        EXPECT_NE(parsed.error.find(error), std::string::npos) << parsed.error;
    }
}

// The error parts hold just enough of the message to tell which rule refused the line.
// "--collector=" gives an empty value and is accepted, while a bare "--collector" at the end has
// no value and is refused. --collector and --store exclude each other. --since and --count-by need
// --history; --store also works without it, but not together with --no-listen.
INSTANTIATE_TEST_SUITE_P(
    Arguments, HistoryOptionsTest,
    ::testing::Values(
        ArgumentsCase{"history", {"--history"}, ""},
        ArgumentsCase{"history_everything",
                      {"--history", "--store", "s.db", "--since", "1h", "--until=@5", "--where",
                       "item3~100%", "--where", "sender=::1", "--format", "tsv", "--count", "3"},
                      ""},
        ArgumentsCase{"live_store", {"--store", "s.db", "--format", "tsv"}, ""},
        ArgumentsCase{"where_unknown_column", {"--history", "--where", "item7=x"}, "--where needs"},
        ArgumentsCase{"count_by",
                      {"--history", "--count-by=item4", "--where", "item1=r", "--count", "5"},
                      ""},
        ArgumentsCase{
            "count_by_unknown_column", {"--history", "--count-by", "number"}, "--count-by needs"},
        ArgumentsCase{"where_unknown_word", {"--history", "--where", "users=x"}, "--where needs"},
        ArgumentsCase{"count_by_without_name", {"--history", "--count-by"}, "--count-by needs"},
        ArgumentsCase{"count_by_without_history", {"--count-by", "sender"}, "need --history"},
        ArgumentsCase{"where_without_value", {"--history", "--where", "item2"}, "--where needs"},
        ArgumentsCase{"store_without_path", {"--store"}, "--store needs"},
        ArgumentsCase{"collector",
                      {"--history", "--collector", "host=/run/pg dbname=accesslog", "--where",
                       "item2=alice", "--count-by", "item3"},
                      ""},
        ArgumentsCase{"collector_libpq_defaults", {"--history", "--collector="}, ""},
        ArgumentsCase{
            "collector_without_conninfo", {"--history", "--collector"}, "--collector needs"},
        ArgumentsCase{
            "collector_without_history", {"--collector", "dbname=accesslog"}, "needs --history"},
        ArgumentsCase{"collector_and_store",
                      {"--history", "--collector", "dbname=accesslog", "--store", "s.db"},
                      "give one"},
        ArgumentsCase{"since_without_history", {"--since", "1h"}, "need --history"},
        ArgumentsCase{"since_overflowing",
                      {"--history", "--since", "@9223372036855"},
                      "--since needs a time from 1970 to 9999"},
        ArgumentsCase{"until_too_long_ago",
                      {"--history", "--until", "999999999d"},
                      "--until needs a time from 1970 to 9999"},
        ArgumentsCase{"history_and_send", {"--history", "--send", "--peers", "x"}, "--history"},
        ArgumentsCase{"store_without_listening",
                      {"--store", "s.db", "--send", "--no-listen", "--peers", "x"},
                      "--store keeps"}),
    [](const auto& row) { return std::string(row.param.name); });

// A condition is split at its first "=" or "~", and the rest is the value, neither split again nor
// unquoted. "item6=a=b" is column item6 with the value "a=b". In the other one the "~" comes
// before any "=", so contains is true and the quote and dashes stay in the value.
TEST(HistoryOptionsTest, WhereKeepsItsValueLiterally) {
    const ParsedOptions parsed =
        parseOptions({"--history", "--where", "item6=a=b", "--where", "name~' OR 1=1 --"});
    ASSERT_EQ(parsed.error, "");
    // The indexing below needs both entries, so a wrong count ends the test.
    ASSERT_EQ(parsed.options.where.size(), 2U);
    EXPECT_EQ(parsed.options.where[0].column, "item6");
    EXPECT_FALSE(parsed.options.where[0].contains);
    EXPECT_EQ(parsed.options.where[0].value, "a=b");
    EXPECT_EQ(parsed.options.where[1].column, "name");
    EXPECT_TRUE(parsed.options.where[1].contains);
    EXPECT_EQ(parsed.options.where[1].value, "' OR 1=1 --");
}

// "!=" and "!~" negate; a "!" after the first "=" or "~" is the value's, and
// a "!" alone is no sign.
TEST(HistoryOptionsTest, WhereNegatesWithABang) {
    // "user!=alice" becomes item2, negated, and "path!~/srv" becomes item3, negated and with
    // contains. In "result=!ok" the "!" comes after the sign, so it starts the value and nothing
    // is negated.
    const ParsedOptions parsed = parseOptions(
        {"--history", "--where", "user!=alice", "--where", "path!~/srv", "--where", "result=!ok"});
    ASSERT_EQ(parsed.error, "");
    ASSERT_EQ(parsed.options.where.size(), 3U);
    struct Expected {
        std::string column;
        bool contains;
        bool negated;
        std::string value;
    };
    const std::vector<Expected> expected{{"item2", false, true, "alice"},
                                         {"item3", true, true, "/srv"},
                                         {"item6", false, false, "!ok"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(parsed.options.where[i].column, expected[i].column) << i;
        EXPECT_EQ(parsed.options.where[i].contains, expected[i].contains) << i;
        EXPECT_EQ(parsed.options.where[i].negated, expected[i].negated) << i;
        EXPECT_EQ(parsed.options.where[i].value, expected[i].value) << i;
    }
    // The first two have no "=" or "~" after the "!", and "!=x" has no column before it.
    for (const char* bad : {"user!alice", "user!", "!=x"}) {
        EXPECT_NE(parseOptions({"--history", "--where", bad}).error.find("--where needs"),
                  std::string::npos)
            << bad;
    }
}

// A field by its word in the record layout is the field by its item name.
TEST(HistoryOptionsTest, FieldWordsNameTheirItems) {
    // The words are turned into item names while parsing, in --count-by as in --where, so the
    // parsed options hold item2 whether the user wrote user or item2.
    const ParsedOptions parsed =
        parseOptions({"--history", "--where", "kind=r", "--where", "user=alice", "--where",
                      "path~/srv", "--where", "workstation=ws-1", "--where", "time~12:", "--where",
                      "result=ok", "--count-by", "user"});
    ASSERT_EQ(parsed.error, "");
    std::vector<std::string> columns;
    for (const auto& where : parsed.options.where) {
        columns.push_back(where.column);
    }
    // Conditions keep the order in which they were given.
    EXPECT_EQ(columns,
              (std::vector<std::string>{"item1", "item2", "item3", "item4", "item5", "item6"}));
    EXPECT_EQ(parsed.options.where[1].value, "alice");
    EXPECT_EQ(parsed.options.countBy, std::optional<std::string>("item2"));
}

// What a reader at the other end of a pipe has been given so far.
std::string readable(int fd) {
    std::string got;
    char buffer[4096];
    ssize_t n = 0;
    // The descriptor has to be non-blocking: an empty pipe then gives -1 at once, while a blocking
    // read would hang as long as the write end stays open. Reading takes the bytes out, so the
    // next call returns only what was written since.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

TEST(AnswerOutputTest, WritesTheFirstLineAtOnceAndLineByLineWhenAsked) {
    for (const bool lineByLine : {false, true}) {
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_NONBLOCK), 0);
        // Room for a whole block and more, so that no write has to wait.
        ASSERT_GE(::fcntl(ends[1], F_SETPIPE_SZ, 4 * AnswerOutput::blockSize), 0);
        // fdopen takes over the write end, so fclose closes it below and only the read end is
        // closed by hand.
        std::FILE* const stream = ::fdopen(ends[1], "w");
        ASSERT_NE(stream, nullptr);
        {
            // The inner block ends the output's life before its stream is closed.
            AnswerOutput output(stream, lineByLine);
            output.line("first");
            EXPECT_EQ(readable(ends[0]), "first\n") << lineByLine;
            output.line("second");
            // Without lineByLine the second line is held back and comes out later, together with
            // the long line.
            EXPECT_EQ(readable(ends[0]), lineByLine ? "second\n" : "") << lineByLine;
            // A block goes out once it is full, lines whole.
            const std::string longLine(AnswerOutput::blockSize, 'x');
            output.line(longLine);
            // In block mode the 7 bytes of "second\n" are still waiting, so the read gives 7 +
            // blockSize + 1, hence the 8. Line by line they have already gone, and only the long
            // line and its newline arrive.
            EXPECT_EQ(readable(ends[0]).size(),
                      lineByLine ? longLine.size() + 1 : longLine.size() + 8)
                << lineByLine;
            output.line("last");
            // In block mode it is finish that pushes out the part-filled block. The pipe is read
            // only after it, so both modes show the same text here.
            EXPECT_TRUE(output.finish());
            EXPECT_EQ(readable(ends[0]), "last\n") << lineByLine;
        }
        std::fclose(stream);
        ::close(ends[0]);
    }
}

}  // namespace
}  // namespace kavro::accesslogger::monitor
