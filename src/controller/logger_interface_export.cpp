#include <kavro/log/logger_interface.h>

// The logging library's interface destructor is exported beside this
// library's own classes, so that hosts that implement loggers link against
// either library.
namespace kavro::log {
LoggerInterface::~LoggerInterface() = default;
}
