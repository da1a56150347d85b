// The listener's stop on every platform: a receive blocked in another thread
// is woken without its socket being closed under it, and a stop that comes
// at any point of the start is seen. Run on Linux and under wine alike.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "accesslogger/access_logger_controller.h"
#include "accesslogger/network_listener.h"
#include "kavro/log/log_manager.h"
#include "network/listener_control.h"
#include "network/report.h"
#include "platform/socket.h"
#include "support/namespace.h"
#include "support/recording_controller.h"

namespace kavro::accesslogger {
namespace {

using namespace std::chrono_literals;

constexpr auto deadline = 20s;

class ListenerWakeTest : public test::NamespaceTest {
  protected:
    void SetUpInNamespace() override {
        ASSERT_FALSE(platform::startNetworkStack());
        stackStarted = true;
        // Reports become failures of the test instead of boxes.
        previous = network::setPresenter([](const std::string&, const std::string& text) {
            ADD_FAILURE() << "network error reported: " << text;
        });
    }
    void TearDown() override {
        if (stackStarted) {
            network::setPresenter(previous);
            platform::stopNetworkStack();
        }
    }

    // Sends `record` to port 8080 of the loopback address `to` until
    // `arrived` holds; bounded in count and time.
    static bool sendUntil(const std::string& to, const std::string& record,
                          const std::function<bool()>& arrived) {
        auto logger = log::LogManager::instance().getLogger("ListenerWakeTest.Sender");
        logger->setDestinations({to});
        const auto end = std::chrono::steady_clock::now() + deadline;
        for (int sends = 0; sends < 2000 && std::chrono::steady_clock::now() < end; ++sends) {
            logger->write(record);
            for (int polls = 0; polls < 10; ++polls) {
                if (arrived()) {
                    return true;
                }
                std::this_thread::sleep_for(1ms);
            }
        }
        return arrived();
    }

    bool stackStarted = false;
    network::Presenter previous;
};

// Waits for `thread` to end within the deadline. A thread that stays blocked
// is left behind (the process fails anyway) rather than joined forever.
::testing::AssertionResult joinsInTime(std::thread& thread, std::future<void>& done) {
    if (done.wait_for(deadline) != std::future_status::ready) {
        thread.detach();
        return ::testing::AssertionFailure() << "the thread did not return after the stop";
    }
    thread.join();
    return ::testing::AssertionSuccess();
}

TEST_F(ListenerWakeTest, WakeReceiveWakesABlockedReceiveAndLeavesTheSocketOpen) {
    platform::SocketHandle socket = platform::invalidSocket;
    const std::error_code error = platform::openUdp6Socket(socket);
    ASSERT_FALSE(error) << error.message();
    ASSERT_FALSE(platform::setIpv6Only(socket, false));
    ASSERT_FALSE(platform::bindAny6(socket, networkListener::accessLoggerPort));

    std::atomic<bool> entered{false};
    std::promise<void> finished;
    std::future<void> done = finished.get_future();
    std::thread receiver([&] {
        char buffer[64];
        std::size_t received = 0;
        platform::IpAddress sender;
        entered.store(true);
        platform::receiveFrom(socket, buffer, sizeof buffer, received, sender);
        finished.set_value();
    });
    while (!entered.load()) {
        std::this_thread::yield();
    }
    platform::wakeReceive(socket);
    EXPECT_TRUE(joinsInTime(receiver, done));
    platform::closeSocket(socket);
}

// The controller's path: the ticket is taken before the thread starts, the
// stop comes at a different point of the start each round.
TEST_F(ListenerWakeTest, RepeatedStartsAndStopsAllEnd) {
    test::RecordingController controller;
    for (int round = 0; round < 200; ++round) {
        const networkListener::Ticket ticket = networkListener::beginListener();
        ASSERT_NE(ticket, networkListener::refusedTicket) << "round " << round;
        std::promise<void> finished;
        std::future<void> done = finished.get_future();
        std::thread listener([&] {
            networkListener::runListener(&controller, ticket);
            finished.set_value();
        });
        for (int spin = 0; spin < round % 20; ++spin) {
            std::this_thread::yield();
        }
        networkListener::stopOwnListener(ticket);
        ASSERT_TRUE(joinsInTime(listener, done)) << "round " << round;
    }
}

// Stopped while it is surely blocked in its receive: after it has received.
TEST_F(ListenerWakeTest, StopsAfterReceivingFromBothFamilies) {
    struct Case {
        const char* to;
        const char* sourceIp;
    };
    // The IPv4 sender arrives on the one IPv6 socket as ::ffff:127.0.0.1.
    for (const Case& c : {Case{"127.0.0.1", "127.0.0.1"}, Case{"::1", "::1"}}) {
        SCOPED_TRACE(c.to);
        test::RecordingController controller;
        const networkListener::Ticket ticket = networkListener::beginListener();
        ASSERT_NE(ticket, networkListener::refusedTicket);
        std::promise<void> finished;
        std::future<void> done = finished.get_future();
        std::thread listener([&] {
            networkListener::runListener(&controller, ticket);
            finished.set_value();
        });
        const bool arrived = sendUntil(c.to, "close|alice|ws-1|C:\\data\\a.txt|1|2",
                                       [&] { return !controller.taken().empty(); });
        networkListener::stopOwnListener(ticket);
        ASSERT_TRUE(joinsInTime(listener, done));
        ASSERT_TRUE(arrived);
        const Message first = controller.taken().front();
        EXPECT_EQ(first.sourceIp, c.sourceIp);
        EXPECT_EQ(first.item1, "close");
        EXPECT_EQ(first.item4, "C:\\data\\a.txt");
    }
}

}  // namespace
}  // namespace kavro::accesslogger
