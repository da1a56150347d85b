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
#   fresh-user        four collectors started at once while their system user
#                     does not exist yet: every one starts and stores
#   refusals          a folder path that rsyslog or PostgreSQL cannot take
#                     and a collector that cannot store are failed starts
#                     that leave nothing running; stop says what was the case
#   rights            logged in as accesslog_writer: only receive works, and a
#                     role default it sets cannot undo rsyslog's quoting; as
#                     an auditor (accesslog_reader): reads, never writes
#   failover          a synchronous standby, rsyslog naming both servers: the
#                     primary's postmaster killed (SIGKILL) while 5,000
#                     records/s arrive, the standby promoted; every record
#                     reaches the new primary (the copies are counted)
#   restart           rsyslog restarted while 5,000 records/s arrive: with one
#                     instance, what arrives while it is down is lost and the
#                     restart counts it; with a pair behind the front, each
#                     in turn out of the hash, nothing is lost; a restart
#                     that fails leaves every sender on the other instance,
#                     one with the other instance down is refused
#   migrate           a database of the first schema, filled through rsyslog
#                     and beside it, migrated in place: every byte kept;
#                     then partitions, the default partition and retention
#   sort              a filled day sorted by user by the maintenance once it is
#                     over: every row byte for byte the same, the indexes
#                     valid, a user's rows on few pages; beside a reader the
#                     day is kept for the next run; readers and late rows
#                     during it never fail and every late row is kept; a
#                     copy that fails is said and the maintenance goes on
#   history           the hostile table sent to the collector and to a
#                     monitor that stores it: --history --collector, logged in
#                     as an auditor made here (who cannot write), prints what
#                     --history --store prints, byte for byte, for a table of
#                     filters and --count-by, and so does every call of the
#                     two readers (sources_agree); and its errors: no server,
#                     no collector's database, no right to read, a password
# Needs root; every process started is ended, the namespaces are removed.
#
# Usage: collector_test.sh MONITOR COLLECTOR-TSV DESKTOP-SEND|none SOURCES-AGREE CASE
set -uo pipefail
monitor=$1
export COLLECTOR_TSV=$2
desktop_send=$3
sources_agree=$4
case=$5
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
if [[ ${6:-} != --private-mounts ]]; then
    # The namespaces' files (/run/netns) live in this mount namespace only,
    # so that a test that is killed leaves none of them behind.
    exec unshare --mount --propagation private bash "$0" "$monitor" "$COLLECTOR_TSV" "$desktop_send" \
        "$sources_agree" "$case" --private-mounts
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

sql() { sql_as accesslog_reader "$1"; }  # sql QUERY: one value, as the reader role sees it
sql_as() {  # sql_as ROLE QUERY
    "$lan" exec "$net" receiver env PGHOST="$store/socket" PGDATABASE=accesslog PGUSER="$1" \
        psql -X -A -t -v ON_ERROR_STOP=1 -c "$2"
}

fails() { ! "$@"; }
port_bound() {  # port_bound PORT: a socket of the receiver is bound to it
    "$lan" exec "$net" receiver bash -c "source '$here/../../scripts/lib.sh'; udp_bound $1"
}

refused() { sql "SELECT datagrams FROM accesslog.refused WHERE reason = '$1'"; }

# The hostile datagrams that a receiver keeps.
kept_count() {
    "$python" -c "import sys; sys.path.insert(0, '$here'); import datagrams
print(sum(1 for row in datagrams.HOSTILE if row[2]))"
}

# hostile_table [MONITOR-ARGS...]: a LAN and a collector, and the table of
# hostile datagrams sent from ws1 to the collector and to a monitor on ws2
# (with MONITOR-ARGS), the library's own view of the same datagrams, which
# shows them in $work/monitor.tsv. Sets `kept`.
hostile_table() {
    "$lan" up "$net" --workstations 3 > /dev/null || { fail "tests/lan/lan up"; exit 1; }
    start_collector
    kept=$(kept_count)
    "$lan" exec "$net" ws2 "$monitor" "$@" --format tsv --count "$kept" --timeout 60 \
        > "$work/monitor.tsv" 2> "$work/monitor.err" &
    local shown=$!
    check "the monitor listens" poll 30 contains "$work/monitor.err" "listening on UDP port 8080"
    "$lan" exec "$net" ws1 "$python" "$here/datagrams.py" table 10.88.0.2,10.88.1.2 \
        > "$work/sent.out" || fail "sending the table"
    wait_exit "$shown" 60
    check "the monitor shows the $kept acceptable datagrams (status $status)" [ "$status" = 0 ]
    check "the collector stores $kept records" poll 30 rows_at_least "$kept"
}

superuser() {  # superuser PSQL-ARGS...: psql as the cluster's owner
    "$lan" exec "$net" receiver setpriv --reuid=accesslogger-collector --regid=accesslogger-collector \
        --clear-groups env HOME=/ PGHOST="$store/socket" PGDATABASE=accesslog PGUSER=accesslogger-collector \
        psql -X -q -A -t -v ON_ERROR_STOP=1 "$@"
}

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
    hostile_table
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

fresh-user)
    "$lan" up "$net" --workstations 1 > /dev/null || { fail "tests/lan/lan up"; exit 1; }
    # A user of its own, missing until the starts make it.
    export ACCESSLOGGER_COLLECTOR_USER=alc-test-$$
    ! id -u "$ACCESSLOGGER_COLLECTOR_USER" > /dev/null 2>&1 || { fail "$ACCESSLOGGER_COLLECTOR_USER exists"; exit 1; }
    trap 'for k in 1 2 3 4; do "$lan" exec "$net" receiver "$collector" stop "$work/c$k" > /dev/null 2>&1; done
          userdel "$ACCESSLOGGER_COLLECTOR_USER" 2> /dev/null; cleanup' EXIT
    starts=()
    for k in 1 2 3 4; do
        "$lan" exec "$net" receiver "$collector" start "$work/c$k" --port $((8080 + k)) \
            > "$work/start$k.out" 2>&1 &
        starts+=($!)
    done
    for k in 1 2 3 4; do
        wait "${starts[k - 1]}" || { cat "$work/start$k.out" >&2; fail "collector $k of 4 did not start"; }
    done
    check "the user is made once" [ "$(grep -c "^$ACCESSLOGGER_COLLECTOR_USER:" /etc/passwd)" = 1 ]
    ;;

