#pragma once

#include "options.h"

namespace kavro::accesslogger::monitor {

/// Prints the stored records that `options` choose (--store or --collector,
/// --since, --until, --where, --count, --format) and returns the exit status.
int runHistory(const Options& options);

}  // namespace kavro::accesslogger::monitor
