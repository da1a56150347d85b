/*
 * Tests the hand-written address scans in three ways: fixed examples, comparison with regular
 * expressions that define the accepted shapes, and inputs of a million characters. The comparison
 * tests feed generated strings through one shared check, which counts them and gathers
 * disagreements, and report once at the end. The last test covers the mapped-address prefix, where
 * the returned pointer matters as much as the text.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "accesslogger/network_helper.h"

namespace kavro::accesslogger::network::helper {
namespace {

// The sanitizer builds run the engine an order of magnitude slower, so the
// exhaustive sweep stops one length earlier there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t exhaustiveLength = 5;
constexpr int randomStrings = 20'000;
#else
// With the 13 characters of the sweep's alphabet, lengths 0 to 6 make 5,229,043 strings; stopping
// at 5 leaves 402,234.
constexpr std::size_t exhaustiveLength = 6;
constexpr int randomStrings = 200'000;
#endif

// Makes a failing input readable: the quotes expose blanks at either end, and a newline or null is
// spelled out instead of breaking the message.
std::string shown(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\0') {
            out += "\\0";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// ---------------------------------------------------------------------------
// Examples

struct Example {
    std::string text;
    bool ipv4;
    bool ipv6;
};

// The IPv6 column records a shape, not validity: "1::::2" and "abcde::1" are accepted, while "::"
// and the upper-case "FE80::1" are not. Callers cannot take a true result to mean that the address
// will parse.
const std::vector<Example> examples = {
    // Dotted IPv4, leading zeros included.
    {"1.2.3.4", true, false},
    {"0.0.0.0", true, false},
    {"255.255.255.255", true, false},
    {"01.2.3.004", true, false},
    {"001.002.003.004", true, false},
    {"1.2.3.04", true, false},
    {"256.1.1.1", false, false},
    {"199.255.249.300", false, false},
    {"1.2.3.0256", false, false},
    {"0001.2.3.4", false, false},
    {"1.2.3", false, false},
    {"1.2.3.4.5", false, false},
    {"1.2.3.4.", false, false},
    {"1..2.3", false, false},
    {" 1.2.3.4", false, false},
    {"1.2.3.4 ", false, false},
    {"1.2.3.4\n", false, false},
    {"1.2.3.4:80", false, false},
    {"1.2.3.4/24", false, false},
    {std::string("1.2.3.4\0", 8), false, false},
    {"", false, false},
    // The IPv6 shape.
    {"::1", false, true},
    {"fe80::1", false, true},
    {"fd00:ab::1", false, true},
    {"1:2:3:4:5:6:7:8", false, true},
    {"0:0:0:0:0:0:0:1", false, true},
    {"::ffff:c0a8:101", false, true},
    {"a:b", false, true},
    {"abc:def", false, true},
    {":::1", false, true},
    {"1::::2", false, true},
    {"a::b::c", false, true},
    {"abcde::1", false, true},
    {"0001:0002", false, true},
    {"::", false, false},
    {"fd00:ab::", false, false},
    {":1", false, false},
    {"1:", false, false},
    {"FE80::1", false, false},
    {"::ffff:1.2.3.4", false, false},
    {"fe80::1%3", false, false},
    {"g::1", false, false},
    {"deadbeef", false, false},
    {"localhost", false, false},
    {" ::1", false, false},
    {"::1\n", false, false},
    {std::string("::1\0", 4), false, false},
};

TEST(AddressClassification, Examples) {
    for (const Example& e : examples) {
        EXPECT_EQ(isIpv4(e.text), e.ipv4) << "isIpv4(" << shown(e.text) << ")";
        EXPECT_EQ(isIpv6(e.text), e.ipv6) << "isIpv6(" << shown(e.text) << ")";
    }
}

// ---------------------------------------------------------------------------
// The scans against the engine with the patterns they stand for. The engine
// is the reference here only; the library never uses it.

class AgainstPatterns : public testing::Test {
  protected:
    // A component has one to three digits and is at most 255. "007" fits the last alternative,
    // "256" fits none, and "0256" has a digit too many.
    const std::regex ipv4Pattern{
        "\\b(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\."
        "(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\b",
        std::regex::ECMAScript};
    // In effect: lower-case hex digits and colons throughout, a hex digit at the end, and a colon
    // somewhere after the first character. So "::1" matches, its first colon taken by the bracket
    // and its second by ":+", while ":1" has nothing to put before its colon.
    const std::regex ipv6Pattern{"([a-f0-9:]+:+)+[a-f0-9]+", std::regex::ECMAScript};

    std::size_t checked = 0;
    // The accepted counts guard against an empty success: if the generated strings were all
    // rejected, scans that always return false would agree with the patterns too.
    std::size_t accepted4 = 0;
    std::size_t accepted6 = 0;
    std::vector<std::string> disagreements;

    void check(const std::string& text) {
        ++checked;
        // regex_match must consume the whole string, so a trailing blank or newline is a mismatch,
        // as it has to be for the scans.
        const bool want4 = std::regex_match(text, ipv4Pattern);
        const bool want6 = std::regex_match(text, ipv6Pattern);
        accepted4 += want4;
        accepted6 += want6;
        const bool got4 = isIpv4(text);
        const bool got6 = isIpv6(text);
        // Stops storing at 20 so that a broken scan does not flood the report. The first
        // disagreement is always stored, so an empty list still means full agreement.
        if ((got4 != want4 || got6 != want6) && disagreements.size() < 20) {
            disagreements.push_back(shown(text) + ": isIpv4 " + std::to_string(got4) +
                                    " (pattern " + std::to_string(want4) + "), isIpv6 " +
                                    std::to_string(got6) + " (pattern " + std::to_string(want6) +
                                    ")");
        }
    }

    void expectNoDisagreement() {
        std::string list;
        for (const std::string& d : disagreements) {
            list += "\n  " + d;
        }
        EXPECT_TRUE(disagreements.empty()) << "first disagreements:" << list;
    }
};

// Every string over an alphabet that touches each rule: digits on both sides
// of the 255 bound, hex letters on both sides of "f", upper case, both
// separators, the zone sign and a blank.
TEST_F(AgainstPatterns, EveryShortString) {
    const std::string alphabet = "0125afgF:.% 9";
    std::string text;
    for (std::size_t length = 0; length <= exhaustiveLength; ++length) {
        // One index into the alphabet per position, counted up like an odometer whose fastest
        // wheel is position 0. text mirrors the indexes and must change along with them.
        std::vector<std::size_t> digit(length, 0);
        text.assign(length, alphabet[0]);
        for (;;) {
            check(text);
            std::size_t i = 0;
            // A wheel that runs past the last character returns to the first and carries to the
            // next position: after "90" comes "01". When the carry leaves the last position, this
            // length is done; for length 0 that happens right after the empty string is checked.
            while (i < length && ++digit[i] == alphabet.size()) {
                digit[i] = 0;
                text[i] = alphabet[0];
                ++i;
            }
            if (i == length) {
                break;
            }
            text[i] = alphabet[digit[i]];
        }
    }
    expectNoDisagreement();
    // Sums the powers of 13 independently of the odometer, so a skipped or repeated string shows
    // up as a wrong count.
    std::size_t expected = 0;
    for (std::size_t length = 0, count = 1; length <= exhaustiveLength;
         ++length, count *= alphabet.size()) {
        expected += count;
    }
    EXPECT_EQ(checked, expected);
    EXPECT_GT(accepted6, 0u);
    RecordProperty("strings", std::to_string(checked));
}

// A dotted address needs seven characters at least, more than the sweep
// above reaches: four components of every kind around the bounds.
TEST_F(AgainstPatterns, EveryDottedCombination) {
    // 24 components in four places make 331,776 addresses, with the empty component giving cases
    // such as "1..2.3".
    const std::vector<std::string> components = {
        "",    "0",   "00",  "000", "01",  "007", "1",   "9",   "10",   "25",   "99",   "100",
        "199", "200", "249", "250", "255", "256", "260", "300", "0256", "0255", "0001", "1000",
    };
    const std::vector<std::string> ends = {"", ".", ".1", " "};
    std::string text;
    for (const std::string& a : components) {
        for (const std::string& b : components) {
            for (const std::string& c : components) {
                for (const std::string& d : components) {
                    text = a + "." + b + "." + c + "." + d;
                    check(text);
                    // The endings are tried after one valid and one out-of-range last component,
                    // which keeps the extra checks to 8 for each choice of a, b and c.
                    if (d == "1" || d == "256") {
                        for (const std::string& end : ends) {
                            check(text + end);
                        }
                    }
                }
            }
        }
    }
    expectNoDisagreement();
    EXPECT_GT(accepted4, 0u);
}

// Longer strings, drawn mostly from the characters that each shape uses so
// that both accepted and rejected strings occur. Runs of ":" stay short: the
// engine's backtracking grows exponentially with them.
TEST_F(AgainstPatterns, RandomLongerStrings) {
    // The fixed seed makes a failure repeatable, though the distributions may draw differently
    // with another standard library.
    const unsigned seed = 20261222;
    std::mt19937 random(seed);
    const std::string dotted = "0123456789.";
    // Four colons among 20 characters make about one draw in five a colon.
    const std::string shaped = "0123456789abcdef::::";
    const std::string noise = "gF%. \n/xA";
    std::uniform_int_distribution<std::size_t> lengthOf(7, 32);
    std::uniform_int_distribution<int> percent(0, 99);
    std::string text;
    for (int n = 0; n < randomStrings; ++n) {
        const bool ipv4Like = n % 2 == 0;
        const std::string& base = ipv4Like ? dotted : shaped;
        // Folds the draw from 7..32 into 7..23, near the 7 to 15 characters of a dotted address: a
        // draw of 20 gives 20 % 17 + 7 = 10.
        const std::size_t length = ipv4Like ? lengthOf(random) % 17 + 7 : lengthOf(random);
        text.clear();
        std::size_t colonRun = 0;
        while (text.size() < length) {
            char c =
                percent(random) < 2 ? noise[random() % noise.size()] : base[random() % base.size()];
            // A fourth colon in a row becomes a hex digit, which also resets the run below.
            if (c == ':' && colonRun == 3) {
                c = 'a';
            }
            colonRun = c == ':' ? colonRun + 1 : 0;
            text += c;
        }
        check(text);
    }
    expectNoDisagreement();
    EXPECT_GT(accepted4, 0u);
    EXPECT_GT(accepted6, 0u);
    RecordProperty("seed", std::to_string(seed));
}

// ---------------------------------------------------------------------------
// Long input: an engine recurses per character here; the scans do not.

TEST(AddressClassification, MillionCharactersOfHexAndColons) {
    std::string text;
    text.reserve(1'000'001);
    while (text.size() < 1'000'000) {
        text += "fe80:0:";
    }
    // The loop overshoots, since 142,858 pieces of seven are 1,000,006 characters. After the cut,
    // just the last character varies between the checks, so the verdict hangs on the scan reaching
    // the end.
    text.resize(1'000'000);
    text.back() = '1';
    EXPECT_TRUE(isIpv6(text));
    EXPECT_FALSE(isIpv4(text));

    text.back() = ':';
    EXPECT_FALSE(isIpv6(text));
    text.back() = 'G';
    EXPECT_FALSE(isIpv6(text));

    const std::string colons(1'000'000, ':');
    EXPECT_FALSE(isIpv6(colons));
    EXPECT_TRUE(isIpv6(colons + "1"));
}

// ---------------------------------------------------------------------------
// The mapped prefix

struct PrefixCase {
    const char* text;
    bool mapped;
};

// The prefix is matched as plain text, in lower case and at the very start; what follows is not
// examined, so "::ffff:" alone and "::ffff:fe80::1" both count.
TEST(MappedPrefix, RecognisedAndSkippedWithoutCopying) {
    const std::vector<PrefixCase> cases = {
        {"::ffff:1.2.3.4", true},  {"::ffff:", true},
        {"::ffff:fe80::1", true},  {"::FFFF:1.2.3.4", false},
        {"::ffff", false},         {" ::ffff:1.2.3.4", false},
        {"fe80::1", false},        {"", false},
        {"::fff:1.2.3.4", false},  {":ffff:1.2.3.4", false},
        {"::ffff-1.2.3.4", false},
    };
    for (const PrefixCase& c : cases) {
        EXPECT_EQ(isIpv4MappedIpv6(c.text), c.mapped) << "'" << c.text << "'";
        const char* const rest = removeIpv4MappedIpv6Prefix(c.text);
        // EXPECT_EQ on two char pointers compares addresses, not text. The result must therefore
        // point into the argument itself, 7 characters on if the prefix is there, and is valid
        // only as long as that string.
        EXPECT_EQ(rest, c.mapped ? c.text + 7 : c.text) << "'" << c.text << "'";
    }
    const char* const text = "::ffff:1.2.3.4";
    EXPECT_STREQ(removeIpv4MappedIpv6Prefix(text), "1.2.3.4");
    EXPECT_STREQ(removeIpv4MappedIpv6Prefix("::ffff:fe80::1"), "fe80::1");
    EXPECT_STREQ(removeIpv4MappedIpv6Prefix("::ffff:"), "");
}

}  // namespace
}  // namespace kavro::accesslogger::network::helper
