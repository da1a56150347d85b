"""The blocks of the LAN benchmark (scripts/bench-lan), from lan.json, and
performance-lan.png."""

from figures import met, ratio
from report import Missing

# The set-ups: the case of scripts/bench-lan, the table's label, the plot's name.
SETUPS = [
    ("hosts", "hosts file names the workstations", "hosts file"),
    ("direct", "name server direct (TTL 0)", "direct"),
    ("nscd", "nscd (TTL 0)", "nscd"),
    ("nscd-ttl300", "nscd (TTL 300 s)", "nscd 300"),
    ("unbound-ttl0", "local unbound (TTL 0)", "unbound 0"),
    ("unbound-ttl300", "local unbound (TTL 300 s)", "unbound 300"),
    ("resolved-module-ttl300", "systemd-resolved, `resolve` module (TTL 300 s)", "resolved module"),
    ("resolved-stub-ttl300", "systemd-resolved, stub 127.0.0.53 (TTL 300 s)", "resolved stub"),
    ("delay-direct", "server 2.6 ms away, direct", "2.6 ms direct"),
    ("delay-nscd", "server 2.6 ms away, nscd", "2.6 ms nscd"),
]


class Lan:
    def __init__(self, results):
        self.data = results.need("lan.json")
        self.cases = self.data["cases"]

    def has(self, case):
        return case in self.cases

    def get(self, case, receiver, key, pattern=None):
        """A figure of one receiver in a case ("—" when the case did not run)."""
        try:
            value = self.cases[case]["receivers"][receiver][key]
        except KeyError:
            return "—"
        return pattern.format(value) if pattern else value

    def line(self, case, key, pattern=None):
        try:
            value = self.cases[case][key]
        except KeyError:
            return "—"
        return pattern.format(value) if pattern else value

    def rate(self, case, receiver):
        return self.get(case, receiver, "rate", "{:.0f}")

    def ms(self, case, receiver, key):
        return self.get(case, receiver, key, "{:.3f}")

    def lost(self, case, receiver):
        return self.cases[case]["sent"] - self.cases[case]["receivers"][receiver]["delivered"]

    def loss_pct(self, case, receiver):
        try:
            sent = self.cases[case]["sent"]
            return f"{100 * self.lost(case, receiver) / sent if sent > 0 else 0:.1f} %"
        except KeyError:
            return "—"

    def per_record(self, case):
        delivered = self.cases[case]["receivers"]["library"]["delivered"]
        return f"{self.cases[case]['queries'] / delivered if delivered > 0 else 0:.2f}"

    def ratio(self, case, a, b):
        try:
            return ratio(self.cases[case]["receivers"][a]["rate"], self.cases[case]["receivers"][b]["rate"])
        except KeyError:
            return "—"


def targets(results):
    lan = Lan(results)
    if not lan.has("nscd-unpaced"):
        raise Missing("no nscd case in lan.json")
    nscd_ratio = lan.ratio("nscd-unpaced", "library", "rsyslog")
    sent = lan.line("nscd-unpaced", "sent")
    warm = lan.lost("outage-nscd-warm", "library") if lan.has("outage-nscd-warm") else None
    return f"""| Target | Figure in this run | Result |
|---|---|---|
| with nscd, library ≥ 0.95 × rsyslog's delivered rate, unpaced | {nscd_ratio} ({lan.rate('nscd-unpaced', 'library')}/s against {lan.rate('nscd-unpaced', 'rsyslog')}/s) | {met(float(nscd_ratio) >= 0.95)} |
| with nscd, no loss unpaced | {lan.lost('nscd-unpaced', 'library')} of {sent} lost (the bare loop beside it: {lan.lost('nscd-unpaced', 'bareLoop')}, rsyslog: {lan.lost('nscd-unpaced', 'rsyslog')}) | {met(lan.lost('nscd-unpaced', 'library') == 0)} |
| outage after the senders were seen (nscd warm): no record lost | {warm if warm is not None else '—'} of {lan.line('outage-nscd-warm', 'sent')} lost | {met(warm == 0)} |
| the library's own overhead over nscd's answer shown | `lookupLoop` with nscd: {lan.rate('nscd-mandated', 'lookupLoop')}/s, library beside it {lan.rate('nscd-mandated', 'library')}/s: ratio {lan.ratio('nscd-mandated', 'library', 'lookupLoop')} | shown |"""


