"""The audit questions (scripts/bench-audit): the store beside the text file
that rsyslog writes, from audit.json (bench/store/audit_questions.py), and
the study of the store's layout, from audit-layout.json
(bench/store/layout_study.py). Every time is the median of the rounds, with
their range where it says so."""

from figures import median, met, seconds, spread, value_range

# The targets that the layout to be built is held to.
QUESTION_RATIO = 0.5  # the store's time ÷ grep's or awk's, every question
FIRST_LINE_S = 0.020
BYTES_RATIO = 1.0  # bytes on disk per record, every index, ÷ the text file's
INSERTS = 100_000  # records/s through the writer

QUESTIONS = ["user_day", "exact_path", "path_part", "per_workstation_day", "free_text"]
SHORT = {
    "user_day": "one user, one day",
    "exact_path": "one exact path",
    "path_part": "part of a path",
    "per_workstation_day": "per workstation, one day",
    "free_text": "free text",
}


def lines(entry):
    return "/".join(f"{n:,}" for n in entry["lines"])


def millions(records):
    return f"{records / 1e6:g} M" if records >= 1e6 else f"{records:,}"


def run(results):
    d = results.need("audit.json")
    layout = results.load("audit-layout.json")
    study = (
        f" The layout study ran on {layout['date']} over the same {layout['records']:,} records"
        f" (SQLite {layout['sqlite']}, {layout['rounds']} rounds)."
        if layout
        else ""
    )
    return f"""Measured on {d['date']} ({d['cpus']} cores shared with other work, load average
{d['load_avg']:.2f} when the rounds started) by `scripts/bench-audit {d['records']}`: one site of
**{d['records']:,} records** (40 workstations, 200 users, shared and home paths over 7 days),
{d['rounds']} interleaved rounds of every command, both files in the page cache.{study}"""


def questions(results):
    d = results.need("audit.json")
    rows = []
    for q in d["questions"]:
        store, text = q["store"], q["file"]
        ratio = median(store["total_s"]) / median(text["total_s"])
        first = median(store["first_s"])
        agree = "" if store["lines"] == text["lines"] else " **(answers differ)**"
        rows.append(
            f"| {q['label']} | {lines(store)}{agree} | {spread(store['total_s'])} |"
            f" {seconds(first)} | {spread(text['total_s'])} | {seconds(median(text['first_s']))} |"
            f" {ratio:.2f} |"
        )
    table = "\n".join(rows)
    return f"""| Question | lines out | the store | its first line | grep/awk on the file | its first line | store ÷ file |
|---|---|---|---|---|---|---|
{table}

The store's commands are `accesslogger-monitor --history --store S --format tsv` with
`--since`/`--until` and `--where` (the free text through `accesslogger-bench-audit text S
NEEDLE`, the store's own free text printed as the monitor prints: the monitor has no
free-text option); the file's are `grep` (`-F`, `-i` where the store ignores ASCII case) and
`awk` (mawk) under `LC_ALL=C.UTF-8`. A first line is the first output to arrive (the monitor
writes the first line at once, then blocks of 64 KiB)."""


def sizes(results):
    d = results.need("audit.json")
    n = d["records"]
    s = d["sizes"]
    parts = s["store_parts"]
    store, text, gz = s["store_file"] / n, s["text_file"] / n, s["text_gzip"] / n
    if "record_data" in parts:
        # Schema 2 on: the rows of ids, the dictionary and its unique
        # index, item5's texts (schema 3 on), the three indexes on the rows, the
        # hourly counts (the blocks' spans, schema 5 on, take a page).
        def part(*names):
            return sum(parts.get(name, 0) for name in names) / n

        schema, item5 = (
            (
                5 if "record_block" in parts else 4 if "item5_byte" in parts else 3,
                f" item5's texts {part('item5_value'):.1f},",
            )
            if "item5_value" in parts
            else (2, "")
        )
        layout = (
            f"the store (schema {schema}) | {store:.1f} (the rows {part('record_data'):.1f}, the"
            f" dictionary {part('value', 'sqlite_autoindex_value_1'):.1f} of which its index"
            f" {part('sqlite_autoindex_value_1'):.1f},{item5} the indexes on time, user and path"
            f" {part('record_time'):.1f}, {part('record_user'):.1f} and"
            f" {part('record_path'):.1f}, the hourly counts {part('workstation_hour'):.1f}) |"
        )
    else:
        layout = (
            f"the store, today's layout | {store:.1f} (the table {parts.get('records', 0) / n:.1f},"
            f" the time index {parts.get('records_time', 0) / n:.1f}) |"
        )
    inserts = d.get("inserts", {})
    rate = inserts.get("inserts_per_second")
    writer = (
        f"\n\nThe writer stored {inserts['records']:,} of these records (made first, passes of"
        f" 400) into a fresh store at **{rate:,.0f} records/s** (`accesslogger-bench-audit"
        f" inserts`)"
        if rate
        else ""
    )
    onto = d.get("inserts_onto", {}).get("inserts_per_second")
    if rate and onto:
        writer += (
            f", and {d['inserts_onto']['records']:,} more onto a copy of the whole store (its"
            f" next week's records, as densely; `inserts --onto`) at **{onto:,.0f} records/s**."
        )
    elif rate:
        writer += "."
    return f"""| bytes per record | |
|---|---|
| {layout}
| the text file (rsyslog's default file template) | {text:.1f} |
| the text file, gzip -6 | {gz:.1f} |

The store takes {store / text:.2f} times the text file's bytes.{writer}"""


