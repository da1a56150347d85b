-- A closed day in the order of the user index. The rows of a day are
-- stored as they arrive, so that one user's day of 13,000 records lies on
-- about as many pages, each read from disk. Once a day is over (an hour
-- past its end, so that the senders' late rows are in), the maintenance
-- copies it into a new table in the order (item2, received_us), builds its
-- indexes and swaps it in for the day: a user's day is then on a few
-- hundred pages. One day a run, the newest first, each once (the table's
-- comment says it is sorted).
--
-- Readers of the day read the old table during the copy; late rows of the
-- day wait for it (the day is locked in SHARE mode: they would go where the
-- copy misses them). The swap (a detach and an attach) waits at most a
-- second for the records' table, as the drops do; when it cannot have it
-- (a query is reading), or a late row waits, the copy is undone, the day
-- stays as it is and is sorted by the next maintenance, which says so.

-- The comment that marks a sorted day.
CREATE FUNCTION accesslog.sorted_mark() RETURNS text
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    RETURN 'rows in the order of the user index (item2, received_us)';

-- Rewrites one day's partition in the order of the user index: true when
-- swapped in, false when its locks were not to be had within a second
-- (nothing changed then).
CREATE FUNCTION accesslog.sort_day(target regclass) RETURNS boolean
    LANGUAGE plpgsql
    SET search_path = pg_catalog, pg_temp
    SET lock_timeout = '1s'
    -- The day's sort and its index builds in memory where they fit.
    SET work_mem = '256MB'
    SET maintenance_work_mem = '512MB'
AS $$
DECLARE
    day accesslog.partitions;
    copy_name text;
    parent_index record;
    empty boolean;
    statement text;
BEGIN
    SELECT * INTO STRICT day FROM accesslog.partitions WHERE relation = target;
    copy_name := left(day.name, 50) || '_sorted';
    EXECUTE format('LOCK TABLE %s IN SHARE MODE', target);
    -- A day without rows (a clock set ahead, a test) is in order as it is:
    -- marked, without a swap to wait for.
    EXECUTE format('SELECT NOT EXISTS (SELECT FROM %s)', target) INTO empty;
    IF empty THEN
        EXECUTE format('COMMENT ON TABLE %s IS %L', target, accesslog.sorted_mark());
        RETURN true;
    END IF;
    -- The check lets the attach skip its scan of the day.
    EXECUTE format('CREATE TABLE accesslog.%I (LIKE accesslog.records INCLUDING DEFAULTS,
                        CONSTRAINT sorted_day_bounds CHECK (received_us >= %s AND received_us < %s))',
                   copy_name, day.from_us, day.to_us);
    EXECUTE format('INSERT INTO accesslog.%I SELECT * FROM %s ORDER BY item2, received_us, id',
                   copy_name, target);
    -- The indexes of the records' table, built on the copy after its rows
    -- (faster than row by row): the attach takes them as the day's own.
    FOR parent_index IN
        SELECT i.indexrelid, c.oid AS constraint_oid
        FROM pg_index i LEFT JOIN pg_constraint c ON c.conindid = i.indexrelid AND c.conrelid = i.indrelid
        WHERE i.indrelid = 'accesslog.records'::regclass ORDER BY i.indexrelid
    LOOP
        IF parent_index.constraint_oid IS NOT NULL THEN
            EXECUTE format('ALTER TABLE accesslog.%I ADD %s', copy_name,
                           pg_get_constraintdef(parent_index.constraint_oid));
        ELSE
            statement := regexp_replace(pg_get_indexdef(parent_index.indexrelid),
                                        '^CREATE (UNIQUE )?INDEX \S+ ON ONLY accesslog\.records ',
                                        'CREATE \1INDEX ON accesslog.' || quote_ident(copy_name) || ' ');
            -- Never the statement as it stands: that would index the
            -- records' table itself once more.
            IF statement = pg_get_indexdef(parent_index.indexrelid) THEN
                RAISE EXCEPTION 'an index of the records that the sorting cannot copy: %', statement;
            END IF;
            EXECUTE statement;
        END IF;
    END LOOP;
    EXECUTE format('ANALYZE accesslog.%I', copy_name);
    -- A late row waiting for the day holds the records' table, which the
    -- swap waits for: a deadlock that its insert, waiting longer, would be
    -- the one to lose. The copy gives way to it instead.
    IF EXISTS (SELECT FROM pg_locks WHERE relation = target AND NOT granted) THEN
        RAISE EXCEPTION USING ERRCODE = 'lock_not_available', MESSAGE = 'a late row waits for the day';
    END IF;
    EXECUTE format('ALTER TABLE accesslog.records DETACH PARTITION %s', target);
    EXECUTE format('ALTER TABLE accesslog.records ATTACH PARTITION accesslog.%I FOR VALUES FROM (%s) TO (%s)',
                   copy_name, day.from_us, day.to_us);
    EXECUTE format('DROP TABLE %s', target);
    EXECUTE format('ALTER TABLE accesslog.%I DROP CONSTRAINT sorted_day_bounds', copy_name);
    EXECUTE format('ALTER TABLE accesslog.%I RENAME TO %I', copy_name, day.name);
    EXECUTE format('COMMENT ON TABLE accesslog.%I IS %L', day.name, accesslog.sorted_mark());
    RETURN true;
