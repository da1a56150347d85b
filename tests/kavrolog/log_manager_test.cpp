/*
 * Checks that one process-wide manager hands out loggers by name, and that a UDP logger keeps its
 * destination list and failure count. The manager outlives each test, so the tests that share it
 * use names of their own; otherwise a registered logger would carry its destinations into the next
 * test. Sends are judged by the failure counter, with no receiver.
 */
#include <gtest/gtest.h>
#include <kavro/log/log_manager.h>
#include <kavro/log/udp_logger.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kavro::log {
namespace {

using List = std::vector<std::string>;

TEST(LogManager, KeepsTheLoggerItCreates) {
    LogManager& manager = LogManager::instance();
    EXPECT_EQ(&manager, &LogManager::instance());

    const std::string name = "kavrolog.test.kept";
    const std::string_view view(name.data(), name.size());
    // The repeated address shows that order and duplicates survive: three entries go in and three
    // come back.
    manager.getLogger(view)->setDestinations({"10.0.0.1", "fe80::1", "10.0.0.1"});

    // Only the manager holds the logger between the two calls.
    const std::shared_ptr<LoggerInterface> again = manager.getLogger(name);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->name(), name);
    EXPECT_EQ(again->destinations(), (List{"10.0.0.1", "fe80::1", "10.0.0.1"}));
    EXPECT_EQ(again, manager.getLogger(name));
    EXPECT_NE(again, manager.getLogger("kavrolog.test.kept.other"));
    EXPECT_TRUE(manager.getLogger("kavrolog.test.kept.other")->destinations().empty());
}

TEST(LogManager, NamesAreTheExactCharacters) {
    LogManager& manager = LogManager::instance();
    const std::string text = "kavrolog.test.prefix.longer";
    // The view ends inside text, with ".longer" right behind its 20 characters, so a lookup that
    // read on to the terminating null would use the wrong name.
    const auto shorter = manager.getLogger(std::string_view(text).substr(0, 20));
    EXPECT_EQ(shorter->name(), "kavrolog.test.prefix");
    EXPECT_NE(shorter, manager.getLogger(text));
    // Length 21 takes in the null after the 20 visible characters, which makes this a different
    // name.
    EXPECT_NE(shorter, manager.getLogger(std::string("kavrolog.test.prefix\0", 21)));
    EXPECT_EQ(shorter, manager.getLogger("kavrolog.test.prefix"));
}

TEST(Logger, SetDestinationsReplacesTheWholeListAndCopiesIt) {
    UdpLogger logger("kavrolog.test.replace");
    List list = {"10.0.0.1", "10.0.0.2"};
    logger.setDestinations(list);
    list.push_back("10.0.0.3");
    EXPECT_EQ(logger.destinations(), (List{"10.0.0.1", "10.0.0.2"}));

    logger.setDestinations({"::1"});
    EXPECT_EQ(logger.destinations(), (List{"::1"}));
    logger.setDestinations({});
    EXPECT_TRUE(logger.destinations().empty());
}

TEST(LogManager, SetLoggerInstallsAndAnEmptyPointerRemoves) {
    LogManager& manager = LogManager::instance();
    const std::string name = "kavrolog.test.installed";
    const auto own = std::make_shared<UdpLogger>("own");
    manager.setLogger(name, own);
    EXPECT_EQ(manager.getLogger(name), own);

    manager.setLogger(name, nullptr);
    const auto created = manager.getLogger(name);
    // own still holds the old logger, so its address cannot be reused and a different pointer does
    // mean a new object.
    EXPECT_NE(created, own);
    EXPECT_EQ(created->name(), name);
}

// Sends that cannot be made are counted and never thrown: a destination that
// is no numeric address, and a record larger than any UDP datagram (refused
// by the local stack, so nothing leaves the machine).
TEST(Logger, FailedSendsAreCounted) {
    UdpLogger logger("kavrolog.test.failures");
    // Four entries fail as addresses; the last is valid and fails on the record's size, which
    // gives the 5 below.
    logger.setDestinations({"peer.example.test", "", "10.0.0.1 ", "FE80::1%", "127.0.0.1"});
    const std::string tooLarge(70'000, 'x');
    EXPECT_NO_THROW(logger.write(tooLarge));
    EXPECT_EQ(logger.failedSends(), 5u);

    // An empty list leaves nothing to fail, and replacing the list does not reset the count.
    logger.setDestinations({});
    EXPECT_NO_THROW(logger.write("a|b|c|d|e|f"));
    EXPECT_EQ(logger.failedSends(), 5u);
}

// Several threads share the manager and one logger; run under tsan this shows
// any unguarded state.
TEST(LogManager, SharedByThreads) {
    LogManager& manager = LogManager::instance();
    const std::string name = "kavrolog.test.threads";
    const auto logger = std::make_shared<UdpLogger>(name);
    manager.setLogger(name, logger);

    constexpr int threadCount = 4;
    constexpr int rounds = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&manager, &name, t] {
            for (int i = 0; i < rounds; ++i) {
                const auto shared = manager.getLogger(name);
                shared->setDestinations({"name-" + std::to_string(t), "other"});
                // Another thread may have replaced the list by now, so its contents are uncertain,
                // but each list set here has two entries.
                EXPECT_EQ(shared->destinations().size(), 2u);
                shared->write("record");
                manager.getLogger("kavrolog.test.threads." + std::to_string(i % 7));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Neither destination is numeric, so 2 failures times 4 threads times 500 rounds gives 4000; a
    // lost increment would show as less.
    EXPECT_EQ(logger->failedSends(), 2u * threadCount * rounds);
    manager.setLogger(name, nullptr);
}

}  // namespace
}  // namespace kavro::log
