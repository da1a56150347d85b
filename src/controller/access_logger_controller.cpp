#include "accesslogger/access_logger_controller.h"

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

UiAccessLoggerInterface& requireUi(const std::shared_ptr<UiAccessLoggerInterface>& ui) {
    if (!ui) {
        throw std::logic_error("AccessLoggerController: no user interface set (call setUi first)");
    }
    return *ui;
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
    try {
        // A closure type has no linkage, so the thread's state type that
        // std::thread instantiates for it stays out of the exported symbols.
        listenerThread = std::make_unique<std::thread>(
            [controller = static_cast<AccessLoggerControllerInterface*>(this), ticket] {
                networkListener::runListener(controller, ticket);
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

int AccessLoggerController::forwardUiCall5(int value) { return requireUi(ui).uiCall5(value); }

std::string AccessLoggerController::forwardUiCall4(const std::string& text) {
    return requireUi(ui).uiCall4(text);
}

void AccessLoggerController::setPeerHostsChangedCallback(
    std::function<void(const std::string&)> callback) {
    peerHostsChangedCallback = std::move(callback);
}

void AccessLoggerController::pushMessage(const Message& message) {
    std::lock_guard lock(queueMutex);
    messageQueue.push_back(message);
}

void AccessLoggerController::setUi(std::shared_ptr<UiAccessLoggerInterface> newUi) {
    ui = std::move(newUi);
}

void AccessLoggerController::processMessages() {
    std::lock_guard lock(queueMutex);
    if (messageQueue.empty() || !ui) {
        return;
    }
    // The pass holds its own share: onMessage may call setUi, and the object
    // whose onMessage is running must outlive that call.
    const std::shared_ptr<UiAccessLoggerInterface> passUi = ui;
    std::size_t delivered = 0;
    try {
        while (delivered < messageQueue.size()) {
            passUi->onMessage(messageQueue[delivered], deliveryCounter);
            ++deliveryCounter;
            ++delivered;
            if (ui != passUi) {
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
