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
            with open(os.path.join(directory, "nscd-unpaced.txt"), "w", encoding="utf-8") as file:
                file.write("lan receiver library port 8080 delivered 10 seconds 1.0000 rate 10 "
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


if __name__ == "__main__":
    unittest.main()
