"""The generator's contract with docs/performance.md: only marked blocks are
rewritten, and what it cannot render stays as it was."""

import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import collect  # noqa: E402
import report  # noqa: E402
from figures import Benchmarks  # noqa: E402

DOC = """# Title

Hand-written text, kept.
<!-- generated: known -->
old figures
<!-- end: known -->
Between the blocks, kept too.
<!-- generated: someone-else -->
their block
<!-- end: someone-else -->
<!-- generated: unsaved -->
last run's figures
<!-- end: unsaved -->
Mentioned inline: `<!-- generated: known -->` is not a marker.
"""


def write(directory, name, text):
    """Writes one input file of the collectors into the test's folder; returns its path."""
    path = os.path.join(directory, name)
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)
    return path


def missing(_results):
    raise report.Missing("unsaved.json is not there")


class RenderDocument(unittest.TestCase):
    def test_only_known_blocks_with_results_change(self):
        warnings = []
        blocks = {"known": lambda results: "\nnew figures\n", "unsaved": missing}
        out = report.render_document(DOC, blocks, None, warnings.append)
        self.assertEqual(
            out,
            DOC.replace("old figures", "new figures"),
        )
        self.assertEqual(len(warnings), 2)  # someone-else's module, the unsaved results
        # Rendering again changes nothing.
        self.assertEqual(report.render_document(out, blocks, None, warnings.append), out)


class Figures(unittest.TestCase):
    def test_runs_by_case_and_medians(self):
        data = {
            "context": {},
            "benchmarks": [
                {"run_name": "receive/x/iterations:1/repeats:3/manual_time", "run_type": "iteration",
                 "rate": r}
                for r in (100.4, 300.6, 200.5)
            ]
            + [{"run_name": "receive/x/iterations:1/repeats:3/manual_time", "run_type": "aggregate",
                "aggregate_name": "mean", "rate": 0}],
        }
        bench = Benchmarks(data)
        # Rates are whole numbers as the trials print them, in the order run.
        self.assertEqual(bench.counter("receive/x", "rate"), [100, 301, 200])
        self.assertEqual(bench.median_of("receive/x", "rate"), 200)


class CollectLan(unittest.TestCase):
    def test_case_lines_and_renamed_loops(self):
        with tempfile.TemporaryDirectory() as directory:
            write(directory, "nscd-unpaced.txt",
                  "lan receiver library port 8080 delivered 10 seconds 1.0000 rate 10 "
                  "p50_ms 0.500 p99_ms 1.000 max_ms 2.000\n"
                  "lan receiver bare port 8081 delivered 9 seconds 1.0000 rate 9 "
                  "p50_ms 0.100 p99_ms 0.200 max_ms 0.300\n"
                  "lan stop_seconds 0.000\nsent 10\nsender_seconds 1.000\nqueries 0\n")
            out = os.path.join(directory, "lan.json")
            collect.lan(directory, out)
            with open(out, encoding="utf-8") as file:
                case = json.load(file)["cases"]["nscd-unpaced"]
        self.assertEqual(case["sent"], 10)
        self.assertEqual(case["stop_seconds"], 0.0)
        self.assertEqual(case["receivers"]["bareLoop"]["delivered"], 9)
        self.assertEqual(case["receivers"]["library"]["p99_ms"], 1.0)


