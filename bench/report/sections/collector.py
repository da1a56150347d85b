"""The site's collector (scripts/bench-collector), from collector.json: every
run of the invocation; where a case ran several times, the median of its
runs with their range."""

from figures import median, value_range


def summary(values, pattern="{:.0f}", unit=""):
    """One run's figure, or the median of the runs and their range; '—'
    when the case did not run."""
    if not values:
        return "—"
    text = pattern.format(median(values)) + unit
    if len(values) > 1:
        text += f" ({value_range(values, pattern)})"
    return text


class Runs:
    def __init__(self, results):
        self.data = results.need("collector.json")
        self.runs = self.data["runs"]

    def about(self, key, otherwise="not recorded"):
        return self.data.get(key, otherwise)

    def values(self, case, key):
        return [run[key] for run in self.runs if run["case"] == case and key in run]

    def count(self, case):
        return sum(1 for run in self.runs if run["case"] == case)

    def m(self, case, key):
        return median(self.values(case, key))

    def cell(self, case, key, pattern="{:.0f}", unit=""):
        return summary(self.values(case, key), pattern, unit)

    def stored(self, case):
        """Stored of sent, as a share of the offered load."""
        if not self.values(case, "stored"):
            return "—"
        stored, sent = self.m(case, "stored"), self.m(case, "sent")
        share = "100 %" if stored == sent else f"{100 * stored / sent if sent else 0:.1f} %"
        offered = self.about("rate", 0) * self.about("seconds", 0)
        of = "" if sent == offered else f" of {sent:.0f}"
        values = self.values(case, "stored")
        spread = f"; {value_range(values)}" if len(values) > 1 else ""
        return f"{stored:.0f}{of} ({share}{spread})"


def load_table(results):
    d = Runs(results)
    workstations, rate, seconds = d.about("workstations", 0), d.about("rate", 0), d.about("seconds", 0)
    each = rate // workstations if workstations else 0
    several = max(d.count("naive"), d.count("shipped"))
    runs = (
        f"{several} runs of each case,\neach figure the median of the runs with their range in brackets"
        if several > 1
        else "one run of each case"
    )

    load = d.data.get("load_before")
    load = f"load average {load} before the runs" if load else "load average not recorded"

    def shipped_cell(key, pattern, unit):
        text = d.cell("shipped", key, pattern, unit)
        stored, sent = d.values("shipped", "stored"), d.values("shipped", "sent")
        if key == "rows_per_s" and stored and median(stored) == median(sent):
            text += " (it keeps up)"
        return text

    figures = [  # label, key, how it is written
        ("dropped by the kernel (receive buffer full)", "drops", "{:.0f}", ""),
        ("records/s into PostgreSQL", "rows_per_s", "{:.0f}", ""),
        ("send to row: median", "p50_ms", "{:.1f}", " ms"),
        ("send to row: 99th percentile", "p99_ms", "{:.1f}", " ms"),
    ]
    rows = [(f"stored of {rate * seconds:,}", d.stored("shipped"), d.stored("naive"))]
    rows += [
        (label, shipped_cell(key, pattern, unit), d.cell("naive", key, pattern, unit))
        for label, key, pattern, unit in figures
    ]
    table = "\n".join(f"| {label} | {shipped} | {naive} |" for label, shipped, naive in rows)
    return f"""Measured by `{d.about('command', 'scripts/bench-collector')}` on {d.data['date']} ({d.about('cores', '?')} cores shared
with other work: {load}; {runs}; saved in
`build/default/bench-results/collector.json`): rsyslog {d.about('rsyslog')} and PostgreSQL
{d.about('postgresql')}, {workstations} workstations each running `accesslogger-bench-receive lan-send
--to 10.88.0.2 --ports 8080 --rate {each} --count {each * seconds}`.

| {rate:,} records/s for {seconds} s from {workstations} workstations | shipped (`deploy/collector/collector.conf`) | naive (`bench/collector/naive.sed` applied to it) |
|---|---|---|
{table}"""


def further_table(results):
    d = Runs(results)
    offered = d.about("rate", 0) * d.about("seconds", 0)
    if d.values("drain", "stored"):
        stored = (
            f"all {d.m('drain', 'sent'):,.0f} stored"
            if d.m("drain", "stored") == d.m("drain", "sent")
            else f"{d.stored('drain')} stored"
        )
        kib = d.values("drain", "queue_on_disk_kib")
        # A short run may queue less than a MiB on disk.
        if median(kib) >= 1024:
            queued = summary([k / 1024 for k in kib], unit=" MiB")
        else:
            queued = summary(kib, unit=" KiB")
        drain = (
            f"{d.cell('drain', 'rows_per_s')} records/s into PostgreSQL; {queued} of queue on disk "
            f"(the records beyond 200,000 in memory); {stored}"
        )
    else:
        drain = "—"
    restart_rate, restart_seconds = d.about("restart_rate", 0), d.about("restart_seconds", 0)

    def restart(case):
        if not d.values(case, "lost"):
            return "—"
        text = f"{d.cell(case, 'lost')} of {d.m(case, 'sent'):,.0f} lost"
        if d.values(case, "said"):
            text += (
                f"; the restart counted {d.cell(case, 'said')} arriving while no socket was bound, "
                f"{d.cell(case, 'restart_ms', unit=' ms')} from the first stop to the last start"
            )
        if d.values(case, "rcvbuf_kib"):
            text += f"; receive buffer granted {d.cell(case, 'rcvbuf_kib', unit=' KiB')}"
        return text

    names = d.values("names", "old_name_for_s")
    limit = d.about("names_limit_s", "?")
    if not names:
        old_name = "not run (`--quick`)"
    elif isinstance(names[0], int):
        old_name = f'the old name stored for {names[0]} s (`reverselookup.cache.ttl.default="60"`)'
    else:
        old_name = f"the old name still stored after {limit} s"
    return f"""| Further runs of the same invocation | Figure |
|---|---|
| saturation: the same {offered:,} records queued while PostgreSQL is stopped, then delivered | {drain} |
| rsyslog restarted (`scripts/collector restart DIR`: SIGTERM, then started again) while one workstation sends {restart_rate:,} records/s for {restart_seconds} s | {restart("restart")} |
| the same restart, imudp asking for a 64 MiB receive buffer (`bench/collector/rcvbuf.sed`) | {restart("restart_rcvbuf")} |
| the same restart, two instances behind the front (`start --pair`): each in turn out of the hash, drained, restarted, put back | {restart("restart_pair")} |
| a workstation renamed on the name server (`tests/lan/lan rename`), one record a second | {old_name} |"""


BLOCKS = {"collector": load_table, "collector-further": further_table}
