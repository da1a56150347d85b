#!/usr/bin/env bash
# The record store under readers and writers, for each host in turn: the
# monitor, then the window, each storing RATE records/s for SECONDS (the
# paced sender) while a loop opens the same store every 100 ms with, in turn,
# the sqlite3 shell, python3's sqlite3, `accesslogger-monitor --history`, a
# second monitor (port taken: it opens the store and ends) and a second window
# (a viewer, whose own writer runs retention with the small size limit of the
# settings, as the listening window does). At the end: the rows the host
# stored are every row delivered (the newest ones without a gap, retention
# having removed the oldest), PRAGMA integrity_check is ok, and the host's
# descriptors did not grow (descriptors and memory read from /proc every
# 5 s; with --preset asan the sanitizer's quarantine grows the memory, and
# any report of the sanitizer fails the run).
#
# Runs inside scripts/netns-run and scripts/with-xvfb (it binds port 8080 and
# opens windows): scripts/bench-store-soak calls it so.
#
# Usage: soak.sh BUILD-DIR SECONDS RATE
# Prints one "soak ..." line per host; exits 1 when a check failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=scripts/lib.sh
source "$root/scripts/lib.sh"
build=$1
seconds=$2
rate=$3
monitor=$build/apps/monitor/accesslogger-monitor
desktop=$build/apps/desktop/accesslogger-desktop
paced_sender=$build/tests/paced_sender
port=8080
# Size retention's limit: the smallest the window's settings accept, a few
# seconds of records at this rate.
max_bytes=$((1024 * 1024))

[[ ${ACCESSLOGGER_TEST_NETNS:-} == 1 && -n ${DISPLAY:-} ]] || {
    echo "soak.sh: run it through scripts/bench-store-soak (a private namespace and X server)" >&2
    exit 2
}
for program in "$monitor" "$desktop" "$paced_sender"; do
    [[ -x $program ]] || { echo "soak.sh: $program is not built" >&2; exit 2; }
done

work=$(mktemp -d)
started=()
cleanup() {
    for pid in "${started[@]}"; do kill -KILL "$pid" 2> /dev/null || true; done
    wait 2> /dev/null
    rm -rf "$work"
}
trap cleanup EXIT
failed=0
fail() {
    echo "soak: FAIL: $*" >&2
    failed=1
}

export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
mkdir -p "$XDG_CONFIG_HOME/kavro"
printf '[store]\nmaxBytes=%d\n' "$max_bytes" > "$XDG_CONFIG_HOME/kavro/AccessLogger.conf"

