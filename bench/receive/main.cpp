// The end-to-end receive benchmark, on Google Benchmark. Run inside
// scripts/netns-run: port 8080 and the resolver (hosts file only) then
// belong to the benchmark.
//
//   accesslogger-bench-receive [--benchmark_filter=REGEX]
//        [--benchmark_enable_random_interleaving=true]
//        [--benchmark_out=FILE --benchmark_out_format=json] [--rounds=N] ...
//
// Every case is one trial (one iteration, timed by hand over the time from
// the first delivery to the last) repeated as registered:
//   receive/RECEIVER             200,000 datagrams unpaced, 9 repetitions
//   saturated/RECEIVER           1 s of an unpaced sender, 9 repetitions
//   receive/stallingHost/rate:20000   100,000 datagrams at 20,000/s, 9 repetitions
//   paced/RECEIVER/rate:10000    30,000 datagrams at 10,000/s
//   sweep/RECEIVER/rate:R        1.5 s at R datagrams/s (the plot's points)
//   lossFree/RECEIVER            the highest rate on a grid of 5,000/s at
//                                which three paced runs of 3 s lose nothing
//   memory/queuedRecord          resident bytes per queued record
// Counters: sent, delivered, loss, loss_pct, kernel_drops, rate (delivered
// per second), offered (sent per second of sending), sender_seconds.
//
// Subcommands that the benchmark and the LAN benchmark run as processes:
//   accesslogger-bench-receive send --count N --rate R --seconds S
//   accesslogger-bench-receive memory --count N
//   accesslogger-bench-receive lan-send|lan-receive ...   (see lan.h)
#include <benchmark/benchmark.h>
#include <gnu/libc-version.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "bench_record.h"
#include "lan.h"
#include "memory.h"
#include "options.h"
#include "receivers.h"
#include "sender.h"

