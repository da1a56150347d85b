#!/usr/bin/python3
"""The store's layout for audit questions: the same generated records (a
store written by today's writer, `accesslogger-bench-audit generate`) in
today's layout and in candidate layouts, with each one's bytes per record
(every index included), the audit questions (the complete answer and the
first row) and its insert rate in the writer's pattern.

    layout_study.py --source STORE --work DIR --out FILE
                    [--rounds N] [--insert-rows N] [--write-sql FILE]

The candidates keep every repeating text once, in one dictionary `value(id,
text, columns)` (`columns`: a bit for each column the text has appeared in,
so that free text knows which columns to look in), and the rows hold its
ids; `session` keeps the sessions' start times. A view `records` gives
today's columns, so the sqlite3 shell reads `records` as it does today. Each
layout is made from a copy of the source by its migration (one
transaction; --write-sql writes the recommended one's).

The questions run through Python's sqlite3 with the statements a reader
would run; today's free text is eight LIKEs here (the store's own
contains_text function is C++: scripts/bench-audit times it through the
store). Inserts are made in Python as the writer makes them (transactions
of 400 or 2000 rows, WAL, synchronous=NORMAL, a checkpoint every 1000 pages
or every 10,000), so they measure SQLite's work plus
Python's per-row cost, the same for every layout.
"""

import argparse
import datetime
import json
import os
import random
import shutil
import sqlite3
import time

TEXT_COLUMNS = ["sender", "name", "item1", "item2", "item3", "item4", "item5", "item6"]
BIT = {column: 1 << k for k, column in enumerate(TEXT_COLUMNS)}

# What the questions ask (the values of bench/store/audit_questions.py).
DAY_US = 86_400_000_000
DAY_FROM = 1_798_502_400_000_000  # 2026-12-29T00:00:00Z
USER = "user017"
PATH = "/srv/share/finance/p-17/report-150.docx"
PATH_PART = "finance/p-17/"
TEXT = "report-150."


# The indexes a layout may have beside the time index: a name and its
# columns (of record_data).
BY_VALUE_TIME = [
    ("user", "item2_id, received_us"),
    ("path", "item3_id, received_us"),
    ("workstation", "item4_id, received_us"),
]
USER_AND_PATH = [("user", "item2_id, received_us"), ("path", "item3_id")]