EXCEPTION WHEN lock_not_available OR deadlock_detected THEN
    -- Undone, and the day's lock let go: what waited for it goes on.
    RETURN false;
END
$$;
REVOKE ALL ON FUNCTION accesslog.sort_day(regclass) FROM PUBLIC;

-- Sorts the newest closed day that is not sorted yet, if any, and says so.
CREATE FUNCTION accesslog.sort_next_day(now_us bigint DEFAULT (extract(epoch FROM clock_timestamp()) * 1000000)::bigint)
    RETURNS SETOF text
    LANGUAGE plpgsql
    SET search_path = pg_catalog, pg_temp
AS $$
DECLARE
    day accesslog.partitions;
BEGIN
    -- The partition that a migrated database kept whole (from MINVALUE) is
    -- not a day: it is left as it is.
    SELECT * INTO day FROM accesslog.partitions p
        WHERE p.from_us IS NOT NULL AND p.to_us <= now_us - 3600000000
          AND obj_description(p.relation, 'pg_class') IS DISTINCT FROM accesslog.sorted_mark()
        ORDER BY p.to_us DESC LIMIT 1;
    IF NOT FOUND THEN
        RETURN;
    END IF;
    IF accesslog.sort_day(day.relation) THEN
        RETURN NEXT 'sorted ' || day.name || ' by user';
    ELSE
        RETURN NEXT 'kept ' || day.name || ' in arrival order for now (being read, or a late row waits):'
                    || ' the next maintenance sorts it';
    END IF;
EXCEPTION WHEN OTHERS THEN
    -- A copy that fails (the disk full, most likely) is undone and leaves
    -- the rest of the maintenance to run: the retention is what gives the
    -- space back.
    RETURN NEXT 'could not sort ' || day.name || ' by user (' || SQLERRM || '): the next maintenance tries again';
END
$$;
REVOKE ALL ON FUNCTION accesslog.sort_next_day(bigint) FROM PUBLIC;

-- The maintenance as it was (partitions ahead, the retention) becomes a step
-- of the new one, which sorts a day first. The sorting's swap holds the
-- records' table to itself until the maintenance ends, so nothing long may
-- come after it (the drops hold it the same, and the copy must not run
-- under them).
ALTER FUNCTION accesslog.maintain(bigint) RENAME TO keep_within_retention;
CREATE FUNCTION accesslog.maintain(now_us bigint DEFAULT (extract(epoch FROM clock_timestamp()) * 1000000)::bigint)
    RETURNS SETOF text
    LANGUAGE plpgsql
    SET search_path = pg_catalog, pg_temp
AS $$
BEGIN
    PERFORM pg_advisory_xact_lock(7215150002);
    RETURN QUERY SELECT accesslog.sort_next_day(now_us);
    RETURN QUERY SELECT accesslog.keep_within_retention(now_us);
END
$$;
REVOKE ALL ON FUNCTION accesslog.maintain(bigint) FROM PUBLIC;
