#include "memory.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "accesslogger/access_logger_controller.h"
#include "accesslogger/message.h"
#include "bench_record.h"

namespace kavro::accesslogger::bench {
namespace {

// Resident set size in bytes, from the kernel's page count.
long long residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long long size = 0;
    long long resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

}  // namespace

int runMemory(std::uint64_t count) {
    const std::string text(typicalRecord);
    Message message;
    // The sender the trials use: its reverse lookup comes from the hosts file.
    if (!unpack(text.c_str(), "127.0.0.1", message)) {
        std::fprintf(stderr, "memory: the typical record did not unpack\n");
        return 1;
    }
    AccessLoggerController controller;
    const long long before = residentBytes();
    for (std::uint64_t i = 0; i < count; ++i) {
        controller.pushMessage(message);
    }
    const long long after = residentBytes();
    const double perRecord = static_cast<double>(after - before) / static_cast<double>(count);
    std::printf(
        "memory records %llu record_bytes %zu message_size %zu host %s rss_before %lld "
        "rss_after %lld bytes_per_record %.1f\n",
        static_cast<unsigned long long>(count), text.size(), sizeof(Message),
        message.sourceHost.c_str(), before, after, perRecord);
    return 0;
}

}  // namespace kavro::accesslogger::bench
