#!/usr/bin/env bash
# The monitor's store as a user meets it: what the live view shows is read
# back by --history in the same columns and escaping while the monitor goes on
# writing, filters taken literally, a disk that fills up and frees again (a
# small tmpfs), a stop while it is full (the records not stored are counted
# and fail the run), --count-by, the output written at once on a terminal and
# in blocks into a pipe (write calls seen by strace), and SIGKILL while 20,000
# records/s arrive: the store opens, passes SQLite's integrity check and
# lacks only the last passes.
# Binds UDP port 8080, so it runs only inside the test command's private
# network namespace (which is also a mount namespace of its own).
#
# Usage: monitor_store_test.sh MONITOR PACED-SENDER [plain|instrumented]
# (instrumented: a sanitizer build, too slow for the bound on what a kill loses)
set -uo pipefail
monitor=$1
paced_sender=$2
build_kind=${3:-plain}
source "$(dirname "$0")/../support/harness.sh"

require_test_namespace
for program in sqlite3 strace script; do
    command -v "$program" > /dev/null ||
        skip "needs $program (Debian packages sqlite3, strace, util-linux)"
done

work=$(mktemp -d)
pids=()
cleanup() {
    show_logs "$work"
    end_started
    umount "$work/small" 2>/dev/null || true
    umount "$work/stuck" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

send() {  # send < lines
    timeout 30 "$monitor" --send --no-listen --peers 127.0.0.1 2>> "$work/send.err" ||
        fail "send ended with status $?: $(cat "$work/send.err")"
}

# stop PID: SIGTERM, and the clean end that follows.
stop() {
    kill -TERM "$1"
    wait_exit "$1" 30
    [[ $status == 0 ]] || fail "the monitor ended with status $status after SIGTERM"
}

history() { "$monitor" --history "$@" 2>> "$work/history.err"; }
# holds STORE COUNT: --history of STORE prints COUNT records (read afresh at
# each look of a poll).
holds() { [[ $(history --store "$1" | wc -l) -eq $2 ]]; }

echo "--- what was shown, read back from the store while the monitor writes"
store=$work/data/accesslogger/records.sqlite3
start_listener live --store "$store" --format tsv --timeout 120
{
    printf 'r|alice|/srv/share/budget-2027.xlsx|ws-17|1|2\n'
    printf 'w|bob|/srv/share/100%%_done|ws-2|%s|%s\n' $'\e[31mred' $'caf\xc3\xa9 \xff \xe2\x80\xae'
    printf "close|o'brien|C:\\\\dir\\\\x41|ws-3|\"q\"|' OR '1'='1\n"
} | send
check "three records shown" poll 30 line_count_at_least "$work/live.out" 3
check "the store is the owner's alone" [ "$(stat -c %a "$store")" = 600 ]
check "its folder too" [ "$(stat -c %a "$(dirname "$store")")" = 700 ]
# The live view shows a record before the store's writer thread commits it.
check "the three are stored" poll 30 holds "$store" 3
history --store "$store" --format tsv > "$work/history.tsv"
# The live view numbers the records from 0 at each start; --history names
# each by its id in the store, from 1.
check "--history prints what the live view printed, byte for byte after the number" \
    cmp <(cut -f 2- "$work/live.out") <(cut -f 2- "$work/history.tsv")
check "--history's number is the store's id" [ "$(cut -f 1 "$work/history.tsv" | paste -sd ' ')" = "1 2 3" ]
check "the live view's number is the running number" [ "$(cut -f 1 "$work/live.out" | paste -sd ' ')" = "0 1 2" ]
history --store "$store" > "$work/history.txt"
check "--format text aligns the same records" [ "$(wc -l < "$work/history.txt")" -eq 3 ]
check "text shows escapes, not raw bytes" contains "$work/history.txt" '\x1b[31mred'

# where_count EXPECTED ARGS...: --history with ARGS prints EXPECTED records.
where_count() {
    local expected=$1
    shift
    local got
    got=$(history --store "$store" --format tsv "$@" | wc -l)
    [[ $got == "$expected" ]] || fail "--history $* printed $got records, expected $expected"
}
where_count 1 --where item2=alice
where_count 1 --where item4=ws-17 --where item1=r
where_count 0 --where item4=ws-17 --where item1=w
where_count 1 --where 'item3~100%_'
where_count 0 --where 'item3~%x'
where_count 1 --where 'item3=C:\dir\x41'
where_count 1 --where "item6=' OR '1'='1"
where_count 0 --where "item2=' OR '1'='1"
where_count 1 --where 'item5="q"'
where_count 3 --where sender=127.0.0.1 --since 1h
where_count 0 --since 2099-01-01
where_count 0 --until 2000-01-01T00:00Z
where_count 2 --count 2

echo "--- --count-by: a line per value, the filters applying, escaped as the records are"
counts() { history --store "$store" "$@"; }
check "every record counted by its sender" \
    [ "$(counts --count-by sender --format tsv)" = $'127.0.0.1\t3' ]
check "--where and --since apply" \
    [ "$(counts --count-by item2 --where item4~WS- --where item1=w --since 1h --format tsv)" = \
        $'bob\t1' ]
check "nothing counted outside the time range" [ -z "$(counts --count-by item2 --since 2099-01-01)" ]
check "a value escaped as in the records" \
    [ "$(counts --count-by item5 --where item2=bob --format tsv)" = $'\\x1b[31mred\t1' ]
check "text aligns the counts, ties in byte order" \
    [ "$(counts --count-by item4)" = $'ws-17  1\nws-2   1\nws-3   1' ]
check "--count N keeps the first N values" [ "$(counts --count-by item4 --count 2 | wc -l)" = 2 ]

echo "--- a field by what it holds (the record layout's words) is the field by its item name"
# same_output 'ARGS A' 'ARGS B': --history prints the same bytes, and something.
same_output() {
    local by_word by_item
    # shellcheck disable=SC2086
    by_word=$(history --store "$store" --format tsv $1)
    # shellcheck disable=SC2086
    by_item=$(history --store "$store" --format tsv $2)
    [[ -n $by_word && $by_word == "$by_item" ]] || fail "--history $1 differs from $2"
}
same_output "--where user=alice" "--where item2=alice"
same_output "--where kind=r --where workstation~WS-1" "--where item1=r --where item4~WS-1"
same_output "--where path~/srv/ --where time~1 --where result~a" \
    "--where item3~/srv/ --where item5~1 --where item6~a"
same_output "--count-by user" "--count-by item2"
same_output "--count-by workstation --where kind=w" "--count-by item4 --where item1=w"

echo "--- on a terminal every line is written at once; into a pipe the first one"
# writes_to_stdout TRACE: the write(2) calls to standard output that strace saw.
writes_to_stdout() { grep -c '^write(1,' "$1"; }
script -qec "strace -e trace=write -o '$work/tty.trace' '$monitor' --history --store '$store'" \
    /dev/null > "$work/tty.out" 2>> "$work/history.err"
check "--history on a terminal prints the three records" [ "$(grep -c ws- "$work/tty.out")" = 3 ]
check "each in a write of its own" [ "$(writes_to_stdout "$work/tty.trace")" = 3 ]
strace -e trace=write -o "$work/pipe.trace" "$monitor" --history --store "$store" \
    2>> "$work/history.err" | cat > "$work/pipe.out"
check "into a pipe the same three records" [ "$(grep -c ws- "$work/pipe.out")" = 3 ]
check "the first line written alone, the rest in one block" \
    [ "$(writes_to_stdout "$work/pipe.trace")" = 2 ]
check "the store is whole after the queries" [ "$(sqlite3 "$store" 'SELECT count(*) FROM records')" = 3 ]
stop "$pid"
check "the summary counts what was stored" contains "$work/live.err" "3 records stored"

for bad in "--where nosuch=1" "--where item2" "--where users=alice" "--since yesterday" \
    "--until 2026-02-30" "--since @9223372036855" "--since 99999999999d" \
    "--count-by nosuch" "--count-by item7" "--count-by received" "--count-by"; do
    # shellcheck disable=SC2086
    history --store "$store" $bad > /dev/null 2> "$work/bad"
    check "--history $bad is refused with status 2" [ $? -eq 2 ]
done
"$monitor" --since 1h > /dev/null 2>&1
check "--since without --history is refused" [ $? -eq 2 ]
"$monitor" --count-by sender > /dev/null 2>&1
check "--count-by without --history is refused" [ $? -eq 2 ]
"$monitor" --history --store "$work/none.sqlite3" > /dev/null 2> "$work/none.err"
check "--history of a missing store fails" [ $? -eq 1 ]
check "and names it" contains "$work/none.err" "$work/none.sqlite3"
# A reader that has gone (`--history | head -1`): the write fails, the monitor
# says so and exits 1, as a closed output does for the live view, instead of
# dying of SIGPIPE (141). The pipe's read end is closed before the monitor
# starts, so that every write meets it; python restores SIGPIPE's default in
# the child, as a shell pipeline has it.
status=$(python3 - "$monitor" "$store" 2> "$work/pipe.err" <<'PY'
import os, subprocess, sys
r, w = os.pipe()
os.close(r)
print(subprocess.run([sys.argv[1], "--history", "--store", sys.argv[2]], stdout=w).returncode)
PY
)
check "--history into a closed pipe exits 1 (got $status)" [ "$status" = 1 ]
check "and says why" contains "$work/pipe.err" "standard output could not be written"

echo "--- a file that is no store is refused and left as it was"
printf 'not a database\n%.0s' {1..500} > "$work/junk.sqlite3"
cp "$work/junk.sqlite3" "$work/junk.copy"
start_listener junk --store "$work/junk.sqlite3" --timeout 60
check "the file is named and refused" contains "$work/junk.err" "$work/junk.sqlite3 is not an SQLite database"
check "the monitor runs memory-only" contains "$work/junk.err" "records are kept in memory only"
stop "$pid"
check "the file is left byte for byte" cmp "$work/junk.sqlite3" "$work/junk.copy"
nothing_beside() { ! compgen -G "$1[-.]*" > /dev/null; }
check "nothing was put beside it (-wal, -shm, .broken-)" nothing_beside "$work/junk.sqlite3"

echo "--- a folder that cannot be written: memory only"
mkdir -p "$work/ro"
mount -t tmpfs -o ro,size=64k,mode=0700 tmpfs "$work/ro"
start_listener readonly --store "$work/ro/records.sqlite3" --format tsv --timeout 60
check "it says so" contains "$work/readonly.err" "records are kept in memory only"
printf 'r|carol|/tmp/x|ws-9|1|2\n' | send
check "and goes on showing records" poll 30 line_count_at_least "$work/readonly.out" 1
stop "$pid"
umount "$work/ro"

echo "--- the disk fills up and frees again"
mkdir -p "$work/small"
mount -t tmpfs -o size=2m,mode=0700 tmpfs "$work/small"
start_listener full --store "$work/small/records.sqlite3" --format tsv --timeout 120
"$paced_sender" 2000 200 > /dev/null
check "the first records are shown" poll 30 line_count_at_least "$work/full.out" 200
check "and stored" poll 30 holds "$work/small/records.sqlite3" 200
dd if=/dev/zero of="$work/small/filler" bs=16k 2> /dev/null
"$paced_sender" 2000 4000 > /dev/null
check "records go on being shown" poll 30 line_count_at_least "$work/full.out" 4200
check "the full disk is said" poll 30 contains "$work/full.err" "is full"
check "once" [ "$(grep -c 'is full' "$work/full.err")" -eq 1 ]
check "what was stored is still there" \
    test "$(history --store "$work/small/records.sqlite3" | wc -l)" -ge 200
rm "$work/small/filler"
check "it stores again once there is space" poll 30 contains "$work/full.err" "storing again"
stop "$pid"
check "nothing shown was lost" \
    test "$(sqlite3 "$work/small/records.sqlite3" 'SELECT count(*) FROM records')" -eq 4200
umount "$work/small"

echo "--- the monitor stops while the disk is full: what was shown and not stored is said"
mkdir -p "$work/stuck"
mount -t tmpfs -o size=2m,mode=0700 tmpfs "$work/stuck"
start_listener stuck --store "$work/stuck/records.sqlite3" --format tsv --timeout 120
"$paced_sender" 2000 200 > /dev/null
check "the first records are stored" poll 30 holds "$work/stuck/records.sqlite3" 200
dd if=/dev/zero of="$work/stuck/filler" bs=16k 2> /dev/null
"$paced_sender" 2000 1000 > /dev/null
check "every record is shown" poll 30 line_count_at_least "$work/stuck.out" 1200
check "the full disk is said" poll 30 contains "$work/stuck.err" "is full"
kill -TERM "$pid"
wait_exit "$pid" 60
check "the exit status says that records shown were not stored (got $status)" [ "$status" = 1 ]
summary=$(grep 'stopped (SIGTERM)' "$work/stuck.err")
echo "$summary"; grep "^accesslogger-monitor: store " "$work/stuck.err"
stuck_stored=$(sqlite3 "$work/stuck/records.sqlite3" 'SELECT count(*) FROM records')
not_stored=$(sed -n 's/.* \([0-9]*\) not stored,.*/\1/p' <<< "$summary")
check "the summary says how many were stored: $summary" \
    grep -qF "1200 records delivered, $stuck_stored stored, " <<< "$summary"
check "and how many not, which together are those shown" \
    [ -n "$not_stored" ] && [ $((stuck_stored + not_stored)) -eq 1200 ]
check "the store's line says why" \
    contains "$work/stuck.err" "$not_stored records shown and not stored ("
umount "$work/stuck"

echo "--- SIGKILL while 20,000 records/s arrive"
killed=$work/killed/records.sqlite3
start_listener killed --store "$killed" --format tsv --timeout 120
"$paced_sender" 20000 100000 > /dev/null &
sender_pid=$!
pids+=("$sender_pid")
check "records arrive" poll 30 line_count_at_least "$work/killed.out" 40000
kill -KILL "$pid"
wait "$pid" 2> /dev/null
kill -TERM "$sender_pid" 2> /dev/null
wait "$sender_pid" 2> /dev/null
# Only whole lines count: the kill may cut the last one.
shown=$(grep -c $'\t' "$work/killed.out")
check "the store passes the integrity check" [ "$(sqlite3 "$killed" 'PRAGMA integrity_check')" = ok ]
read -r stored first last < <(sqlite3 -separator ' ' "$killed" \
    'SELECT count(*), min(number), max(number) FROM records')
check "the stored records are the first ones shown, without a gap" \
    [ "$first" = 0 ] && [ $((last - first + 1)) = "$stored" ]
lost=$((shown - stored))
echo "SIGKILL: $shown records shown, $stored stored, $lost shown but not stored"
# A pass every 20 ms is about 400 records at this rate.
if [[ $build_kind == plain ]]; then
    check "only the last pass or two are lost ($lost records)" [ "$lost" -le 1200 ]
fi

finish