refusals)
    "$lan" up "$net" --workstations 1 > /dev/null || { fail "tests/lan/lan up"; exit 1; }
    for bad in "$work/with space/col" "$work/quote'd" "$work/semi;colon" "$work/tab	x"; do
        "$lan" exec "$net" receiver "$collector" start "$bad" > "$work/bad.out" 2>&1
        status=$?
        check "start refuses '$bad' (status $status)" [ "$status" = 1 ]
        check "start says why it refuses '$bad'" contains "$work/bad.out" "may hold only letters, digits"
        check "start makes nothing for '$bad'" [ ! -e "$bad" ]
        check "no rsyslog receives after refusing '$bad'" fails port_bound 8080
    done
    # An rsyslog that logs in as a role that does not exist receives but
    # cannot store: a failed start.
    sed 's/user=accesslog_writer/user=accesslog_nobody/' "$here/../../deploy/collector/collector.conf" \
        > "$work/nobody.conf"
    "$lan" exec "$net" receiver "$collector" start "$store" --configuration "$work/nobody.conf" \
        > "$work/nobody.out" 2>&1
    status=$?
    check "a collector that cannot store fails to start (status $status)" [ "$status" = 1 ]
    check "it says that nothing is stored" contains "$work/nobody.out" "stores nothing in PostgreSQL"
    check "it leaves no rsyslog behind" fails port_bound 8080
    check "it leaves no PostgreSQL behind" [ ! -e "$store/pgdata/postmaster.pid" ]
    mkdir -p "$work/empty"
    # stop: FOLDER, then what it prints and its status.
    while IFS='|' read -r folder expected want; do
        "$lan" exec "$net" receiver "$collector" stop "$folder" > "$work/stop.out" 2>&1
        status=$?
        check "stop $folder exits $want (got $status)" [ "$status" = "$want" ]
        check "stop $folder says '$expected'" contains "$work/stop.out" "$expected"
    done <<CASES
$work/missing|no folder $work/missing: nothing to stop|1
$work/empty|nothing was running in $work/empty: it holds no collector (never started)|0
$store|nothing was running in $store|0
CASES
    start_collector
    "$lan" exec "$net" receiver "$collector" stop "$store" > "$work/stop.out" 2>&1
    check "stop says what it stopped" grep -qE '^collector: stopped rsyslog \(PID [0-9]+\) and PostgreSQL \(PID [0-9]+\) in ' "$work/stop.out"
    ;;

rights)
    "$lan" up "$net" --workstations 1 > /dev/null || { fail "tests/lan/lan up"; exit 1; }
    start_collector
    as_writer() {
        "$lan" exec "$net" receiver setpriv --reuid=accesslogger-collector --regid=accesslogger-collector \
            --clear-groups env HOME=/ PGHOST="$store/socket" PGDATABASE=accesslog PGUSER=accesslog_writer \
            psql -X -A -t -v ON_ERROR_STOP=1 -c "$1"
    }
    while IFS= read -r statement; do
        check "the writer cannot: $statement" fails as_writer "$statement" 2> /dev/null
    done <<'CASES'
CREATE TEMP TABLE t (x int)
CREATE FUNCTION pg_temp.f() RETURNS int LANGUAGE sql RETURN 1
CREATE TABLE public.t (x int)
CREATE TABLE accesslog.t (x int)
SELECT lo_from_bytea(0, 'x')
SELECT lo_create(0)
SELECT lo_creat(-1)
SELECT count(*) FROM accesslog.records
INSERT INTO accesslog.records (received_us, sender, name, item1, item2, item3, item4, item5, item6) VALUES (0, '', '', '', '', '', '', '', '')
SELECT accesslog.refuse('not six fields', 0)
SELECT * FROM accesslog.maintain()
CASES
    check "the writer cannot reach another database" fails "$lan" exec "$net" receiver setpriv \
        --reuid=accesslogger-collector --regid=accesslogger-collector --clear-groups env HOME=/ \
        psql -X -h "$store/socket" -d postgres -U accesslog_writer -c 'SELECT 1' 2> /dev/null
    check "the writer calls receive" as_writer \
        "SELECT accesslog.receive('w|writer|/p|ws|t|r', '10.88.1.1', '', '1798934400', '0')"
    # The writer's own role default cannot undo the quoting of the records
    # that rsyslog hands over.
    check "the writer sets its role's defaults" as_writer \
        "ALTER ROLE accesslog_writer SET standard_conforming_strings = off"
    "$lan" exec "$net" receiver "$collector" rsyslog "$store" stop
    "$lan" exec "$net" receiver "$collector" rsyslog "$store" start || fail "starting rsyslog again"
    printf "w|q'uote\\\\x|/a\\\\b'c|ws|t|r\\n" |
        timeout 60 "$lan" exec "$net" ws1 "$monitor" --send --no-listen --peers 10.88.0.2 \
            --kind w 2>> "$work/ws1.err"
    check "both records are stored" poll 30 rows_at_least 2
    check "the backslashes and quotes are kept" \
        [ "$(sql "SELECT convert_from(item2, 'UTF8') || ' ' || convert_from(item3, 'UTF8') FROM accesslog.records ORDER BY id DESC LIMIT 1")" = "q'uote\\x /a\\b'c" ]
    # An auditor reads the records, the readable view and the search...
    check "an auditor reads the view" [ "$(sql "SELECT item3_text FROM accesslog.audit ORDER BY id DESC LIMIT 1")" = '/a\\b'"'"'c' ]
    check "an auditor searches the paths" [ "$(sql "SELECT count(*) FROM accesslog.paths_containing('\\\\b''c', now() - interval '1 day', now() + interval '1 day')")" = 1 ]
    # ... and changes nothing.
    while IFS= read -r statement; do
        check "an auditor cannot: $statement" fails sql "$statement" 2> /dev/null
    done <<'CASES'
