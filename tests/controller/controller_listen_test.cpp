// The controller with its listener on the real port 8080: records from the
// network reach the user interface, switching on and off, one listener per
// process, destruction while listening, and a thread that cannot be made.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "accesslogger/access_logger_controller.h"
#include "accesslogger/network_listener.h"
#include "support/handles.h"
#include "support/namespace.h"
#include "support/recording_ui.h"
#include "support/reports.h"
#include "support/udp.h"
#include "support/wait.h"

namespace kavro::accesslogger {
namespace {

using namespace test;

// A listening controller with its own user interface and a sender whose
// datagrams carry a sequence number, so that what arrived can be told apart.
class ListeningController {
  public:
    explicit ListeningController(std::string source = "127.0.0.1") : sender(std::move(source)) {
        controller->setUi(ui);
    }

    AccessLoggerController& operator*() { return *controller; }
    AccessLoggerController* operator->() { return controller.get(); }
    void destroy() { controller.reset(); }

    /// Sends records until one of them has reached onMessage. Returns its
    /// delivery, or fails after the bound.
    std::optional<RecordingUi::Delivery> receiveOne() {
        const std::size_t before = ui->count();
        const bool arrived = waitUntil([&] {
            sender.send("seq|" + std::to_string(sent++) + "|c|d|e|f");
            controller->processMessages();
            return ui->count() > before;
        });
        if (!arrived) {
            return std::nullopt;
        }
        return ui->delivered()[before];
    }

    /// Whether nothing of what is sent arrives (sends a few, then looks).
    bool receivesNothing() {
        controller->processMessages();  // what arrived before
        for (int i = 0; i < 5; ++i) {
            sender.send("seq|" + std::to_string(sent++) + "|c|d|e|f");
        }
        const std::size_t before = ui->count();
        controller->processMessages();
        return ui->count() == before;
    }

    std::shared_ptr<RecordingUi> ui = std::make_shared<RecordingUi>();
    UdpSender sender;

  private:
    std::unique_ptr<AccessLoggerController> controller = std::make_unique<AccessLoggerController>();
    int sent = 0;
};

class ControllerListenTest : public CountingHandlesTest {
  protected:
    ReportRecorder presenter;
};

TEST_F(ControllerListenTest, RecordsFromTheNetworkReachTheUiWithRunningNumbers) {
    ListeningController c("192.0.2.7");
    c->setListening(true);
    const auto first = c.receiveOne();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->message.item1, "seq");
    EXPECT_EQ(first->message.item6, "f");
    EXPECT_EQ(first->message.sourceIp, "192.0.2.7");
    EXPECT_EQ(first->message.sourceHost, "sender4.test");

    c.sender.send("a|b|c|d|e|f");
    c.sender.send("g|h|i|j|k|l");
    ASSERT_TRUE(waitUntil([&] {
        c->processMessages();
        const auto items = c.ui->firstItems();
        return !items.empty() && items.back() == "g";
    }));
    const auto delivered = c.ui->delivered();
    for (std::size_t i = 0; i < delivered.size(); ++i) {
        EXPECT_EQ(delivered[i].number, i);
    }
    EXPECT_EQ(delivered[delivered.size() - 2].message.item1, "a");
    c->setListening(false);
    EXPECT_EQ(presenter.count(), 0u);
}

// Switching off and on again starts a new listener on the same port, and
// the numbers go on where they were.
TEST_F(ControllerListenTest, SwitchingOffAndOnReceivesAgainAndNumbersGoOn) {
    ListeningController c;
    c->pushMessage(taggedRecord("before"));
    for (int round = 0; round < 3; ++round) {
        c->setListening(true);
        ASSERT_TRUE(c.receiveOne().has_value()) << "round " << round;
        c->setListening(false);
        EXPECT_TRUE(c.receivesNothing());
        if (handlesCounted()) {
            EXPECT_EQ(openHandleCount(), handlesBefore + 1) << "only the sender is open";
        }
    }
    const auto numbers = c.ui->numbers();
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        EXPECT_EQ(numbers[i], i);
    }
    EXPECT_EQ(c.ui->firstItems().front(), "before.1");
    EXPECT_EQ(presenter.count(), 0u);
}

