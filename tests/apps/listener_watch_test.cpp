#include "listener_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <system_error>
#include <thread>

#include "support/namespace.h"
#include "support/udp.h"
#include "support/wait.h"
#include "udp_table.h"

namespace kavro::accesslogger::hostkit {

namespace {

using test::waitUntil;
using State = ListenerWatch::State;

// A thread that stands in for the library's listener: it runs until it is
// released, holding the port meanwhile when it is given a holder to open.
class StandInListener {
  public:
    void start(bool holdPort) {
        thread = std::thread([this, holdPort, released = release.get_future()] {
            std::optional<test::PortHolder> holder;
            if (holdPort) {
                holder.emplace("::");
            }
            bound.set_value();
            released.wait();
        });
        bound.get_future().wait();
    }
    void end() {
        release.set_value();
        thread.join();
    }
    ~StandInListener() {
        if (thread.joinable()) {
            end();
        }
    }

  private:
    std::promise<void> bound;
    std::promise<void> release;
    std::thread thread;
};

class ListenerWatchTest : public test::NamespaceTest {
  protected:
    void switchOn(bool holdPort) {
        watch.begin([this, holdPort] { listener.start(holdPort); });
    }

    StandInListener listener;
    ListenerWatch watch;
};

// A listener that could not create its socket ends while the port is free.
TEST_F(ListenerWatchTest, StartingWhileTheThreadRunsFailedOnceItEndsWithoutASocket) {
    switchOn(false);
    const ListenerWatch::Reading running = watch.check();
    EXPECT_EQ(running.state, State::starting);
    EXPECT_FALSE(running.listenerEnded);

    listener.end();
    // The joined thread may stay listed for a moment.
    ASSERT_TRUE(waitUntil([this] { return watch.check().listenerEnded; }));
    const ListenerWatch::Reading ended = watch.check();
    EXPECT_EQ(ended.state, State::failed);
    EXPECT_TRUE(ended.listenerEnded);
}

TEST_F(ListenerWatchTest, AListenerNeverSeenHasEnded) {
    watch.begin([] {});
    const ListenerWatch::Reading reading = watch.check();
    EXPECT_EQ(reading.state, State::failed);
    EXPECT_TRUE(reading.listenerEnded);
}

TEST_F(ListenerWatchTest, ListeningWithTheInodeOfItsOwnSocket) {
    switchOn(true);
    const ListenerWatch::Reading reading = watch.check();
    EXPECT_EQ(reading.state, State::listening);
    EXPECT_FALSE(reading.listenerEnded);
    EXPECT_NE(reading.inode, 0U);
}

// This process's own sockets on the port, opened and closed while the port is
// looked at (as the listener binds it while the window looks at it first):
// none of them is ever taken for another program's.
TEST_F(ListenerWatchTest, OwnSocketsThatComeAndGoAreNeverAnotherProgramsPort) {
    std::atomic<bool> done = false;
    std::thread churn([&done] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        for (int round = 0; round < 3000 && std::chrono::steady_clock::now() < until; ++round) {
            try {
                test::PortHolder holder("::");
            } catch (const std::system_error&) {
                // The look at this process's descriptors holds a closed
                // socket's file for a moment, and its port with it.
            }
        }
        done = true;
    });
    int looks = 0;
    int taken = 0;
    while (!done && looks < 100000) {
        taken += portOwnership(networkListener::accessLoggerPort).heldByOthers ? 1 : 0;
        ++looks;
    }
    churn.join();
    EXPECT_EQ(taken, 0) << "of " << looks << " looks";
}

}  // namespace

}  // namespace kavro::accesslogger::hostkit
