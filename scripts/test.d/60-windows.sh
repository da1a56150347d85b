#!/usr/bin/env bash
# The Windows leg: cross builds the windows preset with Debian's mingw-w64
# compiler and runs its suite under wine inside a private network namespace
# (scripts/netns-run), with a wine prefix of its own in the build directory
# and one persistent wine server for the whole run, started inside the
# namespace (the server makes the sockets) and ended after ctest.
# Installs what it needs when it is missing. ACCESSLOGGER_SKIP_WINDOWS=1
# skips the leg.
set -euo pipefail
root=${ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
jobs=${JOBS:-$(nproc)}
build="$root/build/windows"

export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all
# No .NET or HTML engine: nothing here uses them, and their installers would
# only slow the first start down.
export WINEDLLOVERRIDES="mscoree,mshtml="

if [[ "${1:-}" == "--inside" ]]; then
    cd "$root"
    # The suite runs without a display, so that a box that a test did not
    # expect returns at once; the MessageBoxW test brings its own Xvfb.
    unset DISPLAY WAYLAND_DISPLAY
    wineserver -k 2> /dev/null || true # a server of this prefix left by an interrupted run
    if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
        timeout 300 wineboot -i < /dev/null > "$build/wineboot.log" 2>&1 ||
            { cat "$build/wineboot.log"; exit 1; }
        timeout 60 wineserver -w # the first start's own server, until it goes
    fi
    wineserver -p
    trap 'wineserver -k 2> /dev/null || true' EXIT
    # This first program also starts the session's background programs, so
    # that they hold none of ctest's pipes. Unmanaged windows close at once.
    timeout 120 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f \
        < /dev/null > /dev/null 2>&1
    ctest --preset windows -j "$jobs" --no-tests=error
    exit
fi

if [[ "${ACCESSLOGGER_SKIP_WINDOWS:-0}" == 1 ]]; then
    echo "windows: skipped (ACCESSLOGGER_SKIP_WINDOWS=1)"
    exit 0
fi
start=$SECONDS
"$root/scripts/install-packages" g++-mingw-w64-x86-64-posix wine wine64 fonts-wine xvfb xdotool
echo "windows: packages ready after $((SECONDS - start)) s"
cd "$root"
mkdir -p "$root/build"
cmake --preset windows > "$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
cmake --build --preset windows -j "$jobs"
echo "windows: built after $((SECONDS - start)) s"
"$root/scripts/netns-run" bash "$0" --inside
echo "windows: tests done after $((SECONDS - start)) s"