def setups(results):
    lan = Lan(results)
    rows = []
    for case, label, _ in SETUPS:
        u, p = case + "-unpaced", case + "-paced"
        if not lan.has(u):
            continue
        rows.append(
            f"| {label} | {lan.rate(u, 'library')} | {lan.loss_pct(u, 'library')} | {lan.rate(u, 'rsyslog')} | "
            f"{lan.ratio(u, 'library', 'rsyslog')} | {lan.rate(u, 'bareLoop')} | {lan.per_record(u)} | "
            f"{lan.loss_pct(p, 'library')}, {lan.ms(p, 'library', 'p50_ms')} / {lan.ms(p, 'library', 'p99_ms')} ms | "
            f"{lan.ms(p, 'rsyslog', 'p50_ms')} / {lan.ms(p, 'rsyslog', 'p99_ms')} ms |"
        )
    plot(results, lan)
    table = "\n".join(rows)
    return f"""| Set-up | Library delivered/s (unpaced) | Library loss (unpaced) | rsyslog delivered/s | library ÷ rsyslog | `bareLoop` delivered/s | Queries per library record | Library at 20,000/s: loss, p50 / p99 latency | rsyslog at 20,000/s: p50 / p99 |
|---|---|---|---|---|---|---|---|---|
{table}"""


def plot(results, lan):
    import matplotlib.pyplot as plt
    import numpy
    from matplotlib.ticker import EngFormatter

    shown = [(case, short) for case, _, short in SETUPS if lan.has(case + "-unpaced")]
    series = [("library", "library", "#d62728"), ("rsyslog", "rsyslog imudp", "#1f77b4"),
              ("bareLoop", "bareLoop", "#2ca02c")]
    figure, axes = plt.subplots(figsize=(11.0, 5.6), dpi=100)
    places = numpy.arange(len(shown))
    width = 0.9 / len(series)
    for k, (receiver, label, colour) in enumerate(series):
        values = [lan.cases[c + "-unpaced"]["receivers"].get(receiver, {}).get("rate", 0) for c, _ in shown]
        axes.bar(places + (k - 1) * width, values, width, label=label, color=colour, alpha=0.85,
                 edgecolor="black")
    axes.set_yscale("log")
    axes.set_ylim(100, 1_000_000)
    axes.yaxis.set_major_formatter(EngFormatter(sep=""))
    axes.set_ylabel("delivered records per second (log scale)")
    axes.set_xticks(places, [s for _, s in shown], rotation=30, ha="right")
    axes.grid(True, axis="y", alpha=0.4)
    axes.legend(loc="upper right")
    axes.set_title("LAN in namespaces: records delivered per second, two senders unpaced, "
                   "the three receivers side by side", fontsize=11)
    figure.tight_layout()
    figure.savefig(results.plot_path("performance-lan.png"))
    plt.close(figure)


def limits(results):
    lan = Lan(results)
    lookup = lan.data.get("lookup_ms")
    return f"""Unpaced, the two senders offered {lan.line('direct-unpaced', 'sent')} records in 5 s in the
direct case; `bareLoop` and rsyslog take nearly all of them, so their bars are the senders' limit. With
the server 2.6 ms away (through vde_switch and wirefilter) one `getent hosts` of a workstation
in the receiver (a process start and one reverse lookup) took {'—' if lookup is None else f'{lookup:.1f}'} ms."""