INSERT INTO accesslog.records (received_us, sender, name, item1, item2, item3, item4, item5, item6) VALUES (0, '', '', '', '', '', '', '', '')
UPDATE accesslog.records SET item2 = 'x'
DELETE FROM accesslog.records
TRUNCATE accesslog.records
DROP TABLE accesslog.records_default
UPDATE accesslog.retention SET keep_days = 1
SELECT accesslog.receive('w|a|/p|ws|t|r', '10.88.1.1', '', '1798934400', '0')
SELECT * FROM accesslog.maintain()
CREATE TEMP TABLE t (x int)
SELECT lo_from_bytea(0, 'x')
CASES
    check "the records are as they were" [ "$(sql "SELECT count(*) FROM accesslog.records")" = 2 ]
    ;;

migrate)
    "$lan" up "$net" --workstations 1 > /dev/null || { fail "tests/lan/lan up"; exit 1; }
    start_collector
    # The first schema, as sites made it before versions.
    superuser -c "DROP SCHEMA accesslog CASCADE" || fail "dropping the schema"
    superuser -f - < "$here/../../deploy/collector/migrations/001-records.sql" || fail "the first schema"
    "$lan" exec "$net" ws1 "$python" "$here/datagrams.py" table 10.88.0.2 > "$work/sent.out" ||
        fail "sending the table"
    kept=$(kept_count)
    check "the first schema stores the table" poll 30 rows_at_least "$kept"
    # 20,000 rows over the last 40 days, every byte value in the fields.
    superuser -c "INSERT INTO accesslog.records (received_us, stored_us, sender, name, item1, item2, item3, item4, item5, item6)
        SELECT t, t + 5, '10.88.1.' || (n % 200), 'ws' || n, '\\x00ff'::bytea, int8send(n), decode(md5(n::text), 'hex'),
               convert_to('wörk' || n, 'UTF8'), '\\x27275c'::bytea, ''::bytea
        FROM (SELECT n, (extract(epoch FROM now()) * 1000000)::bigint - n::bigint * 172800000 AS t
              FROM generate_series(1, 20000) n) g" || fail "filling the first schema"
    every_row="SELECT id, received_us, stored_us, sender, name, item1, item2, item3, item4, item5, item6
               FROM accesslog.records ORDER BY id"
    superuser -c "$every_row" > "$work/before.txt"
    "$lan" exec "$net" receiver "$collector" migrate "$store" || fail "scripts/collector migrate"
    superuser -c "$every_row" > "$work/after.txt"
    check "the migration keeps $(wc -l < "$work/before.txt") rows, every byte" cmp "$work/before.txt" "$work/after.txt"
    check "the schema is at the newest version" [ "$(superuser -c "SELECT version FROM accesslog.schema_version")" = \
        "$(ls "$here/../../deploy/collector/migrations" | grep -c '^[0-9][0-9][0-9]-.*\.sql$')" ]
    check "the table is partitioned" [ "$(superuser -c "SELECT relkind FROM pg_class WHERE oid = 'accesslog.records'::regclass")" = p ]
    "$lan" exec "$net" receiver "$collector" migrate "$store" || fail "a second migration, with nothing to do"
    # After the migration: rsyslog stores on, the ids go on.
    printf 'close|after|/after|ws|t|ok\n' |
        timeout 60 "$lan" exec "$net" ws1 "$monitor" --send --no-listen --peers 10.88.0.2 \
            --kind close 2>> "$work/ws1.err"
    total=$(( $(wc -l < "$work/before.txt") + 1 ))
    check "the record after the migration is stored" poll 30 rows_at_least "$total"
    check "its id follows the others" [ "$(sql "SELECT id FROM accesslog.records WHERE item2 = 'after'")" = "$total" ]
    # The migrated rows' partition ends with the day of the newest of them.
    check "it is in the migrated partition, which holds today" \
        [ "$(sql "SELECT tableoid::regclass FROM accesslog.records WHERE item2 = 'after'")" = \
          "accesslog.records_until_$(date -u -d tomorrow +%Y%m%d)" ]
    # A record whose time has no partition is kept in the default one, and
    # moves into its day's partition when that is made.
    superuser -c "SELECT accesslog.receive('x|far|/f|ws|t|r', '10.88.1.1', '', '4102444800', '0')" || fail "receive in 2100"
    check "a record of a day without a partition is kept" \
        [ "$(sql "SELECT tableoid::regclass FROM accesslog.records WHERE item2 = 'far'")" = accesslog.records_default ]
    superuser -c "SELECT accesslog.make_partitions(4102444800000000)" > /dev/null || fail "partitions for 2100"
    check "it moves into its day's partition" \
        [ "$(sql "SELECT tableoid::regclass FROM accesslog.records WHERE item2 = 'far'")" = accesslog.records_21000101 ]
    # Retention by age: with 30 days, the migrated partition stays while its
    # last day is today (it holds rows of 40 days), and goes whole 31 days on.
    superuser -c "UPDATE accesslog.retention SET keep_days = 30" || fail "retention"
    superuser -c "SELECT accesslog.maintain()" > "$work/maintain.out" || fail "maintain"
    check "the rows before the migration are kept while their partition holds today" \
        [ "$(sql "SELECT count(*) FROM accesslog.records")" = $((total + 1)) ]
    # While a query reads the records, the drop waits a second for its lock
    # (the writer's inserts queue behind it) and keeps the day for the next
    # maintenance.
    coproc reading { superuser; }
    printf 'BEGIN;\nSELECT count(*) > 0 FROM accesslog.records;\n' >&"${reading[1]}"
    read -r -t 60 answer <&"${reading[0]}" || fail "the reading session answers"
    check "the reading session holds the migrated partition" [ "$answer" = t ]
    started=$SECONDS
    superuser -c "SELECT accesslog.maintain((extract(epoch FROM now()) * 1000000)::bigint + 31 * 86400000000)" \
        > "$work/maintain.out" &
    wait_exit $! 60
    took=$((SECONDS - started))
    check "beside a reader, the maintenance ends, and within seconds (status $status after $took s)" \
        [ "$status" = 0 -a "$took" -le 10 ]
    check "beside a reader, the migrated partition is kept for now" contains "$work/maintain.out" "kept records_until_"
    check "the writer stores beside the reader" \
        superuser -c "SELECT accesslog.receive('x|beside|/b|ws|t|r', '10.88.1.1', '', '$(date +%s)', '0')"
    printf 'COMMIT;\n' >&"${reading[1]}"
    exec {reading[1]}>&-
    wait "$reading_PID"
    superuser -c "DELETE FROM accesslog.records WHERE item2 = 'beside'" || fail "deleting the row beside"
    superuser -c "SELECT accesslog.maintain((extract(epoch FROM now()) * 1000000)::bigint + 31 * 86400000000)" \
        > "$work/maintain.out" || fail "maintain, 31 days on"
    check "31 days on, the migrated partition is dropped whole" contains "$work/maintain.out" "dropped records_until_"
    check "31 days on, only the record of 2100 is left" [ "$(sql "SELECT string_agg(convert_from(item2, 'UTF8'), ',') FROM accesslog.records")" = far ]
    # Retention by size: a budget of one byte drops every day before today
    # and never today's or those ahead.
    superuser -c "UPDATE accesslog.retention SET keep_days = 3650, max_bytes = 1" || fail "budget"
    superuser -c "SELECT accesslog.maintain(4102444800000000 + 3 * 86400000000)" > "$work/maintain.out" || fail "maintain, budget"
    check "the budget drops the days before" contains "$work/maintain.out" "dropped records_21000101 ("
    check "the budget keeps today and the days ahead" [ "$(superuser -c "SELECT count(*) FROM accesslog.partitions WHERE to_us > 4102444800000000 + 3 * 86400000000")" -ge 7 ]
    ;;

