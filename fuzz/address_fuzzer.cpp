// isIpv4 and isIpv6 over any bytes. Up to 64 bytes they must decide exactly
// as the regular expressions that define them (whole-string matches of the
// ECMAScript patterns below); longer texts, where a backtracking engine runs
// out of time or stack, must simply come back, in one pass.
#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>

#include "accesslogger/network_helper.h"
#include "fuzz_check.h"

namespace {

// The patterns nest quantifiers: libstdc++'s default backtracking executor
// takes exponential time on texts such as 63 colons and a "g". Its
// polynomial (automaton) executor decides the same matches in linear time.
#if defined(__GLIBCXX__)
constexpr auto engine = std::regex::ECMAScript | std::regex_constants::__polynomial;
constexpr std::size_t comparedLength = 64;
#else
constexpr auto engine = std::regex::ECMAScript;
constexpr std::size_t comparedLength = 20;
#endif

const std::regex& ipv4Pattern() {
    static const std::regex pattern(
        R"(\b(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)(\.(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)){3}\b)",
        engine);
    return pattern;
}

const std::regex& ipv6Pattern() {
    static const std::regex pattern(R"(([a-f0-9:]+:+)+[a-f0-9]+)", engine);
    return pattern;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const bool ipv4 = kavro::accesslogger::network::helper::isIpv4(text);
    const bool ipv6 = kavro::accesslogger::network::helper::isIpv6(text);
    if (size <= comparedLength) {
        FUZZ_CHECK(ipv4 == std::regex_match(text, ipv4Pattern()));
        FUZZ_CHECK(ipv6 == std::regex_match(text, ipv6Pattern()));
    } else {
        // "255.255.255.255" is the longest dotted address.
        FUZZ_CHECK(!ipv4);
    }
    // No text is both.
    FUZZ_CHECK(!(ipv4 && ipv6));
    return 0;
}
