/*
 * Checks what the controller does with a comma-separated list of peer hosts: which destinations
 * reach the four loggers, which error reports appear and whether the callback runs, in exact
 * order. The fixture puts recorders in place of the loggers and the report presenter, and these
 * and the callback all write into one shared Journal. A table of rows drives setPeerHosts one call
 * at a time; separate tests cover a second call after a good one, an absent callback and
 * resolvePeerList by itself. Cases that need name lookup are skipped outside the tests' namespace.
 */
#include <gtest/gtest.h>
#include <kavro/log/log_manager.h>
#include <kavro/log/logger_interface.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "accesslogger/access_logger_controller.h"
#include "accesslogger/network_listener.h"
#include "controller/peer_config.h"
#include "network/report.h"
#include "support/namespace.h"
#include "support/recording_logger.h"

namespace kavro::accesslogger {
namespace {

using List = std::vector<std::string>;
using Events = std::vector<std::string>;

// Everything that reaches the four loggers, the report box and the callback,
// in the order it happens: "<logger> [a b]", "report <title>", "callback <text>".
struct Journal {
    Events events;
    // Only the addresses are compared, never what they point to, since a list may be gone once
    // setPeerHosts has returned.
    std::vector<const List*> lists;  // the list object of every setDestinations
    std::vector<std::string> reportTexts;
    // Stays null when the callback did not run, which is how the row test knows to leave out its
    // identity checks.
    const std::string* callbackArgument = nullptr;
};

// The order of the names is part of the expectation. An empty list gives "Close []" and so on,
// which is how clearing shows up in the journal.
Events configured(const List& list) {
    Events events;
    for (const char* logger : {"Close", "Open.R", "Open.RW", "Open.W"}) {
        std::string event = std::string(logger) + " [";
        for (std::size_t i = 0; i < list.size(); ++i) {
            event += (i > 0 ? " " : "") + list[i];
        }
        events.push_back(event + "]");
    }
    return events;
}

Events cleared() { return configured({}); }

Events operator+(Events a, const Events& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Installs a recording logger for each of the four names and records the
// reports; a controller whose callback writes to the journal.
class PeerConfiguration : public testing::Test {
  protected:
    void SetUp() override {
        recording.emplace([this](const test::RecordingLogger& logger, const List& destinations) {
            journalSet(logger, destinations);
        });
        previousPresenter =
            network::setPresenter([this](const std::string& title, const std::string& text) {
                journal.events.push_back("report " + title);
                journal.reportTexts.push_back(text);
            });
        accessLogger.setPeerHostsChangedCallback([this](const std::string& hosts) {
            journal.events.push_back("callback " + hosts);
            journal.callbackArgument = &hosts;
        });
    }

    void TearDown() override {
        // The presenter installed in SetUp captures this fixture, so it must be gone before the
        // fixture is destroyed.
        network::setPresenter(previousPresenter);
        recording.reset();
    }

    // What reaches a logger: "<logger> [a b]", and the list object itself.
    void journalSet(const test::RecordingLogger& logger, const List& destinations) {
        const std::string name = logger.name();
        // Cuts through the first dot only, so the dot inside "Open.R" survives. A name without a
        // dot stays whole, because npos + 1 wraps to 0.
        std::string event = name.substr(name.find('.') + 1) + " [";
        for (std::size_t i = 0; i < destinations.size(); ++i) {
            event += (i > 0 ? " " : "") + destinations[i];
        }
        event += "]";
        // Besides the fixture and the manager, exactly one reference is held
        // over all four loggers: the caller's, to this one.
        long held = 0;
        for (const auto& each : recording->loggers) {
            // With the caller holding just the logger being set, the use counts are 3, 2, 2, 2 and
            // the sum is 1. A caller holding all four at once would give 4, and the text added to
            // the event would make the comparison fail.
            held += each.use_count() - 2;
        }
        if (held != 1) {
            event += " with " + std::to_string(held) + " references held";
        }
        journal.events.push_back(event);
        journal.lists.push_back(&destinations);
    }

    void expectKept(const List& list) {
        for (const auto& logger : recording->loggers) {
            EXPECT_EQ(logger->kept, list) << logger->name();
        }
    }

    // Declared first and so destroyed last: the callbacks held by the later members write into it.
    Journal journal;
    std::optional<test::RecordingLoggers> recording;
    network::Presenter previousPresenter;
    AccessLoggerController accessLogger;
};

struct Row {
    const char* name;
    bool enabled;
    std::string hosts;
    bool looksUp;  // reaches the resolver, so runs only in the tests' namespace
    Events events;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name << " '" << row.hosts << "'"; }

const std::vector<Row> rows = {
    {"SwitchedOffWithAddresses", false, "10.0.0.1,fe80::1", false, cleared()},
    {"SwitchedOffWithAName", false, "unknown.test", true, cleared()},
    {"SwitchedOffWithNothing", false, "", false, cleared()},
    {"EmptyText", true, "", false, configured({}) + Events{"callback "}},
    {"IPv4ThenIPv6", true, "10.0.0.1,fe80::1", false,
     configured({"10.0.0.1", "fe80::1"}) + Events{"callback 10.0.0.1,fe80::1"}},
    {"Duplicates", true, "10.0.0.1,10.0.0.1", false,
     configured({"10.0.0.1", "10.0.0.1"}) + Events{"callback 10.0.0.1,10.0.0.1"}},
    {"FinalComma", true, "10.0.0.1,", false,
     configured({"10.0.0.1"}) + Events{"callback 10.0.0.1,"}},
    {"LeadingZerosKept", true, "010.000.000.001", false,
     configured({"010.000.000.001"}) + Events{"callback 010.000.000.001"}},
    {"UpperCaseThroughTheLookup", true, "FE80::1", true,
     configured({"fe80::1"}) + Events{"callback FE80::1"}},
    {"KnownNames", true, "sender4.test,sender6.test,::1", true,
     configured({"192.0.2.7", "fd00::7", "::1"}) +
         Events{"callback sender4.test,sender6.test,::1"}},
    {"DottedTailClearedWithoutReport", true, "::ffff:10.0.0.1", true, cleared()},
    {"UnresolvableThenAddress", true, "unknown.test,10.0.0.1", true,
     Events{"report Network Error"} + cleared()},
    {"TwoUnresolvable", true, "unknown.test,10.0.0.1,other.unknown.test", true,
     Events{"report Network Error", "report Network Error"} + cleared()},
    {"BlankBelongsToTheEntry", true, "10.0.0.1, 10.0.0.2", true,
     Events{"report Network Error"} + cleared()},
    {"EmptyPieceIsLookedUp", true, "10.0.0.1,,10.0.0.2", true,
     Events{"report Network Error"} + cleared()},
};

class PeerRows : public PeerConfiguration, public testing::WithParamInterface<Row> {};

TEST_P(PeerRows, CallsInOrder) {
    const Row& row = GetParam();
    if (row.looksUp && !test::inTestNamespace()) {
        GTEST_SKIP() << test::outsideTestNamespace;
    }
    accessLogger.setPeerHosts(row.enabled, row.hosts);

    // Compares the whole journal, so an extra, missing or reordered call fails the row.
    EXPECT_EQ(journal.events, row.events);
    for (const std::string& text : journal.reportTexts) {
        EXPECT_FALSE(text.empty());
    }
    if (journal.callbackArgument != nullptr) {
        // The callback sees the caller's own text, and the four loggers one
        // and the same list.
        EXPECT_EQ(journal.callbackArgument, &row.hosts);
        ASSERT_EQ(journal.lists.size(), 4u);
        for (const List* list : journal.lists) {
            EXPECT_EQ(list, journal.lists.front());
        }
    }
}

// The row names become test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, PeerRows, testing::ValuesIn(rows),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(PeerConfiguration, AFailedConfigurationTakesAwayTheEarlierList) {
    if (!test::inTestNamespace()) {
        GTEST_SKIP() << test::outsideTestNamespace;
    }
    accessLogger.setPeerHosts(true, "10.0.0.1,fe80::1");
    expectKept({"10.0.0.1", "fe80::1"});
    // Dropped so that the next comparison sees the second call alone.
    journal.events.clear();

    // The first entry would be accepted alone, but the second is refused and takes the whole list
    // with it: neither the old addresses nor fe80::2 may remain.
    accessLogger.setPeerHosts(true, "fe80::2,::ffff:10.0.0.1");
    EXPECT_EQ(journal.events, cleared());
    expectKept({});
}

TEST_F(PeerConfiguration, WithoutACallbackNothingIsCalled) {
    // Covers a callback that was never set and one replaced by an empty one; FAIL() in the
    // replaced callback would show that it was still called.
    for (const bool setThenEmptied : {false, true}) {
        AccessLoggerController other;
        if (setThenEmptied) {
            other.setPeerHostsChangedCallback([](const std::string&) { FAIL(); });
            other.setPeerHostsChangedCallback({});
        }
        journal.events.clear();
        EXPECT_NO_THROW(other.setPeerHosts(true, "10.0.0.1,fe80::1"));
        EXPECT_EQ(journal.events, configured({"10.0.0.1", "fe80::1"}));
        expectKept({"10.0.0.1", "fe80::1"});
    }
}

// The resolved list keeps one entry per piece, failed lookups included, and
// every name is looked up before anything is tested.
TEST_F(PeerConfiguration, ResolvedListHasAnEntryPerPiece) {
    if (!test::inTestNamespace()) {
        GTEST_SKIP() << test::outsideTestNamespace;
    }
    const List resolved =
        controller::resolvePeerList({"10.0.0.1", "unknown.test", "FE80::1", "::ffff:10.0.0.1",
                                     "sender4.test", "10.0.0.1", "unknown.test"});
    EXPECT_EQ(resolved,
              (List{"10.0.0.1", "", "fe80::1", "::ffff:10.0.0.1", "192.0.2.7", "10.0.0.1", ""}));
    EXPECT_EQ(journal.events, (Events{"report Network Error", "report Network Error"}));
}

}  // namespace
}  // namespace kavro::accesslogger