class Layout:
    """One candidate: whether item5 (the workstation's time text) is kept in
    the row or in the dictionary, its indexes beside the time index, and
    whether the rows are clustered by time (WITHOUT ROWID, keyed by
    (received_us, id): no separate time index)."""

    def __init__(
        self, name, label, item5_inline, indexes, clustered=False, time="received_us", hours=False
    ):
        self.name, self.label = name, label
        self.item5_inline, self.index_list, self.clustered = item5_inline, indexes, clustered
        self.time_columns = time
        # Records per workstation (item4) per UTC hour, kept by the writer.
        self.hours = hours

    def dictionary_columns(self):
        return [c for c in TEXT_COLUMNS if not (c == "item5" and self.item5_inline)]

    def stored(self, column):
        """The record_data column that holds a text column."""
        return column if column not in self.dictionary_columns() else column + "_id"

    def schema(self):
        fields = ["received_us INTEGER NOT NULL"]
        for column in TEXT_COLUMNS:
            if column in self.dictionary_columns():
                fields.append(f"{column}_id INTEGER NOT NULL REFERENCES value(id)")
            else:
                fields.append(f"{column} TEXT NOT NULL")
        fields += ["number INTEGER NOT NULL", "session_id INTEGER NOT NULL REFERENCES session(id)"]
        if self.clustered:
            table = (
                "CREATE TABLE record_data (id INTEGER NOT NULL, "
                + ", ".join(fields)
                + ", PRIMARY KEY (received_us, id)) WITHOUT ROWID;"
            )
        else:
            table = "CREATE TABLE record_data (id INTEGER PRIMARY KEY, " + ", ".join(fields) + ");"
        return "\n".join(
            [
                "CREATE TABLE value (id INTEGER PRIMARY KEY, text TEXT NOT NULL UNIQUE,"
                " columns INTEGER NOT NULL);",
                "CREATE TABLE session (id INTEGER PRIMARY KEY, started_us INTEGER NOT NULL UNIQUE);",
                table,
            ]
            + (
                [
                    "CREATE TABLE workstation_hour (hour_us INTEGER NOT NULL,"
                    " item4_id INTEGER NOT NULL, records INTEGER NOT NULL,"
                    " PRIMARY KEY (hour_us, item4_id)) WITHOUT ROWID;"
                ]
                if self.hours
                else []
            )
        )

    def indexes(self):
        statements = []
        if not self.clustered:
            statements.append(f"CREATE INDEX record_time ON record_data({self.time_columns});")
        for name, columns in self.index_list:
            statements.append(f"CREATE INDEX record_{name} ON record_data({columns});")
        return "\n".join(statements)

    def select_rows(self):
        """Today's columns of record_data's rows (r), through the dictionary."""
        joins, columns = [], ["r.id AS id", "r.received_us AS received_us"]
        for k, column in enumerate(TEXT_COLUMNS):
            if column in self.dictionary_columns():
                joins.append(f"JOIN value v{k} ON v{k}.id = r.{column}_id")
                columns.append(f"v{k}.text AS {column}")
            else:
                columns.append(f"r.{column} AS {column}")
        columns += ["r.number AS number", "s.started_us AS session_us"]
        joins.append("JOIN session s ON s.id = r.session_id")
        return "SELECT " + ", ".join(columns) + " FROM record_data r " + " ".join(joins)

    def view(self):
        return f"CREATE VIEW records AS {self.select_rows()};"

    def migration(self, version):
        """Today's store (records and records_time) to this layout, in one
        transaction; ids, times and every byte of the texts kept."""
        values = [
            f"INSERT INTO value(text, columns) SELECT {c}, {BIT[c]} FROM records WHERE true\n"
            f"    ON CONFLICT(text) DO UPDATE SET columns = columns | excluded.columns\n"
            f"    WHERE columns & excluded.columns = 0;"
            for c in self.dictionary_columns()
        ]
        select = ["id", "received_us"]
        for column in TEXT_COLUMNS:
            select.append(
                f"(SELECT id FROM value WHERE text = records.{column})"
                if column in self.dictionary_columns()
                else column
            )
        select += ["number", "(SELECT id FROM session WHERE started_us = records.session_us)"]
        target = ["id", "received_us"] + [self.stored(c) for c in TEXT_COLUMNS]
        target += ["number", "session_id"]
        return "\n".join(
            [
                "BEGIN IMMEDIATE;",
                self.schema(),
                "INSERT INTO session(started_us) SELECT DISTINCT session_us FROM records"
                " ORDER BY session_us;",
                *values,
                f"INSERT INTO record_data({', '.join(target)})\n    SELECT "
                + ", ".join(select)
                + f" FROM records ORDER BY {'received_us, id' if self.clustered else 'id'};",
                *(
                    [
                        "INSERT INTO workstation_hour SELECT received_us / 3600000000 * 3600000000,"
                        " item4_id, count(*) FROM record_data GROUP BY 1, 2;"
                    ]
                    if self.hours
                    else []
                ),
                "DROP TABLE records;",  # and its index records_time
                self.indexes(),
                self.view(),
                f"PRAGMA user_version = {version};",
                "COMMIT;",
            ]
        )


LAYOUTS = [
    Layout("dict", "dictionary (item5 in the row), time index only", True, []),
    Layout(
        "dict_indexed",
        "dictionary (item5 in the row), + (value, time) on user, path, workstation",
        True,
        BY_VALUE_TIME,
    ),
    Layout(
        "dict_all_indexed",
        "dictionary for all eight texts, + (value, time) on user, path, workstation",
        False,
        BY_VALUE_TIME,
    ),
    Layout(
        "clustered",
        "dictionary for all eight, rows WITHOUT ROWID by (received_us, id), no time"
        " index, + the same three",
        False,
        BY_VALUE_TIME,
        clustered=True,
    ),
    Layout(
        "lean",
        "dictionary for all eight, time index (time, workstation), + (value, time) on user"
        " and (value) on path",
        False,
        USER_AND_PATH,
        time="received_us, item4_id",
    ),
]
LAYOUTS.append(
    Layout(
        "lean_hours",
        "`lean` + records per workstation per hour (a table the writer keeps)",
        False,
        USER_AND_PATH,
        time="received_us, item4_id",
        hours=True,
    )
)
RECOMMENDED = "lean_hours"
HOUR_US = 3_600_000_000


def connect(path):
    db = sqlite3.connect(path, isolation_level=None)
    db.execute("PRAGMA cache_size = -65536")
    return db


