#include "accesslogger/message.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "support/reports.h"

namespace kavro::accesslogger {
namespace {

using Fields = std::array<std::string, 6>;

Fields payload(const Message& m) { return {m.item1, m.item2, m.item3, m.item4, m.item5, m.item6}; }

Message withPayload(const Fields& f) {
    Message m;
    m.item1 = f[0];
    m.item2 = f[1];
    m.item3 = f[2];
    m.item4 = f[3];
    m.item5 = f[4];
    m.item6 = f[5];
    return m;
}

// A record that already holds a value in every one of its eight fields.
Message filled() {
    Message m = withPayload({"old1", "old2", "old3", "old4", "old5", "old6"});
    m.sourceIp = "old-ip";
    m.sourceHost = "old-host";
    return m;
}

void expectUnchanged(const Message& m) {
    const Message old = filled();
    EXPECT_EQ(payload(m), payload(old));
    EXPECT_EQ(m.sourceIp, old.sourceIp);
    EXPECT_EQ(m.sourceHost, old.sourceHost);
}

TEST(Pack, JoinsTheSixFieldsWithFiveSeparators) {
    EXPECT_EQ(pack(withPayload({"a", "b", "c", "d", "e", "f"})), "a|b|c|d|e|f");
    EXPECT_EQ(pack(Message{}), "|||||");
    Message m = withPayload({" a", "b\n", "", "x|y", std::string("n\0ul", 4), "f"});
    m.sourceIp = "192.0.2.7";
    m.sourceHost = "sender4.test";
    EXPECT_EQ(pack(m), std::string(" a|b\n||x|y|n\0ul|f", 17));
}

// Every unpack below makes a reverse lookup when it accepts, so the tests run
// where the resolver reads only the hosts file of scripts/netns-run.
using Unpack = test::LookupTest;

struct UnpackCase {
    const char* name;
    std::string text;  // may hold a NUL; unpack sees it up to the first one
    bool accepted;
    Fields fields;
};

const std::vector<UnpackCase> unpackCases = {
    {"six fields", "a|b|c|d|e|f", true, {"a", "b", "c", "d", "e", "f"}},
    {"empty sixth field", "a|b|c|d|e|", false, {}},
    {"empty fifth field, empty sixth", "a|b|c|d||", false, {}},
    {"extra final separator", "a|b|c|d|e|f|", true, {"a", "b", "c", "d", "e", "f"}},
    {"empty first field", "|b|c|d|e|f", true, {"", "b", "c", "d", "e", "f"}},
    {"empty second field", "a||c|d|e|f", true, {"a", "", "c", "d", "e", "f"}},
    {"five fields", "a|b|c|d|e", false, {}},
    {"seven fields", "a|b|c|d|e|f|g", false, {}},
    {"seven fields and a final separator", "a|b|c|d|e|f|g|", false, {}},
    {"empty text", "", false, {}},
    {"five separators only", "|||||", false, {}},
    {"six separators only", "||||||", true, {"", "", "", "", "", ""}},
    {"NUL ends the record",
     std::string("a|b|c|d|e|f\0g|h", 15),
     true,
     {"a", "b", "c", "d", "e", "f"}},
    {"NUL cuts it to five fields", std::string("a|b|c|d|e\0|f", 12), false, {}},
    {"NUL first", std::string("\0a|b|c|d|e|f", 12), false, {}},
    {"line end kept", "a|b|c|d|e|f\r\n", true, {"a", "b", "c", "d", "e", "f\r\n"}},
    {"blanks kept", " a |b | c|d|e| f ", true, {" a ", "b ", " c", "d", "e", " f "}},
    {"8-bit bytes",
     "\xff|\x80|\xc3\xa9|d|e|\x7f",
     true,
     {"\xff", "\x80", "\xc3\xa9", "d", "e", "\x7f"}},
};

// Each text is read twice: from a sender with a registered name, and from one
// whose lookup fails and so would show in a report if a lookup were made.
TEST_F(Unpack, AcceptsExactlySixPiecesAndLeavesARejectedRecordAlone) {
    for (const UnpackCase& c : unpackCases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = reports.reports().size();

        Message named = filled();
        ASSERT_EQ(unpack(c.text.c_str(), "192.0.2.7", named), c.accepted);
        Message unknown = filled();
        ASSERT_EQ(unpack(c.text.c_str(), "no-such-host.test", unknown), c.accepted);

        const std::size_t made = reports.reports().size() - before;
        if (c.accepted) {
            EXPECT_EQ(payload(named), c.fields);
            EXPECT_EQ(named.sourceIp, "192.0.2.7");
            EXPECT_EQ(named.sourceHost, "sender4.test");
            // A failed lookup leaves the host name empty; the record still counts.
            EXPECT_EQ(payload(unknown), c.fields);
            EXPECT_EQ(unknown.sourceIp, "no-such-host.test");
            EXPECT_EQ(unknown.sourceHost, "");
            EXPECT_EQ(made, 1u) << "one report, for the failed lookup";
        } else {
            expectUnchanged(named);
            expectUnchanged(unknown);
            EXPECT_EQ(made, 0u) << "a rejected text makes no lookup";
        }
    }
}

TEST_F(Unpack, KeepsTheSenderAddressVerbatim) {
    struct Sender {
        const char* address;
        const char* host;
    };
    // Uncompressed and zero-padded forms reach the lookup as given, and
    // sourceIp keeps the text exactly.
    for (const Sender& s :
         {Sender{"fd00::7", "sender6.test"}, Sender{"fd00:0:0::7", "sender6.test"},
          Sender{"192.0.2.99", "192.0.2.99"}}) {
        Message m;
        ASSERT_TRUE(unpack("a|b|c|d|e|f", s.address, m)) << s.address;
        EXPECT_EQ(m.sourceIp, s.address);
        EXPECT_EQ(m.sourceHost, s.host) << s.address;
    }
    EXPECT_TRUE(reports.reports().empty());
}

TEST_F(Unpack, SenderAddressMayBeAFieldOfTheSameRecord) {
    Message m;
    m.item1 = "192.0.2.7";
    ASSERT_TRUE(unpack("a|b|c|d|e|f", m.item1.c_str(), m));
    EXPECT_EQ(m.item1, "a");
    EXPECT_EQ(m.sourceIp, "192.0.2.7");
    EXPECT_EQ(m.sourceHost, "sender4.test");

    ASSERT_TRUE(unpack(pack(m).c_str(), m.sourceIp.c_str(), m));
    EXPECT_EQ(m.sourceIp, "192.0.2.7");
}

TEST_F(Unpack, TextMayBeAFieldOfTheSameRecord) {
    // The text in each field in turn, at its start and further in, and a
    // message filled again keeps nothing of the record before.
    for (std::size_t field = 0; field < 6; ++field) {
        for (const std::size_t offset : {std::size_t{0}, std::size_t{3}}) {
            Message m = withPayload({"1", "2", "3", "4", "5", "6"});
            std::string* const items[] = {&m.item1, &m.item2, &m.item3,
                                          &m.item4, &m.item5, &m.item6};
            *items[field] = std::string(offset, '#') + "first|" + std::string(40, 's') + "|third|" +
                            std::string(20, 'f') + "||last";
            ASSERT_TRUE(unpack(items[field]->c_str() + offset, "192.0.2.7", m));
            EXPECT_EQ(m.item1, "first") << field;
            EXPECT_EQ(m.item2, std::string(40, 's')) << field;
            EXPECT_EQ(m.item3, "third") << field;
            EXPECT_EQ(m.item4, std::string(20, 'f')) << field;
            EXPECT_EQ(m.item5, "") << field;
            EXPECT_EQ(m.item6, "last") << field;
            EXPECT_EQ(m.sourceHost, "sender4.test");
        }
    }
}

TEST_F(Unpack, RoundTripReproducesThePayload) {
    const std::vector<Fields> records = {
        {"a", "b", "c", "d", "e", "f"},
        {"", "", "", "", "", "f"},
        {" lead", "trail ", "in side", "\t", "\r\n", "end\n"},
        {"C:\\Users\\me\\file.txt", "Open.RW", "4711", "\xc3\xa9t\xc3\xa9", "\xff\x01", "x"},
        {std::string(5000, 'p'), "b", "c", "d", "e", std::string(3000, 'q')},
    };
    for (const Fields& fields : records) {
        Message sent = withPayload(fields);
        sent.sourceIp = "203.0.113.1";  // never travels
        sent.sourceHost = "sender.example";
        Message received;
        ASSERT_TRUE(unpack(pack(sent).c_str(), "192.0.2.7", received)) << pack(sent);
        EXPECT_EQ(payload(received), fields);
        EXPECT_EQ(received.sourceIp, "192.0.2.7");
        EXPECT_EQ(received.sourceHost, "sender4.test");
    }
    EXPECT_TRUE(reports.reports().empty());
}

// A "|" inside a field is not escaped: with a non-empty item6 the count
// grows to seven and the record is lost; with an empty item6 the trailing
// empty piece is dropped and the fields arrive shifted by one position.
TEST_F(Unpack, SeparatorInsideAFieldChangesTheCount) {
    Message lost = withPayload({"x|y", "b", "c", "d", "e", "f"});
    Message target = filled();
    EXPECT_FALSE(unpack(pack(lost).c_str(), "192.0.2.7", target));
    expectUnchanged(target);

    const Message shifted = withPayload({"x|y", "b", "c", "d", "e", ""});
    Message received;
    ASSERT_TRUE(unpack(pack(shifted).c_str(), "192.0.2.7", received));
    EXPECT_EQ(payload(received), (Fields{"x", "y", "b", "c", "d", "e"}));
    EXPECT_TRUE(reports.reports().empty());
}

}  // namespace
}  // namespace kavro::accesslogger
