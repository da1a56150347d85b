// accesslogger-monitor: a console host of the access logger.

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "history.h"
#include "monitor.h"
#include "options.h"

int main(int argc, char** argv) {
    namespace monitor = kavro::accesslogger::monitor;
    // Before anything opens a descriptor, the library's sockets included.
    if (!monitor::openClosedStandardStreams()) {
        std::fputs("accesslogger-monitor: cannot open /dev/null for a closed standard stream\n",
                   stderr);
        return 1;
    }
    // A reader that goes away (`| head -1`) shows as a write error, which
    // every mode reports and exits 1 for, never as death by SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const monitor::ParsedOptions parsed = monitor::parseOptions(arguments);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "accesslogger-monitor: %s\nTry 'accesslogger-monitor --help'.\n",
                     parsed.error.c_str());
        return 2;
    }
    if (parsed.options.help) {
        std::fputs(monitor::usageText().c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    try {
        if (parsed.options.history) {
            return monitor::runHistory(parsed.options);
        }
        return monitor::runMonitor(parsed.options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "accesslogger-monitor: %s\n", error.what());
        return 1;
    }
}