class Collector(unittest.TestCase):
    """scripts/bench-collector's lines to collector.json, and its section: a
    case run twice shows the median of its runs and their range."""

    FIGURES = """naive sent 400 stored 70 drops 330 rows_per_s 1800 p50_ms 21003.7 p99_ms 33269.5
shipped sent 400 stored 400 drops 0 rows_per_s 39054 p50_ms 112.6 p99_ms 232.0
drain sent 400 stored 400 drops 0 rows_per_s 57282 p50_ms 11054.0 p99_ms 11733.3
drain queue_on_disk_kib 102400
restart sent 50 stored 49 lost 1 said 1 restart_ms 90 rcvbuf_kib 8192
restart_rcvbuf sent 50 stored 48 lost 2 said 2 restart_ms 95 rcvbuf_kib 8192
restart_pair sent 50 stored 50 lost 0 said 0 restart_ms 350 rcvbuf_kib 8192
naive sent 400 stored 80 drops 320 rows_per_s 1700 p50_ms 21732.4 p99_ms 35100.6
shipped sent 400 stored 399 drops 1 rows_per_s 39156 p50_ms 85.2 p99_ms 246.5
drain sent 400 stored 400 drops 0 rows_per_s 56019 p50_ms 1.0 p99_ms 2.0
drain queue_on_disk_kib 112640
restart sent 50 stored 47 lost 3 said 2 restart_ms 110 rcvbuf_kib 8192
restart_rcvbuf sent 50 stored 46 lost 4 said 4 restart_ms 105 rcvbuf_kib 8192
restart_pair sent 50 stored 50 lost 0 said 0 restart_ms 370 rcvbuf_kib 8192
names old_name_for_s over90
"""
    ABOUT = "command scripts/bench-collector 2\nload_before 4.96\nrsyslog 8.2302.0\nworkstations 100\n" \
        "rate 40\nseconds 10\nrestart_rate 5\nrestart_seconds 10\nnames_limit_s 90\n"

    def test_runs_medians_and_ranges(self):
        with tempfile.TemporaryDirectory() as directory:
            collect.collector(write(directory, "figures.txt", self.FIGURES),
                              write(directory, "about.txt", self.ABOUT),
                              os.path.join(directory, "collector.json"))
            results = report.Results(directory, directory)
            runs = results.load("collector.json")
            blocks = report.load_sections()
            load = blocks["collector"](results)
            further = blocks["collector-further"](results)
        # The queue's size joins the drain run it follows; a later drain line starts the next run.
        self.assertEqual([run["case"] for run in runs["runs"]],
                         ["naive", "shipped", "drain", "restart", "restart_rcvbuf", "restart_pair"] * 2 + ["names"])
        self.assertEqual(runs["runs"][2]["queue_on_disk_kib"], 102400)
        self.assertEqual(runs["load_before"], "4.96")
        self.assertIn("load average 4.96 before the runs; 2 runs of each case", load)
        self.assertIn("| stored of 400 | 400 (99.9 %; 399–400) | 75 (18.8 %; 70–80) |", load)
        self.assertIn("| send to row: median | 98.9 ms (85.2–112.6) | 21368.1 ms (21003.7–21732.4) |", load)
        self.assertIn("56650 (56019–57282) records/s into PostgreSQL; 105 MiB (100–110)", further)
        self.assertIn("2 (1–3) of 50 lost; the restart counted 2 (1–2) arriving while no socket was bound, "
                      "100 ms (90–110) from the first stop", further)
        self.assertIn("| 3 (2–4) of 50 lost", further)
        self.assertIn("| 0 (0) of 50 lost; the restart counted 0 (0) arriving", further)
        self.assertIn("the old name still stored after 90 s", further)


class CollectorScale(unittest.TestCase):
    """scripts/bench-collector --scale's lines and questions: the targets
    met and missed, the bytes per record, and the figures for 100 M records
    when the run held fewer."""

    FIGURES = """fill_indexes-first day 29 records 1000 seconds 2
fill_copy-first day 28 records 1000 seconds 1
fill_parallel days 28 jobs 6 seconds 9
attach days 29 seconds 0.5
fill seconds 12
size_rows partitions 39 bytes 150000
size_index_records_path partitions 39 bytes 60000
size_total records 1000
size_folder bytes 300000
retention_idle oldest records_20261202 bytes 5000 seconds 0.05 said dropped_records_20261202
retention_beside_reader oldest records_20261203 bytes 5000 seconds 1.2 said kept_records_20261203
retention_beside_reader insert_seconds 1.1
retention_during_ingest oldest records_20261203 bytes 5000 seconds 0.1 said dropped
ingest sent 1200000 stored 1199000 drops 0 rows_per_s 39000 p50_ms 70 p99_ms 150
"""

    def test_targets_sizes_and_extrapolation(self):
        def tool(totals, lines):
            return {"command": "x", "total_s": totals, "first_s": totals, "lines": lines}

        questions = {"date": "2027-01-03 09:00 UTC", "cpus": 15, "load_avg": 6.5, "rounds": 3,
                     "records": 1000, "questions": [
                         {"name": "user_day", "label": "one user, one day",
                          "reader": tool([0.04, 0.05, 0.06], [16]), "psql": tool([0.07] * 3, [16])},
                         {"name": "first_screen", "label": "the first screen",
                          "reader": tool([0.01] * 3, [256]), "psql": tool([0.02] * 3, [255])}]}
        with tempfile.TemporaryDirectory() as directory:
            collect.collector(write(directory, "figures.txt", self.FIGURES),
                              write(directory, "about.txt", "command x\nrecords 1000\n"),
                              os.path.join(directory, "collector-scale.json"),
                              write(directory, "questions.json", json.dumps(questions)))
            results = report.Results(directory, directory)
            blocks = report.load_sections()
            targets = blocks["collector-scale-targets"](results)
            table = blocks["collector-scale-questions"](results)
            sizes = blocks["collector-scale-sizes"](results)
            run = blocks["collector-scale"](results)
        self.assertIn("whole answer (16 records, `--history --collector`) | ≤ 50 ms | 50.0 ms | met |",
                      targets)
        # The slower drop counts (beside a reader nothing is dropped), and a
        # target that did not run reads missed.
        self.assertIn("idle and during the ingest | ≤ 1 s | 100 ms | met |", targets)
        self.assertIn("returned\nafter 1.20 s saying\n`kept records 20261203`", targets)
        self.assertIn("one exact path over 30 days, first page | ≤ 50 ms | not measured | **missed** |",
                      targets)
        self.assertIn("| 1,199,000 (99.92%) | met |", targets)
        self.assertIn("one user's day about 5000.00 s", targets)
        self.assertIn("| the first screen | 256 **(answers differ)** |", table)
        self.assertIn("| rows | 150 |\n| records_path | 60 |\n| **every part** | **210** |", sizes)
        self.assertIn("1,000 records", run)
        self.assertIn("indexes built after (1,000 records/s,", run)


