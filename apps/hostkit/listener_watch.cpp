#include "listener_watch.h"

#include <algorithm>
#include <iterator>
#include <thread>

#include "accesslogger/network_listener.h"
#include "udp_table.h"

namespace kavro::accesslogger::hostkit {

void ListenerWatch::begin(const std::function<void()>& switchOn) {
    // Runtimes that start helper threads along with a process's first new
    // thread (ThreadSanitizer does) start them here, so that the only thread
    // that switching on adds is the listener.
    std::thread([] {}).join();
    const std::set<int> before = ownThreads();
    switchOn();
    listenerThreads.clear();
    std::ranges::set_difference(ownThreads(), before,
                                std::inserter(listenerThreads, listenerThreads.begin()));
    confirmable = !before.empty() && udpTableReadable();
}

ListenerWatch::Reading ListenerWatch::check() const {
    if (!confirmable) {
        return {};
    }
    Reading reading;
    const PortOwnership ownership = portOwnership(networkListener::accessLoggerPort);
    const std::set<int> threads = ownThreads();
    // No new thread at all: the listener had ended before it was seen.
    reading.listenerEnded =
        listenerThreads.empty() ||
        std::ranges::any_of(listenerThreads, [&threads](int id) { return !threads.contains(id); });
    if (ownership.own) {
        reading.state = State::listening;
        reading.inode = ownership.own->inode;
    } else if (ownership.heldByOthers) {
        reading.state = State::portTaken;
    } else {
        reading.state = reading.listenerEnded ? State::failed : State::starting;
    }
    return reading;
}

}  // namespace kavro::accesslogger::hostkit
