#include "network/report.h"

#include <mutex>
#include <utility>

#include "platform/error.h"
#include "platform/message_box.h"

namespace kavro::accesslogger::network {
namespace {

std::mutex presenterMutex;
Presenter installedPresenter;

}  // namespace

Presenter setPresenter(Presenter presenter) {
    std::lock_guard lock(presenterMutex);
    return std::exchange(installedPresenter, std::move(presenter));
}

void reportNetworkError(const std::error_code& code) {
    const std::string text = platform::systemText(code);
    if (text.empty()) {
        return;
    }
    Presenter presenter;
    {
        std::lock_guard lock(presenterMutex);
        presenter = installedPresenter;
    }
    // The box runs outside the lock: reports of different threads may be
    // open at the same time.
    if (presenter) {
        presenter(networkErrorTitle, text);
    } else {
        platform::showMessageBox(networkErrorTitle, text);
    }
}

}  // namespace kavro::accesslogger::network
