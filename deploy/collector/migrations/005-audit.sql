-- What the auditors ask: "this user, this path, this workstation, in this
-- time range", "paths that contain ...", read by people.

-- Exact values within a time range: one index each, the value first.
CREATE INDEX records_user ON accesslog.records (item2, received_us);
CREATE INDEX records_path ON accesslog.records (item3, received_us);
CREATE INDEX records_workstation ON accesslog.records (item4, received_us);

-- A field as text that a terminal shows safely and that keeps every byte
-- apart: valid UTF-8 stays as it is, with "\" written "\\" and each control
-- or direction character as \uXXXX; a field that is not valid UTF-8 is
-- written in PostgreSQL's escape format (every byte above 0x7f as \ooo,
-- "\" as "\\"), its control bytes as \uXXXX. The exact bytes are the
-- bytea column beside it.
-- (Not parallel safe: the block that catches the conversion's error is a
-- subtransaction.)
CREATE FUNCTION accesslog.readable(field bytea) RETURNS text
    LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL RESTRICTED
    SET search_path = pg_catalog, pg_temp
AS $$
DECLARE
    shown text;
    special text;
BEGIN
    BEGIN
        shown := replace(convert_from(field, 'UTF8'), '\', '\\');
    EXCEPTION WHEN character_not_in_repertoire OR untranslatable_character THEN
        shown := encode(field, 'escape');
    END;
    FOR special IN
        SELECT DISTINCT m[1]
        FROM regexp_matches(shown, '([\x01-\x1f\x7f-\x9f\u200e\u200f\u202a-\u202e\u2066-\u2069])', 'g') AS m
    LOOP
        shown := replace(shown, special, '\u' || lpad(to_hex(ascii(special)), 4, '0'));
    END LOOP;
    RETURN shown;
END
$$;

-- "Contains": a trigram index over the path in PostgreSQL's escape format
-- (bytes above 0x7f as \ooo, "\" as "\\"), whose LIKE finds the rows that
-- may hold the bytes, and position() over the bytes themselves keeps only
-- those that do. Only the path: the index costs about 35 us a row on insert
-- (README.md has the figures).
CREATE EXTENSION IF NOT EXISTS pg_trgm SCHEMA public;
CREATE INDEX records_path_trigrams ON accesslog.records
    USING gin (encode(item3, 'escape') public.gin_trgm_ops);

-- The LIKE pattern for a field that holds NEEDLE: its escape format, with
-- LIKE's own "\", "%" and "_" escaped.
CREATE FUNCTION accesslog.contains_pattern(needle bytea) RETURNS text
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
    RETURN '%' || replace(replace(replace(encode(needle, 'escape'), '\', '\\'), '%', '\%'), '_', '\_') || '%';

-- For people: the times as timestamps, the fields as readable text beside
-- their exact bytes.
CREATE VIEW accesslog.audit AS
    SELECT id,
           to_timestamp(received_us / 1e6) AS received_at,
           to_timestamp(stored_us / 1e6) AS stored_at,
           sender, name,
           accesslog.readable(item1) AS item1_text, accesslog.readable(item2) AS item2_text,
           accesslog.readable(item3) AS item3_text, accesslog.readable(item4) AS item4_text,
           accesslog.readable(item5) AS item5_text, accesslog.readable(item6) AS item6_text,
           received_us, item1, item2, item3, item4, item5, item6
    FROM accesslog.records;

-- The auditors' group: read, and nothing else. Each auditor is a login role
-- in it (README.md: CREATE ROLE alice LOGIN IN ROLE accesslog_auditor);
-- accesslog_reader is one.
DO $$
BEGIN
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'accesslog_auditor') THEN
        CREATE ROLE accesslog_auditor NOLOGIN;
    END IF;
END
$$;
GRANT USAGE ON SCHEMA accesslog TO accesslog_auditor;
GRANT SELECT ON accesslog.records, accesslog.refused, accesslog.audit,
                accesslog.partitions, accesslog.retention, accesslog.schema_version
    TO accesslog_auditor;
GRANT accesslog_auditor TO accesslog_reader;

-- The records whose path holds NEEDLE (exact bytes), received in
-- [SINCE, UNTIL), oldest first.
CREATE FUNCTION accesslog.paths_containing(needle bytea, since timestamptz, until timestamptz)
    RETURNS SETOF accesslog.audit
    LANGUAGE sql STABLE
    BEGIN ATOMIC
        SELECT * FROM accesslog.audit a
        WHERE encode(a.item3, 'escape') LIKE accesslog.contains_pattern(needle)
          AND position(needle IN a.item3) > 0
          AND a.received_us >= (extract(epoch FROM since) * 1000000)::bigint
          AND a.received_us < (extract(epoch FROM until) * 1000000)::bigint
        ORDER BY a.received_us, a.id;
    END;
REVOKE ALL ON FUNCTION accesslog.paths_containing(bytea, timestamptz, timestamptz) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION accesslog.paths_containing(bytea, timestamptz, timestamptz) TO accesslog_auditor;
