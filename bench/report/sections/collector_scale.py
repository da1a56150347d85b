"""The site's collector at months of records (scripts/bench-collector
--scale), from collector-scale.json: the fill, the audit questions through
the reader and through psql (medians of the rounds, with their range), the
retention's drop of a day, the bytes per record, and the ingest into the
filled database."""

from figures import median, met, seconds, spread

# The targets at 100 M records over 30 days.
QUESTION_S = 0.050  # one user's day, one exact path over 30 days
FIRST_SCREEN_S = 0.5
RETENTION_S = 1.0
INGEST_SHARE = 0.999
FULL_SIZE = 100_000_000


class Scale:
    def __init__(self, results):
        self.d = results.need("collector-scale.json")
        self.q = {q["name"]: q for q in self.d["questions"]["questions"]}

    def run(self, case):
        """The first run of CASE, or an empty one."""
        return next((r for r in self.d["runs"] if r["case"] == case), {})

    def records(self):
        return self.run("size_total").get("records", self.d.get("records", 0))

    def total(self, name, tool="reader"):
        return median(self.q[name][tool]["total_s"]) if name in self.q else float("nan")

    def first(self, name, tool="reader"):
        return median(self.q[name][tool]["first_s"]) if name in self.q else float("nan")

    def lines(self, name, tool="reader"):
        return "/".join(f"{n:,}" for n in self.q[name][tool]["lines"]) if name in self.q else "—"


def millions(records):
    return f"{records / 1e6:g} M"


def run(results):
    s = Scale(results)
    d = s.d
    n = s.records()
    indexes_first, copy_first = s.run("fill_indexes-first"), s.run("fill_copy-first")
    parallel, attach = s.run("fill_parallel"), s.run("attach")
    rate = lambda r: r["records"] / r["seconds"] if r.get("seconds") else 0  # noqa: E731
    smaller = (
        f" 100 M records did not fit beside the other work with 20 GB of disk left free: the"
        f" run holds **{millions(n)}** ({n / FULL_SIZE:.0%} of the size), and the figures for"
        f" 100 M below are extrapolated from it."
        if n < FULL_SIZE
        else ""
    )
    return f"""Measured by `{d.get('command', 'scripts/bench-collector --scale')}` on {d['date']} ({d.get('cores', '?')} cores
shared with other work: load average {d.get('load_before', '?')} before the run; saved in
`build/default/bench-results/collector-scale.json`): rsyslog {d.get('rsyslog')} and PostgreSQL
{d.get('postgresql')} with `shared_buffers = 2GB`, **{n:,} records** of the generated site
(bench/common/site_records: 100 workstations, 200 users, shared and home paths) over the 30
days before 2027-01-01, one partition a day with every index of the shipped schema.{smaller}

The records were made with COPY straight into the days' partitions: one day with its indexes
in place first (the partition attached, then COPY: {rate(indexes_first):,.0f} records/s, alone)
and one day with COPY first and its indexes built after ({rate(copy_first):,.0f} records/s,
alone, the way the other days were made: {parallel.get('days', 0)} days
{parallel.get('jobs', 0)} at a time in {parallel.get('seconds', 0):.0f} s, then attached in
{attach.get('seconds', 0):.1f} s). The whole fill, vacuum and analyse included, took
{s.run('fill').get('seconds', 0):.0f} s."""