sort)
    "$lan" up "$net" --workstations 1 > /dev/null || { fail "tests/lan/lan up"; exit 1; }
    start_collector
    today_us=$(superuser -c "SELECT accesslog.day_start_us((extract(epoch FROM now()) * 1000000)::bigint)")
    day=$(superuser -c "SELECT accesslog.day_name($today_us)")
    # 60,000 rows over today in arrival order, 200 users in turn, every
    # byte value in the fields.
    superuser -c "INSERT INTO accesslog.records (received_us, stored_us, sender, name, item1, item2, item3, item4, item5, item6)
        SELECT t, t + 5, '10.88.1.' || (n % 200), 'ws' || n, '\\x00ff'::bytea, int2send((n * 7919 % 200)::smallint),
               decode(md5(n::text), 'hex'), convert_to('wörk' || n, 'UTF8'), '\\x27275c'::bytea, ''::bytea
        FROM (SELECT n, $today_us + n::bigint * 1000000 AS t FROM generate_series(1, 60000) n) g" ||
        fixture_failed "filling today"
    every_row="SELECT id, received_us, stored_us, sender, name, item1, item2, item3, item4, item5, item6
               FROM accesslog.records WHERE item1 = '\\x00ff' ORDER BY id"
    superuser -c "$every_row" > "$work/before.txt"
    user_pages="SELECT count(DISTINCT (ctid::text::point)[0]) FROM accesslog.records WHERE item2 = int2send(7::smallint)"
    pages_before=$(superuser -c "$user_pages")
    # Two hours into tomorrow: today is the one closed day.
    later="$today_us + 86400000000 + 7200000000"
    in_day="received_us >= $today_us AND received_us < $today_us + 86400000000"
    # A copy that fails (here its table's name is taken) is undone and said,
    # and the rest of the maintenance runs.
    superuser -c "CREATE TABLE accesslog.${day}_sorted (x int)" || fixture_failed "taking the copy's name"
    superuser -c "SELECT accesslog.maintain($later)" > "$work/maintain.out" 2>&1 ||
        fail "maintain with a copy that fails"
    check "a copy that fails is said" contains "$work/maintain.out" "could not sort $day by user"
    check "the maintenance goes on past it" contains "$work/maintain.out" "made records_"
    superuser -c "DROP TABLE accesslog.${day}_sorted" || fixture_failed "freeing the copy's name"
    # A query that reads the day holds the swap off: the day is kept, as it
    # is, for the next maintenance, which does not wait long for it.
    coproc reading { superuser; }
    printf 'BEGIN;\nSELECT count(*) > 0 FROM accesslog.records WHERE %s;\n' "$in_day" >&"${reading[1]}"
    read -r -t 60 answer <&"${reading[0]}" || fail "the reading session answers"
    check "the reading session holds the day" [ "$answer" = t ]
    started=$SECONDS
    superuser -c "SELECT accesslog.maintain($later)" > "$work/maintain.out" &
    wait_exit $! 60
    took=$((SECONDS - started))
    check "beside a reader, the maintenance ends, and within seconds (status $status after $took s)" \
        [ "$status" = 0 -a "$took" -le 20 ]
    check "beside a reader, the day is kept for now" contains "$work/maintain.out" "kept $day in arrival order for now"
    check "beside a reader, the day is not marked sorted" \
        [ -z "$(superuser -c "SELECT obj_description('accesslog.$day'::regclass, 'pg_class')")" ]
    printf 'COMMIT;\n' >&"${reading[1]}"
    exec {reading[1]}>&-
    wait "$reading_PID"
    # Readers and late rows of the day (one session each) while it is
    # sorted: none fails, and every late row is kept.
    late=2000
    for ((i = 1; i <= late; i++)); do
        printf "SELECT accesslog.receive('w|late%d|/l|ws|t|r', '10.88.1.1', '', '%d', '0');\n" "$i" $((today_us / 1000000 + 3600))
    done | superuser > /dev/null 2> "$work/late.err" &
    inserting=$!
    for ((i = 1; i <= 400; i++)); do
        printf 'SELECT count(*) FROM accesslog.records WHERE item2 = int2send(7::smallint) AND %s;\n' "$in_day"
    done | "$lan" exec "$net" receiver env PGHOST="$store/socket" PGDATABASE=accesslog PGUSER=accesslog_reader \
        psql -X -q -v ON_ERROR_STOP=1 > /dev/null 2> "$work/reads.err" &
    reading_loop=$!
    late_rows_in() { [ "$(sql "SELECT count(*) > 0 FROM accesslog.records WHERE item1 = 'w'")" = t ]; }
    check "the late rows come in" poll 30 late_rows_in
    superuser -c "SELECT accesslog.maintain($later)" > "$work/maintain.out" 2>&1 || fail "maintain beside the late rows"
    wait_exit "$inserting" 120
    check "every late row is inserted beside the sorting (status $status)" [ "$status" = 0 ]
    wait_exit "$reading_loop" 120
    check "every read beside the sorting answers (status $status)" [ "$status" = 0 ]
    # Given way to a late row, the next maintenance sorts the day.
    grep -q "sorted $day by user" "$work/maintain.out" ||
        superuser -c "SELECT accesslog.maintain($later)" >> "$work/maintain.out" 2>&1
    check "the maintenance sorts the day" contains "$work/maintain.out" "sorted $day by user"
    superuser -c "$every_row" > "$work/after.txt"
    check "the sorting keeps $(wc -l < "$work/before.txt") rows, every byte" cmp "$work/before.txt" "$work/after.txt"
    check "every late row is kept, in the day" \
        [ "$(superuser -c "SELECT count(DISTINCT item2) FROM accesslog.$day WHERE item1 = 'w'")" = $late ]
    check "the day has every index of the records, valid" [ "$(superuser -c "
        SELECT count(*) FROM pg_index i JOIN pg_inherits h ON h.inhrelid = i.indexrelid
        WHERE i.indrelid = 'accesslog.$day'::regclass AND i.indisvalid AND i.indisready")" = \
        "$(superuser -c "SELECT count(*) FROM pg_index WHERE indrelid = 'accesslog.records'::regclass")" ]
    check "the user index answers" [ "$(superuser -c "SET enable_seqscan = off; SET enable_bitmapscan = off;
        SELECT count(*) FROM accesslog.records WHERE item2 = int2send(7::smallint) AND $in_day")" = 300 ]
    pages_after=$(superuser -c "$user_pages")
    check "a user's day is on few pages ($pages_before before, $pages_after after)" \
        [ "$pages_after" -le $((pages_before / 10)) ]
    superuser -c "SELECT accesslog.maintain($later)" > "$work/maintain.out" || fail "maintain again"
    check "a sorted day is sorted once" fails contains "$work/maintain.out" "$day"
    ;;