TEST_F(ControllerListenTest, SwitchingTwiceChangesNothing) {
    ListeningController c;
    c->setListening(true);
    ASSERT_TRUE(c.receiveOne().has_value());
    const bool socketsCounted = socketsOnPort() >= 0;  // not on Windows
    if (socketsCounted) {
        EXPECT_EQ(socketsOnPort(), 1);
    }

    c->setListening(true);
    if (socketsCounted) {
        EXPECT_EQ(socketsOnPort(), 1) << "no second socket";
    }
    ASSERT_TRUE(c.receiveOne().has_value()) << "the first listener goes on";

    c->setListening(false);
    c->setListening(false);
    EXPECT_TRUE(c.receivesNothing());
    c->setListening(true);
    EXPECT_TRUE(c.receiveOne().has_value());
    c->setListening(false);
    EXPECT_EQ(presenter.count(), 0u) << "no refused start";
}

// The thread is joined before anything of the controller goes: records
// keep arriving while it is destroyed, and a listener that outlived it
// would push into freed memory (which the asan build reports).
TEST_F(ControllerListenTest, DestroyingWhileListeningStopsAndJoinsTheListenerFirst) {
    std::atomic<bool> uiGone{false};
    {
        ListeningController c;
        c->setListening(true);
        ASSERT_TRUE(c.receiveOne().has_value());
        c->setUi(std::make_shared<RecordingUi>(&uiGone));
        std::atomic<bool> stop{false};
        std::atomic<int> sent{0};
        std::thread sending([&] {
            for (int i = 0; i < 200000 && !stop.load(); ++i) {
                c.sender.send("a|b|c|d|e|f");
                ++sent;
            }
        });
        EXPECT_TRUE(waitUntil([&] { return sent.load() > 100; }));
        c.destroy();
        EXPECT_TRUE(portIsFree()) << "the listener's socket is closed";
        stop = true;
        sending.join();
    }
    EXPECT_TRUE(uiGone) << "undelivered records were discarded, the ui released";
    EXPECT_EQ(openHandleCount(), handlesBefore);
}

// --- One listener per process ----------------------------------------------

enum class Ending { refusedOffFirst, runningOffFirst, destroyedWhileOn };

struct SecondRow {
    const char* name;
    Ending ending;

    friend void PrintTo(const SecondRow& row, std::ostream* out) { *out << row.name; }
};

class ControllerSecondTest : public ControllerListenTest,
                             public ::testing::WithParamInterface<SecondRow> {};

// A second controller's switch-on is refused like a taken port: one
// report, its listener ends. The first goes on receiving, and both can be
// switched off and destroyed in any order without hanging.
TEST_P(ControllerSecondTest, ASecondControllerIsRefusedAndTheFirstGoesOn) {
    ListeningController first;
    first->setListening(true);
    ASSERT_TRUE(first.receiveOne().has_value());

    ListeningController second;
    second->setListening(true);
    ASSERT_TRUE(waitUntil([&] { return presenter.count() == addressInUseReports(); }));
    for (const auto& report : presenter.reports()) {
        EXPECT_EQ(report.title, "Network Error");
        EXPECT_EQ(report.text, addressInUseText());
    }
    EXPECT_TRUE(first.receiveOne().has_value());

    switch (GetParam().ending) {
        case Ending::refusedOffFirst:
            second->setListening(false);
            EXPECT_TRUE(first.receiveOne().has_value()) << "the refused stop left it alone";
            first->setListening(false);
            break;
        case Ending::runningOffFirst:
            first->setListening(false);
            EXPECT_TRUE(portIsFree());
            second->setListening(false);
            break;
        case Ending::destroyedWhileOn:
            second.destroy();
            EXPECT_TRUE(first.receiveOne().has_value());
            first.destroy();
            break;
    }
    EXPECT_TRUE(portIsFree());
    EXPECT_EQ(second.ui->count(), 0u);
    EXPECT_EQ(presenter.count(), addressInUseReports());
}

