#pragma once

#include <cstdint>
#include <string>

#include "accesslogger/ui_access_logger_interface.h"

namespace kavro::accesslogger::host {

/// A host's user interface that does nothing: the three plain operations are
/// empty, uiCall4 and uiCall5 hand their argument back, and records are
/// dropped. A host that only cares about records derives from it and
/// overrides onMessage; tests, benchmarks and examples share it.
class QuietUi : public UiAccessLoggerInterface {
  public:
    void uiCall1() override {}
    void uiCall2() override {}
    void uiCall3() override {}
    std::string uiCall4(const std::string& text) override { return text; }
    int uiCall5(int value) override { return value; }
    void onMessage(const Message&, std::uint32_t) override {}
};

}  // namespace kavro::accesslogger::host
