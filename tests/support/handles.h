#pragma once

// How many descriptors or handles the process holds open, so that a test can
// tell that a listener left none behind.

#ifdef _WIN32
#include <winsock2.h>  // before windows.h

#include <windows.h>
#else
#include <dirent.h>
#endif

#include "namespace.h"

namespace kavro::accesslogger::test {

/// The number of descriptors or handles that the process holds open, or -1
/// where it cannot be counted.
inline long openHandleCount() {
#ifdef _WIN32
    // A running process always holds some handles: a count of 0 (wine's
    // answer) means that the system does not count them.
    DWORD count = 0;
    if (!::GetProcessHandleCount(::GetCurrentProcess(), &count) || count == 0) {
        return -1;
    }
    return static_cast<long>(count);
#else
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    long count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    ::closedir(dir);
    return count - 1;  // the directory stream's own descriptor
#endif
}

/// Whether the system counts the process's handles (wine does not).
inline bool handlesCounted() { return openHandleCount() >= 0; }

/// The base fixture of the namespace tests that check that nothing is left
/// open: each test starts with the count of what the process holds.
class CountingHandlesTest : public NamespaceTest {
  protected:
    void SetUpInNamespace() override { handlesBefore = openHandleCount(); }

    long handlesBefore = 0;
};

}  // namespace kavro::accesslogger::test
