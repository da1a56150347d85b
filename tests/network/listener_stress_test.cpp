// Many switch-on/switch-off cycles of a real controller with random short
// delays, datagrams in flight and other threads opening and closing
// descriptors all the time, so that a closed descriptor number is reused at
// once: no cycle may hang, leak a socket, or touch someone else's descriptor.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "accesslogger/access_logger_controller.h"
#include "support/handles.h"
#include "support/namespace.h"
#include "support/recording_ui.h"
#include "support/reports.h"
#include "support/udp.h"
#include "support/wait.h"

namespace kavro::accesslogger {
namespace {

using namespace test;

constexpr int cycles = 1000;
constexpr auto watchdogBound = 240s;

// Aborts the process with a message when the cycles have not finished in
// time, so that a hang shows where it happened instead of a bare time-out.
class Watchdog {
  public:
    explicit Watchdog(const std::atomic<int>& cycle)
        : thread([this, &cycle] {
              const auto deadline = std::chrono::steady_clock::now() + watchdogBound;
              while (!finished.load()) {
                  if (std::chrono::steady_clock::now() > deadline) {
                      std::fprintf(stderr, "stress: hung in cycle %d\n", cycle.load());
                      std::abort();
                  }
                  std::this_thread::sleep_for(10ms);
              }
          }) {}
    ~Watchdog() {
        finished = true;
        thread.join();
    }

  private:
    std::atomic<bool> finished{false};
    std::thread thread;
};

// Opens and closes files and sockets until told to stop.
void churnDescriptors(const std::atomic<bool>& stop) {
    const NetworkStack stack;
    while (!stop.load()) {
        std::FILE* file = std::fopen(nullDevice, "rb");
        const NativeSocket socket = openUdpSocket(AF_INET6);
        if (socket != noSocket) {
            closeNative(socket);
        }
        if (file != nullptr) {
            std::fclose(file);
        }
        std::this_thread::yield();
    }
}

using ListenerStressTest = NamespaceTest;

TEST_F(ListenerStressTest, SwitchCyclesNeverHangAndLeaveNoDescriptorBehind) {
    ReportRecorder presenter;
    UdpSender sender("::1");
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    const long handlesBefore = openHandleCount();

    auto ui = std::make_shared<RecordingUi>();
    {
        AccessLoggerController controller;
        controller.setUi(ui);

        std::atomic<bool> stopChurn{false};
        std::vector<std::thread> churn;
        for (int i = 0; i < 2; ++i) {
            churn.emplace_back(churnDescriptors, std::cref(stopChurn));
        }
        std::atomic<int> cycle{0};
        {
            Watchdog watchdog(cycle);
            std::uniform_int_distribution<int> mode(0, 3);
            std::uniform_int_distribution<int> micros(0, 2000);
            for (; cycle < cycles; ++cycle) {
                controller.setListening(true);
                switch (mode(random)) {
                    case 0:  // off at once: the stop races the opening
                        break;
                    case 1:
                        std::this_thread::yield();
                        break;
                    case 2:  // a short random delay
                        std::this_thread::sleep_for(std::chrono::microseconds(micros(random)));
                        break;
                    default:  // datagrams in flight while the stop comes
                        std::this_thread::sleep_for(std::chrono::microseconds(micros(random)));
                        for (int i = 0; i < 5; ++i) {
                            sender.send("a|b|c|d|e|f");
                        }
                        break;
                }
                controller.setListening(false);
                if (cycle % 64 == 0) {
                    controller.processMessages();
                }
            }
        }
        stopChurn = true;
        for (std::thread& t : churn) {
            t.join();
        }

        // Every start found the port free: no earlier socket kept it.
        EXPECT_EQ(presenter.count(), 0u);

        // And the listener still works after all that.
        controller.setListening(true);
        const std::size_t before = ui->count();
        EXPECT_TRUE(waitUntil([&] {
            sender.send("a|b|c|d|e|f");
            controller.processMessages();
            return ui->count() > before;
        }));
        controller.setListening(false);
        controller.processMessages();
    }
    if (handlesBefore >= 0) {
        EXPECT_EQ(openHandleCount(), handlesBefore);
    } else {
        std::printf("stress: handles not checked, the system does not count them (wine)\n");
    }

    const auto deliveries = ui->delivered();
    std::printf("stress: %d cycles, %zu records received\n", cycles, deliveries.size());
    for (std::size_t i = 0; i < deliveries.size(); ++i) {
        const RecordingUi::Delivery& d = deliveries[i];
        ASSERT_EQ(d.number, i);
        ASSERT_EQ(d.message.item6, "f");
        ASSERT_EQ(d.message.sourceIp, "::1");
    }
}

}  // namespace
}  // namespace kavro::accesslogger
