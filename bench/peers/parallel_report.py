#!/usr/bin/env python3
"""Report bigmul-parallel's figures from bench/compare's results folder.

Reads results/parallel/<workload>/<row>.json (hyperfine exports; rows bigmul, jN for
bigmul-parallel -j N, handN for the hand-split limit over N shards, default for
bigmul-parallel with its default jobs), results/parallel/jobs.txt (the counts of jobs
measured) and results/parallel/judged.txt (J, the count of jobs the figures are judged at,
and the usable cores). Appends a section to benchmark.md, writes the data of the plot of time
against jobs, and, given a README, rewrites the part between its bigmul-parallel markers.
Every ratio is between medians of the same run, so the machine's load weighs on both sides.
"""

import json
import os
import re
import sys
import textwrap

START = "<!-- bench/compare writes the bigmul-parallel figures from here -->"
END = "<!-- to here -->"

# workload, title, and the targets at J: bigmul's time over -j J's at least SPEED-UP x J,
# -j 1's time over bigmul's at most ONE-JOB, -j J's over the hand-split limit's at most LIMIT.
JUDGED = [
    ("small", "pairs of 1 to 40 digits", 1.5, 0.6, 1.15),
    ("max", "pairs of 10,000 digits", 0.6, 1.05, 1.15),
]
EXAMPLE_TARGET_MS = 2


def measured(folder, row):
    """(median seconds, runs) of one row, or None when it was not measured."""
    path = os.path.join(folder, f"{row}.json")
    if not os.path.exists(path):
        return None
    with open(path) as file:
        result = json.load(file)["results"][0]
    return result["median"], len(result["times"])


def read(results):
    base = os.path.join(results, "parallel")
    with open(os.path.join(base, "jobs.txt")) as file:
        jobs = [int(j) for j in file.read().split()]
    with open(os.path.join(base, "judged.txt")) as file:
        judged, usable = (int(n) for n in file.read().split())
    figures = {}
    for workload in [w for w, *_ in JUDGED] + ["example"]:
        folder = os.path.join(base, workload)
        if not os.path.isdir(folder):
            continue
        with open(os.path.join(folder, "cases")) as file:
            entry = {"cases": int(file.read())}
        for row in ["bigmul", "default"] + [f"{kind}{j}" for j in jobs for kind in ("j", "hand")]:
            found = measured(folder, row)
            if found:
                entry[row] = found
        figures[workload] = entry
    return jobs, judged, usable, figures


def seconds(value):
    if value >= 1:
        return f"{value:.2f} s"
    return f"{value * 1000:.1f} ms"


def cell(entry, row):
    if row not in entry:
        return ""
    return f"{seconds(entry[row][0])} ({entry['bigmul'][0] / entry[row][0]:.2f}x)"


def time_table(jobs, figures):
    lines = [
        "| workload | N jobs or shards | bigmul | " + " | ".join(f"N = {j}" for j in jobs) + " |",
        "|---|---|---:|" + "---:|" * len(jobs),
    ]
    for workload, title, *_ in JUDGED:
        if workload not in figures:
            continue
        entry = figures[workload]
        lines.append(f"| {entry['cases']:,} {title} | `bigmul-parallel -j N` | "
                     f"{seconds(entry['bigmul'][0])} | "
                     + " | ".join(cell(entry, f"j{j}") for j in jobs) + " |")
        lines.append("| | hand-split limit | | "
                     + " | ".join(cell(entry, f"hand{j}") for j in jobs) + " |")
    return lines


def judged_table(judged, figures):
    lines = [
        f"| workload | bigmul / -j {judged} | target | -j 1 / bigmul | target | "
        f"-j {judged} / hand-split limit | target |",
        "|---|---:|---:|---:|---:|---:|---:|",
    ]
    for workload, title, speed_up, one_job, limit in JUDGED:
        entry = figures.get(workload)
        if not entry or f"j{judged}" not in entry:
            continue
        bigmul, most = entry["bigmul"][0], entry[f"j{judged}"][0]
        cells = [
            f"{entry['cases']:,} {title}",
            f"{bigmul / most:.2f}",
            f"at least {speed_up * judged:.1f} ({speed_up:g} x {judged})",
            f"{entry['j1'][0] / bigmul:.2f}" if "j1" in entry else "",
            f"at most {one_job:.2f}",
            f"{most / entry[f'hand{judged}'][0]:.2f}" if f"hand{judged}" in entry else "",
            f"at most {limit:.2f}",
        ]
        lines.append("| " + " | ".join(cells) + " |")
    return lines


