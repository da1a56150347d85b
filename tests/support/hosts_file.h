#pragma once

// A count of the reverse lookups that the resolver makes inside the test
// namespace, read from the opens of /etc/hosts. Linux has inotify; a Windows
// program cannot watch the file, and says so.

#ifndef _WIN32
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#endif

#include <string>

namespace kavro::accesslogger::test {

#ifdef _WIN32

/// A Windows program cannot watch /etc/hosts: counting is not supported and
/// take() always answers 0.
class HostsFileOpens {
  public:
    static constexpr bool supported = false;
    int take() { return 0; }
};

inline std::string useOwnHostsFile() { return {}; }

#else

/// Counts the opens of /etc/hosts. Inside the namespace the resolver reads
/// only that file, and every reverse lookup opens it: the count tells how
/// many lookups were made. Closes are watched too, only because inotify
/// merges an event with an identical one queued right before it.
class HostsFileOpens {
  public:
    static constexpr bool supported = true;

    HostsFileOpens() {
        fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0 || ::inotify_add_watch(fd, "/etc/hosts", IN_OPEN | IN_CLOSE_NOWRITE) < 0) {
            throw std::system_error(errno, std::system_category(), "watch /etc/hosts");
        }
    }
    ~HostsFileOpens() { ::close(fd); }
    HostsFileOpens(const HostsFileOpens&) = delete;
    HostsFileOpens& operator=(const HostsFileOpens&) = delete;

    /// The opens since the previous call.
    int take() {
        alignas(inotify_event) char buffer[4096];
        int opens = 0;
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0) {
                return opens;
            }
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                opens += (event->mask & IN_OPEN) != 0 ? 1 : 0;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

  private:
    int fd = -1;
};

/// Gives this process a copy of /etc/hosts that no other process opens: the
/// tests of one run share the namespace's hosts file, and their lookups
/// would count here too. Call it before the process starts a thread (a
/// mount namespace of one's own needs a file-system state of one's own).
/// Returns why it could not.
inline std::string useOwnHostsFile() {
    // Once a process: the copy's name is gone once it is mounted, and Linux
    // mounts nothing over a file whose name is gone.
    static bool done = false;
    if (done) {
        return {};
    }
    if (::unshare(CLONE_NEWNS) != 0) {
        return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("making mounts private: ") + std::strerror(errno);
    }
    char dir[] = "/tmp/accesslogger-hosts-XXXXXX";
    if (::mkdtemp(dir) == nullptr) {
        return std::string("mkdtemp: ") + std::strerror(errno);
    }
    const std::filesystem::path copy = std::filesystem::path(dir) / "hosts";
    std::error_code code;
    std::filesystem::copy_file("/etc/hosts", copy, code);
    std::string problem;
    if (code) {
        problem = "copying /etc/hosts: " + code.message();
    } else if (::mount(copy.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
        problem = std::string("binding a copy over /etc/hosts: ") + std::strerror(errno);
    }
    // The mount keeps the copy's file alive; its name is not needed.
    std::filesystem::remove_all(dir, code);
    done = problem.empty();
    return problem;
}

#endif

}  // namespace kavro::accesslogger::test
