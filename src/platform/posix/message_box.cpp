#include "platform/message_box.h"

#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/display.h"

extern char** environ;

namespace kavro::accesslogger::platform {
namespace {

// The environment for a box program, without the display variables that
// name no display that is there, so that a toolkit that could use either
// does not try the dead one first.
std::vector<char*> boxEnvironment(const Displays& displays) {
    std::vector<char*> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        if ((!displays.x11 && variable.starts_with("DISPLAY=")) ||
            (!displays.wayland && variable.starts_with("WAYLAND_DISPLAY="))) {
            continue;
        }
        result.push_back(*entry);
    }
    result.push_back(nullptr);
    return result;
}

// What the toolkits write, untranslated, when they cannot open their
// display (GTK "cannot open display", Xt "Can't open display", Qt "could not
// connect to display"): refused by the server's access control, say.
bool saysNoDisplay(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text.find("open display") != std::string::npos ||
           text.find("connect to display") != std::string::npos;
}

// The start of what the box program wrote to its standard error, which
// goes to a memory file: unlike a pipe, nothing waits for its readers, and
// a process that the program leaves behind cannot hold the call up.
class ErrorCapture {
  public:
    ErrorCapture() : fd(::memfd_create("accesslogger-box-stderr", MFD_CLOEXEC)) {}
    ~ErrorCapture() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;

    // Without a memory file the program's messages go where ours go.
    void redirect(posix_spawn_file_actions_t& actions) const {
        if (fd >= 0) {
            ::posix_spawn_file_actions_adddup2(&actions, fd, STDERR_FILENO);
        }
    }

    std::string text() const {
        std::string result(16384, '\0');
        const ssize_t got = fd >= 0 ? ::pread(fd, result.data(), result.size(), 0) : 0;
        result.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return result;
    }

  private:
    int fd;
};

// The box program starts with no signal blocked and every signal at its
// default: it would otherwise inherit what the reporting thread has (the
// hosts block SIGINT and SIGTERM on the listener thread and ignore SIGPIPE),
// and a stuck box could not be ended with kill -TERM.
class DefaultSignals {
  public:
    DefaultSignals() {
        ::posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        ::posix_spawnattr_setsigmask(&attributes, &none);
        ::posix_spawnattr_setsigdefault(&attributes, &all);
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~DefaultSignals() { ::posix_spawnattr_destroy(&attributes); }
    DefaultSignals(const DefaultSignals&) = delete;
    DefaultSignals& operator=(const DefaultSignals&) = delete;

    const posix_spawnattr_t* get() const { return &attributes; }

  private:
    posix_spawnattr_t attributes{};
};

// A signal of a program that crashed, such as a toolkit's abort when it
// finds no display it can use, rather than one that someone sent to end it.
bool crashed(int signal) {
    return signal == SIGABRT || signal == SIGSEGV || signal == SIGBUS || signal == SIGILL ||
           signal == SIGFPE;
}

// Runs a box program with an argument list (no shell) and waits for it.
// Returns whether it put the box on screen, so that its end means that the
// box was dismissed: false when it cannot be started or run (exit 126 or
// 127), when it crashed, or when it failed and said that it could not open
// its display. What it wrote to its standard error is dropped.
bool showWith(std::vector<std::string> arguments, const Displays& displays) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> environment = boxEnvironment(displays);

    const ErrorCapture errors;
    const DefaultSignals signals;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    errors.redirect(actions);
    pid_t child = 0;
    const int spawned =
        ::posix_spawnp(&child, argv[0], &actions, signals.get(), argv.data(), environment.data());
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return false;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    if (WIFSIGNALED(status)) {
        return !crashed(WTERMSIG(status));
    }
    const int code = WEXITSTATUS(status);
    if (code == 126 || code == 127) {
        return false;
    }
    return code == 0 || !saysNoDisplay(errors.text());
}

}  // namespace

bool showBox(const std::string& title, const std::string& text) {
    // A display variable can name a display that is not there (a stale
    // variable, a session without forwarding): the box programs then exit at
    // once, just as when the user closes the box, so both the display and
    // the program's own account are checked.
    const Displays displays = reachableDisplays();
    if (!displays.any()) {
        return false;
    }
    // An empty icon name shows no icon; --no-markup keeps "&" and "<" literal.
    if (showWith({"zenity", "--info", "--title=" + title, "--text=" + text, "--no-markup",
                  "--icon-name="},
                 displays)) {
        return true;
    }
    if (showWith({"kdialog", "--title", title, "--msgbox", text}, displays)) {
        return true;
    }
    // xmessage speaks X11 only. Return presses its one button.
    return displays.x11 && showWith({"xmessage", "-title", title, "-buttons", "OK", "-default",
                                     "OK", "-center", text},
                                    displays);
}

}  // namespace kavro::accesslogger::platform