def sizes(path):
    with connect(f"file:{path}?mode=ro") as db:
        parts = dict(db.execute("SELECT name, sum(pgsize) FROM dbstat GROUP BY name"))
    return {"file": os.path.getsize(path), "parts": parts}


def finish(db):
    db.execute("PRAGMA journal_mode = WAL")
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    db.execute("ANALYZE")
    db.close()


def make(source, layout, path, version):
    """A copy of today's store migrated to the layout (the migration's own
    test, on the whole data set): the seconds the migration took."""
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(path + suffix):
            os.remove(path + suffix)
    shutil.copyfile(source, path)
    db = connect(path)
    db.execute("PRAGMA journal_mode = DELETE")
    started = time.monotonic()
    db.executescript(layout.migration(version))
    seconds = time.monotonic() - started
    db.executescript("PRAGMA incremental_vacuum;")  # today's table's pages given back
    finish(db)
    return seconds


def layout_named(name):
    return next(layout for layout in LAYOUTS if layout.name == name)


# The questions. Each is a function of a connection that returns a cursor
# whose rows are the answer: its first fetchone is the first row.

ROW = ", ".join(["id", "received_us"] + TEXT_COLUMNS + ["number", "session_us"])


def like_pattern(text):
    escaped = text.replace("\\", "\\\\").replace("%", "\\%").replace("_", "\\_")
    return f"%{escaped}%"


def today_questions():
    day = (DAY_FROM, DAY_FROM + DAY_US)
    any_column = " OR ".join(f"{c} LIKE :p ESCAPE '\\'" for c in TEXT_COLUMNS)
    return {
        "user_day": lambda db: db.execute(
            f"SELECT {ROW} FROM records WHERE received_us >= ? AND received_us < ?"
            " AND item2 = ? ORDER BY received_us, id",
            (*day, USER),
        ),
        "exact_path": lambda db: db.execute(
            f"SELECT {ROW} FROM records WHERE item3 = ? ORDER BY received_us, id", (PATH,)
        ),
        "path_part": lambda db: db.execute(
            f"SELECT {ROW} FROM records WHERE item3 LIKE ? ESCAPE '\\' ORDER BY received_us, id",
            (like_pattern(PATH_PART),),
        ),
        "per_workstation_day": lambda db: db.execute(
            "SELECT item4, count(*) FROM records WHERE received_us >= ? AND received_us < ?"
            " GROUP BY item4",
            day,
        ),
        "free_text": lambda db: db.execute(
            f"SELECT {ROW} FROM records WHERE {any_column} ORDER BY received_us, id",
            {"p": like_pattern(TEXT)},
        ),
    }


