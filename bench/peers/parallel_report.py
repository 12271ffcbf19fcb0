#!/usr/bin/env python3
"""Report bigmul-parallel's figures from bench/compare's results folder.

Reads results/parallel/<workload>/<program>.json (hyperfine exports; programs bigmul and
jN for bigmul-parallel -j N) and results/parallel/engine.txt, appends a section to
benchmark.md, writes the data of the plot of time against jobs, and, given a README,
rewrites the part between its bigmul-parallel markers.
"""

import json
import os
import re
import sys
import textwrap

START = "<!-- bench/compare writes the bigmul-parallel figures from here -->"
END = "<!-- to here -->"

WORKLOADS = [
    ("small", "pairs of 1 to 40 digits"),
    ("max", "pairs of 10,000 digits"),
    ("example", "examples/in.txt"),
]


def median(path):
    with open(path) as file:
        result = json.load(file)["results"][0]
    return result["median"], len(result["times"])


def read(results):
    base = os.path.join(results, "parallel")
    jobs = [int(j) for j in open(os.path.join(base, "jobs.txt")).read().split()]
    figures = {}
    for workload, _ in WORKLOADS:
        folder = os.path.join(base, workload)
        if not os.path.isdir(folder):
            continue
        entry = {"cases": int(open(os.path.join(folder, "cases")).read())}
        entry["bigmul"] = median(os.path.join(folder, "bigmul.json"))
        for j in jobs:
            entry[j] = median(os.path.join(folder, f"j{j}.json"))
        figures[workload] = entry
    engine = open(os.path.join(base, "engine.txt")).read().split()
    return jobs, figures, [float(x) for x in engine]


def seconds(value):
    if value >= 1:
        return f"{value:.2f} s"
    return f"{value * 1000:.1f} ms"


def table(jobs, figures):
    head = "| workload | bigmul | " + " | ".join(f"-j {j}" for j in jobs) + " |"
    lines = [head, "|---|---:|" + "---:|" * len(jobs)]
    for workload, title in WORKLOADS:
        if workload not in figures:
            continue
        entry = figures[workload]
        name = title if workload == "example" else f"{entry['cases']:,} {title}"
        cells = [name, seconds(entry["bigmul"][0])]
        for j in jobs:
            cells.append(f"{seconds(entry[j][0])} ({entry['bigmul'][0] / entry[j][0]:.2f}x)")
        lines.append("| " + " | ".join(cells) + " |")
    return lines


def notes(jobs, figures, engine, cores):
    startup, per_job = engine
    lines = []
    most = jobs[-1]
    for workload in ["small", "max"]:
        if workload not in figures:
            continue
        entry = figures[workload]
        ideal = entry["bigmul"][0] / most
        rest = entry[most][0] - ideal
        lines.append(
            f"- {entry['cases']:,} {dict(WORKLOADS)[workload]}, -j {most}: "
            f"{entry['bigmul'][0] / entry[most][0]:.2f} times faster than bigmul "
            f"({entry['bigmul'][0] / entry[most][0] / most:.2f} x jobs); bigmul's time shared "
            f"out evenly would be {seconds(ideal)}; the other {seconds(rest)} go to GNU "
            f"parallel's start-up and the start of each job, to the split, which reads in.txt "
            f"and writes every shard to the temporary folder, and to the join, which reads "
            f"every shard's products back and writes them to out.txt, in one process each."
        )
    if "example" in figures:
        entry = figures["example"]
        lines.append(
            f"- examples/in.txt (below one shard, so bigmul-parallel runs bigmul itself): "
            f"{(entry[most][0] - entry['bigmul'][0]) * 1000:.2f} ms slower than bigmul "
            f"({seconds(entry[most][0])} against {seconds(entry['bigmul'][0])})."
        )
    lines.append(
        f"- GNU parallel itself: {seconds(startup)} to start and end with one empty job, and "
        f"{seconds(per_job)} more for each further job, one after the other "
        f"(`parallel --will-cite true` on 1 and on 101 arguments)."
    )
    return lines


def main():
    results, output = sys.argv[1], sys.argv[2]
    readme = sys.argv[3] if len(sys.argv) > 3 else None
    jobs, figures, engine = read(results)
    cpu = open(os.path.join(results, "cpu.txt")).read().strip()
    date = open(os.path.join(results, "date.txt")).read().strip()
    intro = (
        f"Measured on a machine with {cpu}, {date}, in one run of `bench/compare`: medians of "
        "hyperfine runs of bigmul and of `bigmul-parallel -j N` (its default --block and "
        "temporary folder, /tmp on disk) side by "
        "side on the same in.txt, each out.txt checked to equal bigmul's first; in brackets "
        "how many times faster than bigmul. The machine is shared, so the figures hold for its "
        "load at the time."
    )
    body = [intro, "", *table(jobs, figures), "", *notes(jobs, figures, engine, cpu)]
    with open(os.path.join(output, "benchmark.md"), "a") as markdown:
        markdown.write("\n## bigmul-parallel\n\n" + "\n".join(body) + "\n\n"
                       "![Time against jobs](parallel.png)\n")
    with open(os.path.join(results, "parallel.dat"), "w") as data:
        data.write("jobs " + " ".join(f'"{title}"' for w, title in WORKLOADS[:2]
                                      if w in figures) + "\n")
        for j in jobs:
            data.write(str(j) + " " + " ".join(str(figures[w][j][0]) for w, _ in WORKLOADS[:2]
                                               if w in figures) + "\n")
    with open(os.path.join(results, "parallel-serial.dat"), "w") as data:
        data.write(" ".join(str(figures[w]["bigmul"][0]) for w, _ in WORKLOADS[:2]
                            if w in figures) + "\n")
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
