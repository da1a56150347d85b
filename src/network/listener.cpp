#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>

#include "accesslogger/access_logger_controller.h"
#include "accesslogger/network_helper.h"
#include "accesslogger/network_listener.h"
#include "network/listener_control.h"
#include "network/report.h"
#include "platform/error.h"
#include "platform/socket.h"

namespace kavro::accesslogger::networkListener {
namespace {

using platform::invalidSocket;
using platform::SocketHandle;

// The process-wide listener state. The handle passes between the listener
// and the stop under `mutex`, and the side that closes a handle is always one
// that can no longer receive on it: a closed descriptor number is handed to
// the next socket() or open() of any thread at once.
struct ListenerState {
    std::mutex mutex;
    Ticket owner = refusedTicket;  // the start that holds the listener
    Ticket lastTicket = refusedTicket;
    bool running = false;                         // the owner's listener has not ended yet
    SocketHandle listenerSocket = invalidSocket;  // open, or invalidSocket
    bool receiving = false;  // the listener may still receive on listenerSocket
    std::atomic<bool> stopRequested{true};
};

ListenerState& state() {
    static ListenerState instance;
    return instance;
}

// Raises the flag and wakes or releases the socket; `state.mutex` is held.
void stopLocked(ListenerState& s) {
    s.stopRequested.store(true);
    if (s.listenerSocket == invalidSocket) {
        return;
    }
    // Wakes a blocked receive; the listener then closes its socket itself.
    platform::wakeReceive(s.listenerSocket);
    if (!s.receiving) {
        // The listener has stopped using it (a failed bind): close it here.
        platform::closeSocket(s.listenerSocket);
        s.listenerSocket = invalidSocket;
    }
}

// Whether the sender is an IPv4 sender as the dual-stack socket shows it:
// ten zero bytes and two 0xff bytes before the IPv4 address. A native IPv6
// sender such as ::ffff:1:2:3 also formats to a text that begins with
// "::ffff:", so the text alone cannot tell.
bool isIpv4Mapped(const platform::IpAddress& sender) {
    for (int i = 0; i < 10; ++i) {
        if (sender.bytes[i] != 0) {
            return false;
        }
    }
    return sender.bytes[10] == 0xff && sender.bytes[11] == 0xff;
}

// Hands every acceptable datagram of `socket` to the controller until a stop.
void receiveLoop(AccessLoggerControllerInterface* controller, SocketHandle socket) {
    ListenerState& s = state();
    char buffer[largestRecordSize + 1];
    char senderText[65];
    platform::IpAddress sender;
    std::size_t received = 0;
    // Filled again for every record: its strings keep their storage, and
    // only the copy that the controller queues allocates.
    Message message;
    while (!s.stopRequested.load()) {
        // A datagram must leave room for the terminating NUL; a longer one
        // arrives truncated to the buffer and is dropped with it.
        if (platform::receiveFrom(socket, buffer, sizeof buffer, received, sender) ||
            received == 0 || received >= sizeof buffer) {
            continue;
        }
        buffer[received] = '\0';
        if (!platform::formatAddress(sender, senderText, sizeof senderText)) {
            continue;
        }
        // A mapped address formats as "::ffff:" and the dotted IPv4 address;
        // every other sender keeps its whole text.
        const char* sourceIp = isIpv4Mapped(sender)
                                   ? network::helper::removeIpv4MappedIpv6Prefix(senderText)
                                   : senderText;
        try {
            if (unpack(buffer, sourceIp, message)) {
                controller->pushMessage(message);
            }
        } catch (const std::bad_alloc&) {
            // No memory for this record: it is dropped like any record that
            // cannot be taken, instead of ending the host's process.
        }
    }
}

}  // namespace

Ticket beginListener() {
    ListenerState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.running) {
        return refusedTicket;
    }
    // A socket left by a listener that ended on a failed bind: nobody can
    // receive on it any more.
    if (s.listenerSocket != invalidSocket) {
        platform::closeSocket(s.listenerSocket);
        s.listenerSocket = invalidSocket;
    }
    s.owner = ++s.lastTicket;
    s.running = true;
    s.receiving = false;
    s.stopRequested.store(false);
    return s.owner;
}

void abandonListener(Ticket ticket) {
    ListenerState& s = state();
    std::lock_guard lock(s.mutex);
    if (ticket != refusedTicket && s.owner == ticket) {
        s.running = false;
        s.stopRequested.store(true);
    }
}

void runListener(AccessLoggerControllerInterface* controller, Ticket ticket) {
    if (ticket == refusedTicket) {
        // Another listener of this process holds the port.
        network::reportNetworkError(platform::addressInUse());
        return;
    }
    ListenerState& s = state();
    // Ends this listener's use of the state. Once a stop has come (always so
    // after the receive loop) the listener closes its own socket; otherwise
    // (a failed bind) the socket stays held until the next stop closes it.
    auto finish = [&s, ticket] {
        std::lock_guard lock(s.mutex);
        if (s.owner != ticket) {
            return;
        }
        s.receiving = false;
        s.running = false;
        if (s.stopRequested.load() && s.listenerSocket != invalidSocket) {
            platform::closeSocket(s.listenerSocket);
            s.listenerSocket = invalidSocket;
        }
    };

    SocketHandle socket = invalidSocket;
    if (const std::error_code error = platform::openUdp6Socket(socket)) {
        finish();
        network::reportNetworkError(error);
        return;
    }
    // A socket that stays IPv6-only still serves IPv6 senders.
    platform::setIpv6Only(socket, false);
    {
        std::lock_guard lock(s.mutex);
        if (s.stopRequested.load()) {
            // Stopped before the socket was published: nobody else knows it.
            platform::closeSocket(socket);
            s.running = false;
            return;
        }
        s.listenerSocket = socket;
        s.receiving = true;
    }

    if (const std::error_code bindError = platform::bindAny6(socket, accessLoggerPort)) {
        finish();
        network::reportNetworkError(bindError);
        return;
    }

    receiveLoop(controller, socket);
    finish();
}

void stopOwnListener(Ticket ticket) {
    ListenerState& s = state();
    std::lock_guard lock(s.mutex);
    if (ticket == refusedTicket || s.owner != ticket) {
        return;
    }
    stopLocked(s);
}

void listen(AccessLoggerControllerInterface* controller) {
    runListener(controller, beginListener());
}

void stopListen() {
    ListenerState& s = state();
    std::lock_guard lock(s.mutex);
    stopLocked(s);
}

}  // namespace kavro::accesslogger::networkListener
