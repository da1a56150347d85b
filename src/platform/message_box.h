#pragma once

#include <string>

namespace kavro::accesslogger::platform {

/// Shows a modal message box with no owner window, the given title and text,
/// one OK button and no icon, on the calling thread; returns once the user
/// has dismissed it. Where no box can be shown, writes one line
/// "<title>: <text>" to standard error and returns.
void showMessageBox(const std::string& title, const std::string& text);

/// The platform's part of showMessageBox, defined for each OS: shows the box
/// and returns once it has been dismissed, or returns false at once when no
/// box could be shown.
bool showBox(const std::string& title, const std::string& text);

}  // namespace kavro::accesslogger::platform
