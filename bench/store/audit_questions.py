#!/usr/bin/python3
"""The audit questions side by side (scripts/bench-audit): each question
asked of the store through `accesslogger-monitor --history` and of the text
file through grep and awk, in interleaved rounds (every round runs every
command once, in a shuffled order), with the time to the first line of
output and to the end of it; and the bytes of both, the file's gzip too.

    audit_questions.py --store S --text F --monitor M --helper H
                       [--rounds N] [--out FILE]

Both files are read from the page cache: one unmeasured pass first reads
them in. Every command runs in bash with LC_ALL=C.UTF-8 and TZ=UTC.
"""

import argparse
import datetime
import json
import os
import random
import shlex
import sqlite3
import subprocess
import time
import zlib

# The generated site's fifth day (bench/store/audit_bench.cpp), and values
# that it holds.
DAY = "2026-12-29"
NEXT_DAY = "2026-12-30"
USER = "user017"
PATH = "/srv/share/finance/p-17/report-150.docx"
PATH_PART = "finance/p-17/"
TEXT = "report-150."

# Records per workstation from tab-separated lines (item4 is the eighth
# column of --format tsv) or from the file's lines (the fourth field at "|").
COUNT_TSV = "awk -F'\\t' '{n[$8]++} END {for (w in n) print w \"\\t\" n[w]}'"
COUNT_LINES = "awk -F'|' '{n[$4]++} END {for (w in n) print w \"\\t\" n[w]}'"


def questions(monitor, helper, store, text, count_by):
    """(name, label, store command, file command) of every question."""
    m, s, f = shlex.quote(monitor), shlex.quote(store), shlex.quote(text)
    history = f"{m} --history --store {s} --format tsv"
    day = f"--since {DAY}Z --until {NEXT_DAY}Z"
    per_workstation = (
        f"{m} --history --store {s} {day} --count-by item4"
        if count_by
        else f"{history} {day} | {COUNT_TSV}"
    )
    return [
        (
            "user_day",
            f"one user, one day (`item2={USER}`)",
            f"{history} {day} --where item2={USER}",
            f"grep '^{DAY}T' {f} | grep -F '|{USER}|'",
        ),
        (
            "exact_path",
            "who touched one exact path (`item3=…`)",
            f"{history} --where item3={shlex.quote(PATH)}",
            f"grep -F {shlex.quote('|' + PATH + '|')} {f}",
        ),
        (
            "path_part",
            f'a part of a path (`item3~{PATH_PART}`; grep -i, as the store ignores ASCII case)',
            f"{history} --where item3~{shlex.quote(PATH_PART)}",
            f"grep -iF {shlex.quote(PATH_PART)} {f}",
        ),
        (
            "per_workstation_day",
            "records per workstation, one day"
            + (" (`--count-by item4`)" if count_by else " (tsv through awk)"),
            per_workstation,
            f"grep '^{DAY}T' {f} | {COUNT_LINES}",
        ),
        (
            "free_text",
            f'free text over all columns ("{TEXT}"; grep -i)',
            f"{shlex.quote(helper)} text {s} {shlex.quote(TEXT)}",
            f"grep -iF {shlex.quote(TEXT)} {f}",
        ),
    ]


def timed(command):
    """Seconds to the first byte of output and to the end, and the lines."""
    environment = dict(os.environ, LC_ALL="C.UTF-8", TZ="UTC")
    started = time.monotonic()
    process = subprocess.Popen(["bash", "-c", command], stdout=subprocess.PIPE, env=environment)
    first = None
    lines = 0
    while True:
        chunk = os.read(process.stdout.fileno(), 1 << 16)
        if not chunk:
            break
        if first is None:
            first = time.monotonic() - started
        lines += chunk.count(b"\n")
    process.stdout.close()
    status = process.wait()
    total = time.monotonic() - started
    if status != 0:
        raise SystemExit(f"audit: exited {status}: {command}")
    return (first if first is not None else total), total, lines