class Study:
    def __init__(self, results):
        self.d = results.need("audit-layout.json")
        self.n = self.d["records"]

    def bytes(self, name):
        """Bytes per record in the pages in use (every table and index; a
        migrated store's freed pages left out)."""
        return sum(self.d["sizes"][name]["parts"].values()) / self.n

    def times(self, name, question, key="total_s"):
        return self.d["questions"][f"{name}/{question}"][key]


def layouts(results):
    s = Study(results)
    text = results.load("audit.json")
    text_bytes = text["sizes"]["text_file"] / text["records"] if text else None
    grep = {q["name"]: median(q["file"]["total_s"]) for q in text["questions"]} if text else {}
    head = " | ".join(SHORT[q] for q in QUESTIONS)
    rows = []
    for layout in s.d["layouts"]:
        name = layout["name"]
        size = s.bytes(name)
        cells = []
        for q in QUESTIONS:
            total, first = median(s.times(name, q)), median(s.times(name, q, "first_s"))
            cell = f"{seconds(total)} / {seconds(first)}"
            if q in grep and text and text["records"] == s.n:
                cell += f" ({total / grep[q]:.2f})"
            cells.append(cell)
        ratio = f" ({size / text_bytes:.2f})" if text_bytes and text["records"] == s.n else ""
        mark = " **(recommended)**" if name == s.d["recommended"] else ""
        rows.append(f"| `{name}`: {layout['label']}{mark} | {size:.1f}{ratio} | {' | '.join(cells)} |")
    table = "\n".join(rows)
    return f"""**{s.n:,} records**; each question's complete answer / its first row, the median
of {s.d['rounds']} interleaved rounds through Python's sqlite3 (in brackets: ÷ grep's or awk's
time on the text file, from the table above); bytes per record in the pages in use, every
table and index (in brackets: ÷ the text file's):

| Layout | bytes/record | {head} |
|---|---|{'---|' * len(QUESTIONS)}
{table}

Today's free text here is eight `LIKE`s (the store's own function is C++, timed through the
store above); a candidate's free text searches the distinct texts, then the columns where
a matching text has appeared, through their index where they have one."""


def inserts(results):
    s = Study(results)
    i = s.d["inserts"]
    rounds = i.get("rounds", 1)

    def rate(key):
        values = i.get(key)
        if not values:
            return "—"
        values = values if isinstance(values, list) else [values]
        text = f"{median(values):,.0f}"
        return text + (f" ({value_range(values, '{:,.0f}')})" if len(values) > 1 else "")

    cases = [
        ("400", "passes of 400, the ids through SQL (an upsert per text, subqueries)"),
        ("cached/400", "passes of 400, the ids from the writer's map of the dictionary"),
        ("cached/2000", "passes of 2,000, the map"),
        ("cached/2000/checkpoint-10000", "passes of 2,000, the map, a checkpoint every 10,000 pages"),
    ]
    head = " | ".join(label for _, label in cases)
    rows = [f"| `today` (texts in the row) | {rate('today/400')} | — | {rate('today/2000')} | — |"]
    for layout in s.d["layouts"][1:]:
        name = layout["name"]
        cells = " | ".join(rate(f"{name}/{key}") for key, _ in cases)
        rows.append(f"| `{name}` | {cells} |")
    table = "\n".join(rows)
    each = f"the median of {rounds} interleaved rounds with their range" if rounds > 1 else "one round"
    return f"""**Inserts**, records/s ({each}):
the first {i['rows']:,} records written into an empty store of each layout as the writer
writes (WAL, synchronous=NORMAL; Python's sqlite3, so Python's per-row work is in every
figure):

| Layout | {head} |
|---|---|---|---|---|
{table}"""


def targets(results):
    s = Study(results)
    text = results.need("audit.json")
    name = s.d["recommended"]
    same = text["records"] == s.n
    rows = []
    if same:
        grep = {q["name"]: median(q["file"]["total_s"]) for q in text["questions"]}
        worst = max(median(s.times(name, q)) / grep[q] for q in QUESTIONS)
        rows.append(
            f"| every question ≤ {QUESTION_RATIO} of grep's/awk's time | worst {worst:.2f} |"
            f" {met(worst <= QUESTION_RATIO)} |"
        )
        size = s.bytes(name) / (text["sizes"]["text_file"] / text["records"])
        rows.append(
            f"| bytes per record, every index, ≤ {BYTES_RATIO} of the text file's | {size:.2f} |"
            f" {met(size <= BYTES_RATIO)} |"
        )
    slowest = max(median(s.times(name, q, "first_s")) for q in QUESTIONS)
    rows.append(
        f"| first row ≤ {FIRST_LINE_S * 1000:.0f} ms | slowest {seconds(slowest)} |"
        f" {met(slowest <= FIRST_LINE_S)} |"
    )
    i = s.d["inserts"]
    best = max(
        median(v if isinstance(v, list) else [v]) for k, v in i.items() if k.startswith(name + "/")
    )
    rows.append(
        f"| inserts ≥ {INSERTS:,} records/s | {best:,.0f}, the best case's median (Python) |"
        f" {met(best >= INSERTS)} |"
    )
    table = "\n".join(rows)
    return f"""The recommended layout `{name}` against the targets ({s.n:,} records):

| Target | Figure | Result |
|---|---|---|
{table}"""


BLOCKS = {
    "audit-run": run,
    "audit-questions": questions,
    "audit-sizes": sizes,
    "audit-layouts": layouts,
    "audit-inserts": inserts,
    "audit-targets": targets,
}