class Store(unittest.TestCase):
    """The record store's Google Benchmark JSON: a case's runs by its name,
    the median of repeated ones, and a case that did not run."""

    def test_queries_by_case(self):
        def run(name, ms, rows):
            return {"run_name": name, "run_type": "iteration", "real_time": ms, "rows": rows}

        data = {
            "context": {"date": "2026-12-25T22:32:19+00:00", "num_cpus": 15, "load_avg": [6.47]},
            "benchmarks": [
                run("query/day_count/min_time:0.500/real_time", 12.2, 333333),
                run("query/day_user_count/min_time:0.500/real_time", 49.8, 332),
                run("query/day_text_first_page/min_time:0.500/real_time", 104, 69),
                run("query/all_text_count/min_time:0.500/real_time", 1000.4, 2071),
                run("query/all_text_count/min_time:0.500/real_time", 1076.2, 2071),
                run("query/all_text_count/min_time:0.500/real_time", 1100, 2071),
                run("query/all_count/min_time:0.500/real_time", 16.9, 10000000),
            ],
        }
        with tempfile.TemporaryDirectory() as directory:
            write(directory, "store.json", json.dumps(data))
            results = report.Results(directory, directory)
            queries = report.load_sections()["store-queries"](results)
        self.assertIn("a day before the newest record, 333,333 rows", queries)
        self.assertIn("| one day + user (item2) equals, first page (1 row in 1,000) | — |", queries)
        self.assertIn("| one day, count | 12 ms |", queries)
        self.assertIn('first page (69 rows) | 104 ms |', queries)
        self.assertIn("count (four parts on four threads) | 1,076 ms |", queries)
        # all_count must not take the runs of all_text_count, nor the reverse.
        self.assertIn("| all 10 M, count | 17 ms |", queries)


class DesktopStore(unittest.TestCase):
    def test_runs_and_the_large_store(self):
        runs = "".join(
            f"desktop platform xcb rate 20000 seconds 10.0 statistics 0\n"
            f"desktop sent 200000 delivered {delivered} kernel_drops 0 wall_s 10.01\n"
            f"desktop store 1 shown {delivered} window_open_ms 62.9\n"
            f"desktop pass_us_median {pass_us} pass_us_p99 2128.3 pass_us_max 2287.7\n"
            for delivered, pass_us in ((200000, 1443.1), (199800, 1403.2), (200000, 1471.2))
        )
        history = ("desktop_history rows 10000000 first_paint_ms 442 rss_start_mb 115.7 rss_max_mb 121.5 "
                   "jump_ms_median 4.0 row_ms_median 3.13 store_bytes 1449345024\n")
        with tempfile.TemporaryDirectory() as directory:
            out = os.path.join(directory, "desktop-store.json")
            collect.desktop(write(directory, "runs.txt", runs), write(directory, "load.txt", "4.86\n"),
                            out, write(directory, "history.txt", history))
            block = report.load_sections()["desktop-store"](report.Results(directory, directory))
        self.assertIn("load average 4.86 before the runs),\neach figure the median of 3 runs", block)
        self.assertIn("| rows shown from the store at the end | 200000 | 199800–200000 |", block)
        self.assertIn("| 1443.1 µs | 1403.2–1471.2 µs |", block)
        self.assertIn("A store of 10,000,000 generated records (1382 MiB)", block)
        # Printed as the benchmark prints it; what it did not print reads "—".
        self.assertIn("| 4.0 / — / — ms |", block)


