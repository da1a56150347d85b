"""What every section module shares: reading Google Benchmark's JSON, the
one median and percentile rule, and the ways figures are written."""

import datetime
import math
import statistics


def short(value):
    """A computed figure: whole numbers without a fraction, others with six
    significant digits."""
    if value == math.floor(value) and abs(value) < 1e15:
        return f"{value:.0f}"
    return f"{value:.6g}"


def median(values):
    """The middle value, or the mean of the two middle ones."""
    return statistics.median(values) if values else 0


def met(ok):
    """A target's result; NaN (not measured) compares false, so it reads missed."""
    return "met" if ok else "**missed**"


def value_range(values, pattern="{:.0f}"):
    """'low–high' of the values, written by the pattern ('low' alone when
    they are all the same; '—' for none)."""
    if not values:
        return "—"
    low, high = pattern.format(min(values)), pattern.format(max(values))
    return low if low == high else f"{low}–{high}"


def seconds(value):
    """A time as the tables give it: milliseconds below a second; "not
    measured" for NaN."""
    if math.isnan(value):
        return "not measured"
    if value < 1:
        return f"{value * 1000:.1f} ms" if value < 0.1 else f"{value * 1000:.0f} ms"
    return f"{value:.2f} s"


def spread(values):
    """The median with the range of the rounds."""
    low, high = seconds(min(values)), seconds(max(values))
    return f"{seconds(median(values))} ({low}–{high})" if low != high else seconds(values[0])


def ratio(a, b, pattern="{:.2f}"):
    return pattern.format(a / b if b else 0)


def run_date(bench):
    """When a Google Benchmark run started, in UTC to the minute."""
    stamp = bench.context.get("date", "")
    try:
        when = datetime.datetime.fromisoformat(stamp).astimezone(datetime.timezone.utc)
        return when.strftime("%Y-%m-%d %H:%M UTC")
    except ValueError:
        return stamp


class Benchmarks:
    """A Google Benchmark JSON file: the runs of each case (by its name
    before "/iterations:", or its full name), in the order they ran, and the
    medians of the repeated cases."""

    TO_NS = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}

    def __init__(self, data):
        self.context = data.get("context", {})
        self.runs = {}
        self.medians = {}
        self.cvs = {}
        for entry in data.get("benchmarks", []):
            key = self.case(entry["run_name"])
            if entry.get("run_type") == "aggregate":
                if entry.get("aggregate_name") == "median":
                    self.medians[entry["run_name"]] = entry
                elif entry.get("aggregate_name") == "cv":
                    self.cvs[entry["run_name"]] = entry["real_time"]
            elif not entry.get("error_occurred"):
                self.runs.setdefault(key, []).append(entry)

    @staticmethod
    def case(run_name):
        return run_name.split("/iterations:")[0]

    def cases(self, prefix):
        return [name for name in self.runs if name.startswith(prefix)]

    def counter(self, case, key, whole=True):
        """The counter `key` of every run of the case; rates and counts are
        whole numbers, as the trials print them."""
        values = [entry[key] for entry in self.runs.get(case, []) if key in entry]
        return [float(f"{v:.0f}") for v in values] if whole else values

    def median_of(self, case, key, whole=True):
        return median(self.counter(case, key, whole))

    def one(self, case, key, whole=True):
        values = self.counter(case, key, whole)
        return values[0] if values else None

    def nanoseconds(self, run_name):
        """The median time of a micro-benchmark, in nanoseconds, to six
        significant digits."""
        entry = self.medians.get(run_name)
        if entry is None:
            raise KeyError(f"no micro-benchmark {run_name}")
        value = entry["real_time"] * self.TO_NS.get(entry["time_unit"], 1)
        return float(f"{value:.6g}")

    def spread(self, run_name):
        """The coefficient of variation of the repetitions' times, as 'N %'."""
        cv = self.cvs.get(run_name)
        return "—" if cv is None else f"{100 * cv:.1f} %"

    def label(self, run_name):
        return self.medians[run_name].get("label", "")
