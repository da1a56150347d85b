// The controller's queue, numbering, user-interface handling and
// forwarding, without the network: records come in through pushMessage.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "accesslogger/access_logger_controller.h"
#include "support/recording_ui.h"
#include "support/reports.h"
#include "support/wait.h"

namespace kavro::accesslogger {
namespace {

using test::RecordingUi;
using test::taggedRecord;

// --- Numbering -------------------------------------------------------------

// One step of a numbering scenario.
struct Push {
    int count;
};
struct Process {};
struct NewUi {};  // setUi with a fresh object; later deliveries go to it
using Step = std::variant<Push, Process, NewUi>;

struct NumberingRow {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::uint32_t> numbers;  // every delivery's number, in order, over all objects

    friend void PrintTo(const NumberingRow& row, std::ostream* out) { *out << row.name; }
};

class ControllerNumberingTest : public ::testing::TestWithParam<NumberingRow> {};

TEST_P(ControllerNumberingTest, NumbersRunOnFromZero) {
    AccessLoggerController controller;
    std::vector<std::shared_ptr<RecordingUi>> uis{std::make_shared<RecordingUi>()};
    controller.setUi(uis.back());
    int pushed = 0;
    for (const Step& step : GetParam().steps) {
        if (const auto* push = std::get_if<Push>(&step)) {
            for (int i = 0; i < push->count; ++i) {
                controller.pushMessage(taggedRecord("r" + std::to_string(pushed++)));
            }
        } else if (std::holds_alternative<Process>(step)) {
            controller.processMessages();
        } else {
            uis.push_back(std::make_shared<RecordingUi>());
            controller.setUi(uis.back());
        }
    }
    std::vector<std::uint32_t> numbers;
    std::vector<std::string> order;
    for (const auto& ui : uis) {
        for (const RecordingUi::Delivery& d : ui->delivered()) {
            numbers.push_back(d.number);
            order.push_back(d.message.item1);
        }
    }
    EXPECT_EQ(numbers, GetParam().numbers);
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(order[i], "r" + std::to_string(i) + ".1") << "records arrive oldest first";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, ControllerNumberingTest,
    ::testing::Values(
        NumberingRow{"three_in_one_pass", {Push{3}, Process{}}, {0, 1, 2}},
        NumberingRow{"next_pass_goes_on", {Push{3}, Process{}, Push{1}, Process{}}, {0, 1, 2, 3}},
        NumberingRow{"empty_passes_use_no_number",
                     {Process{}, Push{1}, Process{}, Process{}, Push{1}, Process{}},
                     {0, 1}},
        NumberingRow{"new_ui_goes_on",
                     {Push{2}, Process{}, NewUi{}, Push{2}, Process{}, NewUi{}, Process{}},
                     {0, 1, 2, 3}},
        NumberingRow{"queued_across_new_ui", {Push{2}, NewUi{}, Process{}}, {0, 1}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ControllerTest, ANewControllerStartsAtZero) {
    for (int round = 0; round < 2; ++round) {
        AccessLoggerController controller;
        auto ui = std::make_shared<RecordingUi>();
        controller.setUi(ui);
        controller.pushMessage(taggedRecord("r"));
        controller.processMessages();
        EXPECT_EQ(ui->numbers(), std::vector<std::uint32_t>{0});
    }
}

// --- The queue holds copies ------------------------------------------------

TEST(ControllerTest, TheQueueHoldsACopyOfAllEightFields) {
    AccessLoggerController controller;
    auto ui = std::make_shared<RecordingUi>();
    controller.setUi(ui);
    {
        Message original = taggedRecord("x");
        controller.pushMessage(original);
        original = taggedRecord("changed");
    }
    auto passing = std::make_unique<Message>(taggedRecord("y"));
    controller.pushMessage(*passing);
    passing.reset();

    controller.processMessages();
    const auto delivered = ui->delivered();
    ASSERT_EQ(delivered.size(), 2u);
    for (const auto& [d, tag] : {std::pair{delivered[0], "x"}, std::pair{delivered[1], "y"}}) {
        const Message expected = taggedRecord(tag);
        EXPECT_EQ(d.message.item1, expected.item1);
        EXPECT_EQ(d.message.item2, expected.item2);
        EXPECT_EQ(d.message.item3, expected.item3);
        EXPECT_EQ(d.message.item4, expected.item4);
        EXPECT_EQ(d.message.item5, expected.item5);
        EXPECT_EQ(d.message.item6, expected.item6);
        EXPECT_EQ(d.message.sourceIp, expected.sourceIp);
        EXPECT_EQ(d.message.sourceHost, expected.sourceHost);
    }
}

// That `count` records tagged 0, 1, ... arrived once each, in order, numbered
// from 0 without a gap.
void expectTaggedInOrder(const std::vector<RecordingUi::Delivery>& delivered, int count) {
    ASSERT_EQ(delivered.size(), static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < delivered.size(); ++i) {
        ASSERT_EQ(delivered[i].number, i);
        ASSERT_EQ(delivered[i].message.item1, std::to_string(i) + ".1");
    }
}

// Records pushed from another thread during the passes all arrive, once
// each, in order, with numbers that have no gap.
TEST(ControllerTest, PushesFromTheListenerThreadDuringPassesAllArriveInOrder) {
    constexpr int records = 5000;
    AccessLoggerController controller;
    auto ui = std::make_shared<RecordingUi>();
    controller.setUi(ui);
    std::thread listener([&] {
        for (int i = 0; i < records; ++i) {
            controller.pushMessage(taggedRecord(std::to_string(i)));
        }
    });
    EXPECT_TRUE(test::waitUntil([&] {
        controller.processMessages();
        return ui->count() == records;
    }));
    listener.join();
    controller.processMessages();
    expectTaggedInOrder(ui->delivered(), records);
}

// A host whose onMessage stalls on the first record of a pass until it is
// released (a window repainting, a disk write). The listener's pushes go
// on meanwhile: they land in the inbox, and the next pass delivers them.
TEST(ControllerTest, PushesDoNotWaitForAStalledOnMessage) {
    constexpr int queued = 3;
    constexpr int pushedDuringStall = 2000;
    AccessLoggerController controller;
    auto ui = std::make_shared<RecordingUi>();
    controller.setUi(ui);
    for (int i = 0; i < queued; ++i) {
        controller.pushMessage(taggedRecord(std::to_string(i)));
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool stalled = false;
    bool released = false;
    ui->setBeforeDelivery([&](const Message& m) {
        if (m.item1 != "0.1") {
            return;
        }
        std::unique_lock lock(mutex);
        stalled = true;
        changed.notify_all();
        changed.wait_for(lock, test::waitBound, [&] { return released; });
    });
    std::thread host([&] { controller.processMessages(); });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, test::waitBound, [&] { return stalled; }));
    }

    // The listener, while onMessage stalls: every push returns.
    std::atomic<int> pushed{0};
    std::thread listener([&] {
        for (int i = queued; i < queued + pushedDuringStall; ++i) {
            controller.pushMessage(taggedRecord(std::to_string(i)));
            ++pushed;
        }
    });
    const bool allPushed = test::waitUntil([&] { return pushed.load() == pushedDuringStall; });
    const std::size_t deliveredDuringStall = ui->count();
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    listener.join();
    host.join();
    EXPECT_TRUE(allPushed) << "pushMessage waited for the pass";
    EXPECT_EQ(deliveredDuringStall, 0u);
    EXPECT_EQ(ui->count(), static_cast<std::size_t>(queued))
        << "the stalled pass delivers what was queued at its start, nothing pushed during it";

    controller.processMessages();
    expectTaggedInOrder(ui->delivered(), queued + pushedDuringStall);
}

// A host that calls setUi from a thread of its own while another collects
// and the listener pushes, and forwards calls from a fourth. Every record
// reaches one of the objects exactly once, in order, numbered without a
// gap; no object is used after it was freed (which the asan build reports)
// and the share is never read while it is replaced (the tsan build).
TEST(ControllerTest, SetUiFromAnotherThreadDuringPassesAndForwardedCalls) {
    constexpr int mostRecords = 1000000;
    constexpr int replacements = 200000;
    struct Log {
        std::mutex mutex;
        std::vector<std::pair<std::string, std::uint32_t>> deliveries;
    } log;
    class SharedLogUi : public hostkit::QuietUi {
      public:
        explicit SharedLogUi(Log& into) : log(into) {}
        void onMessage(const Message& message, std::uint32_t number) override {
            std::lock_guard lock(log.mutex);
            log.deliveries.emplace_back(message.item1, number);
        }

      private:
        Log& log;
    };
    AccessLoggerController controller;
    controller.setUi(std::make_shared<SharedLogUi>(log));
    std::atomic<bool> replacing{true};
    std::atomic<int> pushed{0};
    // The listener pushes for as long as the user interface is being replaced.
    std::thread listener([&] {
        for (int i = 0; i < mostRecords && replacing.load(); ++i) {
            controller.pushMessage(taggedRecord(std::to_string(i)));
            ++pushed;
        }
    });
    std::thread replacer([&] {
        for (int i = 0; i < replacements; ++i) {
            controller.setUi(i % 7 == 6 ? nullptr : std::make_shared<SharedLogUi>(log));
        }
        controller.setUi(std::make_shared<SharedLogUi>(log));
        replacing = false;
    });
    std::thread forwarder([&] {
        while (replacing.load()) {
            try {
                EXPECT_EQ(controller.forwardUiCall5(4), 4);
                EXPECT_EQ(controller.forwardUiCall4("x"), "x");
            } catch (const std::logic_error&) {
                // Caught between a removal and the next object.
            }
        }
    });
    while (replacing.load()) {
        controller.processMessages();
    }
    listener.join();
    replacer.join();
    forwarder.join();
    const auto deliveredCount = [&log] {
        std::lock_guard lock(log.mutex);
        return log.deliveries.size();
    };
    const auto total = static_cast<std::size_t>(pushed.load());
    EXPECT_TRUE(test::waitUntil([&] {
        controller.processMessages();
        return deliveredCount() == total;
    })) << deliveredCount()
        << " of " << total << " delivered";
    std::lock_guard lock(log.mutex);
    for (std::size_t i = 0; i < log.deliveries.size(); ++i) {
        ASSERT_EQ(log.deliveries[i].first, std::to_string(i) + ".1");
        ASSERT_EQ(log.deliveries[i].second, i);
    }
}

// --- The user interface ----------------------------------------------------

TEST(ControllerTest, SetUiReleasesTheOldObjectAtOnceAndUsesTheNewOne) {
    AccessLoggerController controller;
    std::atomic<bool> oldGone{false};
    controller.setUi(std::make_shared<RecordingUi>(&oldGone));
    EXPECT_FALSE(oldGone);

    auto next = std::make_shared<RecordingUi>();
    controller.setUi(next);
    EXPECT_TRUE(oldGone) << "the controller held the only share";
    EXPECT_EQ(next.use_count(), 2);

    controller.setUi(next);  // the object already set
    EXPECT_EQ(next.use_count(), 2);
    controller.pushMessage(taggedRecord("r"));
    controller.processMessages();
    EXPECT_EQ(next->count(), 1u);
    EXPECT_EQ(controller.forwardUiCall5(2), 7);
    EXPECT_EQ(next->values5(), std::vector<int>{2});

    controller.setUi(nullptr);
    EXPECT_EQ(next.use_count(), 1);
}

TEST(ControllerTest, DestructionDiscardsUndeliveredRecordsWithoutDelivering) {
    std::atomic<bool> uiGone{false};
    auto ui = std::make_shared<RecordingUi>(&uiGone);
    {
        AccessLoggerController controller;
        controller.setUi(ui);
        controller.pushMessage(taggedRecord("a"));
        controller.pushMessage(taggedRecord("b"));
    }
    EXPECT_EQ(ui->count(), 0u);
    EXPECT_EQ(ui.use_count(), 1) << "the controller's share is released";

    // A controller that holds the only share releases the object with it.
    {
        AccessLoggerController controller;
        controller.setUi(std::move(ui));
        controller.pushMessage(taggedRecord("c"));
    }
    EXPECT_TRUE(uiGone);
}

// With no user interface there is nobody to deliver to: the records wait.
TEST(ControllerTest, ProcessingWithoutUiKeepsTheRecordsAndTheNumbers) {
    AccessLoggerController controller;
    controller.processMessages();  // empty queue, no object: nothing to do
    controller.pushMessage(taggedRecord("r0"));
    controller.pushMessage(taggedRecord("r1"));
    EXPECT_NO_THROW(controller.processMessages());

    auto ui = std::make_shared<RecordingUi>();
    controller.setUi(ui);
    controller.processMessages();
    EXPECT_EQ(ui->firstItems(), (std::vector<std::string>{"r0.1", "r1.1"}));
    EXPECT_EQ(ui->numbers(), (std::vector<std::uint32_t>{0, 1}));

    controller.setUi(nullptr);
    controller.pushMessage(taggedRecord("r2"));
    controller.processMessages();
    controller.setUi(ui);
    controller.processMessages();
    EXPECT_EQ(ui->numbers(), (std::vector<std::uint32_t>{0, 1, 2}));
}

// --- An onMessage that throws ----------------------------------------------

struct ThrowRow {
    const char* name;
    int throwAt;  // the record (of r0, r1, r2) whose first delivery throws