history)
    # The monitor on ws2 stores what it shows, in a folder of its own (0700).
    mkdir -m 0700 "$work/ws2"
    local_store=$work/ws2/records.sqlite3
    hostile_table --store "$local_store"

    # An auditor's login, made as a site makes one, and a role outside the
    # auditors; root logs in as either (peer authentication), and to a
    # database that holds no records.
    superuser -c "CREATE ROLE alc_auditor LOGIN IN ROLE accesslog_auditor" \
        -c "CREATE ROLE alc_outsider LOGIN" -c "CREATE DATABASE alc_other" || fixture_failed "the auditor's roles"
    printf 'collector  root  alc_auditor\ncollector  root  alc_outsider\n' >> "$store/pgdata/pg_ident.conf"
    printf 'local   alc_other   all   peer map=collector\n' >> "$store/pgdata/pg_hba.conf"
    superuser -c "SELECT pg_reload_conf()" > /dev/null || fixture_failed "reloading pg_hba.conf"
    check "the auditor logs in" poll 30 sql_as alc_auditor "SELECT 1" > /dev/null
    while IFS= read -r statement; do
        check "the auditor cannot: $statement" fails sql_as alc_auditor "$statement" 2> /dev/null
    done <<'CASES'
INSERT INTO accesslog.records (received_us, sender, name, item1, item2, item3, item4, item5, item6) VALUES (0, '', '', '', '', '', '', '', '')
UPDATE accesslog.records SET item2 = 'x'
DELETE FROM accesslog.records
SELECT accesslog.receive('w|a|/p|ws|t|r', '10.88.1.1', '', '1798934400', '0')
CASES

    conninfo="host=$store/socket dbname=accesslog user=alc_auditor"
    from_store() { "$lan" exec "$net" ws2 "$monitor" --history --store "$local_store" --format tsv "$@"; }
    from_collector() { "$lan" exec "$net" receiver "$monitor" --history --collector "$conninfo" --format tsv "$@"; }
    from_store > "$work/store.tsv" 2> "$work/store.err"
    check "the store's history is what the monitor showed" \
        diff <(stored_columns "$work/monitor.tsv") <(stored_columns "$work/store.tsv")
    from_collector > "$work/collector.tsv" 2> "$work/collector.err"
    status=$?
    check "the collector's history exits 0 (status $status: $(cat "$work/collector.err"))" [ "$status" = 0 ]
    check "the collector's history is the store's, byte for byte" \
        diff <(stored_columns "$work/store.tsv") <(stored_columns "$work/collector.tsv")
    check "the collector's history is scripts/collector dump" diff "$work/dump.tsv" "$work/collector.tsv"
    # ROWS|ARGUMENTS (split at spaces): what both print, and how many lines.
    # The values mean themselves: % _ \ quotes, control bytes, bytes that
    # are not UTF-8 (equal only to the same bytes: \xc0\xaf is not
    # \xed\xa0\x80, although both are no UTF-8), either case for ASCII.
    while IFS='|' read -r want arguments; do
        IFS=' ' read -r -a args <<< "$arguments"
        name=$(printf '%q ' "${args[@]}")
        from_store "${args[@]}" > "$work/store.out" 2> "$work/store.err"
        store_status=$?
        from_collector "${args[@]}" > "$work/collector.out" 2> "$work/collector.err"
        collector_status=$?
        check "$name: both exit 0 (store $store_status, collector $collector_status: $(cat "$work/collector.err"))" \
            [ "$store_status/$collector_status" = 0/0 ]
        check "$name: the store prints $want lines (got $(wc -l < "$work/store.out"))" \
            [ "$(wc -l < "$work/store.out")" = "$want" ]
        if [[ $arguments == *--count-by* ]]; then
            check "$name: the same counts" diff "$work/store.out" "$work/collector.out"
        else
            check "$name: the same records" \
                diff <(stored_columns "$work/store.out") <(stored_columns "$work/collector.out")
        fi
    done <<CASES
