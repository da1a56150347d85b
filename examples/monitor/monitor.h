#pragma once

#include "options.h"

namespace kavro::accesslogger::monitor {

/// Runs the monitor as `options` say and returns the exit status.
int runMonitor(const Options& options);

}  // namespace kavro::accesslogger::monitor
