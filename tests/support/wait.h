#pragma once

#include <chrono>
#include <thread>

namespace kavro::accesslogger::test {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

/// The generous bound of every wait: long enough for a loaded machine under
/// a sanitizer, short enough that a fault fails instead of hanging.
inline constexpr std::chrono::milliseconds waitBound = std::chrono::seconds(20);

/// Polls `condition` until it holds or `timeout` has passed; returns whether
/// it held.
template <class Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout = waitBound) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        if (condition()) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace kavro::accesslogger::test
