#!/usr/bin/env bash
# The test namespace runner hides an nscd that the machine runs: glibc asks a
# running nscd before the files that nsswitch.conf names, so without that the
# machine's cache would answer the tests' lookups. The "machine" here is a
# private mount namespace with an nscd of its own that names 192.0.2.7
# differently from the runner's hosts file; the monitor's start line tells
# both set-ups apart.
# Needs root; the nscd runs in a network namespace of its own, ended by PID.
#
# Usage: netns_run_nscd_test.sh MONITOR
set -uo pipefail
monitor=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/harness.sh"
lan=$here/lan
netns_run=$here/../../scripts/netns-run

if [[ $(id -u) -ne 0 ]]; then
    skip "private mount namespaces need root"
fi
if [[ ${2:-} != --private-mounts ]]; then
    exec unshare --net --mount --propagation private bash "$0" "$monitor" --private-mounts
fi
nscd=$("$lan" nscd-program) || fixture_failed "no nscd program"

work=$(mktemp -d)
nscd_pid=""
cleanup() {
    show_logs "$work"
    [[ -n $nscd_pid ]] && { kill -TERM "$nscd_pid" 2>/dev/null; wait_exit "$nscd_pid" 10; }
    rm -rf "$work"
}
trap cleanup EXIT

[[ -d /run/nscd ]] || mkdir -p /run/nscd
mount -t tmpfs accesslogger-nscd /run/nscd
printf '127.0.0.1\tlocalhost\n192.0.2.7\tmachine-nscd.example\n' > "$work/hosts"
printf 'hosts: files\n' > "$work/nsswitch.conf"
mount --bind "$work/hosts" /etc/hosts
mount --bind "$work/nsswitch.conf" /etc/nsswitch.conf
printf '%s\n' 'enable-cache hosts yes' 'enable-cache passwd no' 'enable-cache group no' \
    'enable-cache netgroup no' 'enable-cache services no' 'persistent hosts no' 'shared hosts yes' \
    > "$work/nscd.conf"
ip link set lo up
"$nscd" -F -f "$work/nscd.conf" < /dev/null > "$work/nscd.err" 2>&1 &
nscd_pid=$!
check "the machine's nscd starts" poll 10 test -S /run/nscd/socket

answer=$(getent hosts 192.0.2.7)
check "the machine names 192.0.2.7 machine-nscd.example (got '$answer')" \
    grep -q machine-nscd.example <<< "$answer"

"$monitor" --format tsv --timeout 0.2 > /dev/null 2> "$work/machine.err"
check "here the monitor says names go through nscd" contains "$work/machine.err" "through nscd"

answer=$("$netns_run" getent hosts 192.0.2.7)
check "in the runner the runner's hosts file answers (got '$answer')" grep -q sender4.test <<< "$answer"
"$netns_run" "$monitor" --format tsv --timeout 0.2 > /dev/null 2> "$work/runner.err"
check "in the runner the monitor says files only" contains "$work/runner.err" "local files only"

finish
