#include "platform/notify.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace kavro::accesslogger::platform {
namespace {

bool haveDisplay() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

// Runs a helper program with an argument list (no shell) and waits for it.
// Returns false when the program cannot be started.
bool runAndWait(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    pid_t child = 0;
    if (::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            break;
        }
    }
    // A helper that exists on PATH but cannot run (exit 127) counts as absent.
    return !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
}

}  // namespace

void showMessageBox(const std::string& title, const std::string& text) {
    if (haveDisplay()) {
        // An empty icon name shows no icon; --no-markup keeps "&" and "<" literal.
        if (runAndWait({"zenity", "--info", "--title=" + title, "--text=" + text, "--no-markup",
                        "--icon-name="})) {
            return;
        }
        if (runAndWait({"kdialog", "--title", title, "--msgbox", text})) {
            return;
        }
        if (runAndWait({"xmessage", "-title", title, "-buttons", "OK", "-center", text})) {
            return;
        }
    }
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
}

}  // namespace kavro::accesslogger::platform
