#!/usr/bin/env bash
# Starts an installed desktop application (PROGRAM, under PREFIX/bin) on a
# private X server and checks that its window opens, and that the window
# shows the icon installed under PREFIX/share. Settings go to a folder of
# the test's own. Needs the private namespace of scripts/netns-run, since the
# window binds UDP port 8080; exit status 77 means skipped.
#
# Usage: run_desktop.sh PREFIX     (inside: run_desktop.sh --inside PREFIX)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/support/harness.sh"

if [[ ${1:-} != --inside ]]; then
    [[ ${ACCESSLOGGER_TEST_NETNS:-} == 1 ]] || skip "needs scripts/netns-run"
    exec "$root/scripts/with-xvfb" "$0" --inside "$@"
fi
prefix=$2
program=$prefix/bin/accesslogger-desktop
work=$(mktemp -d)
pid=''
cleanup() {
    if [[ -n $pid ]]; then kill "$pid" 2> /dev/null; wait "$pid" 2> /dev/null; fi
    rm -rf "$work"
    return 0
}
trap cleanup EXIT

export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_DATA_DIRS=$prefix/share:/usr/share
"$program" > "$work/log" 2>&1 &
pid=$!
id=''
# The window, or the program's end.
window_or_end() {
    id=$(xdotool search --onlyvisible --pid "$pid" 2> /dev/null | head -1)
    [[ -n $id || ! -e /proc/$pid ]]
}
poll 30 window_or_end
if [[ -z $id ]]; then
    echo "run_desktop: $program opened no window:" >&2
    cat "$work/log" >&2
    exit 1
fi
title=$(xdotool getwindowname "$id")
# _NET_WM_ICON holds the pixels of the icon that the program found in the
# installed theme (hicolor, whose index.theme is the system's own, as on a
# machine where the package is installed); without one the property is not set.
if ! xprop -id "$id" _NET_WM_ICON | grep -q '_NET_WM_ICON(CARDINAL) = '; then
    echo "run_desktop: the window '$title' has no icon from $prefix/share/icons" >&2
    exit 1
fi
echo "run_desktop: $program opened '$title' with its icon"
