# The collector at months of records (scripts/bench-collector --scale), read
# by bench-collector once its LAN is up: its helpers (in_receiver, send_all,
# settle, figures) and variables ($root, $collector, $out, $work) are this
# file's too.
#   fill       ROWS records of the generated site (bench/common/site_records:
#              100 workstations, 200 users) over the 30 days before
#              2027-01-01, made with COPY straight into the days' partitions:
#              one day with its indexes first (the partition attached, then
#              COPY), one day with COPY first and its indexes after, alone
#              each, for the comparison; the other days the second way, six
#              at a time; then attached, vacuumed and analysed
#   sort       (after the questions) the maintenance sorting every day by
#              user, one day a run as the hourly timer does it: each run's
#              seconds, and what a reader of the day being copied and an
#              insert of a current record wait meanwhile; then the
#              questions again, over the sorted days
#   questions  the audit questions through the reader (accesslogger-monitor
#              --history --collector, and the reader's first screen and free
#              text, accesslogger-bench-collector-scale) and as plain SQL
#              through psql (bench/collector/scale_questions.py)
#   sizes      bytes on disk per record: the rows and each index
#   retention  accesslog.maintain() dropping the oldest day, alone and while
#              a month's free text reads every day
#   ingest     40,000 records/s for 30 s from the 100 workstations through
#              rsyslog into the filled database, and the maintenance's drop
#              of a day while they arrive
# The filled collector is kept in build/bench-collector-scale/ with --keep
# (a later run of the same size starts from it); else it is removed.

scale_bin=$root/build/default/bench/accesslogger-bench-collector-scale
scale_data=$root/build/bench-collector-scale
site=$scale_data/site
days=${scale_days:-30}
jobs=6
day_us=86400000000
end_us=1798761600000000 # 2027-01-01T00:00:00Z
columns="id, received_us, stored_us, sender, name, item1, item2, item3, item4, item5, item6"
# Bytes a record takes on disk with every index (a filled run's figure, with
# a tenth more), and what is left free at all times.
bytes_per_record=${SCALE_BYTES_PER_RECORD:-470}
keep_free=$((20 * 1024 * 1024 * 1024))
scale_user=${ACCESSLOGGER_COLLECTOR_USER:-accesslogger-collector}

# psql as the database's owner, the cluster's superuser.
owner_sql() {
    setpriv --reuid="$scale_user" --regid="$scale_user" --clear-groups \
        env HOME=/ PGHOST="$site/socket" PGDATABASE=accesslog PGUSER="$scale_user" \
        psql -X -q -v ON_ERROR_STOP=1 -A -t "$@"
}
reader_sql() {
    PGHOST="$site/socket" PGDATABASE=accesslog PGUSER=accesslog_reader \
        psql -X -q -v ON_ERROR_STOP=1 -A -t -F ' ' "$@"
}

day_start() { echo $((end_us - (days - $1) * day_us)); }
day_table() { date -u -d "@$(($(day_start "$1") / 1000000))" +records_%Y%m%d; }
free_bytes() { df -B1 --output=avail "$scale_data" | tail -n 1 | tr -d ' '; }
now_s() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now_s)" 'BEGIN { printf "%.2f", b - a }'; }

# The statements that build the parent's indexes on a table of its own
# (partition): the primary key as a constraint, the others as they are.
index_statements() {
    owner_sql -c "SELECT regexp_replace(pg_get_indexdef(indexrelid),
                      '^CREATE (UNIQUE )?INDEX \S+ ON ONLY accesslog\.records ',
                      'CREATE \1INDEX ON accesslog.PARTITION ')
                  FROM pg_index WHERE indrelid = 'accesslog.records'::regclass
                    AND NOT indisprimary ORDER BY indexrelid"
}

