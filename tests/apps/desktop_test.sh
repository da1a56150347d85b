#!/usr/bin/env bash
# Runs the desktop host's tests on a private X server (scripts/with-xvfb:
# Xvfb started and ended by its PID, the xcb platform). Exit status 77 means
# skipped.
#
# Usage: desktop_test.sh TEST [QTEST-ARGS...]
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/support/harness.sh"

[[ ${ACCESSLOGGER_TEST_NETNS:-} == 1 ]] ||
    skip "needs the private network namespace of scripts/netns-run"
command -v Xvfb > /dev/null || skip "Xvfb is not installed"
export LC_ALL=C.UTF-8
# For the AddressSanitizer build: what the system's libraries leak.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$root/tests/apps/desktop_lsan.supp"
# For the ThreadSanitizer build: reports inside the system's Qt, and the
# children that QProcess forks (xdotool) run although the test has threads:
# they only exec.
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$root/tests/apps/desktop_tsan.supp:die_after_fork=0"
exec "$root/scripts/with-xvfb" "$@"
