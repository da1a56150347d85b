#pragma once

namespace kavro::accesslogger::platform {

/// The graphical displays that DISPLAY and WAYLAND_DISPLAY name and that
/// accept a connection right now (and, for X11, answer it). A variable that is unset or empty names
/// none. A DISPLAY of a form that is not checked here (DECnet, a socket
/// path) counts as there: the box program then finds out.
struct Displays {
    bool x11 = false;
    bool wayland = false;

    bool any() const { return x11 || wayland; }
};

/// Connects to each named display's socket and closes it again: X11 on the
/// local socket of ":n" (/tmp/.X11-unix/Xn) or on TCP port 6000 + n of
/// "host:n", where the server must also answer the connection setup;
/// Wayland on $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY, or on WAYLAND_DISPLAY itself
/// when it is an absolute path. Each display's probe takes 2 s at the most:
/// one that accepts and stays silent (a hung server, a dead forwarder) counts
/// as not there, so that the report falls back to standard error instead of
/// a box program that would wait for ever.
Displays reachableDisplays();

}  // namespace kavro::accesslogger::platform
