// The interface's one out-of-line member, which anchors its vtable here. The
// access logger defines it again to export it too
// (src/controller/logger_interface_export.cpp says why).
#include "kavro/log/logger_interface.h"

namespace kavro::log {
LoggerInterface::~LoggerInterface() = default;
}
