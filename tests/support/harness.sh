# The harness of the shell tests: sourced (never run) by every test script
# under tests/ that checks something itself. Every wait is a condition
# polled with a deadline, never a bare sleep.
#
# A test's exit status says what happened, as the test command reads it:
#   0    every check passed (finish)
#   1    a check failed (fail, then finish)
#   77   skipped: a tool or a right that the test needs is missing (skip;
#        the tests' SKIP_RETURN_CODE)
#   100  the harness or a fixture failed (fixture_failed): PostgreSQL,
#        rsyslog, a namespace or a name server did not come up, so nothing
#        was learnt about the code under test

harness_passed=0
harness_failed=1
harness_skipped=77
harness_broken=100

LC_ALL=C
export LC_ALL
# Reports go to standard error, never to a box that nobody dismisses; only
# the private X server of scripts/with-xvfb, for a test that runs under it,
# stays.
if [[ -z ${DISPLAY:-} || ${DISPLAY:-} != "${ACCESSLOGGER_XVFB_DISPLAY:-}" ]]; then
    unset DISPLAY WAYLAND_DISPLAY
fi

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# skip REASON: the test cannot run here (a tool or a right is missing).
skip() {
    echo "SKIP: $*"
    exit "$harness_skipped"
}

# fixture_failed WHAT: a part that the test starts (PostgreSQL, rsyslog, a
# namespace, a name server) did not come up, so the test says nothing about
# the code under test.
fixture_failed() {
    echo "FIXTURE FAILED: $*" >&2
    exit "$harness_broken"
}

check() {  # check DESCRIPTION COMMAND...
    local what=$1
    shift
    "$@" || fail "$what"
}

# poll SECONDS COMMAND..., the process helpers (process_alive, process_gone,
# end_process, wait_exit, end_started), udp_bound PORT and the rest: the
# scripts' own (scripts/lib.sh).
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/lib.sh" ||
    exit "$harness_broken"

contains() { grep -qF -- "$2" "$1"; }
line_count_at_least() { [[ -f $1 && $(wc -l < "$1") -ge $2 ]]; }

# read_tsv LINE: splits one line of --format tsv output into the array
# `columns`, every column unescaped (the monitor escapes only \\ \t \n \r
# \xNN and \uNNNN; printf writes \uNNNN as UTF-8 only in a UTF-8 locale).
read_tsv() {
    local raw i
    # The extra tab keeps an empty last column.
    mapfile -d $'\t' -t columns < <(printf '%s\t' "$1")
    for i in "${!columns[@]}"; do
        LC_ALL=C.UTF-8 printf -v raw '%b' "${columns[$i]}"
        columns[$i]=$raw
    done
}

# expect_record LINE NUMBER SOURCE-IP SOURCE-HOST ITEM1..ITEM6: one record of
# tsv output, compared column by column.
expect_record() {
    local line=$1 number=$2 ip=$3 host=$4
    shift 4
    read_tsv "$line"
    if [[ ${#columns[@]} -ne 10 ]]; then
        fail "expected 10 columns, got ${#columns[@]}: $line"
        return
    fi
    [[ ${columns[0]} == "$number" ]] || fail "running number ${columns[0]}, expected $number"
    [[ ${columns[1]} =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}[+-][0-9]{4}$ ]] ||
        fail "delivery time '${columns[1]}'"
    [[ ${columns[2]} == "$ip" ]] || fail "sourceIp '${columns[2]}', expected '$ip'"
    [[ ${columns[3]} == "$host" ]] || fail "sourceHost '${columns[3]}', expected '$host'"
    local field=1
    for expected in "$@"; do
        [[ ${columns[$((field + 3))]} == "$expected" ]] ||
            fail "record $number item$field: $(printf '%q' "${columns[$((field + 3))]}"), expected $(printf '%q' "$expected")"
        field=$((field + 1))
    done
}

# show_logs DIR: after a failure, what the monitors said.
show_logs() {
    ((failures > 0)) || return 0
    for log in "$1"/*.err; do
        [[ -s $log ]] && { echo "--- $(basename "$log")"; head -50 "$log"; } >&2
    done
    return 0
}

finish() {
    if ((failures > 0)); then
        echo "$failures check(s) failed" >&2
        exit "$harness_failed"
    fi
    echo "all checks passed"
    exit "$harness_passed"
}

# start_listener NAME ARGS...: a listening monitor in the background, its
# output in $work/NAME.out and .err; sets `pid`, adds it to `pids` and waits
# until it listens.
start_listener() {
    local name=$1
    shift
    "$monitor" "$@" > "$work/$name.out" 2> "$work/$name.err" &
    pid=$!
    pids+=("$pid")
    poll 30 contains "$work/$name.err" "listening on UDP port 8080" ||
        fail "$name: not listening: $(cat "$work/$name.err")"
}

# require_test_namespace: skips (status 77) outside the test command's
# private network namespace, for a test that binds UDP port 8080.
require_test_namespace() {
    [[ -n ${ACCESSLOGGER_TEST_NETNS:-} ]] ||
        skip "binds UDP port 8080; run inside scripts/netns-run (ACCESSLOGGER_TEST_NETNS unset)"
}