def sizes(store, text):
    """Bytes of the store (file, table, each index), the text file and its
    gzip (-6, as logrotate compresses); the gzip's size is kept beside the
    file so that a second run does not compress again."""
    with sqlite3.connect(f"file:{store}?mode=ro", uri=True) as db:
        parts = dict(db.execute("SELECT name, sum(pgsize) FROM dbstat GROUP BY name"))
    kept = text + ".gzip-bytes"
    if os.path.exists(kept) and os.path.getmtime(kept) >= os.path.getmtime(text):
        with open(kept, encoding="utf-8") as file:
            gzipped = int(file.read())
    else:
        gzipped = 0
        compressor = zlib.compressobj(6, zlib.DEFLATED, 31)  # 31: the gzip format
        with open(text, "rb") as source:
            while block := source.read(1 << 24):
                gzipped += len(compressor.compress(block))
        gzipped += len(compressor.flush())
        with open(kept, "w", encoding="utf-8") as file:
            file.write(str(gzipped))
    return {
        "store_file": os.path.getsize(store),
        "store_parts": parts,
        "text_file": os.path.getsize(text),
        "text_gzip": gzipped,
    }


def interleaved(asked, tools, rounds):
    """Every question (name, label, one command per tool) timed in ROUNDS
    interleaved rounds after one unmeasured pass: the result's date, machine
    and "questions", each with every tool's command, times and line counts."""
    commands = {}
    for name, _, *tool_commands in asked:
        for tool, command in zip(tools, tool_commands):
            commands[(name, tool)] = command
    for command in commands.values():  # the unmeasured pass
        timed(command)
    runs = {key: [] for key in commands}
    order = list(commands)
    shuffle = random.Random(2027)
    load = os.getloadavg()[0]
    started = datetime.datetime.now(datetime.timezone.utc)
    for _ in range(rounds):
        shuffle.shuffle(order)
        for key in order:
            runs[key].append(timed(commands[key]))
    return {
        "date": started.strftime("%Y-%m-%d %H:%M UTC"),
        "cpus": os.cpu_count(),
        "load_avg": load,
        "rounds": rounds,
        "questions": [
            {
                "name": name,
                "label": label,
                **{
                    tool: {
                        "command": commands[(name, tool)],
                        "first_s": [r[0] for r in runs[(name, tool)]],
                        "total_s": [r[1] for r in runs[(name, tool)]],
                        "lines": sorted({r[2] for r in runs[(name, tool)]}),
                    }
                    for tool in tools
                },
            }
            for name, label, *_ in asked
        ],
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--store", required=True)
    parser.add_argument("--text", required=True)
    parser.add_argument("--monitor", required=True)
    parser.add_argument("--helper", required=True)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--records", type=int, required=True)
    parser.add_argument("--inserts", help="the JSON line of accesslogger-bench-audit inserts")
    parser.add_argument("--inserts-onto", help="the same, with --onto the whole store")
    parser.add_argument("--out", required=True)
    arguments = parser.parse_args()

    help_text = subprocess.run(
        [arguments.monitor, "--help"], capture_output=True, text=True, check=False
    ).stdout
    count_by = "--count-by" in help_text
    asked = questions(arguments.monitor, arguments.helper, arguments.store, arguments.text, count_by)
    result = interleaved(asked, ("store", "file"), arguments.rounds)
    result["records"] = arguments.records
    result["count_by"] = count_by
    result["sizes"] = sizes(arguments.store, arguments.text)
    if arguments.inserts:
        result["inserts"] = json.loads(arguments.inserts)
    if arguments.inserts_onto:
        result["inserts_onto"] = json.loads(arguments.inserts_onto)
    with open(arguments.out, "w", encoding="utf-8") as file:
        json.dump(result, file, indent=1)


if __name__ == "__main__":
    main()
