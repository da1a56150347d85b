#!/usr/bin/python3
"""The audit questions of a filled collector (scripts/bench-collector
--scale): each asked through the reader (accesslogger-monitor --history
--collector, and accesslogger-bench-collector-scale for the first screen and
the free text, which the monitor has no option for) and as plain SQL through
psql, in interleaved rounds (every round runs every command once, in a
shuffled order), with the time to the first line of output and to the end.

    scale_questions.py --socket DIR --monitor M --helper H --records N
                       [--rounds N] --out FILE

The questions and their values are those of the store's audit benchmark
(bench/store/audit_questions.py), on the collector's generated site.
"""

import argparse
import datetime
import json
import os
import shlex
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "store"))
import audit_questions  # noqa: E402  (its values and its timing)

DAY_US = int(datetime.datetime.fromisoformat(audit_questions.DAY + "T00:00:00+00:00").timestamp()) * 10**6
NEXT_DAY_US = DAY_US + 86_400 * 10**6
FIRST_SCREEN = 256  # the window's page of rows

COLUMNS = "id, received_us, sender, name, item1, item2, item3, item4, item5, item6"


def hex_bytes(text):
    """A bytea literal of TEXT's UTF-8 bytes."""
    return "'\\x" + text.encode().hex() + "'::bytea"


def questions(monitor, helper, socket):
    """(name, label, reader command, psql command) of every question."""
    conninfo = shlex.quote(f"host={socket} dbname=accesslog user=accesslog_reader")
    history = f"{shlex.quote(monitor)} --history --collector {conninfo} --format tsv"
    day = f"--since {audit_questions.DAY}Z --until {audit_questions.NEXT_DAY}Z"
    psql = (
        f"PGHOST={shlex.quote(socket)} PGDATABASE=accesslog PGUSER=accesslog_reader "
        "psql -X -A -t -F $'\\t' -c "
    )
    select = f"SELECT {COLUMNS} FROM accesslog.records"
    in_day = f"received_us >= {DAY_US} AND received_us < {NEXT_DAY_US}"
    order = " ORDER BY received_us, id"
    user, path = audit_questions.USER, audit_questions.PATH
    part, text = audit_questions.PATH_PART, audit_questions.TEXT
    any_column = " OR ".join(
        f"position({hex_bytes(text.lower())} IN convert_to(lower({c}), 'UTF8')) > 0"
        for c in ("sender", "name")
    )
    any_column += "".join(
        f" OR encode(item{k}, 'escape') ILIKE '%{text}%'" for k in range(1, 7)
    )
    helper = shlex.quote(helper)
    return [
        (
            "first_screen",
            f"the first screen: the newest {FIRST_SCREEN} records",
            f"{helper} newest {conninfo} {FIRST_SCREEN}",
            psql + shlex.quote(f"{select} ORDER BY received_us DESC, id DESC LIMIT {FIRST_SCREEN}"),
        ),
        (
            "user_day",
            f"one user, one day (`item2={user}`)",
            f"{history} {day} --where item2={user}",
            psql + shlex.quote(f"{select} WHERE {in_day} AND item2 = {hex_bytes(user)}{order}"),
        ),
        (
            "user_day_page",
            f"its first page ({FIRST_SCREEN} records, as the window reads it)",
            f"{helper} page {conninfo} {FIRST_SCREEN} {DAY_US} {NEXT_DAY_US} item2 {user}",
            psql
            + shlex.quote(
                f"{select} WHERE {in_day} AND item2 = {hex_bytes(user)}{order} LIMIT {FIRST_SCREEN}"
            ),
        ),
        (
            "exact_path",
            "who touched one exact path, 30 days (`item3=…`)",
            f"{history} --where item3={shlex.quote(path)}",
            psql + shlex.quote(f"{select} WHERE item3 = {hex_bytes(path)}{order}"),
        ),
        (
            "exact_path_page",
            f"its first page ({FIRST_SCREEN} records)",
            f"{helper} page {conninfo} {FIRST_SCREEN} - - item3 {shlex.quote(path)}",
            psql
            + shlex.quote(f"{select} WHERE item3 = {hex_bytes(path)}{order} LIMIT {FIRST_SCREEN}"),
        ),
        (
            "path_part",
            f"a part of a path, 30 days (`item3~{part}`)",
            f"{history} --where item3~{shlex.quote(part)}",
            psql + shlex.quote(f"{select} WHERE encode(item3, 'escape') ILIKE '%{part}%'{order}"),
        ),
        (
            "per_workstation_day",
            "records per workstation, one day (`--count-by item4`)",
            f"{shlex.quote(monitor)} --history --collector {conninfo} {day} --count-by item4",
            psql
            + shlex.quote(
                "SELECT item4, count(*) FROM accesslog.records "
                f"WHERE {in_day} GROUP BY 1 ORDER BY 2 DESC"
            ),
        ),
        (
            "free_text",
            f'free text over all columns, 30 days ("{text}")',
            f"{helper} text {conninfo} {shlex.quote(text)}",
            psql + shlex.quote(f"{select} WHERE {any_column}{order}"),
        ),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--socket", required=True)
    parser.add_argument("--monitor", required=True)
    parser.add_argument("--helper", required=True)
    parser.add_argument("--records", type=int, required=True)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--out", required=True)
    arguments = parser.parse_args()

    asked = questions(arguments.monitor, arguments.helper, arguments.socket)
    result = audit_questions.interleaved(asked, ("reader", "psql"), arguments.rounds)
    result["records"] = arguments.records
    with open(arguments.out, "w", encoding="utf-8") as file:
        json.dump(result, file, indent=1)


if __name__ == "__main__":
    main()
