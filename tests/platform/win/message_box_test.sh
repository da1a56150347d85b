#!/usr/bin/env bash
# Drives message_box_probe.exe: shows the real MessageBoxW on a private Xvfb
# display (scripts/with-xvfb, which ends it once this script is done), waits
# until the probe has read the box, finds the window titled "Network Error"
# from the X side and dismisses it with Return, then checks that the call
# returned. The box needs a wine session that was started with a display, so
# this uses a prefix and a wine server of its own.
#
# Usage: message_box_test.sh WINE PROBE.exe PREFIX      (exit 77: skipped)
set -euo pipefail
wine=$1 probe=$2 prefix=$3
root=$(cd "$(dirname "$0")/../../.." && pwd)
source "$root/tests/support/harness.sh"

for tool in Xvfb xdotool; do
    command -v "$tool" > /dev/null || skip "$tool is not installed"
done
if [[ ${MESSAGE_BOX_XVFB:-} != 1 ]]; then
    MESSAGE_BOX_XVFB=1 exec "$root/scripts/with-xvfb" bash "$0" "$@"
fi

work=$(mktemp -d)
probe_pid=''
export WINEPREFIX=$prefix WINEDEBUG=-all
# The wine server goes here, before with-xvfb ends the X server.
cleanup() {
    [[ -n "$probe_pid" ]] && kill "$probe_pid" 2> /dev/null || true
    wineserver -k 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

POLL_EVERY=0.1

# Unmanaged windows close at once instead of after the window manager's wait.
"$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f > /dev/null 2>&1

"$wine" "$probe" > "$work/probe.out" 2>&1 &
probe_pid=$!
if ! poll 60 grep -q '^box checked' "$work/probe.out"; then
    echo "the probe did not see its box"; cat "$work/probe.out"; exit 1
fi
# wine may replace an X window while it maps the box: send Return to every
# window of that title until the call is back.
found=0
dismiss() {
    local window
    for window in $(xdotool search --name '^Network Error$' 2> /dev/null); do
        found=1
        xdotool key --window "$window" Return 2> /dev/null || true
    done
    grep -q '^returned' "$work/probe.out"
}
status=0
if ! poll 60 dismiss; then
    ((found)) && echo "MessageBoxW did not return" || echo "no X window titled \"Network Error\""
    status=1
else
    wait "$probe_pid" || status=$?
    probe_pid=''
fi
cat "$work/probe.out"
exit "$status"