def example_line(figures):
    entry = figures.get("example")
    if not entry or "default" not in entry:
        return []
    bigmul, parallel = entry["bigmul"], entry["default"]
    runs = (f"{bigmul[1]} runs each" if bigmul[1] == parallel[1]
            else f"{parallel[1]} and {bigmul[1]} runs")
    return [
        f"- examples/in.txt, `bigmul-parallel` with its default jobs against bigmul: "
        f"{(parallel[0] - bigmul[0]) * 1000:+.2f} ms, the difference of the medians "
        f"({seconds(parallel[0])} against {seconds(bigmul[0])}, {runs}); target: at most "
        f"{EXAMPLE_TARGET_MS:+d} ms."
    ]


def runs_line(figures):
    counts = set()
    for workload, *_ in JUDGED:
        entry = figures.get(workload, {})
        counts |= {entry[row][1] for row in entry if row != "cases"}
    counts = sorted(counts)
    if not counts:
        return []
    runs = f"{counts[0]}" if len(counts) == 1 else f"{counts[0]} to {counts[-1]}"
    return [f"- Runs: {runs} for each row of the two workloads, after one warm-up run."]


def main():
    results, output = sys.argv[1], sys.argv[2]
    readme = sys.argv[3] if len(sys.argv) > 3 else None
    jobs, judged, usable, figures = read(results)
    with open(os.path.join(results, "cpu.txt")) as file:
        cpu = file.read().strip()
    with open(os.path.join(results, "date.txt")) as file:
        date = file.read().strip()
    intro = (
        f"Measured on a machine with {cpu}, {date}, in one run of `bench/compare`: medians of "
        "hyperfine runs, one row after the other on the same in.txt, of bigmul, of "
        "`bigmul-parallel -j N` (its other options left at their defaults) and of the "
        "hand-split limit at N: N bigmul processes at once, each on one of N shards of in.txt "
        "cut at pair boundaries into /dev/shm beforehand (untimed), then one `cat` of their N "
        "out.txt files into out.txt. Each out.txt was checked to equal bigmul's first; in "
        "brackets how many times faster than bigmul. The machine is shared, so the figures "
        "hold for its load at the time."
    )
    judged_intro = (
        f"At J = {judged} jobs (one per usable core, of which there were {usable}, and at most "
        "12), the figures bigmul-parallel is judged by, each beside its target: bigmul's time "
        f"over that of -j {judged} (how many times faster -j {judged} is), the time of -j 1 "
        f"over bigmul's, and the time of -j {judged} over the hand-split limit's at {judged}."
    )
    body = [intro, "", *time_table(jobs, figures), "", judged_intro, "",
            *judged_table(judged, figures), "", *example_line(figures), *runs_line(figures)]
    with open(os.path.join(output, "benchmark.md"), "a") as markdown:
        markdown.write("\n## bigmul-parallel\n\n" + "\n".join(body) + "\n\n"
                       "![Time against jobs](parallel.png)\n")
    plotted = [(w, title.removeprefix("pairs of ")) for w, title, *_ in JUDGED if w in figures]
    with open(os.path.join(results, "parallel.dat"), "w") as data:
        data.write("jobs " + " ".join(f'"bigmul-parallel, {title}"' for _, title in plotted)
                   + " " + " ".join(f'"hand-split limit, {title}"' for _, title in plotted)
                   + "\n")
        for j in jobs:
            row = [str(figures[w][f"{kind}{j}"][0]) if f"{kind}{j}" in figures[w] else "NaN"
                   for kind in ("j", "hand") for w, _ in plotted]
            data.write(f"{j} " + " ".join(row) + "\n")
    with open(os.path.join(results, "parallel-serial.dat"), "w") as data:
        data.write(" ".join(str(figures[w]["bigmul"][0]) for w, _ in plotted) + "\n")
    if readme:
        with open(readme) as file:
            text = file.read()
        pattern = re.compile(re.escape(START) + ".*?" + re.escape(END), re.S)
        if not pattern.search(text):
            raise SystemExit(f"parallel_report.py: {readme} lacks the bigmul-parallel markers")
        wrapped = []
        for line in body:
            if line.startswith("|") or not line:
                wrapped.append(line)
            else:
                indent = "  " if line.startswith("- ") else ""
                wrapped.append(textwrap.fill(line, width=96, subsequent_indent=indent,
                                             break_on_hyphens=False))
        block = START + "\n" + "\n".join(wrapped) + "\n" + END
        with open(readme, "w") as file:
            file.write(pattern.sub(lambda _: block, text, count=1))


if __name__ == "__main__":
    main()
