// The end-to-end receive benchmark. Run inside scripts/netns-run: port 8080
// and the resolver (hosts file only) then belong to the benchmark.
//
//   accesslogger-bench-receive trial --receiver NAME [--count N] [--rate R]
//                                    [--seconds S] [--repeat K]
//                                    [--pin RECEIVE-CPU,HOST-CPU,SENDER-CPU]
//   accesslogger-bench-receive lossfree --receiver NAME --ceiling R
//                                    [--runs 3] [--seconds 3] [--step 5000]
//   accesslogger-bench-receive memory [--count 100000]
//   accesslogger-bench-receive report --results DIR --micro PROGRAM [--measure 0]
//                                    (the loopback sections of docs/performance.md;
//                                    see report.h)
//   accesslogger-bench-receive lan-send|lan-receive ...   (see lan.h)
//
// Receivers: library, bare (a), mandated (b), null-hints (b0). A rate of 0
// sends as fast as the sender can. Every figure is printed as one line of
// "key value" pairs.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "bench_record.h"
#include "lan.h"
#include "memory.h"
#include "options.h"
#include "receivers.h"
#include "report.h"
#include "sender.h"

namespace {

namespace bench = kavro::accesslogger::bench;

using bench::number;
using bench::Options;
using bench::real;

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 2; i < argc; i += 2) {
        const std::string_view key = argv[i];
        if (key.substr(0, 2) != "--" || i + 1 >= argc) {
            std::fprintf(stderr, "expected --option value, got '%s'\n", argv[i]);
            return false;
        }
        options[std::string(key.substr(2))] = argv[i + 1];
    }
    return true;
}

void printTrial(bench::Receiver receiver, const bench::SendPlan& plan,
                const bench::TrialResult& result) {
    std::printf(
        "trial receiver %s offered %llu sent %llu delivered %llu loss %llu seconds %.4f "
        "rate %.0f sender_seconds %.4f\n",
        bench::receiverName(receiver), static_cast<unsigned long long>(plan.rate),
        static_cast<unsigned long long>(result.sender.sent),
        static_cast<unsigned long long>(result.delivered),
        static_cast<unsigned long long>(result.loss()), result.seconds, result.rate(),
        result.sender.seconds);
    std::fflush(stdout);
}

// Every datagram of every run delivered, at the full rate the plan asked for.
bool lossFreeAt(bench::Receiver receiver, std::uint64_t rate, int runs, double seconds) {
    bench::SendPlan plan;
    plan.rate = rate;
    plan.count = static_cast<std::uint64_t>(static_cast<double>(rate) * seconds);
    plan.seconds = seconds + 1.0;
    for (int run = 0; run < runs; ++run) {
        const bench::TrialResult result = bench::runTrial(receiver, plan);
        printTrial(receiver, plan, result);
        if (!result.sender.ok || result.sender.sent != plan.count ||
            result.delivered != result.sender.sent) {
            return false;
        }
    }
    return true;
}

// The highest rate on the grid of `step` at which every run is loss-free:
// from the ceiling (about the unpaced rate) down, the first rate that passes
// all runs. Going down rather than bisecting keeps a chance loss at a low
// rate from hiding a higher rate that passes; a failing rate usually fails
// in its first run.
int lossFree(bench::Receiver receiver, const Options& options) {
    const std::uint64_t step = number(options, "step", 5000);
    const int runs = static_cast<int>(number(options, "runs", 3));
    const double seconds = real(options, "seconds", 3.0);
    const std::uint64_t ceiling = number(options, "ceiling", 100'000);
    std::uint64_t low = 0;
    for (std::uint64_t rate = ceiling / step * step; rate >= step; rate -= step) {
        if (lossFreeAt(receiver, rate, runs, seconds)) {
            low = rate;
            break;
        }
    }
    std::printf("lossfree receiver %s rate %llu step %llu runs %d seconds %.1f\n",
                bench::receiverName(receiver), static_cast<unsigned long long>(low),
                static_cast<unsigned long long>(step), runs, seconds);
    return 0;
}

int usage() {
    std::fprintf(
        stderr,
        "usage: accesslogger-bench-receive trial|lossfree|memory|report [--option value]...\n"
        "  (see the comment at the top of bench/receive/main.cpp)\n");
    return 2;
}

int run(int argc, char** argv) {
    if (argc < 2) {
        return usage();
    }
    const std::string_view command = argv[1];
    Options options;
    if (!parseOptions(argc, argv, options)) {
        return usage();
    }
    if (command == "send") {
        bench::SendPlan plan;
        plan.count = number(options, "count", plan.count);
        plan.rate = number(options, "rate", plan.rate);
        plan.seconds = real(options, "seconds", plan.seconds);
        return bench::runSender(plan);
    }
    // The LAN benchmark runs in the namespaces of tests/lan/lan, which
    // scripts/bench-lan starts.
    if (command == "lan-send") {
        return bench::runLanSender(options);
    }
    if (command == "lan-receive") {
        return bench::runLanReceiver(options);
    }
    if (!bench::inPrivateNamespace()) {
        std::fprintf(stderr,
                     "accesslogger-bench-receive binds port 8080 and looks senders up: run it "
                     "under scripts/netns-run\n");
        return 2;
    }
    if (command == "memory") {
        return bench::runMemory(number(options, "count", 100'000));
    }
    if (command == "report") {
        return bench::runReport(argv[0], options);
    }
    bench::Receiver receiver{};
    const auto name = options.find("receiver");
    if (name == options.end() || !bench::parseReceiver(name->second, receiver)) {
        std::fprintf(stderr, "--receiver library|bare|mandated|null-hints is needed\n");
        return usage();
    }
    if (command == "lossfree") {
        return lossFree(receiver, options);
    }
    if (command == "trial") {
        bench::SendPlan plan;
        plan.count = number(options, "count", plan.count);
        plan.rate = number(options, "rate", plan.rate);
        plan.seconds = real(options, "seconds", plan.seconds);
        const std::uint64_t repeat = number(options, "repeat", 1);
        bench::Placement placement;
        if (const auto pin = options.find("pin");
            pin != options.end() && std::sscanf(pin->second.c_str(), "%d,%d,%d", &placement.receive,
                                                &placement.host, &placement.sender) != 3) {
            std::fprintf(stderr, "--pin RECEIVE-CPU,HOST-CPU,SENDER-CPU\n");
            return usage();
        }
        for (std::uint64_t i = 0; i < repeat; ++i) {
            printTrial(receiver, plan, bench::runTrial(receiver, plan, placement));
        }
        return 0;
    }
    return usage();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "accesslogger-bench-receive: %s\n", error.what());
        return 1;
    }
}
