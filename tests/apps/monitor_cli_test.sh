#!/usr/bin/env bash
# The monitor as a user runs it, on loopback: its exit statuses (help, bad
# arguments, a clean stop on SIGINT and SIGTERM, also when a second one comes
# while it stops, a taken port), its tab-separated output read back into the
# six fields, its aligned lines, what its sends reach and how it counts them,
# and closed standard streams.
# Binds UDP port 8080, so it runs only inside the test command's private
# network namespace.
#
# Usage: monitor_cli_test.sh MONITOR
set -uo pipefail
monitor=$1
source "$(dirname "$0")/../support/harness.sh"

if [[ ${ACCESSLOGGER_TEST_NETNS:-} != 1 ]]; then
    skip "binds UDP port 8080; run inside scripts/netns-run (ACCESSLOGGER_TEST_NETNS is not 1)"
fi

work=$(mktemp -d)
pids=()
cleanup() {
    show_logs "$work"
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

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
# sequences, a backslash, C1 controls, bytes that are not UTF-8, a right-to-
# left override (U+202E) that would show 'txt.exe' as 'exe.txt', and an empty
# sixth field.
rlo=$'\xe2\x80\xae'
items=(
    "close" "alice" "/home/alice/report.txt" "1" "2" "3"
    $'a\tb' $'\e[31mred\e[0m' 'C:\dir\x41' $'\xc2\x9b2J' $'caf\xc3\xa9 \xff' ""
    "" "" " spaced " "/home/a/${rlo}txt.exe" "" "last"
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
check "four records arrive" poll 30 line_count_at_least "$work/tsv.out" 4
for ((r = 0; r < 3; r++)); do
    expect_record "$(sed -n "$((r + 1))p" "$work/tsv.out")" "$r" 127.0.0.1 localhost \
        "${items[@]:r*6:6}"
done
expect_record "$(sed -n 4p "$work/tsv.out")" 3 ::1 localhost r from ipv6 x y z
if LC_ALL=C grep -q $'[\x01-\x08\x0b-\x1f\x7f]' "$work/tsv.out"; then
    fail "raw control characters reached the output: $(od -c "$work/tsv.out" | head)"
fi
check "the override is shown escaped" contains "$work/tsv.out" '/home/a/\u202etxt.exe'
if LC_ALL=C grep -qF "$rlo" "$work/tsv.out"; then
    fail "a raw U+202E reached the output"
fi

echo "--- a taken port"
timeout 30 "$monitor" --timeout 20 > /dev/null 2> "$work/taken.err"
status=$?
check "a taken port exits non-zero (got $status)" [ "$status" -ne 0 -a "$status" -ne 124 ]
check "the library's report is shown" contains "$work/taken.err" "Network Error: Address already in use"
check "one line says the port is in use" \
    [ "$(grep -c "UDP port 8080 is already in use" "$work/taken.err")" -eq 1 ]

echo "--- a taken port while its box is open, then SIGINT"
# A box that stays open (a stand-in for zenity that sleeps) on a Wayland
# display that is there (a socket that is listened on), in a session of
# its own so that SIGINT reaches the whole group, as Ctrl-C does.
mkdir -p "$work/box-bin"
printf '#!/bin/sh\necho open > "%s"\nexec sleep 60\n' "$work/box-open" > "$work/box-bin/zenity"
chmod +x "$work/box-bin/zenity"
python3 -c 'import socket, sys, time
s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.listen(8); time.sleep(120)' \
    "$work/wayland-0" &
pids+=($!)
poll 10 test -S "$work/wayland-0" || fail "the stand-in display did not come up"
PATH="$work/box-bin:$PATH" WAYLAND_DISPLAY="$work/wayland-0" \
    setsid "$monitor" --timeout 60 > /dev/null 2> "$work/boxed.err" &
boxed=$!
pids+=("$boxed")
check "the box opens" poll 30 test -e "$work/box-open"
# Longer than the 5 s after which a start that has not bound says so: the
# bind has failed, so it must not say that it still waits for it.
sleep 6
kill -INT -- "-$boxed"
wait_exit "$boxed" 30
check "SIGINT while the box is open exits 1 (got $status)" [ "$status" = 1 ]
check "one line says the port is in use" \
    [ "$(grep -c "UDP port 8080 is already in use" "$work/boxed.err")" -eq 1 ]
check "no wait for a bind that has failed is announced" \
    bash -c "! grep -q 'still waiting' '$work/boxed.err'"

echo "--- SIGINT ends the listener cleanly"
kill -INT "$pid"
wait_exit "$pid" 30
check "SIGINT exits 0 (got $status)" [ "$status" = 0 ]
check "the summary counts the records and the drops" \
    contains "$work/tsv.err" "stopped (SIGINT): 4 records delivered, 0 datagrams dropped by the kernel on UDP port 8080"
port_free() { ! udp_bound 8080; }
check "the port is free again" poll 10 port_free

echo "--- aligned lines; SIGTERM"
start_listener text --timeout 60
printf 'close|alice|/home/alice/report.txt|1|2|3\nr|bob|/b|4|5|6\n' | send localhost
check "two lines arrive" poll 30 line_count_at_least "$work/text.out" 2
pattern='^ +[01]  [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}  127\.0\.0\.1 +localhost +'
check "first line: $(head -1 "$work/text.out")" \
    grep -Eq "${pattern}close \| alice \| /home/alice/report.txt \| 1 \| 2 \| 3$" <(head -1 "$work/text.out")
check "second line: $(tail -1 "$work/text.out")" \
    grep -Eq "${pattern}r     \| bob   \| /b                     \| 4 \| 5 \| 6$" <(tail -1 "$work/text.out")
kill -TERM "$pid"
wait_exit "$pid" 30
check "SIGTERM exits 0 (got $status)" [ "$status" = 0 ]
check "the summary names SIGTERM" contains "$work/text.err" "stopped (SIGTERM): 2 records delivered"

echo "--- a reader that goes away: only the lines it was given count"
mkfifo "$work/head.fifo"
head -1 < "$work/head.fifo" > "$work/head.out" &
reader=$!
"$monitor" --timeout 60 > "$work/head.fifo" 2> "$work/head.err" &
pid=$!
pids+=("$pid")
poll 30 contains "$work/head.err" "listening on UDP port 8080" || fail "head: not listening"
printf 'a|b|c|d|e|1\n' | send 127.0.0.1
check "head takes the first line" poll 30 line_count_at_least "$work/head.out" 1
wait_exit "$reader" 30
# The next record meets the closed pipe.
printf 'a|b|c|d|e|2\n' | send 127.0.0.1
wait_exit "$pid" 30
check "a closed output exits 1 (got $status)" [ "$status" = 1 ]
check "the summary counts only the written record" contains "$work/head.err" \
    "stopped (output closed): 1 record delivered (1 more could not be written)"

echo "--- --count and --timeout"
start_listener count --count 2 --timeout 60
printf 'a|b|c|d|e|1\na|b|c|d|e|2\na|b|c|d|e|3\n' | send 127.0.0.1
wait_exit "$pid" 30
check "--count ends with 0 (got $status)" [ "$status" = 0 ]
check "--count shows two records" [ "$(wc -l < "$work/count.out")" -eq 2 ]
timeout 30 "$monitor" --timeout 0.2 > /dev/null 2> "$work/timeout.err"
check "--timeout ends with 0" [ $? -eq 0 ]
check "--timeout is named" contains "$work/timeout.err" "stopped (time-out): 0 records delivered"

echo "--- closed standard streams"
# A closed standard descriptor would be the number that the library's socket
# gets: standard input would read the datagrams off it (lost from the output,
# sent on again), and output would go into it. Each run listens and sends to
# itself, so a datagram read as input would come back as a record.
port_bound() { udp_bound 8080; }
for closed in stdin stdout stderr all; do
    case $closed in
        stdin) redirections='<&-' ;;
        stdout) redirections='>&-' ;;
        stderr) redirections='2>&-' ;;
        all) redirections='<&- >&- 2>&-' ;;
    esac
    rm -f "$work/closed.out" "$work/closed.err"
    eval '"$monitor" --format tsv --send --peers 127.0.0.1 --count 3 --timeout 60 \
        < /dev/null > "$work/closed.out" 2> "$work/closed.err" '"$redirections"' &'
    pid=$!
    pids+=("$pid")
    check "[$closed closed] listens" poll 30 port_bound
    printf 'a|b|c|d|e|1\na|b|c|d|e|2\na|b|c|d|e|3\n' | send 127.0.0.1
    wait_exit "$pid" 30
    check "[$closed closed] ends after three records with 0 (got $status)" [ "$status" = 0 ]
    if [[ $closed != stdout && $closed != all ]]; then
        check "[$closed closed] shows exactly three records" [ "$(wc -l < "$work/closed.out")" -eq 3 ]
        for i in 0 1 2; do
            expect_record "$(sed -n "$((i + 1))p" "$work/closed.out")" "$i" 127.0.0.1 localhost \
                a b c d e "$((i + 1))"
        done
    fi
    if [[ $closed != stderr && $closed != all ]]; then
        check "[$closed closed] three delivered, none sent on" contains "$work/closed.err" \
            "stopped (count reached): 3 records delivered, 0 datagrams dropped by the kernel on UDP port 8080; 0 records to 1 destination (0 datagrams sent, 0 sends failed)"
    fi
