#!/usr/bin/env bash
# The site's collector (scripts/collector: rsyslog and PostgreSQL with the
# shipped configuration) in the receiver of a LAN of namespaces
# (tests/lan/lan). One case per run:
#   workstations      records that the monitor sends from an IPv4 and an
#                     IPv6 workstation, and one that the desktop window's
#                     dialog sends, are stored with their six fields, the
#                     sender's address and the name the name server gives
#   hostile           a table of hostile datagrams, sent to the collector and
#                     to a monitor on another workstation: the collector keeps
#                     exactly what the monitor shows, byte for byte (compared
#                     through scripts/collector dump), and counts the rest
#   database-restart  PostgreSQL stopped for 5 s and started again while
#                     5,000 records/s arrive: every record is stored
# Needs root; every process started is ended, the namespaces are removed.
#
# Usage: collector_test.sh MONITOR COLLECTOR-TSV DESKTOP-SEND|none CASE
set -uo pipefail
monitor=$1
export COLLECTOR_TSV=$2
desktop_send=$3
case=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/harness.sh"
lan=$here/../lan/lan
collector=$here/../../scripts/collector
python=/usr/bin/python3
[[ -x $python ]] || python=python3

if [[ $(id -u) -ne 0 ]]; then
    echo "SKIP: network namespaces need root"
    exit 77
fi
for tool in dnsmasq nft rsyslogd psql; do
    command -v "$tool" > /dev/null || { echo "SKIP: $tool is not installed (scripts/test installs it)"; exit 77; }
done
if [[ ${5:-} != --private-mounts ]]; then
    # The namespaces' files (/run/netns) live in this mount namespace only,
    # so that a test that is killed leaves none of them behind.
    exec unshare --mount --propagation private bash "$0" "$monitor" "$COLLECTOR_TSV" "$desktop_send" "$case" \
        --private-mounts
fi
mkdir -p /run/netns
mount -t tmpfs accesslogger-lan /run/netns || { echo "FAIL: cannot mount a private /run/netns" >&2; exit 1; }