alive() { [[ -e /proc/$1 ]] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2> /dev/null; }
gone() { ! alive "$1"; }
descriptors() { find "/proc/$1/fd" -mindepth 1 -maxdepth 1 2> /dev/null | wc -l; }
resident_mb() { awk '/^VmRSS:/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status" 2> /dev/null; }

# readers STORE: the loop of other programs on the store, until $work/stop.
# Counts each program's runs and unexpected failures in $work/readers.
readers() {
    local store=$1 turn=0 viewer='' runs=(0 0 0 0 0) failures=(0 0 0 0 0)
    local python='import sqlite3, sys
c = sqlite3.connect(sys.argv[1])
print(c.execute("SELECT count(*), max(id) FROM records").fetchone())'
    while [[ ! -e $work/stop ]]; do
        local which=$((turn % 5)) ok=true
        case $which in
            0) timeout 10 sqlite3 "$store" 'SELECT count(*) FROM records' > /dev/null 2>> "$work/readers.err" || ok=false ;;
            1) timeout 10 python3 -c "$python" "$store" > /dev/null 2>> "$work/readers.err" || ok=false ;;
            2) timeout 10 env -u DISPLAY "$monitor" --history --store "$store" --count 100 > /dev/null 2>> "$work/readers.err" || ok=false ;;
            3)  # The port is the host's: this one opens the store, says so and ends with 1.
                # (No display: the library's box would wait for a click.)
                timeout 10 env -u DISPLAY "$monitor" --store "$store" --timeout 1 \
                    > /dev/null 2> "$work/second.err"
                [[ $? == 1 ]] && grep -q 'already in use' "$work/second.err" || ok=false ;;
            4)  # One viewer at a time, each open for a few seconds.
                if [[ -z $viewer ]] || gone "$viewer"; then
                    [[ -n $viewer ]] && wait "$viewer" 2> /dev/null
                    timeout -s KILL 4 "$desktop" --store "$store" > /dev/null 2>> "$work/viewers.err" &
                    viewer=$!
                else
                    runs[4]=$((runs[4] - 1))
                fi ;;
        esac
        runs[which]=$((runs[which] + 1))
        $ok || failures[which]=$((failures[which] + 1))
        turn=$((turn + 1))
        sleep 0.1  # the loop's pace, not a wait for anything
    done
    [[ -n $viewer ]] && wait "$viewer" 2> /dev/null
    echo "sqlite3=${runs[0]}/${failures[0]} python3=${runs[1]}/${failures[1]}" \
        "history=${runs[2]}/${failures[2]} monitor2=${runs[3]}/${failures[3]}" \
        "window2=${runs[4]}" > "$work/readers"
    ((failures[0] + failures[1] + failures[2] + failures[3] == 0))
}

