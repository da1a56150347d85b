#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "accesslogger/message.h"
#include "quiet_ui.h"

namespace kavro::accesslogger::test {

/// A host's user interface that keeps what it is given. A hook may run
/// before each delivery is kept (and may throw); `destroyed`, when set, is
/// raised by the destructor.
class RecordingUi : public hostkit::QuietUi {
  public:
    struct Delivery {
        Message message;
        std::uint32_t number;
    };

    explicit RecordingUi(std::atomic<bool>* gone = nullptr) : destroyed(gone) {}
    ~RecordingUi() override {
        if (destroyed != nullptr) {
            *destroyed = true;
        }
    }

    std::string uiCall4(const std::string& text) override {
        std::lock_guard lock(mutex);
        calls4.push_back(text);
        return "uiCall4(" + text + ")";
    }
    int uiCall5(int value) override {
        std::lock_guard lock(mutex);
        calls5.push_back(value);
        return value * 3 + 1;
    }
    void onMessage(const Message& message, std::uint32_t number) override {
        std::function<void(const Message&)> hook;
        {
            std::lock_guard lock(mutex);
            hook = beforeDelivery;
        }
        if (hook) {
            hook(message);  // may throw: the record then counts as not delivered
        }
        std::lock_guard lock(mutex);
        deliveries.push_back({message, number});
    }

    /// Runs before each delivery is kept; a throw from it leaves onMessage.
    void setBeforeDelivery(std::function<void(const Message&)> hook) {
        std::lock_guard lock(mutex);
        beforeDelivery = std::move(hook);
    }

    std::vector<Delivery> delivered() const {
        std::lock_guard lock(mutex);
        return deliveries;
    }
    std::vector<std::uint32_t> numbers() const {
        std::lock_guard lock(mutex);
        std::vector<std::uint32_t> result;
        for (const Delivery& d : deliveries) {
            result.push_back(d.number);
        }
        return result;
    }
    std::vector<std::string> firstItems() const {
        std::lock_guard lock(mutex);
        std::vector<std::string> result;
        for (const Delivery& d : deliveries) {
            result.push_back(d.message.item1);
        }
        return result;
    }
    std::size_t count() const {
        std::lock_guard lock(mutex);
        return deliveries.size();
    }
    std::vector<std::string> texts4() const {
        std::lock_guard lock(mutex);
        return calls4;
    }
    std::vector<int> values5() const {
        std::lock_guard lock(mutex);
        return calls5;
    }

  private:
    std::atomic<bool>* destroyed;
    mutable std::mutex mutex;
    std::function<void(const Message&)> beforeDelivery;
    std::vector<Delivery> deliveries;
    std::vector<std::string> calls4;
    std::vector<int> calls5;
};

/// A record whose eight fields all carry `tag`.
inline Message taggedRecord(const std::string& tag) {
    return Message{tag + ".1", tag + ".2", tag + ".3",  tag + ".4",
                   tag + ".5", tag + ".6", tag + ".ip", tag + ".host"};
}

}  // namespace kavro::accesslogger::test
