#pragma once

// What the flood and fault tests share: a sender on loopback, records that
// carry their own sequence number and checksum, a controller that counts
// what its listener hands over, a user interface that records deliveries, a
// recording presenter, and bounded waits.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "accesslogger/access_logger_controller.h"
#include "accesslogger/message.h"

namespace kavro::accesslogger::flood {

using Clock = std::chrono::steady_clock;

/// Skips the test outside the private network namespace of scripts/netns-run.
#define FLOOD_REQUIRE_NETNS()                                                           \
    do {                                                                                \
        if (std::getenv("ACCESSLOGGER_TEST_NETNS") == nullptr) {                        \
            GTEST_SKIP() << "needs the private network namespace: run the tests under " \
                            "scripts/netns-run (scripts/test does)";                    \
        }                                                                               \
    } while (false)

/// Polls `condition` until it holds or `limit` has passed.
bool waitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds limit = std::chrono::seconds(30));

/// A UDP socket that sends from 127.0.0.1 to 127.0.0.1:8080.
class Sender {
  public:
    Sender();
    ~Sender();
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    /// Sends one datagram; false when the system refused it.
    bool send(const std::string& bytes);

  private:
    int fd = -1;
};

/// The well-formed record with sequence number `sequence`: item1 holds the
/// number, item6 a checksum of the five fields before it.
Message wellFormed(std::uint64_t sequence);

/// A record that marks the end of a flood; not a well-formed one.
Message sentinel();
bool isSentinel(const Message& message);

/// The sequence number of a received record that is exactly a well-formed
/// record below `limit` (fields, checksum and all); nothing otherwise.
std::optional<std::uint64_t> sentWhole(const Message& message, std::uint64_t limit);

/// The datagrams of a flood: `total` of them, every third one malformed in
/// turn (five fields, seven fields, empty, 4096 and 4100+ bytes, an embedded
/// NUL, random bytes), the others the well-formed records numbered from
/// `firstSequence` on. `wellFormedCount` receives how many are well formed.
std::vector<std::string> floodDatagrams(std::size_t total, std::uint64_t firstSequence,
                                        std::uint64_t& wellFormedCount);

/// A controller that counts the records its listener hands over.
class CountingController : public AccessLoggerController {
  public:
    ~CountingController() override;  // stops listening before the counters go
    void pushMessage(const Message& message) override;

    std::atomic<std::uint64_t> pushed{0};
    std::atomic<std::uint64_t> sentinels{0};
};

/// The host's user interface: records every delivery with its number.
class RecordingUi : public UiAccessLoggerInterface {
  public:
    void uiCall1() override {}
    void uiCall2() override {}
    void uiCall3() override {}
    std::string uiCall4(const std::string& text) override { return text; }
    int uiCall5(int value) override { return value; }
    void onMessage(const Message& message, std::uint32_t number) override;

    std::vector<std::pair<std::uint32_t, Message>> deliveries() const;
    std::uint64_t sentinelsSeen() const { return sentinelCount.load(); }

  private:
    mutable std::mutex mutex;
    std::vector<std::pair<std::uint32_t, Message>> delivered;
    std::atomic<std::uint64_t> sentinelCount{0};
};

/// Sends sentinels, one at a time, until `seen` reports one (or 60 s pass):
/// on loopback a datagram from one socket arrives after those sent before it,
/// so by then the listener has handled the whole flood.
bool sendSentinelUntil(Sender& sender, const std::function<bool()>& seen);

/// Installs itself as the report presenter and records every report; while
/// held, a report blocks until released. Restores the previous presenter.
class RecordingPresenter {
  public:
    RecordingPresenter();
    ~RecordingPresenter();
    RecordingPresenter(const RecordingPresenter&) = delete;
    RecordingPresenter& operator=(const RecordingPresenter&) = delete;

    std::vector<std::pair<std::string, std::string>> reports() const;
    std::size_t count() const;

    void hold();                  ///< reports from now on block
    void release();               ///< unblocks them
    std::size_t waiting() const;  ///< reports blocked right now

  private:
    void present(const std::string& title, const std::string& text);

    mutable std::mutex mutex;
    std::condition_variable released;
    std::vector<std::pair<std::string, std::string>> recorded;
    bool holding = false;
    std::size_t blocked = 0;
    std::function<void(const std::string&, const std::string&)> previous;
};

}  // namespace kavro::accesslogger::flood
