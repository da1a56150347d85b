#pragma once

#include <cstdint>

namespace kavro::accesslogger {
class AccessLoggerControllerInterface;
}

namespace kavro::accesslogger::networkListener {

/// A start of a listener. The ticket is taken on the starting thread before
/// the listener thread exists, so that a stop that follows the start is seen
/// even before the listener has created its socket. Ticket 0 means that
/// another listener of the process is running: the listener refuses to run.
using Ticket = std::uint64_t;
inline constexpr Ticket refusedTicket = 0;

/// Claims the process's listener for a new start and lowers the stop flag.
Ticket beginListener();

/// Gives up a claim whose thread could not be started.
void abandonListener(Ticket ticket);

/// The listener's body for a ticket from beginListener().
void runListener(AccessLoggerControllerInterface* controller, Ticket ticket);

/// Stops the listener of `ticket` (and no other): raises the flag and wakes
/// its receive. The caller then joins the thread; once the join returns, the
/// listener's socket is closed.
void stopOwnListener(Ticket ticket);

}  // namespace kavro::accesslogger::networkListener