class Audit(unittest.TestCase):
    """The audit questions' block: medians with the rounds' range, the ratio
    of the medians, and answers that differ between the store and the file."""

    def test_medians_ratio_and_differing_answers(self):
        def tool(totals, first, lines):
            return {"command": "x", "total_s": totals, "first_s": [first] * len(totals), "lines": lines}

        data = {
            "date": "2027-01-03 05:37 UTC", "cpus": 15, "load_avg": 5.03, "records": 1000,
            "rounds": 3, "count_by": False,
            "sizes": {"store_file": 148000, "store_parts": {"records": 128000, "records_time": 20000},
                      "text_file": 118000, "text_gzip": 17000},
            "questions": [
                {"name": "user_day", "label": "one user, one day",
                 "store": tool([0.2, 0.1, 0.3], 0.01, [7]), "file": tool([0.4, 0.5, 0.6], 0.3, [7])},
                {"name": "free_text", "label": "free text",
                 "store": tool([2.0, 2.1, 1.9], 0.03, [5]), "file": tool([0.5, 0.5, 0.5], 0.003, [6])},
            ],
        }
        with tempfile.TemporaryDirectory() as directory:
            write(directory, "audit.json", json.dumps(data))
            results = report.Results(directory, directory)
            blocks = report.load_sections()
            table = blocks["audit-questions"](results)
            sizes = blocks["audit-sizes"](results)
        self.assertIn("| one user, one day | 7 | 200 ms (100 ms–300 ms) | 10.0 ms | 500 ms (400 ms–600 ms) |"
                      " 300 ms | 0.40 |", table)
        self.assertIn("| free text | 5 **(answers differ)** | 2.00 s (1.90 s–2.10 s) |", table)
        self.assertIn("| 500 ms | 3.0 ms | 4.00 |", table)
        self.assertIn("| the store, today's layout | 148.0 (the table 128.0, the time index 20.0) |", sizes)
        self.assertIn("1.25 times the text file's bytes", sizes)

        data["sizes"]["store_parts"] = {"record_data": 40000, "value": 20000,
                                        "sqlite_autoindex_value_1": 10000, "record_time": 20000,
                                        "record_user": 20000, "record_path": 10000,
                                        "workstation_hour": 1000}
        data["sizes"]["store_file"] = 121000
        with tempfile.TemporaryDirectory() as directory:
            write(directory, "audit.json", json.dumps(data))
            sizes = report.load_sections()["audit-sizes"](report.Results(directory, directory))
        self.assertIn("| the store (schema 2) | 121.0 (the rows 40.0, the dictionary 30.0 of which its"
                      " index 10.0, the indexes on time, user and path 20.0, 20.0 and 10.0, the hourly"
                      " counts 1.0) |", sizes)

        data["sizes"]["store_parts"]["item5_value"] = 5000
        with tempfile.TemporaryDirectory() as directory:
            write(directory, "audit.json", json.dumps(data))
            sizes = report.load_sections()["audit-sizes"](report.Results(directory, directory))
        self.assertIn("| the store (schema 3) | 121.0 (the rows 40.0, the dictionary 30.0 of which its"
                      " index 10.0, item5's texts 5.0, the indexes on time, user and path 20.0, 20.0"
                      " and 10.0, the hourly counts 1.0) |", sizes)

        # Schema 5, and the writer's rates into a fresh store and onto the whole one.
        data["sizes"]["store_parts"].update(item5_byte=4096, record_block=4096)
        data["inserts"] = {"records": 1000, "seconds": 0.01, "inserts_per_second": 100000}
        data["inserts_onto"] = {"records": 1000, "seconds": 0.02, "inserts_per_second": 50000}
        with tempfile.TemporaryDirectory() as directory:
            write(directory, "audit.json", json.dumps(data))
            sizes = report.load_sections()["audit-sizes"](report.Results(directory, directory))
        self.assertIn("| the store (schema 5) |", sizes)
        self.assertIn("into a fresh store at **100,000 records/s**", sizes)
        self.assertIn("1,000 more onto a copy of the whole store", sizes)
        self.assertIn("at **50,000 records/s**.", sizes)


if __name__ == "__main__":
    unittest.main()
