-- accesslog.records partitioned by the time of receipt, a day (UTC) each,
-- so that what is past its keeping is dropped a whole day at a time instead
-- of deleted row by row. The rows already stored become one partition as
-- they are (accesslog.records_until_YYYYMMDD, up to the end of the day of
-- the newest): no row is copied.

ALTER TABLE accesslog.records RENAME TO records_until;
ALTER INDEX accesslog.records_received_us RENAME TO records_until_received_us;
ALTER INDEX accesslog.records_sender RENAME TO records_until_sender;
-- The id goes on from the parent's own sequence (below), and a partitioned
-- table's primary key must hold the partitions' key, the time of receipt.
ALTER TABLE accesslog.records_until ALTER COLUMN id DROP IDENTITY;
ALTER TABLE accesslog.records_until DROP CONSTRAINT records_pkey;

CREATE TABLE accesslog.records (
    id bigint GENERATED ALWAYS AS IDENTITY,
    -- When rsyslog received the datagram, in microseconds since 1970 (UTC).
    received_us bigint NOT NULL,
    -- When the row was written (the same clock): received_us to stored_us is
    -- the time a record spent in rsyslog's queues.
    stored_us bigint NOT NULL
        DEFAULT (extract(epoch FROM clock_timestamp()) * 1000000)::bigint,
    -- The sender's address as the library shows it (IPv4 dotted, IPv6 text).
    sender text NOT NULL,
    -- The sender's name from rsyslog's reverse lookup; empty when there is
    -- none, as the library leaves it.
    name text NOT NULL,
    item1 bytea NOT NULL,
    item2 bytea NOT NULL,
    item3 bytea NOT NULL,
    item4 bytea NOT NULL,
    item5 bytea NOT NULL,
    item6 bytea NOT NULL,
    PRIMARY KEY (id, received_us)
) PARTITION BY RANGE (received_us);
CREATE INDEX records_received_us ON accesslog.records (received_us);
CREATE INDEX records_sender ON accesslog.records (sender, received_us);
GRANT SELECT ON accesslog.records TO accesslog_reader;

-- What no day's partition holds (a clock far off, partitions not made
-- ahead because the maintenance stopped): kept here, never refused, and
-- moved into its day's partition when that is made.
CREATE TABLE accesslog.records_default PARTITION OF accesslog.records DEFAULT;

CREATE FUNCTION accesslog.day_start_us(at_us bigint) RETURNS bigint
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
    RETURN at_us - (at_us % 86400000000) - CASE WHEN at_us % 86400000000 < 0
                                               THEN 86400000000 ELSE 0 END;

CREATE FUNCTION accesslog.day_name(start_us bigint) RETURNS text
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
    RETURN 'records_' || to_char(to_timestamp(start_us / 1000000) AT TIME ZONE 'UTC', 'YYYYMMDD');

DO $$
DECLARE
    newest bigint;
    bound bigint;
    last_id bigint;
BEGIN
    SELECT max(received_us), max(id) INTO newest, last_id FROM accesslog.records_until;
    IF newest IS NULL THEN
        DROP TABLE accesslog.records_until;
    ELSE
        bound := accesslog.day_start_us(newest) + 86400000000;
        EXECUTE format('ALTER TABLE accesslog.records_until RENAME TO %I',
                       'records_until_' || to_char(to_timestamp(bound / 1000000) AT TIME ZONE 'UTC', 'YYYYMMDD'));
        EXECUTE format('ALTER TABLE accesslog.records ATTACH PARTITION accesslog.%I FOR VALUES FROM (MINVALUE) TO (%s)',
                       'records_until_' || to_char(to_timestamp(bound / 1000000) AT TIME ZONE 'UTC', 'YYYYMMDD'), bound);
        PERFORM setval(pg_get_serial_sequence('accesslog.records', 'id'), last_id);
    END IF;
END
$$;

