/*
 * Records what pushMessage receives and lets other threads inspect it, with one mutex guarding the
 * gate, the records and the thread id. A gate that blocks holds back its own record, and one that
 * throws keeps that record out, while the accessors stay usable.
 */
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "accesslogger/access_logger_controller.h"
#include "support/threads.h"

namespace kavro::accesslogger::test {

// Stands in for the controller: keeps every record that the listener hands
// over, with the thread that handed it over. A gate, when set, runs inside
// pushMessage before the record is kept.
class RecordingController : public AccessLoggerControllerInterface {
  public:
    void setListening(bool) override {}
    void setPeerHosts(bool, const std::string&) override {}
    int forwardUiCall5(int value) override { return value; }
    std::string forwardUiCall4(const std::string& text) override { return text; }
    void setPeerHostsChangedCallback(std::function<void(const std::string&)>) override {}
    void setUi(std::shared_ptr<UiAccessLoggerInterface>) override {}
    void processMessages() override {}

    void pushMessage(const Message& message) override {
        // The gate is copied under the lock and called after it is released, so it may itself call
        // count() or setGate() without deadlocking on the non-recursive mutex.
        std::function<void(const Message&)> hook;
        {
            std::lock_guard lock(mutex);
            hook = gate;
        }
        if (hook) {
            hook(message);
        }
        // Record and thread id change under one lock.
        std::lock_guard lock(mutex);
        records.push_back(message);
        listenerThreadId = currentThreadId();
    }

    // An empty function removes the gate; a push that has already copied the old one still runs
    // it.
    void setGate(std::function<void(const Message&)> hook) {
        std::lock_guard lock(mutex);
        gate = std::move(hook);
    }

    // Returns a copy and removes nothing; only clear() empties the list.
    std::vector<Message> taken() {
        std::lock_guard lock(mutex);
        return records;
    }
    void clear() {
        std::lock_guard lock(mutex);
        records.clear();
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return records.size();
    }
    long threadId() {
        std::lock_guard lock(mutex);
        return listenerThreadId;
    }
    bool has(const std::string& item1, const std::string& item2) {
        std::lock_guard lock(mutex);
        for (const Message& m : records) {
            if (m.item1 == item1 && m.item2 == item2) {
                return true;
            }
        }
        return false;
    }

  private:
    std::mutex mutex;
    std::function<void(const Message&)> gate;
    std::vector<Message> records;
    // The thread of the latest kept record, 0 before the first; clear() does not reset it.
    long listenerThreadId = 0;
};

}  // namespace kavro::accesslogger::test
