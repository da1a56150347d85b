-- The record store's layout for audit questions (docs/performance.md, "The
-- store's layout for audit questions"): bench/store/layout_study.py writes
-- this file (--write-sql) from the layout it measured as "lean_hours".
--
-- Every repeating text is kept once in `value`; `columns` has a bit for each
-- column the text has appeared in (sender 1, name 2, item1 4, item2 8,
-- item3 16, item4 32, item5 64, item6 128), so that free text and "contains"
-- search the distinct texts and then only the columns where a match can be,
-- through their index where they have one. Texts are bound as text, byte
-- for byte as received (BINARY collation: equal means the same bytes). The
-- view `records` gives today's columns.
--
-- The writer, per pass (one transaction; passes of up to 2,000 rows and
-- PRAGMA wal_autocheckpoint = 10000 measured best):
--   * each text through its map of text -> (id, columns) in front of
--     `value` (it is the dictionary's only writer); on a miss, or a column
--     not yet in the text's bits:
--       INSERT INTO value(text, columns) VALUES (?, ?) ON CONFLICT(text)
--           DO UPDATE SET columns = columns | excluded.columns
--           WHERE columns & excluded.columns = 0;
--       SELECT id, columns FROM value WHERE text = ?;
--   * the rows into record_data, then per (hour, workstation) of the pass:
--       INSERT INTO workstation_hour VALUES (?, ?, ?) ON CONFLICT
--           DO UPDATE SET records = records + excluded.records;
-- Retention deletes from record_data (not the view), subtracts what it
-- deleted from workstation_hour in the same step, and removes texts that
-- no row uses any more (the texts of item5, the workstation's time, are
-- the ones that grow); that last part was not measured.
--
-- First, the schema of a new store.

CREATE TABLE value (id INTEGER PRIMARY KEY, text TEXT NOT NULL UNIQUE, columns INTEGER NOT NULL);
CREATE TABLE session (id INTEGER PRIMARY KEY, started_us INTEGER NOT NULL UNIQUE);
CREATE TABLE record_data (id INTEGER PRIMARY KEY, received_us INTEGER NOT NULL, sender_id INTEGER NOT NULL REFERENCES value(id), name_id INTEGER NOT NULL REFERENCES value(id), item1_id INTEGER NOT NULL REFERENCES value(id), item2_id INTEGER NOT NULL REFERENCES value(id), item3_id INTEGER NOT NULL REFERENCES value(id), item4_id INTEGER NOT NULL REFERENCES value(id), item5_id INTEGER NOT NULL REFERENCES value(id), item6_id INTEGER NOT NULL REFERENCES value(id), number INTEGER NOT NULL, session_id INTEGER NOT NULL REFERENCES session(id));
CREATE TABLE workstation_hour (hour_us INTEGER NOT NULL, item4_id INTEGER NOT NULL, records INTEGER NOT NULL, PRIMARY KEY (hour_us, item4_id)) WITHOUT ROWID;
CREATE INDEX record_time ON record_data(received_us, item4_id);
CREATE INDEX record_user ON record_data(item2_id, received_us);
CREATE INDEX record_path ON record_data(item3_id);
CREATE VIEW records AS SELECT r.id AS id, r.received_us AS received_us, v0.text AS sender, v1.text AS name, v2.text AS item1, v3.text AS item2, v4.text AS item3, v5.text AS item4, v6.text AS item5, v7.text AS item6, r.number AS number, s.started_us AS session_us FROM record_data r JOIN value v0 ON v0.id = r.sender_id JOIN value v1 ON v1.id = r.name_id JOIN value v2 ON v2.id = r.item1_id JOIN value v3 ON v3.id = r.item2_id JOIN value v4 ON v4.id = r.item3_id JOIN value v5 ON v5.id = r.item4_id JOIN value v6 ON v6.id = r.item5_id JOIN value v7 ON v7.id = r.item6_id JOIN session s ON s.id = r.session_id;
PRAGMA user_version = 2;

-- Then the migration of a store of today's layout (user_version 1), in
-- one transaction, ids, times and every byte kept. Run it alone, with the
-- store's writer stopped; it needs room for a second copy of the records
-- while it runs, and the pages of today's table are free afterwards
-- (PRAGMA incremental_vacuum; gives them back: the store is made with
-- auto_vacuum = INCREMENTAL).

BEGIN IMMEDIATE;
CREATE TABLE value (id INTEGER PRIMARY KEY, text TEXT NOT NULL UNIQUE, columns INTEGER NOT NULL);
CREATE TABLE session (id INTEGER PRIMARY KEY, started_us INTEGER NOT NULL UNIQUE);
CREATE TABLE record_data (id INTEGER PRIMARY KEY, received_us INTEGER NOT NULL, sender_id INTEGER NOT NULL REFERENCES value(id), name_id INTEGER NOT NULL REFERENCES value(id), item1_id INTEGER NOT NULL REFERENCES value(id), item2_id INTEGER NOT NULL REFERENCES value(id), item3_id INTEGER NOT NULL REFERENCES value(id), item4_id INTEGER NOT NULL REFERENCES value(id), item5_id INTEGER NOT NULL REFERENCES value(id), item6_id INTEGER NOT NULL REFERENCES value(id), number INTEGER NOT NULL, session_id INTEGER NOT NULL REFERENCES session(id));
CREATE TABLE workstation_hour (hour_us INTEGER NOT NULL, item4_id INTEGER NOT NULL, records INTEGER NOT NULL, PRIMARY KEY (hour_us, item4_id)) WITHOUT ROWID;
INSERT INTO session(started_us) SELECT DISTINCT session_us FROM records ORDER BY session_us;
INSERT INTO value(text, columns) SELECT sender, 1 FROM records WHERE true
    ON CONFLICT(text) DO UPDATE SET columns = columns | excluded.columns
    WHERE columns & excluded.columns = 0;
INSERT INTO value(text, columns) SELECT name, 2 FROM records WHERE true
    ON CONFLICT(text) DO UPDATE SET columns = columns | excluded.columns
    WHERE columns & excluded.columns = 0;
INSERT INTO value(text, columns) SELECT item1, 4 FROM records WHERE true
    ON CONFLICT(text) DO UPDATE SET columns = columns | excluded.columns
    WHERE columns & excluded.columns = 0;
INSERT INTO value(text, columns) SELECT item2, 8 FROM records WHERE true
    ON CONFLICT(text) DO UPDATE SET columns = columns | excluded.columns
    WHERE columns & excluded.columns = 0;
INSERT INTO value(text, columns) SELECT item3, 16 FROM records WHERE true
    ON CONFLICT(text) DO UPDATE SET columns = columns | excluded.columns
    WHERE columns & excluded.columns = 0;
INSERT INTO value(text, columns) SELECT item4, 32 FROM records WHERE true
    ON CONFLICT(text) DO UPDATE SET columns = columns | excluded.columns
    WHERE columns & excluded.columns = 0;
INSERT INTO value(text, columns) SELECT item5, 64 FROM records WHERE true
    ON CONFLICT(text) DO UPDATE SET columns = columns | excluded.columns
    WHERE columns & excluded.columns = 0;
INSERT INTO value(text, columns) SELECT item6, 128 FROM records WHERE true
    ON CONFLICT(text) DO UPDATE SET columns = columns | excluded.columns
    WHERE columns & excluded.columns = 0;
INSERT INTO record_data(id, received_us, sender_id, name_id, item1_id, item2_id, item3_id, item4_id, item5_id, item6_id, number, session_id)
    SELECT id, received_us, (SELECT id FROM value WHERE text = records.sender), (SELECT id FROM value WHERE text = records.name), (SELECT id FROM value WHERE text = records.item1), (SELECT id FROM value WHERE text = records.item2), (SELECT id FROM value WHERE text = records.item3), (SELECT id FROM value WHERE text = records.item4), (SELECT id FROM value WHERE text = records.item5), (SELECT id FROM value WHERE text = records.item6), number, (SELECT id FROM session WHERE started_us = records.session_us) FROM records ORDER BY id;
INSERT INTO workstation_hour SELECT received_us / 3600000000 * 3600000000, item4_id, count(*) FROM record_data GROUP BY 1, 2;
DROP TABLE records;
CREATE INDEX record_time ON record_data(received_us, item4_id);
CREATE INDEX record_user ON record_data(item2_id, received_us);
CREATE INDEX record_path ON record_data(item3_id);
CREATE VIEW records AS SELECT r.id AS id, r.received_us AS received_us, v0.text AS sender, v1.text AS name, v2.text AS item1, v3.text AS item2, v4.text AS item3, v5.text AS item4, v6.text AS item5, v7.text AS item6, r.number AS number, s.started_us AS session_us FROM record_data r JOIN value v0 ON v0.id = r.sender_id JOIN value v1 ON v1.id = r.name_id JOIN value v2 ON v2.id = r.item1_id JOIN value v3 ON v3.id = r.item2_id JOIN value v4 ON v4.id = r.item3_id JOIN value v5 ON v5.id = r.item4_id JOIN value v6 ON v6.id = r.item5_id JOIN value v7 ON v7.id = r.item6_id JOIN session s ON s.id = r.session_id;
PRAGMA user_version = 2;
COMMIT;

-- Last, the questions as the study asks them (? in order; a LIKE's
-- pattern is the text with \, % and _ escaped by \, between two %).
-- One user within a time range (user, since, until):
--   SELECT r.id AS id, r.received_us AS received_us, v0.text AS sender, v1.text AS name, v2.text AS item1, v3.text AS item2, v4.text AS item3, v5.text AS item4, v6.text AS item5, v7.text AS item6, r.number AS number, s.started_us AS session_us FROM record_data r JOIN value v0 ON v0.id = r.sender_id JOIN value v1 ON v1.id = r.name_id JOIN value v2 ON v2.id = r.item1_id JOIN value v3 ON v3.id = r.item2_id JOIN value v4 ON v4.id = r.item3_id JOIN value v5 ON v5.id = r.item4_id JOIN value v6 ON v6.id = r.item5_id JOIN value v7 ON v7.id = r.item6_id JOIN session s ON s.id = r.session_id
--   WHERE r.item2_id = (SELECT id FROM value WHERE text = ?)
--     AND r.received_us >= ? AND r.received_us < ? ORDER BY r.received_us, r.id;
-- One exact path: ... WHERE r.item3_id = (SELECT id FROM value WHERE text = ?) ...
-- A part of a path: ... WHERE r.item3_id IN (SELECT id FROM value
--     WHERE columns & 16 != 0 AND text LIKE ? ESCAPE '\') ...
-- Free text: SELECT id, columns FROM value WHERE text LIKE ? ESCAPE '\';
--   then ... WHERE r.<column>_id IN (the ids whose bits name that column)
--   OR ... for each column that has one.
-- Records per workstation: the whole hours from workstation_hour, the
--   parts of an hour at either end from record_time (covering):
--   SELECT item4_id, sum(n) FROM (
--     SELECT item4_id, records AS n FROM workstation_hour
--       WHERE hour_us >= :first_hour AND hour_us < :last_hour
--     UNION ALL SELECT item4_id, 1 FROM record_data
--       WHERE received_us >= :since AND received_us < min(:first_hour, :until)
--     UNION ALL SELECT item4_id, 1 FROM record_data
--       WHERE received_us >= max(:last_hour, :since) AND received_us < :until)
--   GROUP BY item4_id;
