// The controller's queue: pushMessage followed by processMessages, per record,
// on its own and while a second thread pushes into the same queue.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "accesslogger/access_logger_controller.h"
#include "bench_record.h"
#include "quiet_ui.h"

namespace {

namespace al = kavro::accesslogger;

class CountingUi : public al::hostkit::QuietUi {
  public:
    void onMessage(const al::Message& message, std::uint32_t number) override {
        benchmark::DoNotOptimize(message.item1.data());
        last = number;
        ++delivered;
    }

    std::uint64_t delivered = 0;
    std::uint32_t last = 0;
};

// A record as the listener hands it over: the six fields of the typical
// record and a sender with its name.
al::Message typicalMessage() {
    al::Message message;
    message.item1 = "1766428399";
    message.item2 = "ws-17";
    message.item3 = "ann.b";
    message.item4 = "/srv/share/q4/report.ods";
    message.item5 = "Open.RW";
    message.item6 = "4711";
    message.sourceIp = "127.0.0.1";
    message.sourceHost = "localhost";
    return message;
}

// Records pushed between two dispatch passes, about what a host collecting
// on a short timer finds at a few thousand records per second.
constexpr int batch = 64;

void BM_push_process(benchmark::State& state) {
    al::AccessLoggerController controller;
    auto ui = std::make_shared<CountingUi>();
    controller.setUi(ui);
    const al::Message message = typicalMessage();
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) {
            controller.pushMessage(message);
        }
        controller.processMessages();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(ui->delivered));
}

void BM_push_process_second_pusher(benchmark::State& state) {
    al::AccessLoggerController controller;
    auto ui = std::make_shared<CountingUi>();
    controller.setUi(ui);
    const al::Message message = typicalMessage();
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> pushedBySecond{0};
    // Bounded by the flag and by a count, should the benchmark never end.
    std::thread second([&] {
        for (std::uint64_t i = 0; i < 500'000'000 && !stop.load(std::memory_order_relaxed); ++i) {
            controller.pushMessage(message);
            pushedBySecond.fetch_add(1, std::memory_order_relaxed);
        }
    });
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) {
            controller.pushMessage(message);
        }
        controller.processMessages();
    }
    stop.store(true);
    second.join();
    controller.processMessages();
    state.SetItemsProcessed(static_cast<std::int64_t>(ui->delivered));
    state.counters["second_share"] =
        static_cast<double>(pushedBySecond.load()) / static_cast<double>(ui->delivered);
}

BENCHMARK(BM_push_process)->UseRealTime();
BENCHMARK(BM_push_process_second_pusher)->UseRealTime();

}  // namespace
