"""The record store's blocks (accesslogger-bench-store, run by `scripts/bench
store`), from store.json (Google Benchmark's JSON output): the run, the
inserts, the queries over 10,000,000 records, the full-text index's cost and
retention. Where a case ran several times, its median."""

import math

from figures import Benchmarks, median, run_date

COMMAND = "build/default/bench/accesslogger-bench-store"

# The queries of bench/store/store_bench.cpp, in the order of the table.
QUERIES = [
    ("bottom_page_all", "the bottom page, no filter (the view at start)"),
    ("day_sender_first_page", "one day + sender equals, first page"),
    ("day_user_first_page", "one day + user (item2) equals, first page ({user_share})"),
    ("day_path_contains_first_page", 'one day + path (item3) contains "project-17/", first page'),
    ("day_user_count", "one day + user equals, count"),
    ("day_count", "one day, count"),
    ("day_text_first_page", 'one day + free text "file-4711.", first page ({text_rows} rows)'),
    ("day_text_count", "one day + free text, count"),
    ("all_text_first_page", "all 10 M + free text, first page"),
    ("all_text_count", "all 10 M + free text, count (four parts on four threads)"),
    ("all_count", "all 10 M, count"),
    ("day_activity_hour_top10", "one day, records per hour per sender (top 10 and the rest)"),
    ("day_top_users", "one day, top 10 users"),
]


def milliseconds(value):
    """A time as the tables give it: two significant digits below 10 ms,
    whole milliseconds above; '—' for a case that did not run."""
    if math.isnan(value):
        return "—"
    if value < 1:
        return f"{value:.2f} ms"
    return f"{value:.1f} ms" if value < 10 else f"{value:,.0f} ms"


def rate(value):
    """Records/s to three significant digits."""
    if math.isnan(value):
        return "—"
    return f"{float(f'{value:.3g}'):,.0f}"


class Store:
    def __init__(self, results):
        self.bench = Benchmarks(results.need("store.json"))

    def entries(self, prefix):
        return [e for case, runs in self.bench.runs.items() if case.startswith(prefix) for e in runs]

    def value(self, prefix, key):
        """The median of the key over the runs of the cases named so (the
        case's time in milliseconds for "ms"); NaN when none ran."""
        runs = self.entries(prefix)
        values = [e["real_time"] for e in runs] if key == "ms" else [e[key] for e in runs if key in e]
        return median(values) if values else float("nan")

    def query(self, name, key="ms"):
        return self.value(f"query/{name}/", key)


def run(results):
    s = Store(results)
    c = s.bench.context
    load = c.get("load_avg") or []
    return f"""Measured on {run_date(s.bench)} ({c.get('num_cpus')} cores shared with other work, load
average {f"{load[0]:.2f}" if load else "—"} when it started) by `scripts/bench store`: one run of
`{COMMAND}` (Google Benchmark, `bench/store/store_bench.cpp`)."""


def inserts(results):
    s = Store(results)
    store_bytes = s.value("insertThroughWriter/", "bytes_per_record")
    record = s.value("insertThroughWriter/", "record_bytes")
    rows = [
        (
            "the store: passes of 400 through `append()` and the writer thread",
            "insertThroughWriter/",
            "items_per_second",
        ),
        (
            "anchor: the sqlite3 shell's `.import` of the same rows (CSV) into the same schema, WAL",
            "shellImport/",
            "items_per_second",
        ),
        (
            "the same inserts with a full-text index (FTS5 trigram, kept by a trigger)",
            "fullText/fts:1/",
            "inserts_per_second",
        ),
    ]
    table = "\n".join(
        f"| {label} | {rate(s.value(prefix, key))} | {s.value(prefix, 'bytes_per_record'):.0f} |"
        for label, prefix, key in rows
    )
    millions = 4 * 2**30 / store_bytes / 1e6
    return f"""**Inserts**, 1,000,000 records with the index in place, on ext4:

| | records/s | bytes on disk per record |
|---|---|---|
{table}

A record is about {record:.0f} bytes (six fields, address and name); stored it takes
{store_bytes:.0f} bytes, {store_bytes / record:.1f} times its size (the row's header, the integers, the time
index, page slack). 4 GiB hold about {millions:.0f} million records."""


def queries(results):
    s = Store(results)
    day = s.query("day_count", "rows")
    user = s.query("day_user_count", "rows")
    share = f"1 row in {float(f'{day / user:.2g}'):,.0f}" if user else "no rows"
    names = {"user_share": share, "text_rows": f"{s.query('day_text_first_page', 'rows'):.0f}"}
    table = "\n".join(
        f"| {label.format(**names)} | {milliseconds(s.query(name))} |" for name, label in QUERIES
    )
    return f"""**Queries over 10,000,000 records** (one reader; "one day" is a 24-hour
range a day before the newest record, {day:,.0f} rows; a page is 100 rows):

| Query | Time |
|---|---|
{table}"""


def full_text(results):
    s = Store(results)
    indexed, plain = "fullText/fts:1/", "fullText/fts:0/"
    with_index = s.value(indexed, "inserts_per_second")
    slower = s.value(plain, "inserts_per_second") / with_index
    space = s.value(indexed, "bytes_per_record") / s.value(plain, "bytes_per_record")
    busy = 20000
    side = "below" if with_index < busy else "above"
    found, scanned = milliseconds(s.value(indexed, "ms")), milliseconds(s.value(plain, "ms"))
    return f"""A full-text index answers the same count over 1 M rows in {found} instead of
{scanned}, but costs {slower:.0f} times the insert time ({rate(with_index)} records/s, {side}
the {busy:,}/s that a busy workstation receives) and {space:.1f} times the space."""


def retention(results):
    s = Store(results)
    whole, step = milliseconds(s.value("retention", "ms")), s.value("retention", "ms_per_step")
    return f"""**Retention**: 200,000 records past 180 days removed in {whole}, in 400 steps of
500 rows and about 28 steps giving pages back: {step:.2f} ms a step on average, the
longest time that retention holds the writer."""


BLOCKS = {
    "store-run": run,
    "store-inserts": inserts,
    "store-queries": queries,
    "store-full-text": full_text,
    "store-retention": retention,
}
