#include "record/split.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::accesslogger::record {
namespace {

struct SplitCase {
    std::string text;
    std::vector<std::string> pieces;
};

class SplitTest : public testing::TestWithParam<char> {};

// Written with "," and run with each separator, so the rule is the same for both.
const std::vector<SplitCase> splitCases = {
    {"", {}},
    {"a", {"a"}},
    {"a,b", {"a", "b"}},
    {"a,", {"a"}},
    {"a,,", {"a", ""}},
    {",", {""}},
    {",,", {"", ""}},
    {",a", {"", "a"}},
    {"a,,b", {"a", "", "b"}},
    {" a , b ", {" a ", " b "}},
};

TEST_P(SplitTest, FollowsTheTable) {
    const char separator = GetParam();
    for (SplitCase c : splitCases) {
        for (char& ch : c.text) {
            if (ch == ',') ch = separator;
        }
        std::vector<std::string> pieces;
        split(c.text.data(), c.text.size(), separator, pieces);
        EXPECT_EQ(pieces, c.pieces) << "text '" << c.text << "'";

        // The views cut the same way, and say "more" once the room is full.
        std::string_view views[3];
        const std::size_t count = splitViews(c.text.data(), c.text.size(), separator, views, 3);
        EXPECT_EQ(count, c.pieces.size()) << "text '" << c.text << "'";
        EXPECT_EQ(std::vector<std::string>(views, views + count), c.pieces);
        EXPECT_EQ(splitViews(c.text.data(), c.text.size(), separator, views, 1),
                  std::min<std::size_t>(c.pieces.size(), 2))
            << "text '" << c.text << "'";
    }
}

INSTANTIATE_TEST_SUITE_P(Separators, SplitTest, testing::Values(',', '|'),
                         [](const auto& row) { return row.param == ',' ? "comma" : "bar"; });

TEST(SplitNul, IsAnOrdinaryCharacter) {
    // The explicit length 8 keeps the bytes after the first NUL; without it the string would end
    // at "a".
    const std::string text("a\0b|c\0|\0", 8);
    std::vector<std::string> pieces;
    split(text.data(), text.size(), '|', pieces);
    EXPECT_EQ(pieces, (std::vector<std::string>{std::string("a\0b", 3), std::string("c\0", 2),
                                                std::string("\0", 1)}));
}

TEST(SplitAppend, KeepsWhatTheListHeld) {
    std::vector<std::string> pieces{"x"};
    // The pieces go behind "x", so a caller reusing a list must clear it first.
    split("a,b", 3, ',', pieces);
    EXPECT_EQ(pieces, (std::vector<std::string>{"x", "a", "b"}));
}

}  // namespace
}  // namespace kavro::accesslogger::record
