#pragma once

// Whether the library's listener really holds UDP port 8080, read from the
// kernel. setListening(true) returns before the listener thread has bound the
// port, and a failed bind shows only as the "Network Error" report and an
// ended thread. The listener's socket appears in /proc/net/udp6 among this
// process's own sockets once it is bound, and the listener thread ends early
// only when it could not create or bind its socket (after the library's
// report). A probe bind beforehand would race with other programs and could
// not see what happens to the library's own bind.

#include <cstdint>
#include <functional>
#include <set>

namespace kavro::accesslogger::hostkit {

class ListenerWatch {
  public:
    enum class State {
        unconfirmed,  ///< the kernel's tables cannot be read: nothing to watch
        starting,     ///< the listener runs and has not bound the port yet
        listening,    ///< the listener's socket holds the port
        portTaken,    ///< another program holds the port: the listener cannot bind it
        failed,       ///< the listener ended without a socket on the port
    };

    struct Reading {
        State state = State::unconfirmed;
        /// The listener thread has ended, or was never seen; never set while
        /// unconfirmed.
        bool listenerEnded = false;
        std::uint64_t inode = 0;  ///< the listener's socket, when listening
    };

    /// Calls `switchOn` (which switches the controller's listening on) and
    /// remembers the threads that it started.
    void begin(const std::function<void()>& switchOn);

    /// What the kernel says now about the port and the listener thread.
    Reading check() const;

  private:
    std::set<int> listenerThreads;  // the threads that switching on started
    bool confirmable = false;
};

}  // namespace kavro::accesslogger::hostkit
