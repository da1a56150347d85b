#pragma once

namespace kavro::accesslogger::platform {

/// The graphical displays that DISPLAY and WAYLAND_DISPLAY name and that
/// accept a connection right now. A variable that is unset or empty names
/// none. A DISPLAY of a form that is not checked here (DECnet, a socket
/// path) counts as there: the box program then finds out.
struct Displays {
    bool x11 = false;
    bool wayland = false;

    bool any() const { return x11 || wayland; }
};

/// Connects to each named display's socket and closes it again: X11 on the
/// local socket of ":n" (/tmp/.X11-unix/Xn) or on TCP port 6000 + n of
/// "host:n"; Wayland on $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY, or on
/// WAYLAND_DISPLAY itself when it is an absolute path. Each connect waits
/// 10 s at the most.
Displays reachableDisplays();

}  // namespace kavro::accesslogger::platform
