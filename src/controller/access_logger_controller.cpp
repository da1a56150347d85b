#include "accesslogger/access_logger_controller.h"

#include <iterator>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "accesslogger/network_listener.h"
#include "controller/peer_config.h"
#include "network/listener_control.h"
#include "network/report.h"
#include "platform/socket.h"

namespace kavro::accesslogger {
namespace {

// Stops the listener of `ticket`, waits for its thread and frees it.
void stopAndJoin(networkListener::Ticket ticket, std::unique_ptr<std::thread>& thread) {
    networkListener::stopOwnListener(ticket);
    thread->join();
    thread.reset();
}

// Removes the first `count` records; the storage stays for reuse.
void dropFront(std::vector<Message>& queue, std::size_t count) {
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(count));
}

using UiShare = std::shared_ptr<UiAccessLoggerInterface>;

// A share of the user interface, taken under its lock: the caller's share
// keeps the object alive while it runs, whatever setUi does meanwhile.
UiShare shareOf(std::mutex& mutex, const UiShare& ui) {
    std::lock_guard lock(mutex);
    return ui;
}

UiShare requireUi(UiShare ui) {
    if (!ui) {
        throw std::logic_error("AccessLoggerController: no user interface set (call setUi first)");
    }
    return ui;
}

// Moves what the listener has pushed to the back of the queue. With an
// empty queue the two vectors trade places, so that both keep their storage
// for reuse and nothing is copied.
void takeInbox(std::vector<Message>& queue, std::mutex& inboxMutex, std::vector<Message>& inbox) {
    std::lock_guard lock(inboxMutex);
    if (queue.empty()) {
        queue.swap(inbox);
        return;
    }
    // Messages move without throwing, so a failed allocation leaves both as they were.
    queue.insert(queue.end(), std::make_move_iterator(inbox.begin()),
                 std::make_move_iterator(inbox.end()));
    inbox.clear();
}

}  // namespace

UiAccessLoggerInterface::~UiAccessLoggerInterface() = default;

AccessLoggerController::AccessLoggerController() {
    if (const std::error_code error = platform::startNetworkStack()) {
        network::reportNetworkError(error);
    } else {
        networkStackStarted = true;
    }
}

AccessLoggerController::~AccessLoggerController() {
    if (listening) {
        stopAndJoin(listenerTicket, listenerThread);
    }
    if (networkStackStarted) {
        platform::stopNetworkStack();
    }
}

void AccessLoggerController::setListening(bool enabled) {
    if (listening && enabled && listenerEnded.load()) {
        // The listener ended by itself (a taken port, a socket that could
        // not be made): this switch-on starts a new one.
        stopAndJoin(listenerTicket, listenerThread);
        listening = false;
    }
    if (enabled == listening) {
        return;
    }
    if (!enabled) {
        stopAndJoin(listenerTicket, listenerThread);
        listening = false;
        return;
    }
    // The ticket lowers the stop flag before the thread exists, so that a
    // switch-off right after this call is never lost.
    const networkListener::Ticket ticket = networkListener::beginListener();
    listenerEnded.store(false);
    try {
        // A closure type has no linkage, so the thread's state type that
        // std::thread instantiates for it stays out of the exported symbols.
        listenerThread = std::make_unique<std::thread>(
            [controller = static_cast<AccessLoggerControllerInterface*>(this), ticket,
             ended = &listenerEnded] {
                networkListener::runListener(controller, ticket);
                ended->store(true);
            });
    } catch (...) {
        networkListener::abandonListener(ticket);
        throw;
    }
    listenerTicket = ticket;
    listening = true;
}

void AccessLoggerController::setPeerHosts(bool enabled, const std::string& hosts) {
    controller::configurePeers(enabled, hosts, peerHostsChangedCallback);
}

int AccessLoggerController::forwardUiCall5(int value) {
    return requireUi(shareOf(uiMutex, ui))->uiCall5(value);
}

std::string AccessLoggerController::forwardUiCall4(const std::string& text) {
    return requireUi(shareOf(uiMutex, ui))->uiCall4(text);
}

void AccessLoggerController::setPeerHostsChangedCallback(
    std::function<void(const std::string&)> callback) {
    peerHostsChangedCallback = std::move(callback);
}

void AccessLoggerController::pushMessage(const Message& message) {
    // The inbox's own lock, never held across a pass: a slow onMessage holds
    // up the host, not the listener.
    std::lock_guard lock(inboxMutex);
    inbox.push_back(message);
}

void AccessLoggerController::setUi(std::shared_ptr<UiAccessLoggerInterface> newUi) {
    {
        std::lock_guard lock(uiMutex);
        ui.swap(newUi);
    }
    // The previous share goes here, outside the lock: its destructor is the
    // host's code.
}

void AccessLoggerController::processMessages() {
    std::lock_guard lock(queueMutex);
    takeInbox(messageQueue, inboxMutex, inbox);
    if (messageQueue.empty()) {
        return;
    }
    // The pass holds its own share: setUi (from onMessage or another thread)
    // may release the controller's, and the object whose onMessage is
    // running must outlive that call.
    const UiShare passUi = shareOf(uiMutex, ui);
    if (!passUi) {
        return;
    }
    const auto stillCurrent = [this, &passUi] {
        std::lock_guard uiLock(uiMutex);
        return ui == passUi;
    };
    std::size_t delivered = 0;
    try {
        while (delivered < messageQueue.size()) {
            passUi->onMessage(messageQueue[delivered], deliveryCounter);
            ++deliveryCounter;
            ++delivered;
            if (!stillCurrent()) {
                // The host replaced or removed its user interface: the rest
                // waits for the next pass, which delivers it to the new one.
                break;
            }
        }
    } catch (...) {
        // The records that onMessage accepted are gone; the failing one and
        // those after it wait for the next pass, so nothing arrives twice.
        dropFront(messageQueue, delivered);
        throw;
    }
    dropFront(messageQueue, delivered);
}

}  // namespace kavro::accesslogger