1|--where=item3~%
1|--where=item3~_
1|--where=item2~\\
2|--where=item2~'
1|--where=item3~"q"
1|--where=item2=o'brien
1|--where=item2~O'BRIEN
1|--where=item3~c:\\users\\X\\
1|--where=item3~SRV/$(printf '\xe2\x80\xae')EVIL
1|--where=item3~xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx
1|--where=item3~$(printf '\xc3(')
1|--where=item4=$(printf '\xed\xa0\x80')
0|--where=item4~$(printf '\xc0\xaf')
1|--where=item2~$(printf '\x1b[')
1|--where=item3~$(printf '\t\r')
1|--where=item5~€
1|--where=item1=w --where=item6=
$kept|--where=sender=10.88.1.1
$kept|--where=name~WS1.LAN
0|--where=sender=$(printf '\xff')
0|--where=name~$(printf '\xff')
3|--count=3
9|--count-by=item2
1|--count-by=sender
1|--count-by=name
3|--count-by=item4 --count=3
5|--count-by=item6 --where=item3~b
CASES

    # Every call of the reader, beside the monitor's: pages, counts, free
    # text, ranges of time and of ids, statistics.
    "$lan" exec "$net" receiver "$sources_agree" "$local_store" "$conninfo" > "$work/agree.out" 2>&1
    status=$?
    check "the store and the collector agree on every call (status $status)" [ "$status" = 0 ]
    ((status == 0)) || cat "$work/agree.out" >&2

    # The desktop window over the collector (File → Open a site's
    # collector…): its rows are the history's, newest first too, and its
    # statistics count as the history does; under a column filter its rows
    # and its export are those of --history with the same filter.
    desktop_window=${desktop_send%/*}/collector_desktop_window
    if [[ $desktop_send == none ]] || ! command -v Xvfb > /dev/null; then
        echo "the desktop window is not built or Xvfb is missing: its collector window is not tried" >&2
    else
        mkdir -p "$work/config" "$work/window"
        export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/../apps/desktop_lsan.supp"
        export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$here/../apps/desktop_tsan.supp:die_after_fork=0"
        "$lan" exec "$net" receiver env COLLECTOR_CONNINFO="$conninfo" COLLECTOR_OUT="$work/window" \
            XDG_CONFIG_HOME="$work/config" "$here/../../scripts/with-xvfb" "$desktop_window" \
            > "$work/window.out" 2>&1
        status=$?
        check "the window over the collector (status $status)" [ "$status" = 0 ]
        ((status == 0)) || cat "$work/window.out" >&2
        check "the window shows the collector's history" diff "$work/collector.tsv" "$work/window/window-all.tsv"
        check "newest first, the window shows it backwards" \
            diff <(tac "$work/collector.tsv") "$work/window/window-newest.tsv"
        from_collector --count-by=item2 --count=6 | awk -F '\t' '{ print $NF }' > "$work/users.counts"
        check "the window's statistics count as the history does" \
            diff "$work/users.counts" "$work/window/users.counts"
        from_collector --where=item2=a > "$work/filtered.tsv"
        check "under a filter, the window shows the history's records" \
            diff "$work/filtered.tsv" "$work/window/window-filtered.tsv"
        check "the window's export is the history's" diff "$work/filtered.tsv" "$work/window/export.tsv"
    fi

    # What cannot be read: each exits 1 and says why, and no message shows
    # the password of a conninfo.
    while IFS='|' read -r given expected; do
        "$lan" exec "$net" receiver "$monitor" --history --collector "$given" > "$work/bad.out" 2> "$work/bad.err"
        status=$?
        check "--collector '$given' exits 1 (got $status)" [ "$status" = 1 ]
        check "--collector '$given' says '$expected' ($(cat "$work/bad.err"))" contains "$work/bad.err" "$expected"
        check "--collector '$given' prints no record" [ ! -s "$work/bad.out" ]
        check "--collector '$given' shows no password" fails contains "$work/bad.err" hunter2
    done <<CASES
host=$work/nowhere dbname=accesslog user=alc_auditor|cannot connect to the collector
host=$store/socket dbname=alc_other user=alc_auditor|is not a collector's database
host=$store/socket dbname=accesslog user=alc_outsider|permission denied: the role alc_outsider
host=$store/socket dbname=accesslog user=alc_auditor password=hunter2|holds a password
postgresql://alc_auditor:hunter2@/accesslog?host=$store/socket|holds a password
postgresql://alc_auditor:hunter2%zz@/accesslog?host=$store/socket|conninfo cannot be read
host=$store/socket dbname=accesslog user=alc_auditor password='hunter2|conninfo cannot be read
host=$store/socket dbname=accesslog user=alc_auditor sslpassword=hunter2|holds a password
CASES
    ;;

failover)
    "$lan" up "$net" --workstations 1 > /dev/null || { fail "tests/lan/lan up"; exit 1; }
    standby=$work/standby
    trap '"$lan" exec "$net" receiver "$collector" stop "$standby" > /dev/null 2>&1; cleanup' EXIT
    "$lan" exec "$net" receiver "$collector" start "$store" --standby "$standby" > "$work/start.out" 2>&1 ||
        { cat "$work/start.out" >&2; fail "scripts/collector start --standby"; exit 1; }
    "$lan" exec "$net" receiver "$collector" start-standby "$standby" "$store" > "$work/standby.out" 2>&1 ||
        { cat "$work/standby.out" >&2; fail "scripts/collector start-standby"; exit 1; }
    sql_at() {  # sql_at DIR QUERY: one value, read from DIR's server
        "$lan" exec "$net" receiver env PGHOST="$1/socket" PGDATABASE=accesslog PGUSER=accesslog_reader \
            psql -X -A -t -c "$2" 2> /dev/null
    }
    distinct_at() { sql_at "$1" "SELECT count(DISTINCT item2) FROM accesslog.records"; }
    distinct_at_least() { local n; n=$(distinct_at "$1") && ((n >= $2)); }
    # Datagrams that the receiver's kernel dropped because rsyslog's socket
    # was full (a starved machine under a parallel suite): those never
    # reached rsyslog, so the failover cannot be asked to keep them.
    buffer_drops() {
        "$lan" exec "$net" receiver awk '
            $1 == "Udp:" && !header { for (i = 2; i <= NF; i++) if ($i == "RcvbufErrors") column = i; header = 1; next }
            $1 == "Udp:" && header { sum += $column }
            $1 == "Udp6RcvbufErrors" { sum += $2 }
            END { print sum + 0 }' /proc/net/snmp /proc/net/snmp6
    }
    # rsyslog's statistics: how many datagrams it read on its port (IPv4 and
    # IPv6 together) as of its last count, and how many counts it wrote.
    stats=$store/log/stats.log
    received() {
        awk '/imudp\(\*\/[0-9]+\/IPv[46]\)/ {
                 for (i = 1; i <= NF; i++) if ($i ~ /^submitted=/) last[$0 ~ /IPv4/] = substr($i, 11) }
             END { print last[0] + last[1] }' "$stats" 2> /dev/null || echo 0
    }
    imudp_counts() { grep -c 'imudp(\*/[0-9]*/IPv4)' "$stats" 2> /dev/null || true; }
    counted_once() { (($(imudp_counts) >= 1)); }
    check "rsyslog writes its statistics" poll 30 counted_once
    received_before=$(received)
    drops_before=$(buffer_drops)
    "$lan" exec "$net" ws1 "$python" "$here/datagrams.py" paced 10.88.0.2 5000 10 > "$work/sent.out" &
    sender=$!
    check "records are stored before the failover" poll 60 distinct_at_least "$store" 10000
    # The postmaster killed: no shutdown at all, as when its machine is lost.
    # Its backends see it gone and end without answering, so a commit that
    # the standby has may never be confirmed to rsyslog.
    primary=$(head -n 1 "$store/pgdata/postmaster.pid")
    kill -KILL "$primary"
    check "the primary has ended" poll 60 process_gone "$primary" postgres
    "$lan" exec "$net" receiver "$collector" promote "$standby" || fail "promoting the standby"
    wait_exit "$sender" 60
    sent=$(cat "$work/sent.out")
    check "the sender sent 50,000 (got $sent)" [ "$sent" = 50000 ]
    dropped=$(($(buffer_drops) - drops_before))
    ((dropped == 0)) || echo "the receiver's kernel dropped $dropped datagrams for a full receive buffer" >&2
    # What rsyslog read from its socket since the sender began, as its
    # statistics say every 10 s: the records that the failover must keep.
    # Fewer than were sent when a machine starved by a parallel suite
    # dropped datagrams on their way. The second count written after the
    # sender ended holds all that it read.
    lines_then=$(imudp_counts)
    counted_all() { (($(received) - received_before == 50000 || $(imudp_counts) >= lines_then + 2)); }
    check "rsyslog's statistics count what it received" poll 60 counted_all
    got=$(($(received) - received_before))
    ((got == 50000)) || echo "rsyslog received $got of the 50,000 datagrams sent" >&2
    check "every record that rsyslog received reaches the new primary" \
        poll 120 distinct_at_least "$standby" "$got"
    # The batches cut off by the kill are retried first: once every record
    # is there, their copies are too (but for one still in flight).
    total=$(sql_at "$standby" "SELECT count(*) FROM accesslog.records")
    distinct=$(distinct_at "$standby")
    # A batch whose commit reached the standby while its answer was lost with
    # the primary is written again: at least once, not exactly once.
    echo "after the failover: $distinct distinct records of 50,000 ($((50000 - distinct)) lost), $total rows ($((total - distinct)) stored twice)" >&2
    check "no record beyond the sent ones ($distinct distinct)" [ "$distinct" -le 50000 ]
    # A copy is the same message written again: its receipt time is the
    # first one's, so that a reader can tell copies from records.
    receipts=$(sql_at "$standby" "SELECT count(*) FROM (SELECT DISTINCT received_us, item2 FROM accesslog.records) r")
    check "each copy has its record's receipt time ($receipts distinct receipts)" [ "$receipts" = "$distinct" ]
    ;;

