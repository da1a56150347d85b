// setPeerHosts over peer lists whose entries are all numeric addresses, with
// recording loggers in the logging library: each of the four loggers receives
// the entries once, in order, duplicates and all (an empty list when the
// first byte switches the configuration off), the callback receives the text
// itself only on success, and nothing is reported. Inputs with an entry that
// is not an address are skipped: they would be looked up.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <kavro/log/log_manager.h>
#include <kavro/log/logger_interface.h>

#include "accesslogger/access_logger_controller.h"
#include "accesslogger/network_helper.h"
#include "controller/peer_config.h"
#include "fuzz_check.h"
#include "network/report.h"
#include "record/split.h"
#include "support/recording_logger.h"

namespace {

namespace accesslogger = kavro::accesslogger;

struct Fixture {
    Fixture() {
        accesslogger::network::setPresenter(
            [this](const std::string&, const std::string&) { ++reports; });
        controller.setPeerHostsChangedCallback([this](const std::string& hosts) {
            callbackText = hosts;
            ++callbacks;
        });
    }

    accesslogger::AccessLoggerController controller;
    accesslogger::test::RecordingLoggers recording;
    std::string callbackText;
    int callbacks = 0;
    int reports = 0;
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

bool isAddress(const std::string& entry) {
    return accesslogger::network::helper::isIpv6(entry) ||
           accesslogger::network::helper::isIpv4(entry);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool enabled = (data[0] & 1) != 0;
    const std::string hosts(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<std::string> entries;
    accesslogger::record::split(hosts.data(), hosts.size(), ',', entries);
    for (const std::string& entry : entries) {
        if (!isAddress(entry)) {
            return 0;
        }
    }

    Fixture& f = fixture();
    for (const auto& logger : f.recording.loggers) {
        logger->calls = 0;
        logger->kept = {"stale"};
    }
    f.callbacks = 0;
    f.callbackText.clear();
    f.reports = 0;

    f.controller.setPeerHosts(enabled, hosts);

    const std::vector<std::string> expected = enabled ? entries : std::vector<std::string>{};
    for (const auto& logger : f.recording.loggers) {
        FUZZ_CHECK(logger->calls == 1);
        FUZZ_CHECK(logger->kept == expected);
    }
    FUZZ_CHECK(f.callbacks == (enabled ? 1 : 0));
    FUZZ_CHECK(!enabled || f.callbackText == hosts);
    FUZZ_CHECK(f.reports == 0);
    return 0;
}