INSTANTIATE_TEST_SUITE_P(Endings, ControllerSecondTest,
                         ::testing::Values(SecondRow{"refused_off_first", Ending::refusedOffFirst},
                                           SecondRow{"running_off_first", Ending::runningOffFirst},
                                           SecondRow{"destroyed_while_on",
                                                     Ending::destroyedWhileOn}),
                         [](const auto& row) { return std::string(row.param.name); });

// After the first controller switched off, the second can take the port.
TEST_F(ControllerListenTest, ASecondControllerListensOnceTheFirstHasSwitchedOff) {
    ListeningController first;
    ListeningController second;
    first->setListening(true);
    ASSERT_TRUE(first.receiveOne().has_value());
    first->setListening(false);
    second->setListening(true);
    EXPECT_TRUE(second.receiveOne().has_value());
    second->setListening(false);
    EXPECT_EQ(presenter.count(), 0u);
}

// The host's argument-less stopListen stops the listener that runs, the
// controller's; the controller's own switch-off then returns at once.
TEST_F(ControllerListenTest, TheHostsStopListenStopsTheControllersListener) {
    ListeningController c;
    c->setListening(true);
    ASSERT_TRUE(c.receiveOne().has_value());

    networkListener::stopListen();
    EXPECT_TRUE(waitUntil([] { return portIsFree(); }));
    c->setListening(false);
    if (handlesCounted()) {
        EXPECT_EQ(openHandleCount(), handlesBefore + 1) << "only the sender is open";
    }
    c->setListening(true);
    EXPECT_TRUE(c.receiveOne().has_value());
    c->setListening(false);
    EXPECT_EQ(presenter.count(), 0u);
}

// With port 8080 taken the listener ends on its own after one report; the
// controller still counts as listening, and its switch-off returns at once.
TEST_F(ControllerListenTest, ATakenPortEndsTheListenerAndTheSwitchOffReturns) {
    {
        PortHolder holder("0.0.0.0");
        ListeningController c;
        c->setListening(true);
        ASSERT_TRUE(waitUntil([&] { return presenter.count() == addressInUseReports(); }));
        c->setListening(false);
        ASSERT_EQ(presenter.count(), addressInUseReports());
        for (const auto& report : presenter.reports()) {
            EXPECT_EQ(report.text, addressInUseText());
        }
    }
    EXPECT_EQ(openHandleCount(), handlesBefore);
    EXPECT_TRUE(portIsFree());
}

// A switch-on after the listener ended by itself starts a new one: the
// port was taken, then freed, and the host switches on again without
// switching off first.
TEST_F(ControllerListenTest, SwitchingOnAfterTheListenerEndedStartsANewOne) {
    ListeningController c;
    {
        PortHolder holder("::");
        c->setListening(true);
        ASSERT_TRUE(waitUntil([&] { return presenter.count() == addressInUseReports(); }));
        // The report comes before the thread has ended; a switch-on while it
        // still runs changes nothing, one after it has ended starts anew.
    }
    ASSERT_TRUE(portIsFree());
    const auto received = [&] {
        c->setListening(true);
        return c.receiveOne().has_value();
    };
    EXPECT_TRUE(received());
    const bool socketsCounted = socketsOnPort() >= 0;
    if (socketsCounted) {
        EXPECT_EQ(socketsOnPort(), 1);
    }
    c->setListening(true);  // while it runs: nothing changes
    if (socketsCounted) {
        EXPECT_EQ(socketsOnPort(), 1) << "no second socket";
    }
    EXPECT_TRUE(c.receiveOne().has_value());
    c->setListening(false);
    EXPECT_TRUE(portIsFree());
    EXPECT_EQ(presenter.count(), addressInUseReports()) << "only the taken port was reported";
}

// A subclass that keeps records of its own in pushMessage. Its destructor
// switches listening off before its members go: the base destructor would
// join the listener only after them, while the listener may still be inside
// the override (which the asan build reports as a use after free).
class KeepingController : public AccessLoggerController {
  public:
    ~KeepingController() override { setListening(false); }

    void pushMessage(const Message& message) override {
        std::lock_guard lock(mutex);
        kept.push_back(message.item2);
        AccessLoggerController::pushMessage(message);
    }

