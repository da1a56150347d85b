-- The schema's version, which accesslog-migrate keeps (one row), and the
-- start's check that a record goes all the way through rsyslog into the
-- database.

CREATE TABLE accesslog.schema_version (version integer NOT NULL);
INSERT INTO accesslog.schema_version VALUES (1);
CREATE UNIQUE INDEX schema_version_one_row ON accesslog.schema_version ((true));

-- A datagram "accesslogger-collector check TOKEN" (TOKEN: 16 hexadecimal
-- digits, no "|") is what scripts/collector sends to its own rsyslog after a
-- start: it is not a record (it has no six fields, and a workstation's
-- library refuses it too), so it is kept here instead of being counted as
-- refused; the start waits for its token and deletes it.
CREATE TABLE accesslog.checks (
    token text PRIMARY KEY,
    received_us bigint NOT NULL
);

CREATE OR REPLACE FUNCTION accesslog.receive(escaped text, sender text, name text,
                                             seconds text, fraction text) RETURNS void
    LANGUAGE plpgsql
    SECURITY DEFINER
    SET search_path = pg_catalog, pg_temp
AS $$
DECLARE
    at_us bigint := seconds::bigint * 1000000 + rpad(fraction, 6, '0')::bigint;
    readable text;
    pieces text[];
BEGIN
    IF escaped ~ '^accesslogger-collector check [0-9a-f]{16}$' THEN
        INSERT INTO accesslog.checks VALUES (right(escaped, 16), at_us)
            ON CONFLICT DO NOTHING;
        RETURN;
    END IF;
    -- An escape is four characters for one byte: a text this long cannot be
    -- 4,095 bytes or fewer, and the decoding is saved.
    IF length(escaped) > 4 * 4095
       OR octet_length(accesslog.unescape(escaped)) > 4095 THEN
        PERFORM accesslog.refuse('longer than 4095 bytes', at_us);
        RETURN;
    END IF;
    -- rsyslog escapes NUL as chr(1) || '000'; the library reads no further.
    readable := split_part(escaped, chr(1) || '000', 1);
    pieces := string_to_array(readable, '|');
    IF right(readable, 1) = '|' THEN
        pieces := pieces[1:cardinality(pieces) - 1];
    END IF;
    IF coalesce(cardinality(pieces), 0) <> 6 THEN
        PERFORM accesslog.refuse('not six fields', at_us);
        RETURN;
    END IF;
    INSERT INTO accesslog.records (received_us, sender, name,
                                   item1, item2, item3, item4, item5, item6)
    VALUES (at_us, sender, coalesce(nullif(name, sender), ''),
            accesslog.unescape(pieces[1]), accesslog.unescape(pieces[2]),
            accesslog.unescape(pieces[3]), accesslog.unescape(pieces[4]),
            accesslog.unescape(pieces[5]), accesslog.unescape(pieces[6]));
END
$$;
