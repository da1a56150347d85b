#!/usr/bin/python3
"""Turns what the LAN, desktop and collector benchmarks print into the JSON
that report.py reads; scripts/bench-lan, scripts/bench-desktop and
scripts/bench-collector run it.

    /usr/bin/python3 bench/report/collect.py lan CASE-DIR OUT.json
        every CASE.txt of scripts/bench-lan ("lan receiver NAME key value ...",
        "lan stop_seconds S", "sent N", "sender_seconds S", "queries Q") and
        delay-lookup.txt ("lookup_ms X")
    /usr/bin/python3 bench/report/collect.py desktop RUNS.txt LOAD OUT.json [HISTORY.txt]
        the "desktop key value ..." lines of the runs, and the load average
        before them; with the window over a large store, its
        "desktop_history key value ..." line
    /usr/bin/python3 bench/report/collect.py collector FIGURES.txt ABOUT.txt OUT.json
        the "CASE key value ..." lines of scripts/bench-collector, one a run
        ("drain queue_on_disk_kib K" adds to the drain run before it), and the
        "key value" lines about the invocation (its command, the load average
        before it, the versions of rsyslog and PostgreSQL, the load it offers)
    /usr/bin/python3 bench/report/collect.py collector-scale FIGURES.txt ABOUT.txt OUT.json QUESTIONS.json
        the same of scripts/bench-collector --scale, with its questions' timings
"""

import datetime
import json
import os
import sys

# Names of the reference loops in results saved before they were renamed.
RENAMED = {"bare": "bareLoop", "mandated": "lookupLoop", "null-hints": "nullHintsLookupLoop"}


def number(text):
    try:
        value = float(text)
    except ValueError:
        return text
    return int(value) if value.is_integer() and "." not in text else value


def pairs(words):
    return {words[i]: number(words[i + 1]) for i in range(0, len(words) - 1, 2)}


def modified(path):
    when = datetime.datetime.fromtimestamp(os.stat(path).st_mtime, datetime.timezone.utc)
    return when.strftime("%Y-%m-%d %H:%M UTC")


def machine():
    with open("/proc/sys/net/core/rmem_default", encoding="utf-8") as file:
        rmem = file.read().strip()
    return {"cores": os.cpu_count(), "rmem_default": int(rmem)}


def lan(directory, out):
    cases = {}
    newest = None
    for name in sorted(os.listdir(directory)):
        path = os.path.join(directory, name)
        if not name.endswith(".txt") or name == "delay-lookup.txt":
            continue
        newest = max(newest or "", modified(path))
        case = {"receivers": {}}
        with open(path, encoding="utf-8") as file:
            for line in file:
                words = line.split()
                if len(words) >= 3 and words[:2] == ["lan", "receiver"]:
                    receiver = RENAMED.get(words[2], words[2])
                    case["receivers"][receiver] = pairs(words[3:])
                elif len(words) == 3 and words[0] == "lan":
                    case[words[1]] = number(words[2])
                elif len(words) == 2:
                    case[words[0]] = number(words[1])
        cases[name[:-4]] = case
    result = {"date": newest, "cases": cases, **machine()}
    lookup = os.path.join(directory, "delay-lookup.txt")
    if os.path.exists(lookup):
        with open(lookup, encoding="utf-8") as file:
            result.update(pairs(file.read().split()))
    write(out, result)


def desktop(runs_path, load_path, out, history_path=None):
    runs = []
    run = None
    with open(runs_path, encoding="utf-8") as file:
        for line in file:
            words = line.split()
            if not words or words[0] != "desktop":
                continue
            if words[1] == "platform":
                run = {}
                runs.append(run)
            if run is not None:
                run.update(pairs(words[1:]))
    with open(load_path, encoding="utf-8") as file:
        load = file.read().strip()
    result = {"date": modified(runs_path), "load_before": load, "runs": runs, **machine()}
    if history_path is not None:
        with open(history_path, encoding="utf-8") as file:
            for line in file:
                words = line.split()
                if words and words[0] == "desktop_history":
                    result["history"] = pairs(words[1:])
        result["date"] = modified(history_path)
    write(out, result)


def collector(figures_path, about_path, out, questions_path=None):
    runs = []
    with open(figures_path, encoding="utf-8") as file:
        for line in file:
            words = line.split()
            if len(words) < 3:
                continue
            figures = pairs(words[1:])
            earlier = [run for run in runs if run["case"] == words[0]]
            if earlier and not set(figures) & set(earlier[-1]):
                earlier[-1].update(figures)
            else:
                runs.append({"case": words[0], **figures})
    about = {}
    with open(about_path, encoding="utf-8") as file:
        for line in file:
            key, _, value = line.strip().partition(" ")
            if key:
                # Versions and the load stay as written; counts and rates are numbers.
                about[key] = int(value) if value.isdigit() else value
    result = {"date": modified(figures_path), **about, "runs": runs, **machine()}
    if questions_path is not None:
        with open(questions_path, encoding="utf-8") as file:
            result["questions"] = json.load(file)
    write(out, result)


def write(path, data):
    with open(path, "w", encoding="utf-8") as file:
        json.dump(data, file, indent=1, sort_keys=True)
        file.write("\n")


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "lan":
        lan(sys.argv[2], sys.argv[3])
    elif len(sys.argv) in (5, 6) and sys.argv[1] == "desktop":
        desktop(*sys.argv[2:])
    elif len(sys.argv) == 5 and sys.argv[1] == "collector":
        collector(sys.argv[2], sys.argv[3], sys.argv[4])
    elif len(sys.argv) == 6 and sys.argv[1] == "collector-scale":
        collector(*sys.argv[2:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
