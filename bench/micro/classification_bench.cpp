// Address classification: the library's scans against a regular-expression
// engine that compiles the same whole-string patterns on every call, which is
// what each test would cost if it went through the engine.
#include <benchmark/benchmark.h>

#include <regex>
#include <string>

#include "accesslogger/network_helper.h"

namespace {

using kavro::accesslogger::network::helper::isIpv4;
using kavro::accesslogger::network::helper::isIpv6;

const char* const ipv4Pattern =
    R"(\b(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.)"
    R"((25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\b)";
const char* const ipv6Pattern = "([a-f0-9:]+:+)+[a-f0-9]+";

// The typical texts of a peer list: an IPv4 address, an IPv6 address, a name.
const char* const texts[] = {"10.0.0.1", "fe80::1", "ws-17.example.test"};

bool engineMatch(const char* pattern, const std::string& text) {
    const std::regex expression(pattern, std::regex::ECMAScript);
    return std::regex_match(text, expression);
}

template <bool (*test)(const std::string&)>
void scan(benchmark::State& state) {
    const std::string text = texts[state.range(0)];
    state.SetLabel(text);
    for (auto _ : state) {
        benchmark::DoNotOptimize(test(text));
    }
}

template <const char* const* pattern>
void engine(benchmark::State& state) {
    const std::string text = texts[state.range(0)];
    state.SetLabel(text);
    for (auto _ : state) {
        benchmark::DoNotOptimize(engineMatch(*pattern, text));
    }
}

void BM_isIpv4_scan(benchmark::State& state) { scan<isIpv4>(state); }
void BM_isIpv6_scan(benchmark::State& state) { scan<isIpv6>(state); }
void BM_isIpv4_regex(benchmark::State& state) { engine<&ipv4Pattern>(state); }
void BM_isIpv6_regex(benchmark::State& state) { engine<&ipv6Pattern>(state); }

BENCHMARK(BM_isIpv4_scan)->DenseRange(0, 2);
BENCHMARK(BM_isIpv6_scan)->DenseRange(0, 2);
BENCHMARK(BM_isIpv4_regex)->DenseRange(0, 2);
BENCHMARK(BM_isIpv6_regex)->DenseRange(0, 2);

}  // namespace
