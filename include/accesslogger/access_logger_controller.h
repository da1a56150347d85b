#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "accesslogger/export.h"
#include "accesslogger/message.h"
#include "accesslogger/ui_access_logger_interface.h"

namespace kavro::accesslogger {

/// The host's view of the access logger. The order of the operations is part
/// of the host's binary interface.
class ACCESSLOGGER_API AccessLoggerControllerInterface {
  public:
    virtual ~AccessLoggerControllerInterface() = default;

    /// Starts (true) or stops (false) the listener thread on UDP port 8080.
    /// Switching on while the listener runs, or off while not listening,
    /// changes nothing. Switching on after the listener ended by itself (the
    /// port was taken, say) joins it and starts a new one. Throws
    /// std::system_error when the thread cannot be created.
    virtual void setListening(bool enabled) = 0;

    /// Points the four file-access loggers at the peers of the comma-separated
    /// `hosts` (names are resolved), or clears them when `enabled` is false or
    /// when any entry is not an address. On success the callback receives
    /// `hosts` itself.
    virtual void setPeerHosts(bool enabled, const std::string& hosts) = 0;

    /// Calls uiCall5 of the user interface. Throws std::logic_error when none is set.
    virtual int forwardUiCall5(int value) = 0;

    /// Calls uiCall4 of the user interface. Throws std::logic_error when none is set.
    virtual std::string forwardUiCall4(const std::string& text) = 0;

    /// Replaces the callback of a successful peer configuration; an empty
    /// function removes it.
    virtual void setPeerHostsChangedCallback(std::function<void(const std::string&)> callback) = 0;

    /// Queues a copy of a received record. Called by the listener thread; it
    /// never waits for a delivery pass.
    virtual void pushMessage(const Message& message) = 0;

    /// Replaces the user interface that receives records. May be called from
    /// any thread, also while a pass runs, and from inside onMessage: the
    /// running object stays alive until its call returns, and the records
    /// after the current one go to the new object with the next
    /// processMessages.
    virtual void setUi(std::shared_ptr<UiAccessLoggerInterface> ui) = 0;

    /// Delivers every queued record, oldest first, to the user interface's
    /// onMessage with its running number, and empties the queue. When
    /// onMessage throws, the records it had accepted leave the queue, the
    /// failing one and those after it stay, and the exception propagates.
    /// With no user interface set, nothing is delivered and nothing is lost.
    /// A pass that sees setUi change the user interface ends after the
    /// current record; the rest stays queued for the next pass. Records
    /// pushed while a pass runs are delivered by the next one.
    virtual void processMessages() = 0;
};

/// The access logger: one per host. Only one controller of a process can be
/// listening at a time.
///
/// A subclass that overrides pushMessage must switch listening off in its
/// own destructor: this class's destructor joins the listener thread only
/// after the subclass's members are gone, and until then the listener may
/// still call the override.
class ACCESSLOGGER_API AccessLoggerController : public AccessLoggerControllerInterface {
  public:
    AccessLoggerController();
    ~AccessLoggerController() override;

    AccessLoggerController(const AccessLoggerController&) = delete;
    AccessLoggerController& operator=(const AccessLoggerController&) = delete;

    void setListening(bool enabled) override;
    void setPeerHosts(bool enabled, const std::string& hosts) override;
    int forwardUiCall5(int value) override;
    std::string forwardUiCall4(const std::string& text) override;
    void setPeerHostsChangedCallback(std::function<void(const std::string&)> callback) override;
    void pushMessage(const Message& message) override;
    void setUi(std::shared_ptr<UiAccessLoggerInterface> ui) override;
    void processMessages() override;

  private:
    std::shared_ptr<UiAccessLoggerInterface> ui;  // read and replaced under uiMutex
    std::function<void(const std::string&)> peerHostsChangedCallback;
    bool listening = false;
    std::unique_ptr<std::thread> listenerThread;
    std::atomic<bool> listenerEnded{false};  // the listener thread's body has returned
    std::mutex queueMutex;  // held for a delivery pass; taken before inboxMutex and uiMutex
    std::vector<Message> messageQueue;
    std::uint32_t deliveryCounter = 0;
    std::mutex inboxMutex;             // held only to append to the inbox or to take it
    std::vector<Message> inbox;        // pushed records that no pass has taken yet
    std::mutex uiMutex;                // held only to copy, compare or replace ui
    std::uint64_t listenerTicket = 0;  // identifies the listener this controller started
    bool networkStackStarted = false;  // release the stack only after a successful start
};

}  // namespace kavro::accesslogger