-- How long the records are kept and how much disk they may take; the
-- maintenance (accesslog.maintain) reads them each time it runs.
CREATE TABLE accesslog.retention (
    -- A day's partition is dropped once its last moment is this many days
    -- old.
    keep_days integer NOT NULL DEFAULT 190 CHECK (keep_days >= 1),
    -- The records' partitions together (indexes included) stay under this
    -- many bytes: the oldest days are dropped first; today's and the days
    -- ahead never are. NULL: no budget.
    max_bytes bigint CHECK (max_bytes > 0),
    -- Partitions are made this many days ahead.
    days_ahead integer NOT NULL DEFAULT 7 CHECK (days_ahead BETWEEN 1 AND 90)
);
INSERT INTO accesslog.retention DEFAULT VALUES;
CREATE UNIQUE INDEX retention_one_row ON accesslog.retention ((true));

-- The partitions of records other than the default one, with their bounds.
CREATE VIEW accesslog.partitions AS
    SELECT c.oid::regclass AS relation, c.relname AS name,
           nullif(substring(pg_get_expr(c.relpartbound, c.oid) FROM 'FROM \(''?(-?\d+)'), '')::bigint AS from_us,
           substring(pg_get_expr(c.relpartbound, c.oid) FROM 'TO \(''?(-?\d+)')::bigint AS to_us,
           pg_total_relation_size(c.oid) AS bytes
    FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid
    WHERE i.inhparent = 'accesslog.records'::regclass
      AND pg_get_expr(c.relpartbound, c.oid) <> 'DEFAULT';

-- Makes the days' partitions from today to days_ahead from now, moving
-- into each what the default partition holds of its day. Says what it did,
-- a line each.
CREATE FUNCTION accesslog.make_partitions(now_us bigint DEFAULT (extract(epoch FROM clock_timestamp()) * 1000000)::bigint)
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
        -- The default partition may hold rows of this day: they move with
        -- it, in this transaction.
        EXECUTE format('CREATE TABLE accesslog.%I (LIKE accesslog.records INCLUDING DEFAULTS)',
                       accesslog.day_name(day));
        EXECUTE format('WITH moved AS (DELETE FROM accesslog.records_default
                                       WHERE received_us >= %s AND received_us < %s RETURNING *)
                        INSERT INTO accesslog.%I SELECT * FROM moved',
                       day, day + 86400000000, accesslog.day_name(day));
        EXECUTE format('ALTER TABLE accesslog.records ATTACH PARTITION accesslog.%I FOR VALUES FROM (%s) TO (%s)',
                       accesslog.day_name(day), day, day + 86400000000);
        RETURN NEXT 'made ' || accesslog.day_name(day);
    END LOOP;
END
$$;

-- The maintenance, run by accesslogger-collector-maintain.timer (hourly)
-- and by scripts/collector start: makes the partitions ahead
-- (make_partitions), then drops the days past keep_days and, while the
-- whole is over max_bytes, the oldest days before today; deletes from the
-- default partition what is past keep_days. Says what it did, a line each.
CREATE FUNCTION accesslog.maintain(now_us bigint DEFAULT (extract(epoch FROM clock_timestamp()) * 1000000)::bigint)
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
        EXECUTE format('DROP TABLE %s', old.relation);
        RETURN NEXT 'dropped ' || old.name || ' (older than ' || settings.keep_days || ' days)';
    END LOOP;
    IF settings.max_bytes IS NOT NULL THEN
        FOR old IN SELECT * FROM accesslog.partitions WHERE to_us <= today ORDER BY to_us LOOP
            SELECT sum(bytes) + pg_total_relation_size('accesslog.records_default')
                INTO total FROM accesslog.partitions;
            EXIT WHEN total <= settings.max_bytes;
            EXECUTE format('DROP TABLE %s', old.relation);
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
REVOKE ALL ON FUNCTION accesslog.maintain(bigint), accesslog.make_partitions(bigint) FROM PUBLIC;

-- The partitions ahead at once; nothing is dropped by the migration itself:
-- the first maintenance does that, after a site has set its retention.
DO $$
BEGIN
    PERFORM accesslog.make_partitions();
END
$$;
