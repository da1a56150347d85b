"""The desktop host's window under load (scripts/bench-desktop), from
desktop.json, and with its record store (scripts/bench-desktop-store), from
desktop-store.json: the median of the runs with their range."""

from figures import median

# How accesslogger-bench-desktop prints each figure.
DECIMALS = {
    "wall_s": 2, "pass_us_median": 1, "pass_us_p99": 1, "pass_us_max": 1,
    "empty_pass_us_median": 1, "us_per_1000_rows": 1, "loop_delay_ms_median": 2,
    "loop_delay_ms_p99": 2, "loop_delay_ms_max": 2, "paint_us_median": 1, "paint_us_p99": 1,
    "paint_us_max": 1, "window_open_ms": 1,
    # The window over a large store (--history).
    "first_paint_ms": 0, "rss_start_mb": 1, "rss_max_mb": 1, "jump_ms_median": 1, "jump_ms_p99": 1,
    "jump_ms_max": 1, "row_ms_median": 2, "row_ms_p99": 2, "count_ms": 0,
    "count_loop_delay_ms_p99": 2, "count_loop_delay_ms_max": 2,
}
COMMAND = "scripts/netns-run scripts/with-xvfb build/default/bench/accesslogger-bench-desktop"


class Runs:
    def __init__(self, results, name="desktop.json"):
        self.data = results.need(name)
        self.runs = self.data["runs"]

    def values(self, key):
        return [run[key] for run in self.runs if key in run]

    def text(self, key, value):
        return f"{value:.{DECIMALS.get(key, 0)}f}"

    def m(self, key):
        return self.text(key, median(self.values(key)))

    def r(self, key):
        values = self.values(key)
        return f"{self.text(key, min(values))}–{self.text(key, max(values))}" if values else "—"

    def ms(self, key):
        return f"{median(self.values(key)) / 1000:.1f}"

    def rms(self, key):
        values = [v / 1000 for v in self.values(key)]
        return f"{min(values):.2f}–{max(values):.2f}" if values else "—"


def table(results):
    d = Runs(results)
    m, r = d.m, d.r
    shown = d.values("statistics")
    panel = " --statistics" if shown and all(shown) else ""
    # Runs from before the window had a store carry no "store" figure.
    stores = d.values("store")
    no_store = " --no-store" if stores and not any(stores) else ""
    return f"""Measured by `scripts/bench-desktop` on {d.data['date']} ({d.data['cores']} cores
shared with other work: load average {d.data['load_before']} before the runs): {len(d.runs)} runs of
`{COMMAND}{no_store}{panel}` ({"the statistics panel shown while the records arrive; " if panel else ""}Xvfb, the xcb platform, the window shown
at 1180×560 on a 1280×800 screen). A sender thread offers 20,000 records/s for 10 s
(200,000 records of about 50 bytes from 127.0.0.1); the window collects them with
`processMessages` every 16 ms, inserts the rows of each pass with one
`beginInsertRows`, and follows the newest rows (scrolling at most ten times a second). Each figure is the median of the runs,
with their range.

| Figure | Median | Range |
|---|---|---|
| records delivered of 200,000 | {m('delivered')} | {r('delivered')} |
| dropped by the kernel | {m('kernel_drops')} | {r('kernel_drops')} |
| passes that inserted rows | {m('passes_with_rows')} | {r('passes_with_rows')} |
| rows per pass (median / largest) | {m('rows_per_pass_median')} / {m('rows_per_pass_max')} | |
| time per pass: median | {m('pass_us_median')} µs | {r('pass_us_median')} µs |
| time per pass: 99th percentile | {m('pass_us_p99')} µs | {r('pass_us_p99')} µs |
| time per pass: longest | {m('pass_us_max')} µs | {r('pass_us_max')} µs |
| time per 1,000 rows inserted (processMessages + insert) | {d.ms('us_per_1000_rows')} ms | {d.rms('us_per_1000_rows')} ms |
| repaints of the table | {m('paints')} | {r('paints')} |
| one repaint of the table: median / 99th percentile | {d.ms('paint_us_median')} / {d.ms('paint_us_p99')} ms | |
| event loop's delay (5 ms timer): median | {m('loop_delay_ms_median')} ms | {r('loop_delay_ms_median')} ms |
| event loop's delay: 99th percentile | {m('loop_delay_ms_p99')} ms | {r('loop_delay_ms_p99')} ms |
| event loop's delay: worst | {m('loop_delay_ms_max')} ms | {r('loop_delay_ms_max')} ms |
| timer ticks later than a frame (16.7 ms) | {m('late_over_frame')} of {m('probes')} | {r('late_over_frame')} |"""