    friend void PrintTo(const ThrowRow& row, std::ostream* out) { *out << row.name; }
};

class ControllerThrowTest : public ::testing::TestWithParam<ThrowRow> {};

// The records that onMessage accepted leave the queue, so nothing arrives
// twice; the failing one and those after it come with the next pass, and
// the numbers go on from the calls that returned.
TEST_P(ControllerThrowTest, AcceptedRecordsLeaveTheQueueAndTheRestComeNext) {
    const int throwAt = GetParam().throwAt;
    AccessLoggerController controller;
    auto ui = std::make_shared<RecordingUi>();
    controller.setUi(ui);
    for (int i = 0; i < 3; ++i) {
        controller.pushMessage(taggedRecord("r" + std::to_string(i)));
    }
    bool thrown = false;
    ui->setBeforeDelivery([&](const Message& m) {
        if (!thrown && m.item1 == "r" + std::to_string(throwAt) + ".1") {
            thrown = true;
            throw std::runtime_error("host failure");
        }
    });

    EXPECT_THROW(controller.processMessages(), std::runtime_error);
    std::vector<std::string> firstPass;
    std::vector<std::uint32_t> firstNumbers;
    for (int i = 0; i < throwAt; ++i) {
        firstPass.push_back("r" + std::to_string(i) + ".1");
        firstNumbers.push_back(static_cast<std::uint32_t>(i));
    }
    EXPECT_EQ(ui->firstItems(), firstPass);
    EXPECT_EQ(ui->numbers(), firstNumbers);

    // The lock was released: pushes go on, and the next pass delivers the rest.
    controller.pushMessage(taggedRecord("r3"));
    controller.processMessages();
    EXPECT_EQ(ui->firstItems(), (std::vector<std::string>{"r0.1", "r1.1", "r2.1", "r3.1"}));
    EXPECT_EQ(ui->numbers(), (std::vector<std::uint32_t>{0, 1, 2, 3}));
    controller.processMessages();
    EXPECT_EQ(ui->count(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Throws, ControllerThrowTest,
                         ::testing::Values(ThrowRow{"on_first", 0}, ThrowRow{"on_second", 1},
                                           ThrowRow{"on_last", 2}),
                         [](const auto& row) { return std::string(row.param.name); });

// --- setUi from inside onMessage -------------------------------------------

// Who received which record with which number, kept outside the user
// interfaces so that it outlives them.
struct LoggedDelivery {
    std::string ui;
    std::string item1;
    std::uint32_t number;
    bool aliveAfterSetUi;  // the object had not been destroyed when onMessage went on

    bool operator==(const LoggedDelivery&) const = default;
    friend void PrintTo(const LoggedDelivery& d, std::ostream* out) {
        *out << d.ui << ':' << d.item1 << '#' << d.number << (d.aliveAfterSetUi ? "" : " (freed)");
    }
};

// A user interface that logs its deliveries and, for the record whose
// item1 is `trigger`, runs `action` inside onMessage before logging it.
class LoggingUi : public hostkit::QuietUi {
  public:
    LoggingUi(std::string uiName, std::vector<LoggedDelivery>& deliveries, std::atomic<bool>& gone)
        : name(std::move(uiName)), log(deliveries), destroyed(gone) {}
    ~LoggingUi() override { destroyed = true; }

    void onMessage(const Message& message, std::uint32_t number) override {
        if (message.item1 == trigger) {
            // Moved out first: the action may end this object's last share.
            const std::function<void()> run = std::move(action);
            run();
        }
        const bool alive = !destroyed;
        log.push_back({name, message.item1, number, alive});
    }

    std::string trigger;
    std::function<void()> action;

  private:
    std::string name;
    std::vector<LoggedDelivery>& log;
    std::atomic<bool>& destroyed;
};

struct SetUiRow {
    enum class Change { remove, replace, same };
    const char* name;
    Change change;
    int at;  // the record (of r0, r1, r2) whose onMessage calls setUi

    friend void PrintTo(const SetUiRow& row, std::ostream* out) { *out << row.name; }
};

class ControllerSetUiFromOnMessageTest : public ::testing::TestWithParam<SetUiRow> {};

// The controller holds the only share of the running object. The object
// lives until its onMessage has returned, the pass ends after that record,
// and the rest reaches the next user interface with the next numbers: none
// lost, none twice, no gap.
TEST_P(ControllerSetUiFromOnMessageTest, TheRunningObjectLivesAndTheRestComesWithTheNextPass) {
    using Change = SetUiRow::Change;
    const SetUiRow& row = GetParam();
    std::vector<LoggedDelivery> log;
    std::atomic<bool> firstGone{false};
    std::atomic<bool> secondGone{false};
    AccessLoggerController controller;
    const auto second = std::make_shared<LoggingUi>("second", log, secondGone);
    {
        auto first = std::make_shared<LoggingUi>("first", log, firstGone);
        first->trigger = "r" + std::to_string(row.at) + ".1";
        first->action = [&controller, &row, self = std::weak_ptr<LoggingUi>(first), second] {
            switch (row.change) {
                case Change::remove:
                    controller.setUi(nullptr);
                    break;
                case Change::replace:
                    controller.setUi(second);
                    break;
                case Change::same:
                    controller.setUi(self.lock());
                    break;
            }
        };
        controller.setUi(std::move(first));
    }
    for (int i = 0; i < 3; ++i) {
        controller.pushMessage(taggedRecord("r" + std::to_string(i)));
    }

    controller.processMessages();
    const bool changed = row.change != Change::same;
    const int firstPass = changed ? row.at + 1 : 3;
    std::vector<LoggedDelivery> expected;
    for (int i = 0; i < firstPass; ++i) {
        expected.push_back(
            {"first", "r" + std::to_string(i) + ".1", static_cast<std::uint32_t>(i), true});
    }
    EXPECT_EQ(log, expected) << "the pass ends after the record that changed the UI";
    EXPECT_EQ(firstGone.load(), changed) << "the pass's share goes when the pass ends";

    controller.pushMessage(taggedRecord("r3"));
    controller.processMessages();
    if (row.change == Change::remove) {
        EXPECT_EQ(log, expected) << "with no UI the records wait";
        controller.setUi(second);
        controller.processMessages();
    }
    for (int i = firstPass; i < 4; ++i) {
        expected.push_back({changed ? "second" : "first", "r" + std::to_string(i) + ".1",
                            static_cast<std::uint32_t>(i), true});
    }
    EXPECT_EQ(log, expected);
    controller.processMessages();
    EXPECT_EQ(log.size(), 4u) << "nothing twice";
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ControllerSetUiFromOnMessageTest,
    ::testing::Values(SetUiRow{"removed_mid_pass", SetUiRow::Change::remove, 1},
                      SetUiRow{"removed_on_first", SetUiRow::Change::remove, 0},
                      SetUiRow{"replaced_mid_pass", SetUiRow::Change::replace, 1},
                      SetUiRow{"replaced_on_last", SetUiRow::Change::replace, 2},
                      SetUiRow{"same_object_again", SetUiRow::Change::same, 1}),
    [](const auto& row) { return std::string(row.param.name); });

// --- Forwarding and the callback -------------------------------------------

TEST(ControllerTest, ForwardingPassesArgumentsAndResultsUnchanged) {
    AccessLoggerController controller;
    auto ui = std::make_shared<RecordingUi>();
    controller.setUi(ui);
    const std::string withNul("a\0|b", 4);
    EXPECT_EQ(controller.forwardUiCall4(withNul), "uiCall4(" + withNul + ")");
    EXPECT_EQ(controller.forwardUiCall4(""), "uiCall4()");
    EXPECT_EQ(controller.forwardUiCall5(-7), -20);
    EXPECT_EQ(controller.forwardUiCall5(0), 1);
    EXPECT_EQ(ui->texts4(), (std::vector<std::string>{withNul, ""}));
    EXPECT_EQ(ui->values5(), (std::vector<int>{-7, 0}));
}

TEST(ControllerTest, ForwardingWithoutUiIsALogicError) {
    AccessLoggerController controller;
    EXPECT_THROW(controller.forwardUiCall4("x"), std::logic_error);
    EXPECT_THROW(controller.forwardUiCall5(1), std::logic_error);

    controller.setUi(std::make_shared<RecordingUi>());
    controller.setUi(nullptr);
    EXPECT_THROW(controller.forwardUiCall4("x"), std::logic_error);
    EXPECT_THROW(controller.forwardUiCall5(1), std::logic_error);
}

TEST(ControllerTest, AnEmptyCallbackReplacesTheOldOneAndIsNotCalled) {
    test::ReportRecorder presenter;
    AccessLoggerController controller;
    std::vector<std::string> seen;
    controller.setPeerHostsChangedCallback(
        [&](const std::string& hosts) { seen.push_back(hosts); });
    controller.setPeerHosts(true, "192.0.2.1,fd00::1");
    EXPECT_EQ(seen, std::vector<std::string>{"192.0.2.1,fd00::1"});

    controller.setPeerHostsChangedCallback({});
    EXPECT_NO_THROW(controller.setPeerHosts(true, "192.0.2.2"));
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(presenter.count(), 0u);
    controller.setPeerHosts(false, "");
}

// --- Switching without a listener ------------------------------------------

TEST(ControllerTest, SwitchingOffWhileNotListeningChangesNothing) {
    AccessLoggerController controller;
    controller.setListening(false);
    controller.setListening(false);
    auto ui = std::make_shared<RecordingUi>();
    controller.setUi(ui);
    controller.pushMessage(taggedRecord("r"));
    controller.processMessages();
    EXPECT_EQ(ui->numbers(), std::vector<std::uint32_t>{0});
}

}  // namespace
}  // namespace kavro::accesslogger
