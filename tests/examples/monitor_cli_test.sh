#!/usr/bin/env bash
# The monitor as a user runs it, on loopback: its exit statuses (help, bad
# arguments, a clean stop on SIGINT and SIGTERM, a taken port), its tab-
# separated output read back into the six fields, and its aligned lines.
# Binds UDP port 8080, so it runs only inside the test command's private
# network namespace.
#
# Usage: monitor_cli_test.sh MONITOR
set -uo pipefail
monitor=$1
source "$(dirname "$0")/monitor_lib.sh"

if [[ -z ${ACCESSLOGGER_TEST_NETNS:-} ]]; then
    echo "SKIP: binds UDP port 8080; run inside scripts/netns-run (ACCESSLOGGER_TEST_NETNS unset)"
    exit 77
fi

work=$(mktemp -d)
pids=()
cleanup() {
    show_logs "$work"
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# start_listener NAME ARGS...: a listening monitor in the background, its
# output in $work/NAME.out and .err; sets `pid` and waits until it listens.
start_listener() {
    local name=$1
    shift
    "$monitor" "$@" > "$work/$name.out" 2> "$work/$name.err" &
    pid=$!
    pids+=("$pid")
    wait_for 30 contains "$work/$name.err" "listening on UDP port 8080" ||
        fail "$name: not listening: $(cat "$work/$name.err")"
}

send() {  # send PEERS < lines
    timeout 30 "$monitor" --send --no-listen --peers "$1" 2>> "$work/send.err" ||
        fail "send to $1 ended with status $?: $(cat "$work/send.err")"
}

echo "--- help and arguments"
"$monitor" --help > "$work/help" 2>&1
check "--help exits 0" [ $? -eq 0 ]
for word in --format --peers --send --kind --no-listen --count --timeout SIGINT SIGTERM drop; do
    check "--help mentions $word" contains "$work/help" "$word"
done
"$monitor" --count 0 > /dev/null 2> "$work/bad"
check "an invalid argument exits 2" [ $? -eq 2 ]
check "an invalid argument is explained" contains "$work/bad" "--count needs"

echo "--- tab-separated output read back into the six fields"
start_listener tsv --format tsv --timeout 60
# Records whose fields hold what a terminal must not get raw: tabs, escape
# sequences, a backslash, C1 controls, bytes that are not UTF-8, and an
# empty sixth field.
items=(
    "close" "alice" "/home/alice/report.txt" "1" "2" "3"
    $'a\tb' $'\e[31mred\e[0m' 'C:\dir\x41' $'\xc2\x9b2J' $'caf\xc3\xa9 \xff' ""
    "" "" " spaced " "" "" "last"
)
for ((r = 0; r < 3; r++)); do
    line=""
    for ((f = 0; f < 6; f++)); do
        line+="${items[r * 6 + f]}"
        ((f < 5)) && line+="|"
    done
    [[ -z ${items[r * 6 + 5]} ]] && line+="|"  # keeps the empty sixth field
    printf '%s\n' "$line"
done > "$work/records"
send 127.0.0.1 < "$work/records"
printf 'r|from|ipv6|x|y|z\n' | send ::1
check "four records arrive" wait_for 30 line_count_at_least "$work/tsv.out" 4
for ((r = 0; r < 3; r++)); do
    expect_record "$(sed -n "$((r + 1))p" "$work/tsv.out")" "$r" 127.0.0.1 localhost \
        "${items[@]:r*6:6}"
done
expect_record "$(sed -n 4p "$work/tsv.out")" 3 ::1 localhost r from ipv6 x y z
if LC_ALL=C grep -q $'[\x01-\x08\x0b-\x1f\x7f]' "$work/tsv.out"; then
    fail "raw control characters reached the output: $(od -c "$work/tsv.out" | head)"
fi

echo "--- a taken port"
timeout 30 "$monitor" --timeout 20 > /dev/null 2> "$work/taken.err"
status=$?
check "a taken port exits non-zero (got $status)" [ "$status" -ne 0 -a "$status" -ne 124 ]
check "the library's report is shown" contains "$work/taken.err" "Network Error: Address already in use"
check "one line says the port is in use" \
    [ "$(grep -c "UDP port 8080 is already in use" "$work/taken.err")" -eq 1 ]

echo "--- SIGINT ends the listener cleanly"
kill -INT "$pid"
wait_exit "$pid" 30
check "SIGINT exits 0 (got $status)" [ "$status" = 0 ]
check "the summary counts the records and the drops" \
    contains "$work/tsv.err" "stopped (SIGINT): 4 records delivered, 0 datagrams dropped by the kernel on UDP port 8080"
check "the port is free again" wait_for 10 bash -c "! grep -q ':1F90 ' /proc/net/udp6"

echo "--- aligned lines; SIGTERM"
start_listener text --timeout 60
printf 'close|alice|/home/alice/report.txt|1|2|3\nr|bob|/b|4|5|6\n' | send localhost
check "two lines arrive" wait_for 30 line_count_at_least "$work/text.out" 2
pattern='^ +[01]  [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}  127\.0\.0\.1 +localhost +'
check "first line: $(head -1 "$work/text.out")" \
    grep -Eq "${pattern}close \| alice \| /home/alice/report.txt \| 1 \| 2 \| 3$" <(head -1 "$work/text.out")
check "second line: $(tail -1 "$work/text.out")" \
    grep -Eq "${pattern}r     \| bob   \| /b                     \| 4 \| 5 \| 6$" <(tail -1 "$work/text.out")
kill -TERM "$pid"
wait_exit "$pid" 30
check "SIGTERM exits 0 (got $status)" [ "$status" = 0 ]
check "the summary names SIGTERM" contains "$work/text.err" "stopped (SIGTERM): 2 records delivered"

echo "--- --count and --timeout"
start_listener count --count 2 --timeout 60
printf 'a|b|c|d|e|1\na|b|c|d|e|2\na|b|c|d|e|3\n' | send 127.0.0.1
wait_exit "$pid" 30
check "--count ends with 0 (got $status)" [ "$status" = 0 ]
check "--count shows two records" [ "$(wc -l < "$work/count.out")" -eq 2 ]
timeout 30 "$monitor" --timeout 0.2 > /dev/null 2> "$work/timeout.err"
check "--timeout ends with 0" [ $? -eq 0 ]
check "--timeout is named" contains "$work/timeout.err" "stopped (time-out): 0 records delivered"

echo "--- peers that do not resolve"
printf 'a|b|c|d|e|f\n' | timeout 30 "$monitor" --send --no-listen --peers no-such-host.test \
    > /dev/null 2> "$work/peers.err"
check "sending to unresolved peers exits 1" [ $? -eq 1 ]
check "the configuration is said to have failed" contains "$work/peers.err" "peer configuration failed"

finish
