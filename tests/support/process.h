#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/wait.h"

extern char** environ;

namespace kavro::accesslogger::test {

/// Waits until `deadline` for a child of this process to end. Returns its
/// wait status, or nothing when it is still running (or cannot be waited for).
inline std::optional<int> waitForExit(pid_t pid, Clock::time_point deadline) {
    std::optional<int> status;
    bool lost = false;
    waitUntil(
        [&] {
            int waitStatus = 0;
            const pid_t waited = ::waitpid(pid, &waitStatus, WNOHANG);
            if (waited == pid) status = waitStatus;
            lost = waited < 0 && errno != EINTR;
            return status.has_value() || lost;
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    return status;
}

/// Ends a child of this process: SIGTERM, then SIGKILL if it is still there
/// after 10 s.
inline void endChild(pid_t pid) {
    ::kill(pid, SIGTERM);
    if (!waitForExit(pid, Clock::now() + std::chrono::seconds(10))) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

/// Runs a program found on PATH with an argument list and waits for it, at
/// most `limit`. Returns its exit status, or -1 when it could not be started,
/// did not exit normally or ran too long (it is then ended). With `output`,
/// collects what it writes to standard output.
inline int runProgram(std::vector<std::string> arguments, std::string* output = nullptr,
                      std::chrono::seconds limit = std::chrono::seconds(30)) {
    const Clock::time_point deadline = Clock::now() + limit;
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    // Close-on-exec, so that no other child started meanwhile keeps the pipe open.
    int pipeEnds[2] = {-1, -1};
    if (output != nullptr && ::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (output != nullptr) {
        ::posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    }
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (output != nullptr) {
        ::close(pipeEnds[1]);
        while (spawned == 0 && Clock::now() < deadline) {
            pollfd ready{pipeEnds[0], POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) continue;
            char buffer[256];
            const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
            if (got == 0 || (got < 0 && errno != EINTR)) break;
            if (got > 0) output->append(buffer, static_cast<std::size_t>(got));
        }
        ::close(pipeEnds[0]);
    }
    if (spawned != 0) {
        return -1;
    }
    const std::optional<int> status = waitForExit(pid, deadline);
    if (!status) {
        endChild(pid);
        return -1;
    }
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

}  // namespace kavro::accesslogger::test
