// The per-record work of the receiving path, piece by piece: the split of the
// received text, unpack as a whole, and the reverse lookup that unpack makes
// for a numeric sender, measured apart.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "accesslogger/message.h"
#include "accesslogger/network_helper.h"
#include "bench_record.h"
#include "record/split.h"

namespace {

namespace al = kavro::accesslogger;

// Lookups go to the resolver: only inside the private namespace is it
// answered from the hosts file alone.
bool skipOutsideNamespace(benchmark::State& state) {
    if (al::bench::inPrivateNamespace()) {
        return false;
    }
    state.SkipWithError("needs the private namespace: run under scripts/netns-run");
    return true;
}

void BM_split_record(benchmark::State& state) {
    const std::string text(al::bench::typicalRecord);
    for (auto _ : state) {
        std::vector<std::string> pieces;
        pieces.reserve(7);
        al::record::split(text.data(), text.size(), '|', pieces);
        benchmark::DoNotOptimize(pieces.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_unpack_record(benchmark::State& state) {
    if (skipOutsideNamespace(state)) {
        return;
    }
    const std::string text(al::bench::typicalRecord);
    const char* sender = state.range(0) == 4 ? "127.0.0.1" : "::1";
    state.SetLabel(sender);
    for (auto _ : state) {
        al::Message message;
        benchmark::DoNotOptimize(al::unpack(text.c_str(), sender, message));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_hostnameFromIp(benchmark::State& state) {
    if (skipOutsideNamespace(state)) {
        return;
    }
    const std::string sender = state.range(0) == 4 ? "127.0.0.1" : "::1";
    state.SetLabel(sender);
    for (auto _ : state) {
        benchmark::DoNotOptimize(al::network::helper::hostnameFromIp(sender));
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_split_record);
BENCHMARK(BM_unpack_record)->Arg(4)->Arg(6);
BENCHMARK(BM_hostnameFromIp)->Arg(4)->Arg(6);

}  // namespace
