#pragma once

#include "options.h"

namespace kavro::accesslogger::monitor {

/// Opens /dev/null on each of the standard descriptors 0, 1 and 2 that is
/// closed, so that no socket or file opened later takes its number: standard
/// input would read the library's datagrams, and output would go into a
/// socket. False when one cannot be opened.
bool openClosedStandardStreams();

/// Runs the monitor as `options` say and returns the exit status.
int runMonitor(const Options& options);

}  // namespace kavro::accesslogger::monitor