def figures_text(results):
    d = Runs(results)
    return f"""The pass itself (the copy of each record under the controller's lock, the escaping
of the cells that may widen a column and the insert) takes about {d.ms('pass_us_median')} ms.
What held the event loop longer was painting; the table repaints when it scrolls to follow new
rows (at most ten times a second), about {d.m('paints')} times in a run, and one repaint of a
screenful of new cells in software takes about {d.ms('paint_us_median')} ms."""


def store_table(results):
    d = Runs(results, "desktop-store.json")
    m, r = d.m, d.r
    h = d.data.get("history", {})

    def v(key):
        return d.text(key, h[key]) if key in h else "—"

    count = len(d.runs)
    runs = f"each figure the median of {count} runs, with their range," if count > 1 else "the figures of one run"
    store_mib = f"{h['store_bytes'] / 2**20:.0f} MiB" if "store_bytes" in h else "size not saved"
    rows = f"{h['rows']:,}" if "rows" in h else "—"
    return f"""Measured by `scripts/bench-desktop-store` on {d.data['date']} ({d.data['cores']} cores
shared with other work: load average {d.data['load_before']} before the runs),
{runs} of `{COMMAND} --store DIR/live.sqlite3`.

| Figure | Median | Range |
|---|---|---|
| records delivered of 200,000 | {m('delivered')} | {r('delivered')} |
| rows shown from the store at the end | {m('shown')} | {r('shown')} |
| time per pass (collect, hand-off, table's catch-up): median | {m('pass_us_median')} µs | {r('pass_us_median')} µs |
| time per pass: 99th percentile | {m('pass_us_p99')} µs | {r('pass_us_p99')} µs |
| event loop's delay (5 ms timer): median | {m('loop_delay_ms_median')} ms | {r('loop_delay_ms_median')} ms |
| event loop's delay: 99th percentile | {m('loop_delay_ms_p99')} ms | {r('loop_delay_ms_p99')} ms |
| event loop's delay: worst | {m('loop_delay_ms_max')} ms | {r('loop_delay_ms_max')} ms |

A store of {rows} generated records ({store_mib}), opened by the window without listening
(`{COMMAND} --history PATH`), one run:

| Figure | Value |
|---|---|
| start to the table's first paint | {v('first_paint_ms')} ms |
| resident memory after the first paint | {v('rss_start_mb')} MB |
| resident memory at most, scrolling from the first row to the last | {v('rss_max_mb')} MB |
| one jump of the scroll bar (1,000 jumps from top to bottom): median / 99th percentile / worst | {v('jump_ms_median')} / {v('jump_ms_p99')} / {v('jump_ms_max')} ms |
| one row down at the end, repainted: median / 99th percentile | {v('row_ms_median')} / {v('row_ms_p99')} ms |
| a free text that no record holds: from the query to its (empty) table, counted off the GUI thread | {v('count_ms')} ms |
| event loop's delay (5 ms timer) meanwhile: 99th percentile / worst | {v('count_loop_delay_ms_p99')} / {v('count_loop_delay_ms_max')} ms |"""


BLOCKS = {"desktop": table, "desktop-figures": figures_text, "desktop-store": store_table}
