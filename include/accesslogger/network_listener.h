#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "accesslogger/export.h"

namespace kavro::accesslogger {

class AccessLoggerControllerInterface;

/// The four file-access loggers of the logging library that a peer list
/// configures (setPeerHosts), always served in this order. Their records go
/// to the peers' accessLoggerPort.
inline constexpr std::array<std::string_view, 4> fileAccessLoggerNames = {
    "FileAccessLogger.Close",
    "FileAccessLogger.Open.R",
    "FileAccessLogger.Open.RW",
    "FileAccessLogger.Open.W",
};

namespace networkListener {

/// The UDP port on which records are received.
inline constexpr std::uint16_t accessLoggerPort = 8080;

/// The body of a listener thread: binds a dual-stack UDP socket to [::]:8080
/// and hands every record received to `controller->pushMessage` until a stop
/// is requested. Returns at once, after a "Network Error" report, when the
/// socket cannot be created or bound, or when another listener of this
/// process is running. `controller` must outlive the call.
ACCESSLOGGER_API void listen(AccessLoggerControllerInterface* controller);

/// Asks the running listener to stop, without waiting for it. A listener
/// blocked in its receive is woken and ends after the datagram in hand, and
/// closes its socket as it ends; the socket left by a failed bind is closed
/// here. A listen() that has not begun yet is not affected: every start
/// begins afresh, so a host that runs listen() on a thread of its own stops
/// it once it receives. (The controller's switch-off has no such gap.)
ACCESSLOGGER_API void stopListen();

}  // namespace networkListener
}  // namespace kavro::accesslogger
