#pragma once

// A count of the reverse lookups that the resolver makes inside the test
// namespace, read from the opens of /etc/hosts. Linux has inotify; a Windows
// program cannot watch the file, and says so.

#ifndef _WIN32
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#endif

namespace kavro::accesslogger::test {

#ifdef _WIN32

/// A Windows program cannot watch /etc/hosts: counting is not supported and
/// take() always answers 0.
class HostsFileOpens {
  public:
    static constexpr bool supported = false;
    int take() { return 0; }
};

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

#endif

}  // namespace kavro::accesslogger::test
