#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "accesslogger/ui_access_logger_interface.h"
#include "record_format.h"

namespace kavro::accesslogger::hostkit {

/// A host's user interface that does nothing: the three plain operations are
/// empty, uiCall4 and uiCall5 hand their argument back, and records are
/// dropped. A host that only cares about records derives from it and
/// overrides onMessage; tests, benchmarks and the applications share it.
class QuietUi : public UiAccessLoggerInterface {
  public:
    void uiCall1() override {}
    void uiCall2() override {}
    void uiCall3() override {}
    std::string uiCall4(const std::string& text) override { return text; }
    int uiCall5(int value) override { return value; }
    void onMessage(const Message&, std::uint32_t) override {}
};

/// The hosts' user interface: onMessage runs inside processMessages with the
/// controller's lock held, so it only copies each record out with its number
/// and time of delivery, and never calls back into the controller (its lock
/// is not recursive). The host takes the copies after the pass and does the
/// slow work (printing, painting, storing) unlocked.
class CollectingUi final : public QuietUi {
  public:
    void onMessage(const Message& message, std::uint32_t number) override {
        collected.push_back({message, number, std::chrono::system_clock::now()});
    }

    /// What the passes since the last call delivered, oldest first.
    std::vector<DeliveredRecord> take() { return std::exchange(collected, {}); }

  private:
    std::vector<DeliveredRecord> collected;
};

}  // namespace kavro::accesslogger::hostkit
