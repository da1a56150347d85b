-- The collector's database: every record that the collector's rsyslog
-- accepts, and a count of every datagram that it refuses.
--
-- Run once, as a superuser, in the database that the records go to:
--     psql -v ON_ERROR_STOP=1 -d accesslog -f schema.sql
-- It creates two roles if they are missing: accesslog_writer (what rsyslog
-- logs in as: it can only call accesslog.receive) and accesslog_reader (for
-- auditors and reports: it can only read). Neither has a password; they are
-- meant for peer authentication over the local socket (see README.md).

DO $$
BEGIN
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'accesslog_writer') THEN
        CREATE ROLE accesslog_writer LOGIN;
    END IF;
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'accesslog_reader') THEN
        CREATE ROLE accesslog_reader LOGIN;
    END IF;
END
$$;

-- rsyslog quotes each value by doubling its single quotes (option.stdsql):
-- that is a whole quoting only while backslashes are ordinary characters in
-- a string, so the writer's sessions never see them otherwise.
ALTER ROLE accesslog_writer SET standard_conforming_strings = on;

CREATE SCHEMA accesslog;

-- One row per accepted datagram. The fields are kept as bytes: a field may
-- hold anything but a NUL, valid UTF-8 or not, and a text column would refuse
-- some of it. The column names are those of the workstations' record store.
CREATE TABLE accesslog.records (
    id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    -- When rsyslog received the datagram, in microseconds since 1970 (UTC).
    received_us bigint NOT NULL,
    -- When the row was written (the same clock): received_us to stored_us is
    -- the time a record spent in rsyslog's queues.
    stored_us bigint NOT NULL
        DEFAULT (extract(epoch FROM clock_timestamp()) * 1000000)::bigint,
    -- The sender's address as the library shows it (IPv4 dotted, IPv6 text).
    sender text NOT NULL,
    -- The sender's name from rsyslog's reverse lookup; empty when there is
    -- none (rsyslog then gives the address), as the library leaves it.
    name text NOT NULL,
    item1 bytea NOT NULL,
    item2 bytea NOT NULL,
    item3 bytea NOT NULL,
    item4 bytea NOT NULL,
    item5 bytea NOT NULL,
    item6 bytea NOT NULL
);

CREATE INDEX records_received_us ON accesslog.records (received_us);
CREATE INDEX records_sender ON accesslog.records (sender, received_us);

-- The datagrams that were not stored, counted by the reason.
CREATE TABLE accesslog.refused (
    reason text PRIMARY KEY,
    datagrams bigint NOT NULL DEFAULT 0,
    last_us bigint
);
INSERT INTO accesslog.refused (reason) VALUES
    ('longer than 4095 bytes'),
    ('not six fields');

-- rsyslog hands over the datagram with every control byte and every byte
-- above 0x7f written as U+0001 and three octal digits (its escaping on
-- receipt, with U+0001 as the prefix). U+0001 is itself a control byte, so
-- each one in the text starts an escape and the text decodes without doubt:
-- backslashes doubled, then each U+0001 made a backslash, read by decode().
CREATE FUNCTION accesslog.unescape(escaped text) RETURNS bytea
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
    RETURN decode(replace(replace(escaped, '\', '\\'), chr(1), '\'), 'escape');

CREATE FUNCTION accesslog.refuse(why text, at_us bigint) RETURNS void
    LANGUAGE sql
    BEGIN ATOMIC
        UPDATE accesslog.refused SET datagrams = datagrams + 1, last_us = at_us
            WHERE reason = why;
    END;

-- The one entry point of rsyslog: accepts exactly what a workstation's
-- library accepts. A datagram of 1 to 4,095 bytes; the text up to its first
-- NUL split at "|" into exactly six fields, where a final "|" ends the last
-- field instead of starting a seventh. Anything else is counted in
-- accesslog.refused and not stored.
CREATE FUNCTION accesslog.receive(escaped text, sender text, name text,
                                  seconds text, fraction text) RETURNS void
    LANGUAGE plpgsql
    SET search_path = pg_catalog, pg_temp
AS $$
DECLARE
    at_us bigint := seconds::bigint * 1000000 + rpad(fraction, 6, '0')::bigint;
    readable text;
    pieces text[];
BEGIN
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

-- The writer runs the function with the owner's rights and can do nothing
-- else; the reader reads.
ALTER FUNCTION accesslog.receive(text, text, text, text, text) SECURITY DEFINER;
REVOKE ALL ON FUNCTION accesslog.receive(text, text, text, text, text) FROM PUBLIC;
REVOKE ALL ON FUNCTION accesslog.refuse(text, bigint) FROM PUBLIC;
GRANT USAGE ON SCHEMA accesslog TO accesslog_writer, accesslog_reader;
GRANT EXECUTE ON FUNCTION accesslog.receive(text, text, text, text, text) TO accesslog_writer;
GRANT SELECT ON accesslog.records, accesslog.refused TO accesslog_reader;