# fill_day DAY indexes-first|copy-first: one day's records.
fill_day() {
    local day=$1 name from to started statements=() line
    name=$(day_table "$day")
    from=$(day_start "$day")
    to=$((from + day_us))
    started=$(now_s)
    if [[ $2 == indexes-first ]]; then
        statements=(-c "CREATE TABLE accesslog.$name PARTITION OF accesslog.records
                            FOR VALUES FROM ($from) TO ($to)")
        statements+=(-c "COPY accesslog.$name ($columns) FROM STDIN")
    else
        statements=(-c "CREATE TABLE accesslog.$name (LIKE accesslog.records INCLUDING DEFAULTS)")
        statements+=(-c "COPY accesslog.$name ($columns) FROM STDIN")
        statements+=(-c "ALTER TABLE accesslog.$name ADD PRIMARY KEY (id, received_us)")
        while IFS= read -r line; do
            statements+=(-c "${line/PARTITION/$name}")
        done < "$work/indexes.sql"
        # ATTACH then needs no scan of its own.
        statements+=(-c "ALTER TABLE accesslog.$name ADD CONSTRAINT ${name}_day
                             CHECK (received_us >= $from AND received_us < $to)")
    fi
    "$scale_bin" copy "$rows" "$days" "$workstations" "$day" | owner_sql -1 "${statements[@]}" ||
        { echo "bench-collector: filling day $day failed" >&2; return 1; }
    echo "fill_$2 day $day records $(((day + 1) * rows / days - day * rows / days)) seconds $(since "$started")"
}

attach_day() {
    local name from
    name=$(day_table "$1")
    from=$(day_start "$1")
    owner_sql -c "ALTER TABLE accesslog.records ATTACH PARTITION accesslog.$name
                      FOR VALUES FROM ($from) TO ($((from + day_us)))" \
        -c "ALTER TABLE accesslog.$name DROP CONSTRAINT ${name}_day"
}

# settings NAME=VALUE...: the server's settings (ALTER SYSTEM), then a restart.
restart_with() {
    local setting
    for setting in "$@"; do
        owner_sql -c "ALTER SYSTEM SET ${setting%%=*} = '${setting#*=}'"
    done
    in_receiver "$collector" database "$site" stop
    in_receiver "$collector" database "$site" start
}

scale_fill() {
    echo "=== fill: $rows records over $days days"
    rm -rf "$site"
    mkdir -p "$scale_data"
    chmod 0755 "$scale_data"
    store=$site
    in_receiver "$collector" start "$site" > "$work/start.log" 2>&1 || { cat "$work/start.log" >&2; exit 1; }
    in_receiver "$collector" rsyslog "$site" stop
    # For the fill alone: no WAL for the tables made in the same
    # transaction as their COPY, no autovacuum meanwhile.
    restart_with shared_buffers=2GB maintenance_work_mem=512MB max_wal_size=2GB \
        wal_level=minimal max_wal_senders=0 autovacuum=off checkpoint_timeout=30min
    index_statements > "$work/indexes.sql"
    local started day
    started=$(now_s)
    fill_day $((days - 1)) indexes-first | tee -a "$out/figures.txt"
    fill_day $((days - 2)) copy-first | tee -a "$out/figures.txt"
    for ((day = 0; day < days - 2; day++)); do
        while (($(jobs -rp | wc -l) >= jobs)); do wait -n; done
        (($(free_bytes) > keep_free)) || { echo "bench-collector: under 20 GB free; the fill stops" >&2; wait; exit 1; }
        fill_day "$day" copy-first >> "$out/fill.log" &
    done
    wait
    [[ $(grep -c "^fill_copy-first " "$out/fill.log") -eq $((days - 2)) ]] || { echo "bench-collector: the fill failed" >&2; exit 1; }
    echo "fill_parallel days $((days - 2)) jobs $jobs seconds $(since "$started")" | tee -a "$out/figures.txt"
    local attach_started
    attach_started=$(now_s)
    for ((day = 0; day < days - 1; day++)); do
        [[ $day -eq $((days - 1)) ]] || attach_day "$day"
    done
    echo "attach days $((days - 1)) seconds $(since "$attach_started")" | tee -a "$out/figures.txt"
    owner_sql -c "SELECT setval(pg_get_serial_sequence('accesslog.records', 'id'), $rows)" > /dev/null
    local vacuum_started
    vacuum_started=$(now_s)
    setpriv --reuid="$scale_user" --regid="$scale_user" --clear-groups env HOME=/ \
        vacuumdb -q -h "$site/socket" -U "$scale_user" -d accesslog --analyze --jobs "$jobs"
    owner_sql -c "ANALYZE accesslog.records"
    echo "vacuum_analyze seconds $(since "$vacuum_started")" | tee -a "$out/figures.txt"
    echo "fill seconds $(since "$started")" | tee -a "$out/figures.txt"
    for setting in wal_level max_wal_senders autovacuum checkpoint_timeout maintenance_work_mem; do
        owner_sql -c "ALTER SYSTEM RESET $setting"
    done
    restart_with shared_buffers=2GB max_wal_size=4GB
    echo "$rows $days" > "$site/filled-rows"
}

# One line per part: size_rows (the partitions' rows), size_index_NAME (each
# index over its partitions), size_total (the records counted), size_folder.
scale_sizes() {
    owner_sql -F ' ' -c "
        SELECT 'size_rows partitions', count(*), 'bytes', sum(pg_relation_size(inhrelid))
        FROM pg_inherits WHERE inhparent = 'accesslog.records'::regclass
        UNION ALL
        SELECT 'size_index_' || p.relname || ' partitions', count(*), 'bytes', sum(pg_relation_size(i.inhrelid))
        FROM pg_class p JOIN pg_inherits i ON i.inhparent = p.oid
        WHERE p.oid IN (SELECT indexrelid FROM pg_index WHERE indrelid = 'accesslog.records'::regclass)
        GROUP BY p.relname
        UNION ALL
        SELECT 'size_total records', (SELECT count(*) FROM accesslog.records), '', null" |
        tee -a "$out/figures.txt"
    echo "size_folder bytes $(du -sb "$site/pgdata" | awk '{ print $1 }')" | tee -a "$out/figures.txt"
}

# scale_retention NAME: the maintenance as the hourly timer runs it, with the
# retention set so that exactly the oldest day is past it.
scale_retention() {
    local oldest bytes started said
    read -r oldest bytes < <(reader_sql -c "SELECT name, bytes FROM accesslog.partitions
                                           WHERE from_us IS NOT NULL ORDER BY from_us LIMIT 1")
    local oldest_end
    oldest_end=$(reader_sql -c "SELECT to_us FROM accesslog.partitions WHERE name = '$oldest'")
    # now - keep_days lands just after the oldest day's end.
    local now_us=$(($(date +%s) * 1000000))
    local keep=$(((now_us - oldest_end) / day_us))
    owner_sql -c "UPDATE accesslog.retention SET keep_days = $keep"
    started=$(now_s)
    said=$(owner_sql -c "SELECT accesslog.maintain()" | tr '\n' ';')
    echo "retention_$1 oldest $oldest bytes $bytes seconds $(since "$started") said ${said// /_}" |
        tee -a "$out/figures.txt"
    owner_sql -c "UPDATE accesslog.retention SET keep_days = 190"
}

# The retention while an auditor's month-long free text reads every day:
# the maintenance, and one insert as rsyslog makes it, meanwhile.
scale_retention_beside_reader() {
    local conninfo="host=$site/socket dbname=accesslog user=accesslog_reader" reader started
    "$scale_bin" text "$conninfo" report-150. > /dev/null &
    reader=$!
    POLL_EVERY=0.1 poll 30 reading_all > /dev/null ||
        { echo "bench-collector: the free text did not start" >&2; return 1; }
    owner_sql -c "SELECT accesslog.receive('w|beside|/b|ws|t|ok', '10.2.0.1', '', '$(date +%s)', '0')" > /dev/null &
    local writer=$! insert_started
    insert_started=$(now_s)
    scale_retention beside_reader
    wait "$writer"
    echo "retention_beside_reader insert_seconds $(since "$insert_started")" | tee -a "$out/figures.txt"
    wait "$reader" || true
    owner_sql -c "DELETE FROM accesslog.records WHERE item2 = 'beside'" > /dev/null
}
# reading_all: the reader's statement is running on the server.
reading_all() {
    [[ $(owner_sql -c "SELECT count(*) FROM pg_stat_activity
                       WHERE usename = 'accesslog_reader' AND state = 'active'") -gt 0 ]]
}

# scale_questions [FILE]: the questions' figures in $out/FILE (questions.json).
scale_questions() {
    echo "=== the questions ($scale_rounds rounds)"
    /usr/bin/python3 "$root/bench/collector/scale_questions.py" --socket "$site/socket" \
        --monitor "$root/build/default/apps/monitor/accesslogger-monitor" --helper "$scale_bin" \
        --rounds "$scale_rounds" --records "$rows" --out "$out/${1:-questions.json}"
}

# The day that the maintenance is copying (it holds it in SHARE mode), if any.
day_being_sorted() {
    owner_sql -c "SELECT c.relname FROM pg_locks l JOIN pg_class c ON c.oid = l.relation
                  WHERE l.mode = 'ShareLock' AND l.granted AND c.relname LIKE 'records_%' LIMIT 1"
}
sorting() { [[ -n $(day_being_sorted) ]]; }

# One line per run: sort_run run N day NAME seconds S reader_seconds S
# insert_seconds S said WHAT
scale_sort() {
    echo "=== sorting the $days days by user"
    local run started maintain day from reader_started reader_s insert_started insert_s said
    for ((run = 1; run <= days; run++)); do
        started=$(now_s)
        owner_sql -c "SELECT accesslog.maintain()" > "$work/sort.out" &
        maintain=$!
        day=""
        POLL_EVERY=0.05 poll 60 sorting > /dev/null && day=$(day_being_sorted)
        reader_s=- insert_s=-
        if [[ -n $day ]]; then
            from=$(owner_sql -c "SELECT from_us FROM accesslog.partitions WHERE name = '$day'")
            reader_started=$(now_s)
            reader_sql -c "SELECT count(*) FROM accesslog.records
                           WHERE received_us >= $from AND received_us < $((from + day_us))
                             AND item2 = convert_to('report-150', 'UTF8')" > /dev/null
            reader_s=$(since "$reader_started")
            insert_started=$(now_s)
            owner_sql -c "SELECT accesslog.receive('w|sorting|/s|ws|t|ok', '10.2.0.1', '', '$(date +%s)', '0')" > /dev/null
            insert_s=$(since "$insert_started")
        fi
        wait "$maintain" || { echo "bench-collector: the maintenance failed" >&2; return 1; }
        said=$(grep -E '^(sorted|kept) ' "$work/sort.out" | tr ' ' _ | tr '\n' ';')
        echo "sort_run run $run day ${day:-none} seconds $(since "$started") reader_seconds $reader_s" \
            "insert_seconds $insert_s said ${said:-nothing}" |
            tee -a "$out/figures.txt"
    done
    owner_sql -c "DELETE FROM accesslog.records WHERE item2 = 'sorting'" > /dev/null
    setpriv --reuid="$scale_user" --regid="$scale_user" --clear-groups env HOME=/ \
        vacuumdb -q -h "$site/socket" -U "$scale_user" -d accesslog --analyze --jobs "$jobs"
}

scale_ingest() {
    echo "=== ingest: $rate records/s for $scale_seconds s into the filled database"
    in_receiver "$collector" rsyslog "$site" start
    local ingest_from
    ingest_from=$(($(date +%s) * 1000000))
    rows_where="WHERE received_us >= $ingest_from"
    local sent
    send_all "$rate" "$scale_seconds" > "$work/ingest.sent" &
    local sender=$!
    # A day dropped while the records arrive.
    sleep $((scale_seconds / 2))
    scale_retention during_ingest
    wait "$sender"
    sent=$(cat "$work/ingest.sent")
    settle 300
    figures ingest "$sent"
    rows_where=""
}

scale_run() {
    [[ -x $scale_bin ]] || { echo "bench-collector: build $scale_bin first" >&2; exit 1; }
    if [[ $(cat "$site/filled-rows" 2> /dev/null) == "$rows $days" ]]; then
        echo "=== the filled collector of $rows records in $site"
        store=$site
        in_receiver "$collector" start "$site" > "$work/start.log" 2>&1 || { cat "$work/start.log" >&2; exit 1; }
        in_receiver "$collector" rsyslog "$site" stop
    else
        local free need
        mkdir -p "$scale_data"
        rm -rf "$site"
        free=$(free_bytes)
        need=$((rows * bytes_per_record))
        if ((free - need < keep_free)); then
            # Whole days of a tenth of a million records each.
            rows=$(((free - keep_free) / bytes_per_record / (days * 100000) * days * 100000))
            ((rows > 0)) || { echo "bench-collector: no room for the fill" >&2; exit 1; }
            echo "=== only $rows records fit with 20 GB left free"
        fi
        scale_fill
    fi
    printf "records %s\ndays %s\ningest_seconds %s\n" "$rows" "$days" "$scale_seconds" >> "$out/about.txt"
    scale_sizes
    scale_questions
    scale_sort
    scale_questions questions-sorted.json
    scale_retention idle
    scale_retention_beside_reader
    scale_ingest
    in_receiver "$collector" stop "$site"
    store=""
    $scale_keep || rm -rf "$site"
    /usr/bin/python3 bench/report/collect.py collector-scale "$out/figures.txt" "$out/about.txt" \
        "$out.json" "$out/questions.json"
}
