-- accesslog_writer (rsyslog) can call accesslog.receive and little else.
-- Taken from every role that is not the owner (PUBLIC), in this database:
--   - TEMPORARY on the database: no temporary tables, and no functions in
--     pg_temp;
--   - CREATE on every schema, public included (accesslog's is only its
--     owner's already): no table, function or type of its own anywhere;
--   - EXECUTE of the large-object functions (lo_create, lo_from_bytea,
--     lo_open, lowrite, lo_put, ...): no large object, which would outlive
--     the session and take disk without a table to show it.
-- What PostgreSQL still lets any role that can log in do, and so the writer
-- too: connect to this database; read the system catalogs (names and
-- definitions of tables, functions and roles, never rows of accesslog);
-- call the other built-in functions (pg_sleep, advisory locks, NOTIFY and
-- LISTEN, generate_series; CPU and memory of its own session); change
-- settings for its own sessions, ALTER ROLE accesslog_writer SET ... among
-- them (collector.conf's conninfo therefore sets
-- standard_conforming_strings itself, which a role default cannot
-- override). The cluster's other databases are kept from it by pg_hba.conf
-- (README.md), not here.

DO $$
BEGIN
    EXECUTE format('REVOKE TEMPORARY ON DATABASE %I FROM PUBLIC', current_database());
END
$$;

DO $$
DECLARE
    target record;
BEGIN
    FOR target IN
        SELECT nspname FROM pg_namespace
        WHERE nspname NOT LIKE 'pg\_%' AND nspname <> 'information_schema'
    LOOP
        EXECUTE format('REVOKE CREATE ON SCHEMA %I FROM PUBLIC', target.nspname);
    END LOOP;
    FOR target IN
        SELECT p.oid::regprocedure AS function FROM pg_proc p
        WHERE p.pronamespace = 'pg_catalog'::regnamespace
          AND p.proname ~ '^(lo_|loread$|lowrite$)'
    LOOP
        EXECUTE format('REVOKE EXECUTE ON FUNCTION %s FROM PUBLIC', target.function);
    END LOOP;
END
$$;

-- The writer's own rights are those of PUBLIC and the grants of the first
-- step: the use of the schema accesslog and EXECUTE of accesslog.receive.
-- It owns nothing, so it has nothing more to give up.
