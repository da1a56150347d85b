#include "platform/notify.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "network/report.h"
#include "support/process.h"
#include "support/scoped_environment.h"

namespace kavro::accesslogger::platform {
namespace {

namespace fs = std::filesystem;
using test::Clock;
using Arguments = std::vector<std::string>;

class TemporaryDirectory {
  public:
    TemporaryDirectory() {
        std::string pattern = (fs::temp_directory_path() / "accesslogger-notify-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            path = pattern;
        }
    }
    ~TemporaryDirectory() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
    fs::path path;
};

// --- The argument lists handed to the helper programs ----------------------

struct FakeHelper {
    std::string name;
    int exitStatus;
};

// A stand-in for a box program: writes its arguments, one a line, to
// <dir>/<name>.args and exits with the given status.
void writeFakeHelper(const fs::path& dir, const FakeHelper& helper) {
    const fs::path script = dir / helper.name;
    std::ofstream(script) << "#!/bin/sh\n"
                          << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                          << (dir / (helper.name + ".args")).string() << "'\n"
                          << "exit " << helper.exitStatus << "\n";
    fs::permissions(script, fs::perms::owner_all);
}

std::optional<Arguments> argumentsOf(const fs::path& dir, const std::string& name) {
    std::ifstream in(dir / (name + ".args"));
    if (!in) return std::nullopt;
    Arguments arguments;
    for (std::string line; std::getline(in, line);) arguments.push_back(line);
    return arguments;
}

struct HelperCase {
    const char* name;
    std::vector<FakeHelper> installed;
    const char* display;  // nullptr: unset
    const char* wayland;
    std::string expectedHelper;  // empty: no helper runs, the line goes to stderr
    Arguments expectedArguments;
};

constexpr const char* title = "Network Error";
// Markup and quoting characters must arrive as they are.
const std::string text = "No route & <b>host</b> 'x' \"y\" $HOME";

const Arguments zenityArguments = {"--info", "--title=Network Error", "--text=" + text,
                                   "--no-markup", "--icon-name="};
const Arguments kdialogArguments = {"--title", title, "--msgbox", text};
const Arguments xmessageArguments = {"-title", title, "-buttons", "OK", "-center", text};

TEST(MessageBox, HandsTheTextToTheFirstHelperThatRuns) {
    const std::vector<HelperCase> cases = {
        {"zenity first",
         {{"zenity", 0}, {"kdialog", 0}, {"xmessage", 0}},
         ":99",
         nullptr,
         "zenity",
         zenityArguments},
        {"closed with its window button",
         {{"zenity", 1}, {"kdialog", 0}},
         ":99",
         nullptr,
         "zenity",
         zenityArguments},
        {"wayland only", {{"zenity", 0}}, nullptr, "wayland-0", "zenity", zenityArguments},
        {"kdialog without zenity",
         {{"kdialog", 0}, {"xmessage", 0}},
         ":99",
         nullptr,
         "kdialog",
         kdialogArguments},
        {"zenity that cannot run",
         {{"zenity", 127}, {"kdialog", 0}},
         ":99",
         nullptr,
         "kdialog",
         kdialogArguments},
        {"xmessage last", {{"xmessage", 101}}, ":99", nullptr, "xmessage", xmessageArguments},
        {"no helper", {}, ":99", nullptr, "", {}},
        {"no display", {{"zenity", 0}}, nullptr, nullptr, "", {}},
        {"empty display", {{"zenity", 0}}, "", "", "", {}},
    };
    for (const HelperCase& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory dir;
        ASSERT_FALSE(dir.path.empty());
        for (const FakeHelper& helper : c.installed) writeFakeHelper(dir.path, helper);
        test::ScopedEnvironment environment;
        environment.set("PATH", dir.path.string());
        c.display ? environment.set("DISPLAY", c.display) : environment.unset("DISPLAY");
        c.wayland ? environment.set("WAYLAND_DISPLAY", c.wayland)
                  : environment.unset("WAYLAND_DISPLAY");

        ::testing::internal::CaptureStderr();
        showMessageBox(title, text);
        const std::string stderrText = ::testing::internal::GetCapturedStderr();

        if (c.expectedHelper.empty()) {
            EXPECT_EQ(stderrText, std::string(title) + ": " + text + "\n");
        } else {
            EXPECT_EQ(stderrText, "");
            EXPECT_EQ(argumentsOf(dir.path, c.expectedHelper), c.expectedArguments);
        }
        // Nothing after the helper that showed the box runs.
        bool after = false;
        for (const FakeHelper& helper : c.installed) {
            if (after) {
                EXPECT_FALSE(argumentsOf(dir.path, helper.name)) << helper.name << " ran too";
            }
            after = after || helper.name == c.expectedHelper;
        }
        if (c.expectedHelper.empty()) {
            for (const FakeHelper& helper : c.installed) {
                EXPECT_FALSE(argumentsOf(dir.path, helper.name)) << helper.name << " ran";
            }
        }
    }
}

// --- The real box, under Xvfb ------------------------------------------------

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// A virtual X server, ended when the object goes. Display numbers are picked
// away from the low ones that other servers on the machine tend to take, and
// the server is only used once a client has reached it.
class VirtualDisplay {
  public:
    VirtualDisplay() {
        for (int attempt = 0; attempt < 5 && name.empty(); ++attempt) {
            const int number = 400 + (static_cast<int>(::getpid()) * 7 + attempt * 131) % 4000;
            if (start(number) && reachable(":" + std::to_string(number))) {
                name = ":" + std::to_string(number);
            } else {
                stop();
            }
        }
    }
    ~VirtualDisplay() { stop(); }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    std::string name;  // empty when no server came up