done

echo "--- what the sends reach, and how they are counted"
start_listener reach --format tsv --timeout 60
# 127.000.000.001 is 127.0.0.1; fe80::1 has no scope and is never sent to.
printf 'a|b|c|d|e|1\na|b|c|d|e|2\n' |
    timeout 30 "$monitor" --send --no-listen --peers 127.0.0.1,::1,fe80::1,127.000.000.001 \
        2> "$work/reach-send.err"
status=$?
check "sending with a failing destination ends with 0 (got $status)" [ "$status" -eq 0 ]
check "the summary counts records, destinations, datagrams and failures" \
    contains "$work/reach-send.err" \
    "stopped (end of input): 2 records to 4 destinations (6 datagrams sent, 2 sends failed)"
check "the peer line says why fe80::1 is never sent to" contains "$work/reach-send.err" \
    "not sent to fe80::1: link-local: the address has no interface to send on"
check "six records arrive" poll 30 line_count_at_least "$work/reach.out" 6
kill -INT "$pid"
wait_exit "$pid" 30
check "exactly six records were delivered" contains "$work/reach.err" "stopped (SIGINT): 6 records delivered"
from4=$(awk -F'\t' '$3 == "127.0.0.1"' "$work/reach.out" | wc -l)
from6=$(awk -F'\t' '$3 == "::1"' "$work/reach.out" | wc -l)
check "four over IPv4 (got $from4), two over IPv6 (got $from6)" [ "$from4" -eq 4 -a "$from6" -eq 2 ]

