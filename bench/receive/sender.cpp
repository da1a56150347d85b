/*
 * Sends the benchmark's datagrams, and runs that sending in a process of its own. SenderProcess
 * starts this program again through spawnSelf, with the plan as command-line words. In the child,
 * runSender hands batches to sendmmsg at the pace of sendPaced and prints one line. That line
 * travels through a pipe, and finish reads it back once the child has ended. The format in
 * printSendReport and the sscanf in finish therefore have to change together.
 */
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
#include <vector>

#include "accesslogger/network_listener.h"
#include "bench_record.h"
#include "pace.h"

extern char** environ;

namespace kavro::accesslogger::bench {
namespace {

using Clock = std::chrono::steady_clock;

// UDP connect sends nothing: it only fixes the destination, so the messages in runSender need no
// address of their own.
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

void printSendReport(const PaceReport& report) {
    std::printf("sent %llu seconds %.6f\n", static_cast<unsigned long long>(report.sent),
                report.seconds);
}

int runSender(const SendPlan& plan) {
    const int sockets[2] = {connectedSocket(AF_INET6), connectedSocket(AF_INET)};
    // Batches of 32 datagrams, so that the sender is not the slowest side;
    // the calls alternate between the two sockets.
    constexpr unsigned batch = 32;
    // One iovec serves the whole batch, since every datagram carries the same bytes. The cast only
    // satisfies iov_base's type; sending reads the buffer.
    iovec payload{const_cast<char*>(typicalRecord.data()), typicalRecord.size()};
    mmsghdr messages[batch] = {};
    for (mmsghdr& message : messages) {
        message.msg_hdr.msg_iov = &payload;
        message.msg_hdr.msg_iovlen = 1;
    }
    Pace pace;
    pace.count = plan.count;
    pace.rate = static_cast<double>(plan.rate);
    pace.seconds = plan.seconds;
    // Must not exceed the length of `messages`, because the lambda passes `records` straight on to
    // sendmmsg.
    pace.batch = batch;
    const PaceReport report =
        sendPaced(pace, [&sockets, &messages](std::size_t records, std::uint64_t call) {
            const int result =
                ::sendmmsg(sockets[call % 2], messages, static_cast<unsigned>(records), 0);
            // sendmmsg may accept fewer than asked, or return -1; only accepted datagrams are
            // counted, and a failure counts as 0.
            return result > 0 ? static_cast<std::uint64_t>(result) : 0;
        });
    printSendReport(report);
    ::close(sockets[0]);
    ::close(sockets[1]);
    return 0;
}

SpawnedSelf spawnSelf(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& word : words) {
        // These pointers lead into `words`, which must stay unchanged until posix_spawn has
        // returned.
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::system_category(), "pipe2");
    }
    // Both ends close on exec: the child keeps only the copy on its
    // standard output.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    SpawnedSelf child;
    // posix_spawn returns its error number instead of setting errno, hence `result` in the
    // exception. The parent then closes its write end, or its reads would never reach end of file.
    const int result =
        ::posix_spawn(&child.pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (result != 0) {
        ::close(pipeEnds[0]);
        throw std::system_error(result, std::system_category(), "posix_spawn");
    }
    child.output = pipeEnds[0];
    return child;
}

SenderProcess::SenderProcess(const SendPlan& plan) {
    const SpawnedSelf child =
        spawnSelf({"accesslogger-bench-receive", "send", "--count", std::to_string(plan.count),
                   "--rate", std::to_string(plan.rate), "--seconds", std::to_string(plan.seconds)});
    pid = child.pid;
    output = child.output;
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
    // WNOHANG gives 0 while the child runs. After a reap the pid may be reused, so `reaped`
    // prevents a second wait, and `status` is kept for finish.
    const pid_t result = ::waitpid(pid, &status, WNOHANG);
    if (result == pid) {
        reaped = true;
    }
    return reaped;
}

// Waiting before reading works because the one short line fits in the pipe's buffer. The pipe is
// drained here, so a second call would find no text and return ok = false.
SendReport SenderProcess::finish() {
    if (!reaped) {
        ::waitpid(pid, &status, 0);
        reaped = true;
    }
    SendReport report;
    char text[256] = {};
    std::size_t length = 0;
    for (;;) {
        // The last byte stays zero to terminate the text for sscanf. With a full buffer the size
        // asked for is 0, so read returns 0 and the loop ends.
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
