#include "sender.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

#include "accesslogger/network_listener.h"
#include "bench_record.h"

extern char** environ;

namespace kavro::accesslogger::bench {
namespace {

using Clock = std::chrono::steady_clock;

int connectedSocket(int family) {
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        throw std::system_error(errno, std::system_category(), "socket");
    }
    int result = -1;
    if (family == AF_INET6) {
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_port = htons(networkListener::accessLoggerPort);
        to.sin6_addr = in6addr_loopback;
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    } else {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(networkListener::accessLoggerPort);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    if (result != 0) {
        throw std::system_error(errno, std::system_category(), "connect");
    }
    return fd;
}

}  // namespace

int runSender(const SendPlan& plan) {
    const int sockets[2] = {connectedSocket(AF_INET6), connectedSocket(AF_INET)};
    // One system call carries up to a batch of datagrams when the sender is
    // behind its schedule (and always when it is not paced), so that the
    // sender is not the slowest side.
    constexpr unsigned batch = 32;
    iovec payload{const_cast<char*>(typicalRecord.data()), typicalRecord.size()};
    mmsghdr messages[batch] = {};
    for (mmsghdr& message : messages) {
        message.msg_hdr.msg_iov = &payload;
        message.msg_hdr.msg_iovlen = 1;
    }
    const std::chrono::duration<double> limit(plan.seconds);
    std::uint64_t sent = 0;
    std::uint64_t attempted = 0;
    std::uint64_t calls = 0;
    const Clock::time_point start = Clock::now();
    Clock::time_point now = start;
    while (attempted < plan.count) {
        now = Clock::now();
        const std::chrono::duration<double> elapsed = now - start;
        if (elapsed >= limit) {
            break;
        }
        // Paced: each datagram goes when it is due, so that the rate is
        // smooth rather than a burst per interval.
        std::uint64_t due = plan.count;
        if (plan.rate > 0) {
            due = std::min<std::uint64_t>(
                plan.count,
                static_cast<std::uint64_t>(elapsed.count() * static_cast<double>(plan.rate)) + 1);
        }
        if (attempted >= due) {
            continue;
        }
        const unsigned n = static_cast<unsigned>(std::min<std::uint64_t>(due - attempted, batch));
        const int result = ::sendmmsg(sockets[calls % 2], messages, n, 0);
        ++calls;
        attempted += n;
        if (result > 0) {
            sent += static_cast<std::uint64_t>(result);
        }
    }
    const std::chrono::duration<double> seconds = now - start;
    ::close(sockets[0]);
    ::close(sockets[1]);
    std::printf("sent %llu seconds %.6f\n", static_cast<unsigned long long>(sent), seconds.count());
    return 0;
}

SenderProcess::SenderProcess(const SendPlan& plan) {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::system_category(), "pipe2");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    std::string count = std::to_string(plan.count);
    std::string rate = std::to_string(plan.rate);
    std::string seconds = std::to_string(plan.seconds);
    char program[] = "/proc/self/exe";
    char name[] = "accesslogger-bench-receive";
    char send[] = "send";
    char countOption[] = "--count";
    char rateOption[] = "--rate";
    char secondsOption[] = "--seconds";
    char* argv[] = {name,        send,          countOption,    count.data(), rateOption,
                    rate.data(), secondsOption, seconds.data(), nullptr};
    const int result = ::posix_spawn(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (result != 0) {
        ::close(pipeEnds[0]);
        throw std::system_error(result, std::system_category(), "posix_spawn");
    }
    output = pipeEnds[0];
}

SenderProcess::~SenderProcess() {
    if (!reaped && pid > 0) {
        // Its run is bounded in time: wait for it rather than leave it.
        ::waitpid(pid, &status, 0);
    }
    if (output >= 0) {
        ::close(output);
    }
}

bool SenderProcess::exited() {
    if (reaped) {
        return true;
    }
    const pid_t result = ::waitpid(pid, &status, WNOHANG);
    if (result == pid) {
        reaped = true;
    }
    return reaped;
}

SendReport SenderProcess::finish() {
    if (!reaped) {
        ::waitpid(pid, &status, 0);
        reaped = true;
    }
    SendReport report;
    char text[256] = {};
    std::size_t length = 0;
    for (;;) {
        const ssize_t n = ::read(output, text + length, sizeof text - 1 - length);
        if (n <= 0) {
            break;
        }
        length += static_cast<std::size_t>(n);
    }
    unsigned long long sent = 0;
    double seconds = 0.0;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
        std::sscanf(text, "sent %llu seconds %lf", &sent, &seconds) == 2) {
        report.sent = sent;
        report.seconds = seconds;
        report.ok = true;
    }
    return report;
}

}  // namespace kavro::accesslogger::bench
