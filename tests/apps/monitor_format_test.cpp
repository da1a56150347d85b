/*
 * Checks the monitor's text handling in both directions: values are escaped and read back, input
 * lines are split into six fields and split again from their wire text, and delivered records are
 * laid out as TSV or aligned text. It also checks which command lines are accepted and how socket
 * rows are read from a UDP table. The larger groups are tables of named rows fed to one
 * parameterized body, so a new case is usually one more row. The tests share no state, but a
 * TextLayout remembers column widths between lines, so the order of its calls matters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "default_ignorable.h"
#include "options.h"
#include "record_format.h"
#include "udp_table.h"

namespace kavro::accesslogger::monitor {

using namespace kavro::accesslogger::hostkit;  // the record formatting and the kernel's UDP table

namespace {

// One row of the escaping table. The values are std::string so that they can hold a NUL byte; such
// a row must pass its length, as NulBellDelete does with 4, because construction from a bare
// literal stops at the first NUL.
struct EscapeCase {
    const char* name;
    std::string raw;
    std::string shown;
};

class EscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, ShowsControlsEscapedAndReadsBack) {
    const EscapeCase& c = GetParam();
    const std::string shown = escapeField(c.raw);
    EXPECT_EQ(shown, c.shown);
    for (const char byte : shown) {
        // Plain char may be signed, and then a byte such as 0xc3 is negative and would count as
        // below 0x20. The cast keeps UTF-8 bytes out of the control range.
        const auto value = static_cast<unsigned char>(byte);
        EXPECT_FALSE(value < 0x20 || value == 0x7f) << "raw control byte " << int{value};
    }
    EXPECT_EQ(unescapeField(shown), c.raw);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, EscapeTest,
    ::testing::Values(
        EscapeCase{"Plain", "/home/alice/report.txt", "/home/alice/report.txt"},
        EscapeCase{"Empty", "", ""}, EscapeCase{"TabNewlineReturn", "a\tb\nc\rd", "a\\tb\\nc\\rd"},
        EscapeCase{"Backslash", "C:\\dir\\x41", "C:\\\\dir\\\\x41"},
        EscapeCase{"EscapeSequence", "\x1b[31mred", "\\x1b[31mred"},
        EscapeCase{"NulBellDelete", std::string("a\0\a\x7f", 4), "a\\x00\\x07\\x7f"},
        EscapeCase{"Utf8Kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x84",
                   "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x84"},
        EscapeCase{"C1ControlInUtf8",
                   "\xc2\x9b"
                   "2J",
                   "\\xc2\\x9b2J"},
        EscapeCase{"NoBreakSpaceKept", "\xc2\xa0", "\xc2\xa0"},
        EscapeCase{"StrayContinuation", "\x80x", "\\x80x"},
        EscapeCase{"RawC1Byte", "\x9b", "\\x9b"}, EscapeCase{"Overlong", "\xc0\xaf", "\\xc0\\xaf"},
        EscapeCase{"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        EscapeCase{"PastU10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        EscapeCase{"TruncatedThenValid",
                   "\xe2\x82"
                   "\xc3\xa9",
                   "\\xe2\\x82\xc3\xa9"},
        EscapeCase{"Latin1", "\xe9t\xe9", "\\xe9t\\xe9"},
        // What reorders or hides text on a terminal: a name that
        // reads "/home/a/exe.txt" but is "/home/a/<U+202E>txt.exe".
        EscapeCase{"RightToLeftOverride", "/home/a/\xe2\x80\xaetxt.exe", "/home/a/\\u202etxt.exe"},
        EscapeCase{"BidiEmbeddingsAndIsolates",
                   "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad"
                   "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
                   "\\u202a\\u202b\\u202c\\u202d\\u2066\\u2067\\u2068\\u2069"},
        EscapeCase{"BidiMarks",
                   "a\xe2\x80\x8e"
                   "b\xe2\x80\x8f"
                   "c\xd8\x9c",
                   "a\\u200eb\\u200fc\\u061c"},
        EscapeCase{"ZeroWidth", "\xe2\x80\x8b\xe2\x80\x8c\xe2\x80\x8d\xe2\x81\xa0\xef\xbb\xbf",
                   "\\u200b\\u200c\\u200d\\u2060\\ufeff"},
        EscapeCase{"LineAndParagraphSeparators",
                   "a\xe2\x80\xa8"
                   "b\xe2\x80\xa9",
                   "a\\u2028b\\u2029"},
        // Default ignorable too: made four paths look like
        // "/home/alice/report.txt". Above U+FFFF as \U and eight digits.
        EscapeCase{"TagCharacters", "report\xf3\xa0\x81\x81\xf3\xa0\x81\xbf.txt",
                   "report\\U000e0041\\U000e007f.txt"},
        EscapeCase{"VariationSelectors",
                   "a\xef\xb8\x80"
                   "b\xef\xb8\x8f"
                   "c\xf3\xa0\x84\x80"
                   "d\xf3\xa0\x87\xaf",
                   "a\\ufe00b\\ufe0fc\\U000e0100d\\U000e01ef"},
        EscapeCase{"CombiningGraphemeJoinerAndSoftHyphen", "re\xcd\x8fport\xc2\xad.txt",
                   "re\\u034fport\\u00ad.txt"},
        EscapeCase{"MongolianSelectorsAndSeparator",
                   "\xe1\xa0\x8b\xe1\xa0\x8c\xe1\xa0\x8d\xe1\xa0\x8e\xe1\xa0\x8f",
                   "\\u180b\\u180c\\u180d\\u180e\\u180f"},
        EscapeCase{"HangulFillers", "\xe1\x85\x9f\xe1\x85\xa0\xe3\x85\xa4\xef\xbe\xa0",
                   "\\u115f\\u1160\\u3164\\uffa0"},
        // Their neighbours are visible and stay as they are: U+200A,
        // U+2027, U+202F, U+2070, U+FEFE, U+00AE, U+1161, U+FE10.
        EscapeCase{"NeighboursKept",
                   "\xe2\x80\x8a\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xb0\xef\xbb\xbe"
                   "\xc2\xae\xe1\x85\xa1\xef\xb8\x90",
                   "\xe2\x80\x8a\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xb0\xef\xbb\xbe"
                   "\xc2\xae\xe1\x85\xa1\xef\xb8\x90"},
        EscapeCase{"BackslashUInText", "\\u202e", "\\\\u202e"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(UnescapeTest, RejectsWhatEscapingNeverWrites) {
    for (const char* text : {"\\", "a\\q", "\\x4", "\\xg0", "\\x4G", "\\u", "\\u202", "\\u202E",
                             "\\u202g", "\\u0041", "\\u00e9", "\\U000e004", "\\U000E0041",
                             "\\U0000202e", "\\U0001f600", "\\U0010ffff", "\\U00110000"}) {
        EXPECT_EQ(unescapeField(text), std::nullopt) << text;
    }
}

// UTF-8 of a code point (the test's own, to check the table's edges).
std::string utf8(char32_t c) {
    // Builds one to four bytes without checking the input: a surrogate or a value past U+10FFFF
    // would give malformed bytes, so callers must keep those out.
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // Two bytes carry 5 and 6 bits: U+00AD gives 0xc0 | 2 = 0xc2 and 0x80 | 0x2d = 0xad.
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        // Four bytes carry 3, 6, 6 and 6 bits: U+E0041 gives 0xf3, 0xa0, 0x81, 0x81.
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
    return out;
}

// Both ends of every range of the generated table are escaped and read
// back; the code points just outside them (unless another range or a
// separator holds them) are kept.
TEST(EscapeTest, EveryDefaultIgnorableRangeEndToEnd) {
    const auto escapes = [](char32_t c) { return escapeField(utf8(c)) != utf8(c); };
    const auto hiddenByTable = [](char32_t c) {
        for (const CodePointRange& r : defaultIgnorableCodePoints) {
            if (c >= r.first && c <= r.last) return true;
        }
        // The separators are escaped too, and U+2029 can come up as the neighbour of U+202A;
        // without this line the check below would expect it to be kept.
        return c == 0x2028 || c == 0x2029;
    };
    for (const CodePointRange& r : defaultIgnorableCodePoints) {
        for (const char32_t c : {r.first, r.last}) {
            const std::string shown = escapeField(utf8(c));
            EXPECT_EQ(shown.substr(0, 2), c <= 0xffff ? "\\u" : "\\U")
                << std::hex << static_cast<std::uint32_t>(c);
            EXPECT_EQ(unescapeField(shown), utf8(c)) << std::hex << static_cast<std::uint32_t>(c);
        }
        for (const char32_t c : {r.first - 1, r.last + 1}) {
            // ASCII is left out because its controls and the backslash have escapes of their own,
            // and surrogates because they have no valid UTF-8, so their bytes would be escaped as
            // malformed.
            if (c >= 0x80 && !(c >= 0xd800 && c <= 0xdfff) && !hiddenByTable(c)) {
                EXPECT_FALSE(escapes(c)) << std::hex << static_cast<std::uint32_t>(c);
            }
        }
    }
}

struct LineCase {
    const char* name;
    std::string line;
    bool record;
    std::vector<std::string> fields;
};

class RecordLineTest : public ::testing::TestWithParam<LineCase> {};

// recordFromLine reports through its return value, empty for success and a problem text otherwise,
// and fills the message it is given. An accepted line is also turned into wire text and split
// again, so a field that changed on the way out would show up as a difference.
TEST_P(RecordLineTest, SplitsIntoSixFieldsAsAReceiverWould) {
    const LineCase& c = GetParam();
    Message message;
    const std::string problem = recordFromLine(c.line, message);
    EXPECT_EQ(problem.empty(), c.record) << problem;
    if (c.record) {
        EXPECT_EQ((std::vector<std::string>{message.item1, message.item2, message.item3,
                                            message.item4, message.item5, message.item6}),
                  c.fields);
        // What is sent splits back into the same six fields.
        Message received;
        EXPECT_EQ(recordFromLine(wireText(message), received), "");
        EXPECT_EQ((std::vector<std::string>{received.item1, received.item2, received.item3,
                                            received.item4, received.item5, received.item6}),
                  c.fields);
    }
}

// A separator ends the field before it, so one at the end of the line adds no field: "a|b|c|d|e|"
// has five and is refused, while "a|b|c|d|e||" has six, the last one empty. The size limit counts
// the text as sent: 4089 + 5 separators + 1 = 4095 bytes pass and 4096 do not.
// FinalSeparatorNotSent is 4096 bytes long as a line and still passes, because its last separator
// is not counted.
INSTANTIATE_TEST_SUITE_P(
    Lines, RecordLineTest,
    ::testing::Values(
        LineCase{"Six", "close|alice|/a|1|2|3", true, {"close", "alice", "/a", "1", "2", "3"}},
        LineCase{"EmptyFields", "|||||x", true, {"", "", "", "", "", "x"}},
        LineCase{"EmptySixthField", "a|b|c|d|e||", true, {"a", "b", "c", "d", "e", ""}},
        LineCase{"FinalSeparatorLeavesFive", "a|b|c|d|e|", false, {}},
        LineCase{"FinalSeparatorAddsNothing", "a|b|c|d|e|f|", true, {"a", "b", "c", "d", "e", "f"}},
        LineCase{"CarriageReturnDropped", "a|b|c|d|e|f\r", true, {"a", "b", "c", "d", "e", "f"}},
        LineCase{"BlanksKept", " a | b |c|d|e|f ", true, {" a ", " b ", "c", "d", "e", "f "}},
        LineCase{"Five", "a|b|c|d|e", false, {}}, LineCase{"Seven", "a|b|c|d|e|f|g", false, {}},
        LineCase{"EmptyLine", "", false, {}},
        LineCase{"Nul", std::string("a|b|c|d|e|f\0g", 13), false, {}},
        LineCase{"LongestDatagram",
                 std::string(4089, 'x') + "|||||y",
                 true,
                 {std::string(4089, 'x'), "", "", "", "", "y"}},
        LineCase{"TooLongForADatagram", std::string(4090, 'x') + "|||||y", false, {}},
        LineCase{"FinalSeparatorNotSent",
                 std::string(4089, 'x') + "|||||y|",
                 true,
                 {std::string(4089, 'x'), "", "", "", "", "y"}}),
    [](const auto& row) { return std::string(row.param.name); });

// getline yields nothing after a final tab, so an empty last column is lost: "a\t" gives one
// column, while "a\t\tb" gives three. The lines split here therefore need a last field that is not
// empty.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> columns;
    std::istringstream in(line);
    for (std::string column; std::getline(in, column, '\t');) {
        columns.push_back(column);
    }
    return columns;
}

// Written raw, the tab or newline inside a value would add a column or a line, so the checks below
// hold only if the values are escaped before the columns are joined.
TEST(TsvLineTest, TenColumnsThatReadBackIntoTheRecord) {
    DeliveredRecord record;
    record.number = 4294967295u;
    record.message = {"a\tb",           "line\nbreak", "",          "back\\slash",
                      "\x1b]0;title\a", "caf\xc3\xa9", "192.0.2.7", "host\tname"};
    record.deliveredAt = std::chrono::system_clock::now();
    const std::string line = tsvLine(record);
    ASSERT_EQ(line.find('\n'), std::string::npos);

    const std::vector<std::string> columns = splitTabs(line);
    // A wrong count ends the test here, since the loop below indexes columns up to 9 without a
    // check.
    ASSERT_EQ(columns.size(), 10u) << line;
    EXPECT_EQ(columns[0], "4294967295");
    EXPECT_EQ(columns[1], localTime(record.deliveredAt, true));
    const Message& m = record.message;
    const std::vector<std::string> expected{m.sourceIp, m.sourceHost, m.item1, m.item2,
                                            m.item3,    m.item4,      m.item5, m.item6};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(unescapeField(columns[i + 2]), expected[i]) << "column " << i + 2;
    }
}

TEST(TextLayoutTest, ColumnsLineUpOnceWidthsHaveSettled) {
    TextLayout layout;
    DeliveredRecord wide;
    wide.message = {"close",     "alice",     "/home/alice/report.txt", "1", "2", "3",
                    "10.77.0.1", "alpha.test"};
    DeliveredRecord narrow;
    narrow.number = 12;
    narrow.message = {"r", "bo\tb", "/a", "1", "2", "3", "10.0.0.2", "b"};
    // This call only widens the columns to fit the wide record, and its result is dropped. Both
    // lines compared below are then laid out with the same widths, whatever the layout started
    // with.
    layout.line(wide);
    const std::string first = layout.line(wide);
    const std::string second = layout.line(narrow);
    // Each " | " and the start of each field stand at the same column.
    for (std::size_t at = first.find(" | "); at != std::string::npos;
         at = first.find(" | ", at + 1)) {
        EXPECT_EQ(second.substr(at, 3), " | ") << second;
    }
    EXPECT_NE(second.find("bo\\tb"), std::string::npos);
    EXPECT_EQ(second.substr(0, 5), "   12");
}

// Stored records span days: the dated layout puts the date before the same
// time of day, and the columns after it still line up.
TEST(TextLayoutTest, DatedTimesCarryTheirDay) {
    DeliveredRecord record;
    record.message = {"r", "alice", "/a", "1", "2", "3", "10.0.0.2", "b"};
    // Exactly 20000 days after the clock's epoch. The local time zone still decides the day and
    // hour shown, so the test takes the time of day from the undated line instead of spelling it
    // out.
    record.deliveredAt = std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 20000);
    // Each layout sees just this one record, so both reach the same widths and the text after the
    // time can be compared as a whole.
    TextLayout plain;
    TextLayout dated(true);
    const std::string undated = plain.line(record);
    const std::string line = dated.line(record);
    // The time starts at 7, after five places for the number and two blanks, and takes 12
    // characters.
    const std::string time = undated.substr(7, 12);
    EXPECT_TRUE(
        std::regex_search(line, std::regex("^ +0  [0-9]{4}-[0-9]{2}-[0-9]{2} " + time + "  ")))
        << line;
    EXPECT_EQ(line.substr(line.find(time) + time.size()), undated.substr(7 + 12)) << line;
}

struct OptionsCase {
    const char* name;
    std::vector<std::string> arguments;
    bool valid;
};

class OptionsTest : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(OptionsTest, AcceptsOrRefuses) {
    const OptionsCase& c = GetParam();
    const ParsedOptions parsed = parseOptions(c.arguments);
    EXPECT_EQ(parsed.error.empty(), c.valid) << parsed.error;
}

// Some rows are refused for their combination and not for a single value: --no-listen without
// --send leaves nothing to do, --send needs peers, and --count needs listening. --help is accepted
// even next to --no-listen alone. "3x" catches a number reader that stops at the first odd
// character, and "nan" a range check made of comparisons, which are all false for it.
INSTANTIATE_TEST_SUITE_P(
    Arguments, OptionsTest,
    ::testing::Values(
        OptionsCase{"None", {}, true},
        OptionsCase{"SendAndListen", {"--send", "--peers", "a,b", "--kind", "rw"}, true},
        OptionsCase{"InlineValues", {"--format=tsv", "--count=3", "--timeout=0.5"}, true},
        OptionsCase{"SendOnly", {"--send", "--no-listen", "--peers=10.0.0.1"}, true},
        OptionsCase{"HelpWins", {"--help", "--no-listen"}, true},
        OptionsCase{"Unknown", {"--verbose"}, false},
        OptionsCase{"Positional", {"10.0.0.1"}, false},
        OptionsCase{"MissingValue", {"--count"}, false},
        OptionsCase{"ZeroCount", {"--count", "0"}, false},
        OptionsCase{"NegativeCount", {"--count", "-1"}, false},
        OptionsCase{"CountWithJunk", {"--count", "3x"}, false},
        OptionsCase{"ZeroTimeout", {"--timeout", "0"}, false},
        OptionsCase{"NanTimeout", {"--timeout", "nan"}, false},
        OptionsCase{"HugeTimeout", {"--timeout", "1e300"}, false},
        OptionsCase{"BadFormat", {"--format", "json"}, false},
        OptionsCase{"BadKind", {"--send", "--peers", "a", "--kind", "x"}, false},
        OptionsCase{"FlagWithValue", {"--send=yes", "--peers", "a"}, false},
        OptionsCase{"NoListenAlone", {"--no-listen"}, false},
        OptionsCase{"SendWithoutPeers", {"--send"}, false},
        OptionsCase{"CountWithoutListening",
                    {"--send", "--no-listen", "--peers", "a", "--count", "1"},
                    false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(OptionsTest, ValuesReachTheOptions) {
    const ParsedOptions parsed = parseOptions(
        {"--format", "tsv", "--peers", "", "--count", "7", "--timeout", "2.5", "--kind", "close"});
    ASSERT_TRUE(parsed.error.empty()) << parsed.error;
    EXPECT_EQ(parsed.options.format, OutputFormat::tsv);
    // An empty --peers value counts as given, not as missing.
    EXPECT_EQ(parsed.options.peers, "");
    EXPECT_EQ(parsed.options.count, 7u);
    EXPECT_EQ(parsed.options.timeoutSeconds, 2.5);
    EXPECT_EQ(loggerNameForKind(parsed.options.kind), "FileAccessLogger.Close");
    EXPECT_EQ(loggerNameForKind("r"), "FileAccessLogger.Open.R");
    EXPECT_EQ(loggerNameForKind("rw"), "FileAccessLogger.Open.RW");
    EXPECT_EQ(loggerNameForKind("w"), "FileAccessLogger.Open.W");
}

TEST(UdpTableTest, ReadsPortInodeAndDropsOfEachSocket) {
    // Two lines as the kernel writes them: the monitor's socket on [::]:8080
    // with 17 drops, and a sending socket on an ephemeral port.
    std::istringstream table(
        "  sl  local_address                         remote_address                        st "
        "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n"
        "  123: 00000000000000000000000000000000:1F90 00000000000000000000000000000000:0000 07 "
        "00000000:00000000 00:00000000 00000000     0        0 4242 2 0000000000000000 17\n"
        "  456: 0000000000000000FFFF00000100007F:A1B2 00000000000000000000000000000000:0000 07 "
        "00000000:00000000 00:00000000 00000000     0        0 99 2 0000000000000000 0\n"
        "  garbage\n");
    const std::vector<UdpSocket> sockets = parseUdpTable(table, true);
    ASSERT_EQ(sockets.size(), 2u);
    // Ports are hexadecimal in the table, so 1F90 is 8080, while the inode and the drops are
    // decimal. The heading and the garbage line give neither a socket nor an error.
    EXPECT_EQ(sockets[0].localPort, 8080);
    EXPECT_EQ(sockets[0].inode, 4242u);
    EXPECT_EQ(sockets[0].drops, 17u);
    EXPECT_TRUE(sockets[0].ipv6);
    EXPECT_EQ(sockets[1].localPort, 0xa1b2);
    EXPECT_EQ(sockets[1].inode, 99u);
    EXPECT_EQ(sockets[1].drops, 0u);
}

}  // namespace
}  // namespace kavro::accesslogger::monitor