echo "--- a peer list that gives no destination"
printf 'a|b|c|d|e|f\n' > "$work/unsent"
for listening in no yes; do
    arguments=(--send --peers '')
    [[ $listening == no ]] && arguments+=(--no-listen)
    # The monitor reads from a descriptor that this shell shares with it, so
    # its offset shows whether the monitor read anything.
    exec {input}< "$work/unsent"
    timeout 30 "$monitor" "${arguments[@]}" <&"$input" > /dev/null 2> "$work/empty.err"
    status=$?
    offset=$(awk '$1 == "pos:" {print $2}' "/proc/$$/fdinfo/$input")
    exec {input}<&-
    check "[listening: $listening] no destination exits 1 (got $status)" [ "$status" -eq 1 ]
    check "[listening: $listening] one line says why: $(cat "$work/empty.err")" \
        [ "$(wc -l < "$work/empty.err")" -eq 1 ]
    check "[listening: $listening] the line names the empty peer list" contains "$work/empty.err" \
        "nothing can be sent: the peer list '' gives no destination"
    check "[listening: $listening] no input was read (offset $offset)" [ "$offset" -eq 0 ]
done

echo "--- a second signal while the monitor stops"
# The monitor's standard error is a pipe that the test fills once the monitor
# listens, so that writing the summary blocks: the second signal then comes
# while the monitor stops, for certain. GNU timeout sends two signals, to the
# monitor and to its process group.
stop_fifo=$work/stop.fifo
fill_pipe() {  # fill_pipe FIFO: writes until the pipe is full; prints how much
    dd if=/dev/zero of="$1" oflag=nonblock bs=4096 2>&1 >/dev/null | sed -n 's/^\([0-9]*\) bytes.*/\1/p'
}
in_pipe_write() { grep -q pipe_write "/proc/$1/wchan" 2>/dev/null; }
signal_taken() { process_gone "$1" || ! grep -Eq '^(SigPnd|ShdPnd):[[:space:]]*0*[1-9a-f]' "/proc/$1/status" 2>/dev/null; }
for signals in "INT INT" "TERM TERM" "TERM INT"; do
    read -r first second <<< "$signals"
    rm -f "$stop_fifo"
    mkfifo "$stop_fifo"
    exec {hold}<> "$stop_fifo"  # a writer, so that the reader opens at once
    exec {reader}< "$stop_fifo"
    "$monitor" --timeout 60 > /dev/null 2> "$stop_fifo" &
    pid=$!
    pids+=("$pid")
    # The line that says where names come from comes first.
    line=""
    for _ in 1 2 3; do
        read -r -t 30 line <&"$reader" || break
        [[ $line == *"listening on UDP port 8080"* ]] && break
    done
    exec {hold}>&-  # the monitor is the only writer left: the pipe ends with it
    check "[$signals] listens: $line" grep -qF "listening on UDP port 8080" <<< "$line"
    filled=$(fill_pipe "$stop_fifo")
    check "[$signals] the pipe is full (${filled:-nothing} bytes written)" [ "${filled:-0}" -gt 0 ]
    kill -"$first" "$pid"
    check "[$signals] the summary waits for room in the pipe" poll 30 in_pipe_write "$pid"
    kill -"$second" "$pid"
    check "[$signals] the second signal was taken" poll 30 signal_taken "$pid"
    # Room again: the filler is read, then what the monitor writes until it ends.
    ((filled > 0)) && dd bs="$filled" count=1 iflag=fullblock status=none <&"$reader" > /dev/null
    rest=$(timeout 30 cat <&"$reader")
    exec {reader}<&-
    wait_exit "$pid" 30
    check "[$signals] exits 0 (got $status)" [ "$status" = 0 ]
    check "[$signals] the summary names SIG$first: $rest" \
        grep -qF "stopped (SIG$first): 0 records delivered" <<< "$rest"
done
timeout -s INT 1 "$monitor" --timeout 60 > /dev/null 2> "$work/gnu-timeout.err"
status=$?
check "under timeout -s INT the monitor is stopped by the signal (status $status)" [ "$status" -eq 124 ]
check "and writes its summary" contains "$work/gnu-timeout.err" "stopped (SIGINT)"

echo "--- peers that do not resolve"
printf 'a|b|c|d|e|f\n' | timeout 30 "$monitor" --send --no-listen --peers no-such-host.test \
    > /dev/null 2> "$work/peers.err"
check "sending to unresolved peers exits 1" [ $? -eq 1 ]
check "the configuration is said to have failed" contains "$work/peers.err" "peer configuration failed"

finish