def targets(results):
    s = Scale(results)
    ingest = s.run("ingest")
    stored, sent = ingest.get("stored", 0), ingest.get("sent", 0)
    share = stored / sent if sent else 0
    retention = [
        (name, s.run(f"retention_{name}")) for name in ("idle", "during_ingest", "beside_reader")
    ]
    # Beside a long reader the maintenance gives up its lock wait after a
    # second and keeps the day: not a drop, written below the table.
    drops = [r.get("seconds", float("nan")) for name, r in retention if r and name != "beside_reader"]
    worst_drop = max(drops) if drops else float("nan")
    n = s.records()
    rows = [
        (
            "one user's day, first page (256 records, the window's read)",
            "≤ 50 ms",
            seconds(s.total("user_day_page")),
            met(s.total("user_day_page") <= QUESTION_S),
        ),
        (
            f"one user's day, whole answer ({s.lines('user_day')} records, `--history --collector`)",
            "≤ 50 ms",
            seconds(s.total("user_day")),
            met(s.total("user_day") <= QUESTION_S),
        ),
        (
            "one exact path over 30 days, first page",
            "≤ 50 ms",
            seconds(s.total("exact_path_page")),
            met(s.total("exact_path_page") <= QUESTION_S),
        ),
        (
            f"one exact path over 30 days, whole answer ({s.lines('exact_path')} records)",
            "≤ 50 ms",
            seconds(s.total("exact_path")),
            met(s.total("exact_path") <= QUESTION_S),
        ),
        (
            "a day's retention (`accesslog.maintain()` dropping the oldest day), the slower of"
            " idle and during the ingest",
            "≤ 1 s",
            seconds(worst_drop),
            met(worst_drop <= RETENTION_S),
        ),
        (
            "the first screen (the newest 256 records)",
            "≤ 0.5 s",
            seconds(s.total("first_screen")),
            met(s.total("first_screen") <= FIRST_SCREEN_S),
        ),
        (
            f"ingest, {sent:,} records at 40,000 records/s from 100 workstations into the filled"
            " database",
            "≥ 99.9 % stored",
            f"{stored:,} ({share:.2%})",
            met(share >= INGEST_SHARE),
        ),
    ]
    table = "\n".join(f"| {a} | {b} | {c} | {e} |" for a, b, c, e in rows)
    day = s.run("retention_idle")
    said = {name: r.get("said", "—") for name, r in retention}
    beside = s.run("retention_beside_reader")
    grown = FULL_SIZE / n
    extrapolated = (
        f"""

At 100 M records each day and each path holds {grown:.2f} times the records: the whole answers
grow with them (one user's day about {seconds(s.total('user_day') * grown)}, one exact path
about {seconds(s.total('exact_path') * grown)}, each read row for row), while the first pages,
the first screen and the drop of a day read no more than they do here."""
        if n < FULL_SIZE
        else ""
    )
    return f"""| Target at {millions(n)} records | target | measured | |
|---|---|---|---|
{table}{extrapolated}

The day dropped idle held {day.get('bytes', 0) / 2**30:.2f} GiB; the drop's time does not grow
with it (a partition's files are unlinked). Beside a month's free text the maintenance waits at
most a second for its lock and keeps the day for the next run (migration 006): it returned
after {seconds(beside.get('seconds', float('nan')))} saying
`{said.get('beside_reader', '—').replace('_', ' ').rstrip(';')}`, and an insert made
meanwhile waited {seconds(beside.get('insert_seconds', float('nan')))} (before 006, as long as
the free text: 23 s at 100 M records). During the ingest the drop took
{seconds(s.run('retention_during_ingest').get('seconds', float('nan')))}; the ingest's records
reached their rows in {ingest.get('p50_ms', 0):.0f} ms (median) and {ingest.get('p99_ms', 0):.0f} ms
(99th percentile), {ingest.get('drops', 0)} dropped by the kernel."""


def questions(results):
    s = Scale(results)
    rows = []
    for name, q in s.q.items():
        reader, psql = q["reader"], q["psql"]
        agree = "" if reader["lines"] == psql["lines"] else " **(answers differ)**"
        rows.append(
            f"| {q['label']} | {s.lines(name)}{agree} | {spread(reader['total_s'])} |"
            f" {seconds(median(reader['first_s']))} | {spread(psql['total_s'])} |"
        )
    table = "\n".join(rows)
    d = s.d["questions"]
    return f"""| Question ({d['rounds']} interleaved rounds, load average {d['load_avg']:.2f}) | lines out | through the reader | its first line | plain SQL through psql |
|---|---|---|---|---|
{table}

The reader's commands are `accesslogger-monitor --history --collector CONNINFO --format tsv`
with `--since`/`--until`, `--where` and `--count-by`; the first screen, the first pages and the
free text go through `accesslogger-bench-collector-scale` (`newest`, `page`, `text`), which
call the same reader as the window does (`pageBefore`, `pageAfter`, `forEach`). psql runs the
equivalent statement as the reader role (the free text with `ILIKE` over each field's escape
format). Every command starts a process and connects: about 10 ms of each time."""


def sizes(results):
    s = Scale(results)
    n = s.records()
    parts = sorted(
        (r for r in s.d["runs"] if r["case"].startswith("size_") and "partitions" in r),
        key=lambda r: -r["bytes"],
    )
    total = sum(r["bytes"] for r in parts)
    rows = "\n".join(
        f"| {r['case'].removeprefix('size_').removeprefix('index_')} | {r['bytes'] / n:.0f} |"
        for r in parts
    )
    folder = s.run("size_folder").get("bytes", 0)
    per_day = total / 30
    full = total / n * FULL_SIZE
    return f"""| bytes per record | |
|---|---|
{rows}
| **every part** | **{total / n:.0f}** |

The records' partitions with every index hold {total / 2**30:.1f} GiB ({per_day / 2**30:.2f}
GiB a day of {n / 30:,.0f} records); the cluster's folder {folder / 2**30:.1f} GiB. At 100 M
records over 30 days that is {full / 2**30:.0f} GiB, {full / 30 / 2**30:.2f} GiB a day of
{FULL_SIZE / 30:,.0f} records, linear in the records (every part is a row or an index entry
per record)."""


BLOCKS = {
    "collector-scale": run,
    "collector-scale-targets": targets,
    "collector-scale-questions": questions,
    "collector-scale-sizes": sizes,
}
