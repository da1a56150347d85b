#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace kavro::accesslogger::test {

/// Runs a program found on PATH with an argument list and waits for it.
/// Returns its exit status, or -1 when it could not be started or did not
/// exit normally. With `output`, collects what it writes to standard output.
inline int runProgram(std::vector<std::string> arguments, std::string* output = nullptr) {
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
        if (spawned == 0) {
            char buffer[256];
            ssize_t got = 0;
            while ((got = ::read(pipeEnds[0], buffer, sizeof buffer)) != 0) {
                if (got < 0) {
                    if (errno == EINTR) continue;
                    break;
                }
                output->append(buffer, static_cast<std::size_t>(got));
            }
        }
        ::close(pipeEnds[0]);
    }
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kavro::accesslogger::test