  private:
    // Starts Xvfb on the display and waits until it writes the number to
    // fd 3, which it does once it accepts clients; false when it exits first
    // (the display is taken) or does not get there within 30 s.
    bool start(int number) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
        ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> arguments = {"Xvfb",       ":" + std::to_string(number),
                                              "-displayfd", "3",
                                              "-nolisten",  "tcp",
                                              "-screen",    "0",
                                              "800x600x24"};
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&server, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) {
            server = -1;
        }
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);

        const auto deadline = Clock::now() + std::chrono::seconds(30);
        std::string written;
        while (server > 0 && Clock::now() < deadline && written.find('\n') == std::string::npos) {
            pollfd ready{ends[0], POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) continue;
            char buffer[16];
            const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
            if (got <= 0) break;  // the server ended
            written.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(ends[0]);
        return written == std::to_string(number) + "\n";
    }

    static bool reachable(const std::string& display) {
        test::ScopedEnvironment environment;
        environment.set("DISPLAY", display);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            std::string geometry;
            if (test::runProgram({"xdotool", "getdisplaygeometry"}, &geometry) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    void stop() {
        if (server > 0) {
            test::endChild(server);
            server = -1;
        }
    }

    pid_t server = -1;
};

// The children of this process named `command`.
std::vector<pid_t> childrenNamed(const std::string& command) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...
        const std::size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid() && line.substr(open + 1, close - open - 1) == command) {
            found.push_back(std::stoi(line.substr(0, open)));
        }
    }
    return found;
}

Arguments commandLineOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    Arguments arguments;
    for (std::string argument; std::getline(in, argument, '\0');) arguments.push_back(argument);
    return arguments;
}

std::string findWindow(const std::string& pattern) {
    std::string output;
    test::runProgram({"xdotool", "search", "--name", pattern}, &output);
    return output.substr(0, output.find('\n'));
}

TEST(MessageBox, RealBoxBlocksUntilDismissed) {
    for (const char* program : {"Xvfb", "zenity", "xdotool"}) {
        if (!onPath(program)) {
            GTEST_SKIP() << program << " is not installed (scripts/test installs xvfb, zenity "
                         << "and xdotool when it runs as root)";
        }
    }
    VirtualDisplay display;
    if (display.name.empty()) {
        GTEST_SKIP() << "Xvfb did not come up on any of five display numbers";
    }
    test::ScopedEnvironment environment;
    environment.set("DISPLAY", display.name);
    environment.unset("WAYLAND_DISPLAY");
    environment.set("NO_AT_BRIDGE", "1");  // no accessibility bus to look for

    // The platform's box itself, through the report: no presenter installed.
    const network::Presenter previous = network::setPresenter({});
    std::atomic<bool> returned{false};
    std::thread reporter([&returned] {
        network::reportNetworkError({EHOSTUNREACH, std::system_category()});
        returned = true;
    });

    const auto deadline = Clock::now() + std::chrono::seconds(60);
    std::string window;
    while (window.empty() && !returned && Clock::now() < deadline) {
        window = findWindow("^Network Error$");
        if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::vector<pid_t> boxes = childrenNamed("zenity");
    EXPECT_FALSE(window.empty()) << "no window named \"Network Error\" within 60 s";
    EXPECT_FALSE(returned) << "the report returned while its box was open";
    EXPECT_EQ(boxes.size(), 1u) << "one zenity child expected";
    if (boxes.size() == 1) {
        EXPECT_EQ(commandLineOf(boxes[0]),
                  (Arguments{"zenity", "--info", "--title=Network Error", "--text=No route to host",
                             "--no-markup", "--icon-name="}));
    }

    // Dismiss it with Return and see the call come back. The key is sent
    // again now and then, in case the first one arrived before the dialog
    // took the focus.
    auto nextKey = Clock::now();
    while (!window.empty() && !returned && Clock::now() < deadline) {
        if (Clock::now() >= nextKey) {
            test::runProgram({"xdotool", "windowfocus", window, "key", "Return"});
            nextKey = Clock::now() + std::chrono::seconds(2);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const bool dismissed = returned;
    // Otherwise end our own box processes (one may still be starting), so
    // that the thread comes back.
    const auto killDeadline = Clock::now() + std::chrono::seconds(10);
    while (!returned && Clock::now() < killDeadline) {
        for (const pid_t box : childrenNamed("zenity")) ::kill(box, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    reporter.join();
    network::setPresenter(previous);
    EXPECT_TRUE(dismissed) << "the report did not return after Return was pressed";
    EXPECT_TRUE(findWindow("^Network Error$").empty()) << "the window is still there";
}

}  // namespace
}  // namespace kavro::accesslogger::platform