# soak HOST: one host's run; prints its line.
soak() {
    local host=$1 store=$work/$1.sqlite3 pid
    rm -f "$work/stop" "$work/readers.err" "$work/viewers.err"
    if [[ $host == monitor ]]; then
        env -u DISPLAY "$monitor" --store "$store" --format tsv --timeout $((seconds * 3 + 60)) \
            > "$work/host.out" 2> "$work/host.err" &
    else
        "$desktop" --store "$store" > "$work/host.out" 2> "$work/host.err" &
    fi
    pid=$!
    started+=("$pid")
    poll 60 udp_bound "$port" || { fail "$host: not listening"; cat "$work/host.err" >&2; return; }

    readers "$store" &
    local readers_pid=$!
    started+=("$readers_pid")
    "$paced_sender" "$rate" $((rate * seconds)) > "$work/sent" &
    local sender_pid=$!
    started+=("$sender_pid")
    local samples=() begin=$SECONDS warm=$((seconds < 20 ? seconds / 2 : 10))
    while alive "$sender_pid"; do
        # Once warm, every 5 s: descriptors and resident memory.
        if ((SECONDS - begin >= warm && (SECONDS - begin - warm) % 5 == 0)) &&
            [[ ${#samples[@]} == 0 || ${samples[-1]} != "$((SECONDS - begin)) "* ]]; then
            samples+=("$((SECONDS - begin)) $(descriptors "$pid") $(resident_mb "$pid")")
        fi
        sleep 0.2  # sampling pace
    done
    wait "$sender_pid"
    touch "$work/stop"
    local readers_ok=true
    wait "$readers_pid" || readers_ok=false
    $readers_ok || fail "$host: a reader failed: $(cat "$work/readers") $(sort -u "$work/readers.err" "$work/second.err" | head -5)"
    # Everything sent has reached the host's socket and been taken in.
    poll 60 udp_queues_empty "$port" || fail "$host: its socket kept a queue"
    samples+=("end $(descriptors "$pid") $(resident_mb "$pid")")
    local drops sent
    drops=$(udp_drops "$port")
    sent=$(< "$work/sent")
    local delivered=$((sent - drops)) stored_by_host
    if [[ $host == monitor ]]; then
        # Every line shown, then the summary.
        shown_all() { (($(wc -l < "$work/host.out") >= delivered)); }
        poll 60 shown_all ||
            fail "monitor: $(wc -l < "$work/host.out") lines shown of $delivered delivered"
        kill -INT "$pid"
        poll 120 gone "$pid" || fail "monitor: did not end after SIGINT"
        wait "$pid" || fail "monitor: exit status $?"
        local summary
        summary=$(grep 'stopped (SIGINT)' "$work/host.err")
        delivered=$(sed -n 's/.*): \([0-9]*\) records\? delivered.*/\1/p' <<< "$summary")
        stored_by_host=$(sed -n 's/.* delivered, \([0-9]*\) stored.*/\1/p' <<< "$summary")
        grep -q 'not stored' <<< "$summary" && fail "monitor: $summary"
    else
        # Every record delivered is in the store, then quit as a user does
        # (Ctrl+Q); a box that says records were not stored would keep it open.
        kept_all() { [[ $(sqlite3 "$store" 'SELECT max(number) FROM records') == $((delivered - 1)) ]]; }
        poll 60 kept_all || fail "window: the newest record stored is" \
            "$(sqlite3 "$store" 'SELECT max(number) FROM records') of $delivered delivered"
        local windows
        windows=$(xdotool search --onlyvisible --pid "$pid" --name 'Access Logger' 2> /dev/null | head -1)
        [[ -n $windows ]] && xdotool windowfocus --sync "$windows" key ctrl+q
        poll 60 gone "$pid" || fail "window: did not close after Ctrl+Q: $(cat "$work/host.err")"
        kill -KILL "$pid" 2> /dev/null
        wait "$pid" 2> /dev/null
        grep -q 'not stored' "$work/host.err" && fail "window: $(grep 'not stored' "$work/host.err")"
        stored_by_host=$delivered
    fi
    # A sanitizer's build (--preset asan) reports at exit, the leaks too.
    grep -h 'Sanitizer' "$work/host.err" "$work/readers.err" "$work/second.err" 2> /dev/null |
        head -3 | while read -r line; do echo "$host: $line"; done > "$work/sanitizer"
    [[ -s $work/sanitizer ]] && fail "$(cat "$work/sanitizer")"
    local integrity rows first last bytes
    integrity=$(sqlite3 "$store" 'PRAGMA integrity_check')
    read -r rows first last < <(sqlite3 -separator ' ' "$store" \
        'SELECT count(*), min(number), max(number) FROM records')
    bytes=$(stat -c %s "$store")
    [[ $integrity == ok ]] || fail "$host: integrity_check: $integrity"
    [[ $stored_by_host == "$delivered" ]] ||
        fail "$host: $delivered delivered, $stored_by_host stored by the host"
    # Retention removed the oldest: what is left is the newest, without a gap.
    [[ $((last + 1)) == "$delivered" && $((last - first + 1)) == "$rows" ]] ||
        fail "$host: rows kept $rows, numbers $first to $last, of $delivered delivered"
    local fd_start fd_end rss_start rss_end rss_max=0
    [[ ${#samples[@]} -gt 1 ]] || samples=("${samples[0]}" "${samples[0]}")
    read -r _ fd_start rss_start <<< "${samples[0]}"
    read -r _ fd_end rss_end <<< "${samples[-1]}"
    for sample in "${samples[@]}"; do
        read -r _ _ rss <<< "$sample"
        rss_max=$(awk -v a="$rss_max" -v b="$rss" 'BEGIN { print (b > a) ? b : a }')
    done
    ((fd_end <= fd_start)) || fail "$host: descriptors grew from $fd_start to $fd_end"
    echo "soak host=$host seconds=$seconds rate=$rate sent=$sent kernel_drops=$drops" \
        "delivered=$delivered stored=$stored_by_host rows_kept=$rows first_kept=$first" \
        "store_bytes=$bytes integrity=$integrity fd_10s=$fd_start fd_end=$fd_end" \
        "rss_10s_mb=$rss_start rss_end_mb=$rss_end rss_max_mb=$rss_max $(cat "$work/readers")"
}

soak monitor
soak window
exit "$failed"