namespace {

namespace bench = kavro::accesslogger::bench;

using bench::number;
using bench::Options;
using bench::Receiver;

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

// The figures of a trial as the case's counters.
void setCounters(benchmark::State& state, const bench::TrialResult& result) {
    const auto sent = static_cast<double>(result.sender.sent);
    state.counters["sent"] = sent;
    state.counters["delivered"] = static_cast<double>(result.delivered);
    state.counters["loss"] = static_cast<double>(result.loss());
    state.counters["loss_pct"] = sent > 0 ? 100.0 * static_cast<double>(result.loss()) / sent : 0;
    state.counters["kernel_drops"] = static_cast<double>(result.kernelDrops);
    state.counters["rate"] = result.rate();
    state.counters["offered"] = result.sender.seconds > 0 ? sent / result.sender.seconds : 0;
    state.counters["sender_seconds"] = result.sender.seconds;
}

// One trial of `receiver` by `plan`, timed from its first delivery to its last.
void trial(benchmark::State& state, Receiver receiver, bench::SendPlan plan) {
    bench::TrialResult result;
    for (auto _ : state) {
        result = bench::runTrial(receiver, plan);
        state.SetIterationTime(result.seconds > 0 ? result.seconds : 1e-9);
    }
    if (!result.sender.ok) {
        state.SkipWithError("the sender process failed");
        return;
    }
    setCounters(state, result);
    if (result.sender.seconds > plan.seconds) {
        state.SetLabel("the sender ran out of time");
    }
}

// Every datagram of every run delivered, at the full rate the plan asked for.
bool lossFreeAt(Receiver receiver, std::uint64_t rate, int runs, double seconds) {
    bench::SendPlan plan;
    plan.rate = rate;
    plan.count = static_cast<std::uint64_t>(static_cast<double>(rate) * seconds);
    plan.seconds = seconds + 1.0;
    for (int run = 0; run < runs; ++run) {
        const bench::TrialResult result = bench::runTrial(receiver, plan);
        if (!result.sender.ok || result.sender.sent != plan.count ||
            result.delivered != result.sender.sent) {
            return false;
        }
    }
    return true;
}

// The loss-free rate: from the ceiling down in steps, the first rate that
// passes all runs. Going down rather than bisecting keeps a chance loss at a
// low rate from hiding a higher rate that passes; a failing rate usually
// fails in its first run.
constexpr std::uint64_t lossFreeCeiling = 150'000;
constexpr std::uint64_t lossFreeStep = 5000;
constexpr int lossFreeRuns = 3;
constexpr double lossFreeSeconds = 3.0;

void lossFree(benchmark::State& state, Receiver receiver) {
    std::uint64_t found = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (std::uint64_t rate = lossFreeCeiling; rate >= lossFreeStep; rate -= lossFreeStep) {
            if (lossFreeAt(receiver, rate, lossFreeRuns, lossFreeSeconds)) {
                found = rate;
                break;
            }
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
    }
    state.counters["lossfree_rate"] = static_cast<double>(found);
    state.counters["ceiling"] = static_cast<double>(lossFreeCeiling);
    state.counters["step"] = static_cast<double>(lossFreeStep);
    state.counters["runs"] = lossFreeRuns;
    state.counters["run_seconds"] = lossFreeSeconds;
}

// The memory figure comes from a process of its own, so that no heap left
// over from earlier trials absorbs the queue's growth.
void queuedMemory(benchmark::State& state, std::uint64_t count) {
    std::string text;
    int status = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const bench::SpawnedSelf child = bench::spawnSelf(
            {"accesslogger-bench-receive", "memory", "--count", std::to_string(count)});
        char buffer[512];
        for (;;) {
            const ssize_t got = ::read(child.output, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            text.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(child.output);
        while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    unsigned long long records = 0;
    unsigned long long messageSize = 0;
    long long before = 0;
    long long after = 0;
    char host[256] = {};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(text.c_str(),
                    "memory records %llu message_size %llu rss_before %lld "
                    "rss_after %lld host %255s",
                    &records, &messageSize, &before, &after, host) != 5 ||
        records == 0) {
        state.SkipWithError("the memory process failed");
        return;
    }
    state.counters["records"] = static_cast<double>(records);
    state.counters["message_size"] = static_cast<double>(messageSize);
    state.counters["rss_growth"] = static_cast<double>(after - before);
    state.counters["bytes_per_record"] =
        static_cast<double>(after - before) / static_cast<double>(records);
    state.SetLabel(std::string("host ") + host);
}

int runMemory(std::uint64_t count) {
    const bench::MemoryResult result = bench::measureQueuedMemory(count);
    std::printf("memory records %llu message_size %zu rss_before %lld rss_after %lld host %s\n",
                static_cast<unsigned long long>(result.records), result.messageSize,
                result.residentBefore, result.residentAfter, result.host.c_str());
    return 0;
}

// --rounds=N (taken out before Google Benchmark reads the rest) runs every
// repeated case N times instead of nine: for a quick try.
int rounds = 9;

void registerCase(const std::string& name, Receiver receiver, const bench::SendPlan& plan,
                  int repetitions) {
    benchmark::RegisterBenchmark(name.c_str(), trial, receiver, plan)
        ->UseManualTime()
        ->Iterations(1)
        ->Repetitions(repetitions > 1 ? rounds : repetitions)
        ->Unit(benchmark::kMillisecond);
}

// The schedule. Fixed rates, so that every point of the report names the
// command that measured it.
void registerCases() {
    const bench::SendPlan unpaced;  // 200,000 datagrams, as fast as the sender can
    for (const Receiver receiver :
         {Receiver::library, Receiver::lookupLoop, Receiver::queuedLookupLoop,
          Receiver::nullHintsLookupLoop, Receiver::bareLoop}) {
        registerCase(std::string("receive/") + bench::receiverName(receiver), receiver, unpaced, 9);
    }
    // One second of a sender as fast as it can go: the library against the
    // same per-record work written on the system calls alone.
    bench::SendPlan saturating;
    saturating.count = 100'000'000;
    saturating.seconds = 1;
    for (const Receiver receiver :
         {Receiver::library, Receiver::directQueuedLoop, Receiver::queuedLookupLoop}) {
        registerCase(std::string("saturated/") + bench::receiverName(receiver), receiver,
                     saturating, 9);
    }
    // A host that holds the controller's lock for 20 ms now and then while
    // a sender offers 20,000 records/s.
    bench::SendPlan stalling;
    stalling.rate = 20'000;
    stalling.count = 100'000;
    stalling.seconds = 7;
    registerCase("receive/stallingHost/rate:20000", Receiver::stallingHost, stalling, 9);

    const std::vector<Receiver> plotted{Receiver::library, Receiver::lookupLoop,
                                        Receiver::bareLoop};
    bench::SendPlan paced;
    paced.rate = 10'000;
    paced.count = 30'000;
    paced.seconds = 4;
    for (const Receiver receiver : plotted) {
        registerCase(std::string("paced/") + bench::receiverName(receiver) + "/rate:10000",
                     receiver, paced, 1);
    }
    for (const std::uint64_t rate : std::initializer_list<std::uint64_t>{
             25'000, 50'000, 75'000, 100'000, 150'000, 200'000, 300'000, 400'000}) {
        bench::SendPlan sweep;
        sweep.rate = rate;
        sweep.count = rate * 3 / 2;
        sweep.seconds = 2.5;
        for (const Receiver receiver : plotted) {
            registerCase(std::string("sweep/") + bench::receiverName(receiver) +
                             "/rate:" + std::to_string(rate),
                         receiver, sweep, 1);
        }
    }
    for (const Receiver receiver : {Receiver::library, Receiver::lookupLoop}) {
        benchmark::RegisterBenchmark(
            (std::string("lossFree/") + bench::receiverName(receiver)).c_str(), lossFree, receiver)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
    }
    benchmark::RegisterBenchmark("memory/queuedRecord", queuedMemory, std::uint64_t{100'000})
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}

std::string firstLine(const char* path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

std::string cpuModel() {
    std::ifstream file("/proc/cpuinfo");
    std::string line;
    while (std::getline(file, line)) {
        if (line.rfind("model name", 0) == 0) {
            const std::size_t colon = line.find(':');
            const std::size_t start = line.find_first_not_of(' ', colon + 1);
            return start == std::string::npos ? std::string() : line.substr(start);
        }
    }
    return {};
}

// What the report says about the machine, beside Google Benchmark's own context.
void addContext() {
    utsname system{};
    ::uname(&system);
    benchmark::AddCustomContext("kernel", system.release);
    benchmark::AddCustomContext("glibc", gnu_get_libc_version());
    benchmark::AddCustomContext("cpu_model", cpuModel());
    benchmark::AddCustomContext("rmem_default", firstLine("/proc/sys/net/core/rmem_default"));
    benchmark::AddCustomContext("loadavg_before", firstLine("/proc/loadavg"));
}

int usage() {
    std::fprintf(stderr,
                 "usage: accesslogger-bench-receive [--benchmark_...]\n"
                 "       accesslogger-bench-receive send|memory|lan-send|lan-receive "
                 "[--option value]...\n"
                 "  (see the comment at the top of bench/receive/main.cpp)\n");
    return 2;
}

int run(int argc, char** argv) {
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (!command.empty() && command.substr(0, 2) != "--") {
        Options options;
        if (!parseOptions(argc, argv, options)) {
            return usage();
        }
        if (command == "send") {
            bench::SendPlan plan;
            plan.count = number(options, "count", plan.count);
            plan.rate = number(options, "rate", plan.rate);
            plan.seconds = bench::real(options, "seconds", plan.seconds);
            return bench::runSender(plan);
        }
        if (command == "memory") {
            return runMemory(number(options, "count", 100'000));
        }
        // The LAN benchmark runs in the namespaces of tests/lan/lan, which
        // scripts/bench-lan starts.
        if (command == "lan-send") {
            return bench::runLanSender(options);
        }
        if (command == "lan-receive") {
            return bench::runLanReceiver(options);
        }
        return usage();
    }
    if (!bench::inPrivateNamespace()) {
        std::fprintf(stderr,
                     "accesslogger-bench-receive binds port 8080 and looks senders up: run it "
                     "under scripts/netns-run\n");
        return 2;
    }
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.rfind("--rounds=", 0) == 0) {
            rounds = std::max(1, std::atoi(argv[i] + 9));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    registerCases();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return usage();
    }
    addContext();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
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
