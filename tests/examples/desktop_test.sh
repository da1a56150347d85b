#!/usr/bin/env bash
# Runs the desktop host's tests on a private X server: starts Xvfb, waits for
# it to name its display, runs TEST with the xcb platform, and ends Xvfb by
# its PID. Exit status 77 means skipped.
#
# Usage: desktop_test.sh TEST [QTEST-ARGS...]
set -uo pipefail
test_program=$1
shift

if [[ ${ACCESSLOGGER_TEST_NETNS:-} != 1 ]]; then
    echo "SKIP: needs the private network namespace of scripts/netns-run"
    exit 77
fi
if ! command -v Xvfb > /dev/null; then
    echo "SKIP: Xvfb is not installed"
    exit 77
fi

work=$(mktemp -d)
xvfb=''
cleanup() {
    if [[ -n "$xvfb" ]]; then kill "$xvfb" 2> /dev/null; wait "$xvfb" 2> /dev/null; fi
    rm -rf "$work"
    return 0
}
trap cleanup EXIT
trap 'exit 1' INT TERM

Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3> "$work/display" 2> "$work/xvfb.log" &
xvfb=$!
deadline=$((SECONDS + 30))
until [[ -s "$work/display" ]]; do
    if ((SECONDS >= deadline)) || [[ ! -e /proc/$xvfb ]]; then
        echo "Xvfb did not start:"
        cat "$work/xvfb.log"
        exit 1
    fi
    sleep 0.05
done
export DISPLAY=":$(cat "$work/display")" QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
# The library's box needs a display; no session bus is wanted.
export NO_AT_BRIDGE=1 LC_ALL=C.UTF-8
"$test_program" "$@"