work=$(mktemp -d)
# The collector's user must get through to its folder.
chmod 0755 "$work"
net=$work/lan
store=$work/collector
cleanup() {
    show_logs "$work"
    if ((failures > 0)); then
        echo "--- collector logs" >&2
        tail -n 20 "$store"/log/*.log >&2 2> /dev/null
    fi
    [[ -d $net ]] && "$lan" exec "$net" receiver "$collector" stop "$store"
    "$lan" down "$net"
    rm -rf "$work"
}
trap cleanup EXIT

start_collector() {
    "$lan" exec "$net" receiver "$collector" start "$store" > "$work/start.out" 2>&1 ||
        { cat "$work/start.out" >&2; fixture_failed "scripts/collector start"; }
}

rows() {  # rows: the count of stored records
    "$lan" exec "$net" receiver "$collector" dump "$store" > "$work/dump.tsv" 2> "$work/dump.err" ||
        { cat "$work/dump.err" >&2; return 1; }
    wc -l < "$work/dump.tsv"
}
rows_at_least() { local n; n=$(rows) && ((n >= $1)); }

sql() {  # sql QUERY: one value, as the reader role sees it
    "$lan" exec "$net" receiver env PGHOST="$store/socket" PGDATABASE=accesslog PGUSER=accesslog_reader \
        psql -X -A -t -c "$1"
}

refused() { sql "SELECT datagrams FROM accesslog.refused WHERE reason = '$1'"; }

# The columns after the number and the time: address, name and six fields.
stored_columns() { cut -f 3- "$1"; }

case $case in
workstations)
    "$lan" up "$net" --workstations 2 > /dev/null || { fail "tests/lan/lan up"; exit 1; }
    start_collector
    check "start prints where to query" contains "$work/start.out" "PGHOST=$store/socket"
    printf 'close|alice|/home/alice/report.txt|ws-17|2026-12-25 22:00:00|ok\n' |
        timeout 60 "$lan" exec "$net" ws1 "$monitor" --send --no-listen --peers 10.88.0.2 \
            --kind close 2>> "$work/ws1.err"
    printf "w|o'brien|/srv/a b\\\\c.txt|ws2|2026-12-25 22:00:01||\\n" |
        timeout 60 "$lan" exec "$net" ws2 "$monitor" --send --no-listen --peers fd88::2 \
            --kind w 2>> "$work/ws2.err"
    check "both records are stored" poll 30 rows_at_least 2
    expect_record "$(sed -n 1p "$work/dump.tsv")" 1 10.88.1.1 ws1.lan.test \
        close alice /home/alice/report.txt ws-17 "2026-12-25 22:00:00" ok
    expect_record "$(sed -n 2p "$work/dump.tsv")" 2 fd88::1:2 ws2.lan.test \
        w "o'brien" '/srv/a b\c.txt' ws2 "2026-12-25 22:00:01" ""
    if [[ $desktop_send == none ]] || ! command -v Xvfb > /dev/null; then
        echo "the desktop window is not built or Xvfb is missing: its dialog is not tried" >&2
    else
        mkdir -p "$work/config"
        # The sanitizer builds: what the system's Qt leaks or races on, as
        # the desktop tests suppress it.
        export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/../apps/desktop_lsan.supp"
        export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$here/../apps/desktop_tsan.supp:die_after_fork=0"
        "$lan" exec "$net" ws2 env COLLECTOR_PEER=10.88.0.2 XDG_CONFIG_HOME="$work/config" \
            "$here/../../scripts/with-xvfb" "$desktop_send" > "$work/desktop.out" 2>&1 ||
            { cat "$work/desktop.out" >&2; fail "the desktop window's dialog"; }
        check "the dialog's record is stored" poll 30 rows_at_least 3
        expect_record "$(sed -n 3p "$work/dump.tsv")" 3 10.88.1.2 ws2.lan.test \
            close dana "/home/dana/o'brien plan.txt" ws-1 "2026-12-25 22:00:02" ok
    fi
    ;;

hostile)
    "$lan" up "$net" --workstations 3 > /dev/null || { fail "tests/lan/lan up"; exit 1; }
    start_collector
    kept=$("$python" -c "import sys; sys.path.insert(0, '$here'); import datagrams
print(sum(1 for row in datagrams.HOSTILE if row[2]))")
    # The monitor on ws2 is the library's own view of the same datagrams.
    "$lan" exec "$net" ws2 "$monitor" --format tsv --count "$kept" --timeout 60 \
        > "$work/monitor.tsv" 2> "$work/monitor.err" &
    shown=$!
    check "the monitor listens" poll 30 contains "$work/monitor.err" "listening on UDP port 8080"
    "$lan" exec "$net" ws1 "$python" "$here/datagrams.py" table 10.88.0.2,10.88.1.2 \
        > "$work/sent.out" || fail "sending the table"
    wait_exit "$shown" 60
    check "the monitor shows the $kept acceptable datagrams (status $status)" [ "$status" = 0 ]
    check "the collector stores $kept records" poll 30 rows_at_least "$kept"
    # Once the stored records are there, the refused ones (sent among them)
    # have been counted.
    check "the collector stores no more than $kept" [ "$(rows)" -eq "$kept" ]
    stored_columns "$work/monitor.tsv" > "$work/monitor.columns"
    stored_columns "$work/dump.tsv" > "$work/dump.columns"
    check "the collector's records are the monitor's, byte for byte" \
        diff "$work/monitor.columns" "$work/dump.columns"
    # The id counts on from 1, the time is the receipt's.
    check "the number column holds the store id" \
        [ "$(cut -f 1 "$work/dump.tsv" | tr '\n' ' ')" = "$(seq -s ' ' 1 "$kept") " ]
    check "two datagrams are refused for their length (got $(refused 'longer than 4095 bytes'))" \
        [ "$(refused 'longer than 4095 bytes')" = 2 ]
    # The empty datagram never reaches the ruleset: imudp drops it on receipt.
    check "five are refused for their fields (got $(refused 'not six fields'))" \
        [ "$(refused 'not six fields')" = 5 ]
    check "the stored bytes of the every-byte field are those sent" \
        [ "$(sql "SELECT encode(item3, 'hex') FROM accesslog.records WHERE item2 = 'bob'")" = \
          "$("$python" -c "import sys; sys.path.insert(0, '$here'); import datagrams
print(datagrams.EVERY_BYTE.hex())")" ]
    ;;

database-restart)
    "$lan" up "$net" --workstations 1 > /dev/null || { fail "tests/lan/lan up"; exit 1; }
    start_collector
    "$lan" exec "$net" ws1 "$python" "$here/datagrams.py" paced 10.88.0.2 5000 10 \
        > "$work/sent.out" &
    sender=$!
    sleep 2.5
    "$lan" exec "$net" receiver "$collector" database "$store" stop || fail "stopping PostgreSQL"
    sleep 5
    "$lan" exec "$net" receiver "$collector" database "$store" start || fail "starting PostgreSQL"
    wait_exit "$sender" 60
    sent=$(cat "$work/sent.out")
    check "the sender sent 50,000 (got $sent)" [ "$sent" = 50000 ]
    check "every record is stored" poll 120 rows_at_least 50000
    distinct=$(sql "SELECT count(DISTINCT item2) FROM accesslog.records")
    check "50,000 records, each once (rows $(rows), distinct $distinct)" \
        [ "$(rows)" = 50000 ] && [ "$distinct" = 50000 ]
    ;;

*)
    fail "no case '$case'"
    ;;
esac
((failures == 0))
