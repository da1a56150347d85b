#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace kavro::accesslogger::bench {

/// The "--key value" options of a command, by key without the dashes.
using Options = std::map<std::string, std::string, std::less<>>;

/// An option's text, or `fallback` when it is not given.
inline std::string option(const Options& options, std::string_view key, std::string fallback = {}) {
    const auto found = options.find(key);
    return found == options.end() ? std::move(fallback) : found->second;
}

/// An option read as a whole number, or `fallback` when it is not given.
inline std::uint64_t number(const Options& options, std::string_view key, std::uint64_t fallback) {
    const auto found = options.find(key);
    return found == options.end() ? fallback : std::strtoull(found->second.c_str(), nullptr, 10);
}

/// An option read as a real number, or `fallback` when it is not given.
inline double real(const Options& options, std::string_view key, double fallback) {
    const auto found = options.find(key);
    return found == options.end() ? fallback : std::strtod(found->second.c_str(), nullptr);
}

}  // namespace kavro::accesslogger::bench
