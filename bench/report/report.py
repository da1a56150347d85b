#!/usr/bin/python3
"""Writes the generated blocks of docs/performance.md and its plots from the
benchmarks' saved JSON; runs nothing.

    /usr/bin/python3 bench/report/report.py [--results DIR] [--doc FILE] [--check]

A generated block is the text between two marker lines,

    <!-- generated: NAME -->
    ...
    <!-- end: NAME -->

and only that text is rewritten: everything outside the markers (headings,
method notes, dated investigations) is the document's own and stays as it
is. The modules of bench/report/sections/ each offer blocks by name (their
BLOCKS dictionary of NAME to a function of the Results); a block whose
module is missing, or whose results were not saved (Missing), stays as it was.
Plots are written next to the document.
"""

import argparse
import importlib.util
import json
import os
import re
import sys

import matplotlib

matplotlib.use("Agg")

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BLOCK = re.compile(
    r"^<!-- generated: (?P<name>[\w-]+) -->\n(?P<body>.*?)^<!-- end: (?P=name) -->$",
    re.M | re.S,
)


class Missing(Exception):
    """The results a block needs were not saved: the block stays as it was."""


class Results:
    """The saved results of one run of the benchmarks, and where plots go."""

    def __init__(self, directory, plot_directory):
        self.directory = directory
        self.plot_directory = plot_directory
        self._cache = {}
        self.plots = []

    def load(self, name):
        """The parsed JSON file `name` of the results directory, or None."""
        if name not in self._cache:
            path = os.path.join(self.directory, name)
            if os.path.exists(path):
                with open(path, encoding="utf-8") as file:
                    self._cache[name] = json.load(file)
            else:
                self._cache[name] = None
        return self._cache[name]

    def need(self, name):
        """As load, but raises Missing when the file was not saved."""
        data = self.load(name)
        if data is None:
            raise Missing(f"{name} is not in {self.directory}")
        return data

    def plot_path(self, name):
        """Where a plot of that file name goes (beside the document)."""
        path = os.path.join(self.plot_directory, name)
        self.plots.append(path)
        return path


def load_sections():
    blocks = {}
    directory = os.path.join(HERE, "sections")
    sys.path.insert(0, HERE)
    for file_name in sorted(os.listdir(directory)):
        if not file_name.endswith(".py") or file_name.startswith("_"):
            continue
        loader_info = importlib.util.spec_from_file_location(
            "section_" + file_name[:-3], os.path.join(directory, file_name)
        )
        module = importlib.util.module_from_spec(loader_info)
        loader_info.loader.exec_module(module)
        for name, render in getattr(module, "BLOCKS", {}).items():
            if name in blocks:
                raise SystemExit(f"report: block {name} offered twice ({file_name})")
            blocks[name] = render
    return blocks


def render_document(text, blocks, results, warn):
    """The document with every known block rewritten."""

    def replace(match):
        name = match.group("name")
        render = blocks.get(name)
        if render is None:
            warn(f"no section module offers block '{name}': left as it is")
            return match.group(0)
        try:
            body = render(results).strip("\n")
        except Missing as missing:
            warn(f"block '{name}' left as it is: {missing}")
            return match.group(0)
        return f"<!-- generated: {name} -->\n{body}\n<!-- end: {name} -->"

    return BLOCK.sub(replace, text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--results", default=os.path.join(ROOT, "build/default/bench-results"))
    parser.add_argument("--doc", default=os.path.join(ROOT, "docs/performance.md"))
    parser.add_argument(
        "--check", action="store_true", help="write nothing; fail when the document would change"
    )
    arguments = parser.parse_args()
    with open(arguments.doc, encoding="utf-8") as file:
        text = file.read()
    blocks = load_sections()
    results = Results(arguments.results, os.path.dirname(os.path.abspath(arguments.doc)))
    warnings = []

    def warn(message):
        warnings.append(message)
        print(f"report: {message}", file=sys.stderr)

    rendered = render_document(text, blocks, results, warn)
    found = {match.group("name") for match in BLOCK.finditer(text)}
    for name in sorted(set(blocks) - found):
        warn(f"block '{name}' has no markers in {arguments.doc}: not written")
    if arguments.check:
        sys.exit(0 if rendered == text else 1)
    if rendered != text:
        with open(arguments.doc, "w", encoding="utf-8") as file:
            file.write(rendered)
    for plot in results.plots:
        print(f"report: wrote {os.path.relpath(plot, ROOT)}")
    print(f"report: wrote {os.path.relpath(arguments.doc, ROOT)}")


if __name__ == "__main__":
    main()
