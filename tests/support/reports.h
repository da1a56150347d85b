#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "network/report.h"
#include "support/namespace.h"

namespace kavro::accesslogger::test {

/// Collects every "Network Error" report made while it exists instead of
/// showing a box, and puts the previous presenter back when it goes. While
/// held, a report blocks in the presenter (as a box would) until released.
class ReportRecorder {
  public:
    struct Report {
        std::string title;
        std::string text;
    };

    ReportRecorder()
        : previous(network::setPresenter([this](const std::string& title, const std::string& text) {
              present(title, text);
          })) {}
    ~ReportRecorder() {
        release();
        network::setPresenter(std::move(previous));
    }
    ReportRecorder(const ReportRecorder&) = delete;
    ReportRecorder& operator=(const ReportRecorder&) = delete;

    std::vector<Report> reports() const {
        std::lock_guard lock(mutex);
        return collected;
    }
    std::size_t count() const {
        std::lock_guard lock(mutex);
        return collected.size();
    }

    /// Reports from now on block until release().
    void hold() {
        std::lock_guard lock(mutex);
        holding = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            holding = false;
        }
        released.notify_all();
    }
    /// The reports blocked right now.
    std::size_t waiting() const {
        std::lock_guard lock(mutex);
        return blocked;
    }

  private:
    void present(const std::string& title, const std::string& text) {
        std::unique_lock lock(mutex);
        collected.push_back({title, text});
        ++blocked;
        released.wait(lock, [this] { return !holding; });
        --blocked;
    }

    mutable std::mutex mutex;
    std::condition_variable released;
    std::vector<Report> collected;
    bool holding = false;
    std::size_t blocked = 0;
    network::Presenter previous;
};

/// A fixture for tests that make lookups: skips outside the test namespace
/// and collects the reports instead of showing them.
class LookupTest : public NamespaceTest {
  protected:
    ReportRecorder reports;
};

}  // namespace kavro::accesslogger::test