def per_workstation(layout, db, since, until):
    """Records per workstation (item4) received in [since, until)."""
    if not layout.hours:
        return db.execute(
            "SELECT v.text, c.n FROM (SELECT item4_id, count(*) AS n FROM record_data"
            " WHERE received_us >= ? AND received_us < ? GROUP BY item4_id) c"
            " JOIN value v ON v.id = c.item4_id",
            (since, until),
        )
    # Whole hours from the hourly counts, the parts of an hour at either
    # end from the rows.
    first_hour = -(-since // HOUR_US) * HOUR_US
    last_hour = max(first_hour, until // HOUR_US * HOUR_US)
    return db.execute(
        "SELECT v.text, sum(n) FROM ("
        " SELECT item4_id, records AS n FROM workstation_hour"
        "  WHERE hour_us >= :first AND hour_us < :last"
        " UNION ALL SELECT item4_id, 1 FROM record_data"
        "  WHERE received_us >= :since AND received_us < min(:first, :until)"
        " UNION ALL SELECT item4_id, 1 FROM record_data"
        "  WHERE received_us >= max(:last, :since) AND received_us < :until)"
        " JOIN value v ON v.id = item4_id GROUP BY item4_id",
        {"first": first_hour, "last": last_hour, "since": since, "until": until},
    )


def layout_questions(layout):
    day = (DAY_FROM, DAY_FROM + DAY_US)
    def chosen(where):
        # Driven by record_data's own conditions, in the store's order.
        return f"{layout.select_rows()} WHERE {where} ORDER BY r.received_us, r.id"

    def free_text(db):
        # The distinct texts first; then only the columns in which a
        # matching text has appeared, through their index where they have one.
        matched = db.execute(
            "SELECT id, columns FROM value WHERE text LIKE ? ESCAPE '\\'", (like_pattern(TEXT),)
        ).fetchall()
        ids = {}
        for value_id, columns in matched:
            for column in layout.dictionary_columns():
                if columns & BIT[column]:
                    ids.setdefault(column, []).append(value_id)
        terms = [
            f"r.{column}_id IN ({', '.join(str(i) for i in values)})"
            for column, values in ids.items()
        ]
        parameters = ()
        if layout.item5_inline:
            terms.append("r.item5 LIKE ? ESCAPE '\\'")
            parameters = (like_pattern(TEXT),)
        return db.execute(chosen(" OR ".join(terms) or "0"), parameters)

    return {
        "user_day": lambda db: db.execute(
            chosen(
                "r.item2_id = (SELECT id FROM value WHERE text = ?)"
                " AND r.received_us >= ? AND r.received_us < ?"
            ),
            (USER, *day),
        ),
        "exact_path": lambda db: db.execute(
            chosen("r.item3_id = (SELECT id FROM value WHERE text = ?)"), (PATH,)
        ),
        "path_part": lambda db: db.execute(
            chosen(
                # The bit first: SQLite tests the terms in order.
                f"r.item3_id IN (SELECT id FROM value WHERE columns & {BIT['item3']} != 0"
                " AND text LIKE ? ESCAPE '\\')"
            ),
            (like_pattern(PATH_PART),),
        ),
        "per_workstation_day": lambda db: per_workstation(layout, db, *day),
        "free_text": free_text,
    }


def ask(db, question):
    started = time.monotonic()
    cursor = question(db)
    first = cursor.fetchone()
    first_s = time.monotonic() - started
    rows = ([first] if first is not None else []) + cursor.fetchall()
    return first_s, time.monotonic() - started, rows


def insert_rate(source, layout, path, rows, cached, pass_rows=400, checkpoint=1000):
    """Records/s of `rows` source records written as the writer writes: a
    transaction per pass; the dictionary's texts through an upsert per
    text and the ids through subqueries in the row's insert (cached=False),
    or from an in-memory map in front of the dictionary (cached=True: the
    writer is the dictionary's only writer, so its map stays true)."""
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(path + suffix):
            os.remove(path + suffix)
    with connect(f"file:{source}?mode=ro") as read:
        records = read.execute(
            f"SELECT {ROW} FROM records ORDER BY id LIMIT ?", (rows,)
        ).fetchall()
    db = connect(path)
    db.execute("PRAGMA auto_vacuum = INCREMENTAL")
    db.execute("PRAGMA journal_mode = WAL")
    db.execute("PRAGMA synchronous = NORMAL")
    db.execute(f"PRAGMA wal_autocheckpoint = {checkpoint}")
    if layout is None:
        db.executescript(
            "CREATE TABLE records (id INTEGER PRIMARY KEY, received_us INTEGER NOT NULL,"
            " sender TEXT NOT NULL, name TEXT NOT NULL, item1 TEXT NOT NULL,"
            " item2 TEXT NOT NULL, item3 TEXT NOT NULL, item4 TEXT NOT NULL,"
            " item5 TEXT NOT NULL, item6 TEXT NOT NULL, number INTEGER NOT NULL,"
            " session_us INTEGER NOT NULL);"
            "CREATE INDEX records_time ON records(received_us);"
        )
    else:
        db.executescript(layout.schema())
        db.executescript(layout.indexes())
    started = time.monotonic()
    if layout is None:
        insert = f"INSERT INTO records({ROW}) VALUES ({', '.join('?' * 12)})"
        for i in range(0, len(records), pass_rows):
            db.execute("BEGIN")
            db.executemany(insert, records[i : i + pass_rows])
            db.execute("COMMIT")
        rate = len(records) / (time.monotonic() - started)
        db.close()
        return rate

    dictionary = layout.dictionary_columns()
    positions = [2 + TEXT_COLUMNS.index(c) for c in dictionary]
    upsert = (
        "INSERT INTO value(text, columns) VALUES (?, ?) ON CONFLICT(text) DO UPDATE"
        " SET columns = columns | excluded.columns WHERE columns & excluded.columns = 0"
    )
    target = ["id", "received_us"] + [layout.stored(c) for c in TEXT_COLUMNS]
    target += ["number", "session_id"]
    add_hours = (
        "INSERT INTO workstation_hour VALUES (?, ?, ?) ON CONFLICT DO UPDATE"
        " SET records = records + excluded.records"
    )
    session = {}

    def session_id(started_us):
        if started_us not in session:
            db.execute("INSERT OR IGNORE INTO session(started_us) VALUES (?)", (started_us,))
            session[started_us] = db.execute(
                "SELECT id FROM session WHERE started_us = ?", (started_us,)
            ).fetchone()[0]
        return session[started_us]

    if cached:
        known = {}  # text -> [id, columns]
        insert = f"INSERT INTO record_data({', '.join(target)}) VALUES ({', '.join('?' * 12)})"
        lookup = "SELECT id, columns FROM value WHERE text = ?"
        for i in range(0, len(records), pass_rows):
            db.execute("BEGIN")
            batch = []
            for record in records[i : i + pass_rows]:
                row = list(record)
                for column, position in zip(dictionary, positions):
                    text, bit = row[position], BIT[column]
                    entry = known.get(text)
                    if entry is None or not entry[1] & bit:
                        db.execute(upsert, (text, bit))
                        entry = known[text] = list(db.execute(lookup, (text,)).fetchone())
                    row[position] = entry[0]
                row[11] = session_id(row[11])
                batch.append(row)
            db.executemany(insert, batch)
            if layout.hours:
                hours = {}
                for row in batch:
                    key = (row[1] // HOUR_US * HOUR_US, row[2 + TEXT_COLUMNS.index("item4")])
                    hours[key] = hours.get(key, 0) + 1
                db.executemany(add_hours, [(*key, n) for key, n in hours.items()])
            db.execute("COMMIT")
    else:
        values = []
        for column in TEXT_COLUMNS:
            values.append(
                "(SELECT id FROM value WHERE text = ?)" if column in dictionary else "?"
            )
        insert = (
            f"INSERT INTO record_data({', '.join(target)}) VALUES (?, ?, {', '.join(values)},"
            " ?, (SELECT id FROM session WHERE started_us = ?))"
        )
        for i in range(0, len(records), pass_rows):
            db.execute("BEGIN")
            batch = records[i : i + pass_rows]
            for record in batch:
                session_id(record[11])
            db.executemany(
                upsert,
                [(r[p], BIT[c]) for r in batch for c, p in zip(dictionary, positions)],
            )
            db.executemany(insert, batch)
            if layout.hours:
                hours = {}
                for row in batch:
                    key = (row[1] // HOUR_US * HOUR_US, row[2 + TEXT_COLUMNS.index("item4")])
                    hours[key] = hours.get(key, 0) + 1
                db.executemany(
                    add_hours.replace("?, ?, ?", "?, (SELECT id FROM value WHERE text = ?), ?"),
                    [(*key, n) for key, n in hours.items()],
                )
            db.execute("COMMIT")
    rate = len(records) / (time.monotonic() - started)
    db.close()
    return rate


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source", required=True, help="a store written by today's writer")
    parser.add_argument("--work", required=True, help="a folder for the candidates")
    parser.add_argument("--out", required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--insert-rows", type=int, default=200_000)
    parser.add_argument("--insert-rounds", type=int, default=3)
    parser.add_argument("--write-sql", help="write the recommended schema and migration here")
    arguments = parser.parse_args()
    if arguments.write_sql:
        write_sql(arguments.write_sql)
        return

    os.makedirs(arguments.work, exist_ok=True)
    with connect(f"file:{arguments.source}?mode=ro") as db:
        records = db.execute("SELECT count(*) FROM records").fetchone()[0]
    paths = {layout.name: os.path.join(arguments.work, layout.name + ".sqlite3") for layout in LAYOUTS}
    built = {}
    for layout in LAYOUTS:
        built[layout.name] = make(arguments.source, layout, paths[layout.name], 2)

    # The view must give back today's rows, byte for byte.
    for layout in LAYOUTS:
        with connect(f"file:{paths[layout.name]}?mode=ro") as db:
            db.execute(f"ATTACH DATABASE 'file:{arguments.source}?mode=ro' AS today")
            differing = db.execute(
                f"SELECT count(*) FROM (SELECT {ROW} FROM today.records EXCEPT"
                f" SELECT {ROW} FROM main.records)"
            ).fetchone()[0]
            if differing:
                raise SystemExit(f"layout: {layout.name}'s view differs in {differing} rows")

    cases = [("today", arguments.source, today_questions())]
    cases += [(l.name, paths[l.name], layout_questions(l)) for l in LAYOUTS]
    connections = {name: connect(f"file:{path}?mode=ro") for name, path, _ in cases}
    runs = {}
    order = [(name, q) for name, _, questions in cases for q in questions]
    questions = {name: qs for name, _, qs in cases}
    answers = {}
    for name, q in order:  # the unmeasured pass: the pages read in, answers compared
        answers[(name, q)] = sorted(map(tuple, ask(connections[name], questions[name][q])[2]))
    for name, q in order:
        if answers[(name, q)] != answers[("today", q)]:
            raise SystemExit(f"layout: {name} answers {q} differently from today's layout")
    shuffle = random.Random(7)
    for _ in range(arguments.rounds):
        shuffle.shuffle(order)
        for key in order:
            first, total, rows = ask(connections[key[0]], questions[key[0]][key[1]])
            runs.setdefault(key, []).append((first, total, len(rows)))

    insert_rows = min(arguments.insert_rows, records)
    scratch = os.path.join(arguments.work, "inserts.sqlite3")
    # Every case once a round, in a shuffled order; each case's rates kept.
    writes = [("today", None, False, 400, 1000), ("today", None, False, 2000, 1000)]
    for layout in LAYOUTS:
        for cached, pass_rows, checkpoint in (
            (False, 400, 1000),
            (True, 400, 1000),
            (True, 2000, 1000),
            (True, 2000, 10000),
        ):
            writes.append((layout.name, layout, cached, pass_rows, checkpoint))
    inserts = {"rows": insert_rows, "rounds": arguments.insert_rounds}
    for _ in range(arguments.insert_rounds):
        shuffle.shuffle(writes)
        for name, layout, cached, pass_rows, checkpoint in writes:
            key = f"{name}/{'cached/' if cached else ''}{pass_rows}"
            key += f"/checkpoint-{checkpoint}" if checkpoint != 1000 else ""
            rate = insert_rate(
                arguments.source, layout, scratch, insert_rows, cached, pass_rows, checkpoint
            )
            inserts.setdefault(key, []).append(rate)
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(scratch + suffix):
            os.remove(scratch + suffix)

    result = {
        "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
        "sqlite": sqlite3.sqlite_version,
        "records": records,
        "rounds": arguments.rounds,
        "migration_s": built,
        "recommended": RECOMMENDED,
        "layouts": [
            {"name": "today", "label": "today's layout (texts in the row, time index)"}
        ]
        + [{"name": l.name, "label": l.label} for l in LAYOUTS],
        "sizes": {name: sizes(path) for name, path, _ in cases},
        "questions": {
            f"{name}/{q}": {
                "first_s": [r[0] for r in values],
                "total_s": [r[1] for r in values],
                "rows": values[0][2],
            }
            for (name, q), values in runs.items()
        },
        "inserts": inserts,
    }
    with open(arguments.out, "w", encoding="utf-8") as file:
        json.dump(result, file, indent=1)


def write_sql(path):
    layout = layout_named(RECOMMENDED)
    rows = layout.select_rows()
    text = f"""-- The record store's layout for audit questions (docs/performance.md, "The
-- store's layout for audit questions"): bench/store/layout_study.py writes
-- this file (--write-sql) from the layout it measured as "{layout.name}".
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

{layout.schema()}
{layout.indexes()}
{layout.view()}
PRAGMA user_version = 2;

-- Then the migration of a store of today's layout (user_version 1), in
-- one transaction, ids, times and every byte kept. Run it alone, with the
-- store's writer stopped; it needs room for a second copy of the records
-- while it runs, and the pages of today's table are free afterwards
-- (PRAGMA incremental_vacuum; gives them back: the store is made with
-- auto_vacuum = INCREMENTAL).

{layout.migration(2)}

-- Last, the questions as the study asks them (? in order; a LIKE's
-- pattern is the text with \\, % and _ escaped by \\, between two %).
-- One user within a time range (user, since, until):
--   {rows}
--   WHERE r.item2_id = (SELECT id FROM value WHERE text = ?)
--     AND r.received_us >= ? AND r.received_us < ? ORDER BY r.received_us, r.id;
-- One exact path: ... WHERE r.item3_id = (SELECT id FROM value WHERE text = ?) ...
-- A part of a path: ... WHERE r.item3_id IN (SELECT id FROM value
--     WHERE columns & 16 != 0 AND text LIKE ? ESCAPE '\\') ...
-- Free text: SELECT id, columns FROM value WHERE text LIKE ? ESCAPE '\\';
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
"""
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)


if __name__ == "__main__":
    main()
