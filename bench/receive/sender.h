#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pace.h"

namespace kavro::accesslogger::bench {

/// What the sender process does: `count` datagrams of the typical record,
/// alternately to [::1]:8080 and 127.0.0.1:8080, at `rate` per second (0: as
/// fast as it can), for at most `seconds`.
struct SendPlan {
    std::uint64_t count = 200'000;
    std::uint64_t rate = 0;
    double seconds = 10.0;
};

/// What the sender reports when it has finished.
struct SendReport {
    std::uint64_t sent = 0;  // datagrams the system accepted
    double seconds = 0.0;    // from the first send to the last
    bool ok = false;         // the process ran and reported
};

/// The body of the sender process: sends by the plan and prints its report.
int runSender(const SendPlan& plan);

/// Prints the report that SenderProcess reads: "sent N seconds S" (records
/// accepted, and the time from the first send to the last).
void printSendReport(const PaceReport& report);

/// A process of this program and the read end of a pipe on its standard
/// output.
struct SpawnedSelf {
    pid_t pid = -1;
    int output = -1;
};

/// Runs this program (/proc/self/exe) with `argv` (the first word is the
/// name it is given), its standard output on a pipe; throws
/// std::system_error when it cannot.
SpawnedSelf spawnSelf(std::vector<std::string> argv);

/// A sender in a process of its own (this program, run with "send").
class SenderProcess {
  public:
    explicit SenderProcess(const SendPlan& plan);
    ~SenderProcess();
    SenderProcess(const SenderProcess&) = delete;
    SenderProcess& operator=(const SenderProcess&) = delete;

    /// True once the process has ended (reaped).
    bool exited();

    /// Waits for the end (it is bounded by the plan's time) and reads the report.
    SendReport finish();

  private:
    pid_t pid = -1;
    int output = -1;  // read end of the process's standard output
    bool reaped = false;
    int status = 0;
};

}  // namespace kavro::accesslogger::bench
