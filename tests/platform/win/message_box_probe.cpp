// Shows the real "Network Error" box for a refused connection from a worker
// thread, as the listener would, and checks it from a watcher thread: the
// window's title, the system's own text and its one button. Prints
// "box checked" once the box has been read, so that the driver
// (message_box_test.sh) dismisses it only then, and "returned" once the call
// is back. Exits 0 when all of that held.
#include <winsock2.h>  // before windows.h

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "network/report.h"
#include "platform/win/wide.h"

namespace {

using namespace std::chrono_literals;

struct Child {
    std::wstring className;
    std::wstring text;
};

BOOL CALLBACK collect(HWND window, LPARAM into) {
    if (!::IsWindowVisible(window)) {
        return TRUE;
    }
    wchar_t className[64] = {};
    ::GetClassNameW(window, className, 64);
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    reinterpret_cast<std::vector<Child>*>(into)->push_back({className, text});
    return TRUE;
}

std::wstring formatMessage(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text(buffer, length);
    ::LocalFree(buffer);
    return text;
}

}  // namespace

int main() {
    using kavro::accesslogger::platform::toUtf8;
    const std::wstring expected = formatMessage(WSAECONNREFUSED);
    if (expected.empty()) {
        std::printf("the system has no text for WSAECONNREFUSED\n");
        return 1;
    }

    std::atomic<bool> returned{false};
    bool checked = false;
    std::thread watcher([&] {
        const auto end = std::chrono::steady_clock::now() + 60s;
        HWND box = nullptr;
        while (box == nullptr && !returned.load() && std::chrono::steady_clock::now() < end) {
            box = ::FindWindowW(nullptr, L"Network Error");
            std::this_thread::sleep_for(20ms);
        }
        if (box == nullptr) {
            std::printf("no window titled \"Network Error\"\n");
            std::fflush(stdout);
            return;
        }
        // The window can be found before its text and button exist: look
        // again until both are there, or the call has returned.
        std::vector<Child> children;
        bool textShown = false;
        int buttons = 0;
        do {
            children.clear();
            ::EnumChildWindows(box, collect, reinterpret_cast<LPARAM>(&children));
            textShown = false;
            buttons = 0;
            for (const Child& child : children) {
                textShown = textShown || child.text == expected;
                buttons += _wcsicmp(child.className.c_str(), L"Button") == 0 ? 1 : 0;
            }
            if (textShown && buttons == 1) break;
            std::this_thread::sleep_for(20ms);
        } while (!returned.load() && std::chrono::steady_clock::now() < end);
        for (const Child& child : children) {
            std::printf("child %s [%s]\n", toUtf8(child.className).c_str(),
                        toUtf8(child.text).c_str());
        }
        checked = textShown && buttons == 1;
        std::printf("%s\nbox checked\n", checked ? "text and one button seen"
                                                 : "the system's text or the one button missing");
        std::fflush(stdout);
    });

    std::thread reporter([&] {
        kavro::accesslogger::network::reportNetworkError(
            std::error_code(WSAECONNREFUSED, std::system_category()));
        returned.store(true);
    });
    reporter.join();
    watcher.join();
    std::printf("returned\n");
    std::fflush(stdout);
    return checked ? 0 : 1;
}