restart)
    rows_settled() {  # the count of rows is the one of the last 3 calls
        local now
        now=$(rows) || return 1
        [[ $now == "$settled" ]] || { settled=$now settled_for=0; return 1; }
        ((++settled_for >= 3))
    }
    front=$here/../../deploy/collector/accesslogger-collector-front
    front_says() {  # front_says STATUS TEXT ARGS...: the front's exit status and message
        local want=$1 text=$2 got
        shift 2
        "$lan" exec "$net" receiver "$front" "$@" > "$work/front.out" 2>&1
        got=$?
        check "front $*: exits $want (got $got)" [ "$got" = "$want" ]
        check "front $*: says '$text' ($(cat "$work/front.out"))" contains "$work/front.out" "$text"
    }
    front_sends_all_to() {  # front_sends_all_to PORT: the front's one rule sends to PORT
        "$lan" exec "$net" receiver nft list table inet accesslogger_front_8080 | grep -q "udp dport set $1\$"
    }
    # A restart that fails leaves every sender with the instance that
    # serves; one whose other instance is down is refused.
    front_refusals() {
        front_says 1 "every datagram to 8080 goes to port 18082" restart 8080 18081 18082 18081 false
        check "the front sends every datagram to 18082" front_sends_all_to 18082
        "$lan" exec "$net" receiver "$collector" rsyslog "$store" stop b || fail "stopping rsyslog b"
        front_says 1 "nothing is bound to port 18082" restart 8080 18081 18082 18081 true
        front_says 1 "PORT, PORT-A and PORT-B must be three ports" hash 8080 8080 18081
    }
    # A restart as a service manager does it (SIGTERM, then started again)
    # while 5,000 records/s arrive, with one rsyslog and with a pair behind
    # the front. MODE|START-OPTIONS: one collector after the other, on the
    # same receiver's port 8080.
    "$lan" up "$net" --workstations 1 > /dev/null || { fail "tests/lan/lan up"; exit 1; }
    trap '"$lan" exec "$net" receiver "$collector" stop "$work/pair" > /dev/null 2>&1; cleanup' EXIT
    while IFS='|' read -r mode options; do
        store=$work/$mode
        read -r -a start_options <<< "$options"
        "$lan" exec "$net" receiver "$collector" start "$store" "${start_options[@]}" > "$work/start.out" 2>&1 ||
            { cat "$work/start.out" >&2; fixture_failed "scripts/collector start $options"; }
        "$lan" exec "$net" ws1 "$python" "$here/datagrams.py" paced 10.88.0.2 5000 10 > "$work/sent.out" &
        sender=$!
        check "$mode: records are stored before the restart" poll 60 rows_at_least 10000
        "$lan" exec "$net" receiver "$collector" restart "$store" > "$work/restart.out" 2>&1 ||
            fail "$mode: scripts/collector restart ($(cat "$work/restart.out"))"
        wait_exit "$sender" 60
        sent=$(cat "$work/sent.out")
        check "$mode: the sender sent 50,000 (got $sent)" [ "$sent" = 50000 ]
        said=$(sed -n 's/.* \([0-9]*\) datagrams arrived while no socket was bound.*/\1/p' "$work/restart.out")
        check "$mode: the restart says what it lost ($(cat "$work/restart.out"))" [ -n "$said" ]
        said=${said:-0}
        # What is lost is not known ahead: the queues are empty once the
        # count has stayed the same for 3 s.
        settled=-1 settled_for=0
        POLL_EVERY=1 poll 120 rows_settled || fail "$mode: the stored count did not settle in 120 s"
        distinct=$(sql "SELECT count(DISTINCT item2) FROM accesslog.records")
        stored=$(rows)
        echo "$mode: $((50000 - stored)) of 50,000 lost, $said counted by the restart" >&2
        check "$mode: each record once (rows $stored, distinct $distinct)" [ "$stored" = "$distinct" ]
        if [[ $mode == pair ]]; then
            check "pair: nothing lost (said $said, stored $stored)" [ "$said/$stored" = 0/50000 ]
        else
            # One rsyslog: the datagrams of the time it was down are lost,
            # and counted; the socket that it closed may have held more.
            check "one: the restart lost what arrived while it was down (said $said, stored $stored)" \
                [ "$said" -gt 0 ] && [ $((stored + said)) -le 50000 ]
        fi
        # After the restart, a record from the workstation's IPv6 address
        # (the front hashes those on their own rule).
        printf 'close|six|/after/restart|ws1|2026-12-25 22:00:00|ok\n' |
            timeout 60 "$lan" exec "$net" ws1 "$monitor" --send --no-listen --peers fd88::2 \
                --kind close 2>> "$work/ws1.err"
        check "$mode: a record over IPv6 is stored after the restart" poll 30 rows_at_least $((stored + 1))
        [[ $mode == pair ]] && front_refusals
        "$lan" exec "$net" receiver "$collector" stop "$store" > /dev/null ||
            fixture_failed "scripts/collector stop $store"
        check "$mode: stop leaves no front" fails "$lan" exec "$net" receiver nft list table inet accesslogger_front_8080 2> /dev/null
    done <<'CASES'
one|
pair|--pair 18081,18082
CASES
    ;;

*)
    fail "no case '$case'"
    ;;
esac
((failures == 0))
