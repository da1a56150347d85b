-- The maintenance beside long queries. Dropping a day's partition needs the
-- records' table to itself for a moment, and waits for every query that
-- reads it: behind that wait queue the writer's inserts, so that an
-- auditor's month-long question (a free text reads every day, tens of
-- seconds at a hundred million records) held rsyslog's whole load as long.
-- Attaching a new day waits the same for the default partition (the
-- inserts go on, the maintenance does not). Each now waits at most a second
-- for its lock; a day that is still being read is kept, or not made yet,
-- and said so, and the next maintenance (an hour later, the timer's) does
-- it: the days are made a week ahead.

-- Makes the partition of the day that starts at DAY, moving into it what
-- the default partition holds of that day, unless it cannot have its locks
-- within a second: true when made.
CREATE FUNCTION accesslog.make_day(day bigint) RETURNS boolean
    LANGUAGE plpgsql
    SET search_path = pg_catalog, pg_temp
    SET lock_timeout = '1s'
AS $$
BEGIN
    EXECUTE format('CREATE TABLE accesslog.%I (LIKE accesslog.records INCLUDING DEFAULTS)',
                   accesslog.day_name(day));
    EXECUTE format('WITH moved AS (DELETE FROM accesslog.records_default
                                   WHERE received_us >= %s AND received_us < %s RETURNING *)
                    INSERT INTO accesslog.%I SELECT * FROM moved',
                   day, day + 86400000000, accesslog.day_name(day));
    EXECUTE format('ALTER TABLE accesslog.records ATTACH PARTITION accesslog.%I FOR VALUES FROM (%s) TO (%s)',
                   accesslog.day_name(day), day, day + 86400000000);
    RETURN true;
EXCEPTION WHEN lock_not_available THEN
    RETURN false;
END
$$;
REVOKE ALL ON FUNCTION accesslog.make_day(bigint) FROM PUBLIC;

CREATE OR REPLACE FUNCTION accesslog.make_partitions(now_us bigint DEFAULT (extract(epoch FROM clock_timestamp()) * 1000000)::bigint)
    RETURNS SETOF text
    LANGUAGE plpgsql
    SET search_path = pg_catalog, pg_temp
AS $$
DECLARE
    today bigint := accesslog.day_start_us(now_us);
    ahead integer;
    day bigint;
    covered boolean;
BEGIN
    -- One maintenance at a time.
    PERFORM pg_advisory_xact_lock(7215150002);
    SELECT days_ahead INTO STRICT ahead FROM accesslog.retention;
    FOR n IN 0 .. ahead LOOP
        day := today + n * 86400000000;
        SELECT EXISTS (SELECT FROM accesslog.partitions p
                       WHERE coalesce(p.from_us, day) <= day AND p.to_us > day)
            INTO covered;
        CONTINUE WHEN covered;
        IF accesslog.make_day(day) THEN
            RETURN NEXT 'made ' || accesslog.day_name(day);
        ELSE
            RETURN NEXT 'not made ' || accesslog.day_name(day)
                        || ' yet (the default partition is being read): the next maintenance makes it';
        END IF;
    END LOOP;
END
$$;

-- Drops one of the records' partitions unless it cannot have its lock
-- within a second: true when dropped.
CREATE FUNCTION accesslog.drop_partition(target regclass) RETURNS boolean
    LANGUAGE plpgsql
    SET search_path = pg_catalog, pg_temp
    SET lock_timeout = '1s'
AS $$
BEGIN
    EXECUTE format('DROP TABLE %s', target);
    RETURN true;
EXCEPTION WHEN lock_not_available THEN
    RETURN false;
END
$$;
REVOKE ALL ON FUNCTION accesslog.drop_partition(regclass) FROM PUBLIC;

CREATE OR REPLACE FUNCTION accesslog.maintain(now_us bigint DEFAULT (extract(epoch FROM clock_timestamp()) * 1000000)::bigint)
    RETURNS SETOF text
    LANGUAGE plpgsql
    SET search_path = pg_catalog, pg_temp
AS $$
DECLARE
    settings accesslog.retention;
    today bigint := accesslog.day_start_us(now_us);
    old record;
    total bigint;
BEGIN
    RETURN QUERY SELECT accesslog.make_partitions(now_us);
    SELECT * INTO STRICT settings FROM accesslog.retention;
    FOR old IN SELECT * FROM accesslog.partitions
               WHERE to_us <= now_us - settings.keep_days::bigint * 86400000000 ORDER BY to_us LOOP
        IF accesslog.drop_partition(old.relation) THEN
            RETURN NEXT 'dropped ' || old.name || ' (older than ' || settings.keep_days || ' days)';
        ELSE
            RETURN NEXT 'kept ' || old.name || ' for now (older than ' || settings.keep_days
                        || ' days, but being read): the next maintenance drops it';
        END IF;
    END LOOP;
    IF settings.max_bytes IS NOT NULL THEN
        FOR old IN SELECT * FROM accesslog.partitions WHERE to_us <= today ORDER BY to_us LOOP
            SELECT sum(bytes) + pg_total_relation_size('accesslog.records_default')
                INTO total FROM accesslog.partitions;
            EXIT WHEN total <= settings.max_bytes;
            -- The oldest first: a day being read keeps the newer ones too
            -- until the next maintenance.
            IF NOT accesslog.drop_partition(old.relation) THEN
                RETURN NEXT 'kept ' || old.name || ' for now (' || total || ' bytes, over the budget of '
                            || settings.max_bytes || ', but being read): the next maintenance drops it';
                EXIT;
            END IF;
            RETURN NEXT 'dropped ' || old.name || ' (' || total || ' bytes, over the budget of '
                        || settings.max_bytes || ')';
        END LOOP;
    END IF;
    DELETE FROM accesslog.records_default
        WHERE received_us < now_us - settings.keep_days::bigint * 86400000000;
    IF FOUND THEN
        RETURN NEXT 'deleted from records_default what is older than ' || settings.keep_days || ' days';
    END IF;
END
$$;
