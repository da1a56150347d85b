#include "memory.h"

#include <unistd.h>

#include <fstream>
#include <stdexcept>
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

MemoryResult measureQueuedMemory(std::uint64_t count) {
    const std::string text(typicalRecord);
    Message message;
    // The sender the trials use: its reverse lookup comes from the hosts file.
    if (!unpack(text.c_str(), "127.0.0.1", message)) {
        throw std::runtime_error("memory: the typical record did not unpack");
    }
    MemoryResult result;
    result.records = count;
    result.recordBytes = text.size();
    result.messageSize = sizeof(Message);
    result.host = message.sourceHost;
    AccessLoggerController controller;
    result.residentBefore = residentBytes();
    for (std::uint64_t i = 0; i < count; ++i) {
        controller.pushMessage(message);
    }
    result.residentAfter = residentBytes();
    return result;
}

}  // namespace kavro::accesslogger::bench
