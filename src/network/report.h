#pragma once

#include <functional>
#include <string>
#include <system_error>

namespace kavro::accesslogger::network {

/// Shows the system's text for a network failure in a modal box titled
/// "Network Error" on the calling thread and returns once it is dismissed.
/// Shows nothing when the system has no text for the code.
void reportNetworkError(const std::error_code& code);

/// The title of every report.
inline constexpr const char* networkErrorTitle = "Network Error";

/// What puts a report in front of the user: receives the title and the
/// system's text. Tests replace it; the shared library does not export it.
using Presenter = std::function<void(const std::string& title, const std::string& text)>;

/// Installs a presenter (an empty one restores the platform's box) and
/// returns the one it replaces.
Presenter setPresenter(Presenter presenter);

}  // namespace kavro::accesslogger::network
