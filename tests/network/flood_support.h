#pragma once

// What the flood and fault tests share: records that carry their own
// sequence number and checksum, floods of them mixed with malformed
// datagrams, and a controller that counts what its listener hands over.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "accesslogger/access_logger_controller.h"
#include "accesslogger/message.h"
#include "support/namespace.h"
#include "support/recording_ui.h"
#include "support/reports.h"
#include "support/udp.h"
#include "support/wait.h"

namespace kavro::accesslogger::flood {

using test::RecordingUi;
using test::ReportRecorder;
using test::UdpSender;
using test::waitUntil;

/// The well-formed record with sequence number `sequence`: item1 holds the
/// number, item6 a checksum of the five fields before it.
Message wellFormed(std::uint64_t sequence);

/// A record that marks the end of a flood; not a well-formed one.
Message sentinel();
bool isSentinel(const Message& message);

/// The sequence number of a received record that is exactly a well-formed
/// record below `limit` (fields, checksum and all); nothing otherwise.
std::optional<std::uint64_t> sentWhole(const Message& message, std::uint64_t limit);

/// The datagrams of a flood: `total` of them, every third one malformed in
/// turn (five fields, seven fields, empty, 4096 and 4100+ bytes, an embedded
/// NUL, random bytes), the others the well-formed records numbered from
/// `firstSequence` on. `wellFormedCount` receives how many are well formed.
std::vector<std::string> floodDatagrams(std::size_t total, std::uint64_t firstSequence,
                                        std::uint64_t& wellFormedCount);

/// A controller that counts the records its listener hands over.
class CountingController : public AccessLoggerController {
  public:
    ~CountingController() override;  // stops listening before the counters go
    void pushMessage(const Message& message) override;

    std::atomic<std::uint64_t> pushed{0};
    std::atomic<std::uint64_t> sentinels{0};
};

/// Sends sentinels, one at a time, until `seen` reports one (or 60 s pass):
/// on loopback a datagram from one socket arrives after those sent before it,
/// so by then the listener has handled the whole flood.
bool sendSentinelUntil(const UdpSender& sender, const std::function<bool()>& seen);

}  // namespace kavro::accesslogger::flood
