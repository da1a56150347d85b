"""The layout study's migrations, on a small store of today's schema: every
row comes back through the view `records` byte for byte, the dictionary
knows each text's columns, and the questions answer as today's layout does."""

import os
import sqlite3
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import layout_study as study  # noqa: E402

ROWS = [
    # The same text in two columns (name and item4), a text of LIKE's own
    # characters, one that is not UTF-8, an empty field, ASCII case.
    (1, study.DAY_FROM + 5, "10.2.0.17", "ws-07", "r", study.USER, study.PATH, "ws-07",
     "2026-12-29T00:00:00", "ok", 1, 100),
    (2, study.DAY_FROM + 9, "10.2.0.17", "ws-07", "w", study.USER, "/srv/x_%\\y", "ws-07",
     b"\xff\xfe", "", 2, 100),
    (3, study.DAY_FROM - 1, "10.2.0.18", "ws-08", "close", "user018", "/srv/share/FINANCE/p-17/a",
     "ws-08", "2026-12-28T23:59:59", "denied", 3, 200),
    (4, study.DAY_FROM + 7, "10.2.0.18", "ws-08", "r", "user018", "/home/user018/" + study.TEXT,
     "ws-08", "2026-12-29T00:00:00", "ok", 4, 200),
]


def today_store(path):
    db = sqlite3.connect(path, isolation_level=None)
    db.executescript(
        "CREATE TABLE records (id INTEGER PRIMARY KEY, received_us INTEGER NOT NULL,"
        " sender TEXT NOT NULL, name TEXT NOT NULL, item1 TEXT NOT NULL, item2 TEXT NOT NULL,"
        " item3 TEXT NOT NULL, item4 TEXT NOT NULL, item5 TEXT NOT NULL, item6 TEXT NOT NULL,"
        " number INTEGER NOT NULL, session_us INTEGER NOT NULL);"
        "CREATE INDEX records_time ON records(received_us); PRAGMA user_version = 1;"
    )
    # Every field is text, bytes that are not UTF-8 too, as the store binds them.
    db.executemany(
        "INSERT INTO records VALUES (?, ?, ?, ?, ?, ?, ?, ?, CAST(? AS TEXT), ?, ?, ?)", ROWS
    )
    db.close()


class Migration(unittest.TestCase):
    def test_every_layout_gives_back_todays_rows_and_answers(self):
        with tempfile.TemporaryDirectory() as directory:
            source = os.path.join(directory, "today.sqlite3")
            today_store(source)
            today = sqlite3.connect(source)
            today.text_factory = bytes
            expected = today.execute(f"SELECT {study.ROW} FROM records ORDER BY id").fetchall()
            answers = {
                q: sorted(map(tuple, study.ask(today, ask)[2]))
                for q, ask in study.today_questions().items()
            }
            for layout in study.LAYOUTS:
                with self.subTest(layout=layout.name):
                    path = os.path.join(directory, layout.name + ".sqlite3")
                    study.make(source, layout, path, 2)
                    db = sqlite3.connect(path)
                    db.text_factory = bytes
                    got = db.execute(f"SELECT {study.ROW} FROM records ORDER BY id").fetchall()
                    self.assertEqual(got, expected)
                    self.assertEqual(db.execute("PRAGMA user_version").fetchone()[0], 2)
                    ws07 = db.execute("SELECT columns FROM value WHERE text = 'ws-07'").fetchone()
                    self.assertEqual(ws07[0], study.BIT["name"] | study.BIT["item4"])
                    for q, ask in study.layout_questions(layout).items():
                        self.assertEqual(sorted(map(tuple, study.ask(db, ask)[2])), answers[q], q)
                    # Ranges that end inside an hour: the hourly counts' edges.
                    for since, until in ((study.DAY_FROM + 6, study.DAY_FROM + 8),
                                         (study.DAY_FROM - study.HOUR_US, study.DAY_FROM + 1)):
                        counted = today.execute(
                            "SELECT item4, count(*) FROM records WHERE received_us >= ?"
                            " AND received_us < ? GROUP BY item4", (since, until)).fetchall()
                        got = study.per_workstation(layout, db, since, until).fetchall()
                        self.assertEqual(sorted(got), sorted(counted), (since, until))
                    db.close()
            # The questions find something here, so the comparison means something.
            self.assertEqual(len(answers["user_day"]), 2)
            self.assertEqual(len(answers["path_part"]), 2)  # ASCII case ignored
            self.assertEqual(len(answers["free_text"]), 2)


class RecommendedSql(unittest.TestCase):
    def test_the_file_is_what_the_study_writes(self):
        here = os.path.dirname(os.path.abspath(__file__))
        with tempfile.TemporaryDirectory() as directory:
            written = os.path.join(directory, "layout.sql")
            study.write_sql(written)
            with open(written, encoding="utf-8") as file:
                expected = file.read()
        with open(os.path.join(here, "layout_recommended.sql"), encoding="utf-8") as file:
            self.assertEqual(file.read(), expected, "run layout_study.py --write-sql again")


if __name__ == "__main__":
    unittest.main()
