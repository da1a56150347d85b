#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "network/report.h"

namespace kavro::accesslogger::test {

/// Collects every "Network Error" report made while it exists instead of
/// showing a box, and puts the previous presenter back when it goes.
class ReportRecorder {
  public:
    struct Report {
        std::string title;
        std::string text;
    };

    ReportRecorder()
        : previous(network::setPresenter([this](const std::string& title, const std::string& text) {
              std::lock_guard lock(mutex);
              collected.push_back({title, text});
          })) {}
    ~ReportRecorder() { network::setPresenter(std::move(previous)); }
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

  private:
    mutable std::mutex mutex;
    std::vector<Report> collected;
    network::Presenter previous;
};

/// True inside scripts/netns-run: a private network namespace with a
/// hosts-only resolver, where lookups never reach a name server.
inline bool inTestNamespace() { return std::getenv("ACCESSLOGGER_TEST_NETNS") != nullptr; }

inline constexpr const char* noNamespaceMessage =
    "needs the private namespace of scripts/netns-run (hosts-only resolver); "
    "ACCESSLOGGER_TEST_NETNS is unset";

/// A fixture for tests that make lookups: skips outside the test namespace
/// and collects the reports instead of showing them.
class LookupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!inTestNamespace()) {
            GTEST_SKIP() << noNamespaceMessage;
        }
    }
    ReportRecorder reports;
};

}  // namespace kavro::accesslogger::test