    std::size_t keptCount() {
        std::lock_guard lock(mutex);
        return kept.size();
    }

  private:
    std::mutex mutex;
    std::vector<std::string> kept;
};

TEST_F(ControllerListenTest, ASubclassThatOverridesPushMessageSwitchesOffInItsDestructor) {
    UdpSender sender;
    for (int round = 0; round < 3; ++round) {
        auto controller = std::make_unique<KeepingController>();
        controller->setListening(true);
        std::atomic<bool> stop{false};
        std::thread sending([&] {
            for (int i = 0; i < 200000 && !stop.load(); ++i) {
                sender.trySend("a|" + std::to_string(i) + "|c|d|e|f");
            }
        });
        EXPECT_TRUE(waitUntil([&] { return controller->keptCount() > 100; }));
        controller.reset();  // while records keep arriving
        stop = true;
        sending.join();
        EXPECT_TRUE(portIsFree());
    }
    EXPECT_EQ(presenter.count(), 0u);
}

// --- A thread that cannot be made ------------------------------------------

#ifndef _WIN32
// Exit codes of the child below.
enum ChildResult {
    childPassed = 0,
    childNoLimit = 10,
    childDidNotThrow,
    childWrongError,
    childChanged,
    childCannotRestore,
    childRestartFailed,
};

// Runs in a forked child: with no thread allowed, the switch-on throws the
// system error and leaves the controller as it was; once threads are
// allowed again, the controller listens normally.
int switchOnWithoutThreads() {
    ReportRecorder presenter;
    AccessLoggerController controller;
    auto ui = std::make_shared<RecordingUi>();
    controller.setUi(ui);
    controller.pushMessage(taggedRecord("kept"));

    rlimit limit{};
    ::getrlimit(RLIMIT_NPROC, &limit);
    const rlim_t soft = limit.rlim_cur;
    // The limit is not applied to the superuser: become somebody else.
    if (::geteuid() == 0 && ::setuid(65534) != 0) {
        return childNoLimit;
    }
    limit.rlim_cur = 0;
    if (::setrlimit(RLIMIT_NPROC, &limit) != 0) {
        return childNoLimit;
    }
    try {
        controller.setListening(true);
        return childDidNotThrow;
    } catch (const std::system_error& error) {
        if (error.code() != std::errc::resource_unavailable_try_again) {
            return childWrongError;
        }
    }
    limit.rlim_cur = soft;
    if (::setrlimit(RLIMIT_NPROC, &limit) != 0) {
        return childCannotRestore;
    }
    // Unchanged: not listening (a switch-off has nothing to join), the queue
    // as it was, and the process's listener free for the next start.
    controller.setListening(false);
    controller.processMessages();
    if (ui->firstItems() != std::vector<std::string>{"kept.1"} || presenter.count() != 0) {
        return childChanged;
    }
    controller.setListening(true);
    UdpSender sender;
    const bool received = waitUntil([&] {
        sender.send("a|b|c|d|e|f");
        controller.processMessages();
        return ui->count() >= 2;
    });
    controller.setListening(false);
    for (const auto& report : presenter.reports()) {
        std::fprintf(stderr, "child: report %s\n", report.text.c_str());
    }
    if (!received) {
        std::fprintf(stderr, "child: nothing received after the restart\n");
    }
    return received && presenter.count() == 0 ? childPassed : childRestartFailed;
}

#endif

TEST_F(ControllerListenTest, AThreadThatCannotBeCreatedLeavesTheControllerUnchanged) {
#ifdef _WIN32
    GTEST_SKIP() << "makes thread creation fail with RLIMIT_NPROC in a forked child; "
                    "Windows has neither fork nor a thread limit";
#else
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::_exit(switchOnWithoutThreads());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died, status " << status;
    if (WEXITSTATUS(status) == childNoLimit) {
        GTEST_SKIP() << "cannot limit the number of threads here";
    }
    EXPECT_EQ(WEXITSTATUS(status), childPassed)
        << "10 no limit, 11 no throw, 12 wrong error, 13 controller changed, "
           "14 cannot restore the limit, 15 no receiving afterwards";
#endif
}

}  // namespace
}  // namespace kavro::accesslogger
