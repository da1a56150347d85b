#pragma once

#include <string>
#include <system_error>

namespace kavro::accesslogger::platform {

/// The category of forward and reverse lookup results. Where the platform
/// keeps those apart from its socket error numbers (POSIX: EAI_*), their
/// codes carry this category; where it does not (Windows), it is the system
/// category.
const std::error_category& resolverCategory();

/// Turns a lookup result code into an error code; a result that stands for
/// a system error becomes that system error.
std::error_code resolverError(int result);

/// The code that a bind of a port already bound reports: what a second
/// listener of one process reports too, so that both read the same.
std::error_code addressInUse();

/// The system's own text for a code, or the empty text when the system has
/// none (the generic "unknown error" answer counts as none).
std::string systemText(const std::error_code& code);

}  // namespace kavro::accesslogger::platform
