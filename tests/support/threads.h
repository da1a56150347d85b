#pragma once

// What a test can learn about a thread of its own process: its id and
// whether it sits in a blocking receive. Linux tells through /proc; Windows
// answers "cannot tell", as documented with each.

#ifdef _WIN32
#include <winsock2.h>  // before windows.h

#include <windows.h>
#else
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>
#endif

namespace kavro::accesslogger::test {

#ifdef _WIN32

inline long currentThreadId() { return static_cast<long>(::GetCurrentThreadId()); }

/// Windows does not tell what a thread waits in: always true.
inline bool blockedInReceive(long) { return true; }

#else

inline long currentThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }

/// Whether thread `tid` of this process sits in a blocking recvfrom. When
/// the kernel does not tell, answers true, so that callers only lose the
/// extra certainty.
inline bool blockedInReceive(long tid) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string number;
    if (!(file >> number)) {
        return true;
    }
    return number == std::to_string(SYS_recvfrom) || number == std::to_string(SYS_recvmsg);
}

#endif

}  // namespace kavro::accesslogger::test