def overhead(results):
    lan = Lan(results)
    rows = []
    for case, label in (("hosts-mandated", "hosts file"), ("nscd-mandated", "nscd (TTL 0)")):
        rows.append(f"| {label} | {lan.rate(case, 'library')} | {lan.rate(case, 'lookupLoop')} | "
                    f"{lan.ratio(case, 'library', 'lookupLoop')} | {lan.rate(case, 'rsyslog')} |")
    table = "\n".join(rows)
    return f"""| Resolver | Library delivered/s | `lookupLoop` delivered/s | library ÷ `lookupLoop` | rsyslog delivered/s |
|---|---|---|---|---|
{table}"""


def outage(results):
    lan = Lan(results)
    rows = []
    for case, label in (("outage-direct", "no cache"),
                        ("outage-nscd-warm", "nscd, senders seen just before (warm)"),
                        ("outage-nscd-cold", "nscd started just before (cold)")):
        rows.append(f"| {label} | {lan.get(case, 'library', 'delivered')} | {lan.ms(case, 'library', 'p50_ms')} / "
                    f"{lan.ms(case, 'library', 'max_ms')} ms | {lan.line(case, 'stop_seconds', '{:.3f}')} s | "
                    f"{lan.get(case, 'rsyslog', 'delivered')} | {lan.get(case, 'bareLoop', 'delivered')} |")
    table = "\n".join(rows)
    return f"""| Case | Library: delivered of 1,000 | Library: latency p50 / max | Stop took | rsyslog: delivered | `bareLoop`: delivered |
|---|---|---|---|---|---|
{table}"""


def buffer(results):
    lan = Lan(results)
    return f"""The system's default receive buffer ({lan.data.get('rmem_default')} bytes) cannot be
changed inside a network namespace of this kernel (`net.core.rmem_default` is read-only
there) and changing it for the machine is not the benchmark's to do, so `lookupLoop`, which
makes the library's lookup, measures what a larger buffer buys: a burst of 10,000 records
from two senders in about {lan.line('burst-default', 'sender_seconds', '{:.2f}')} s, straight at
the name server (no cache).

| Receive buffer of `lookupLoop` | `lookupLoop`: delivered of 10,000 | `lookupLoop`: p99 latency | library (default buffer) beside it |
|---|---|---|---|
| system default | {lan.get('burst-default', 'lookupLoop', 'delivered')} | {lan.ms('burst-default', 'lookupLoop', 'p99_ms')} ms | {lan.get('burst-default', 'library', 'delivered')} |
| 4 MiB (`SO_RCVBUFFORCE`) | {lan.get('burst-4mib', 'lookupLoop', 'delivered')} | {lan.ms('burst-4mib', 'lookupLoop', 'p99_ms')} ms | {lan.get('burst-4mib', 'library', 'delivered')} |"""


def mesh(results):
    lan = Lan(results)
    c = "mesh-100"
    return f"""What one workstation of a mesh of 100 receives: 99 workstations sending 10 records/s each for
10 s, name server direct (TTL 0): the library delivered {lan.get(c, 'library', 'delivered')} of
{lan.line(c, 'sent')} (p50 {lan.ms(c, 'library', 'p50_ms')} ms, p99 {lan.ms(c, 'library', 'p99_ms')} ms),
{lan.per_record(c) if lan.has(c) else '—'} queries per record. The whole mesh carries 100 × 99 × 10 = 99,000
datagrams/s, 990/s into each workstation."""


def header(results):
    lan = Lan(results)
    return f"Measured by `scripts/bench-lan` on {lan.data.get('date')} ({lan.data.get('cores')} cores, shared)."


BLOCKS = {
    "lan-run": header,
    "lan-targets": targets,
    "lan-setups": setups,
    "lan-limits": limits,
    "lan-overhead": overhead,
    "lan-outage": outage,
    "lan-buffer": buffer,
    "lan-mesh": mesh,
}
