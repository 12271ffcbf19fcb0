#!/usr/bin/env python3
"""Report bigmul-parallel over ssh from bench/compare's results folder.

Reads results/remote/<workload>/<row>.json (hyperfine exports of bench/peers/remote_compare;
rows local for `bigmul-parallel -j 3`, quick and slow for the run over the two loopback
hosts with the /bin/sh login and with the login whose start-up takes 0.5 s) and
results/remote/cores.txt. Appends a section to benchmark.md (when it exists) and, given a
README, rewrites the part between its remote markers. Every ratio is between medians of the
same run.
"""

import os
import re
import sys
import textwrap

from parallel_report import measured

START = "<!-- bench/compare writes the remote figures from here -->"
END = "<!-- to here -->"

# workload folder prefix, title
WORKLOADS = [
    ("remote-small-", "pairs of 1 to 40 digits"),
    ("remote-max-", "pairs of 10,000 digits"),
]
# row, title, the target for its time over the local run's
ROWS = [
    ("quick", "two hosts, /bin/sh login", 1.5),
    ("slow", "two hosts, login of 0.5 s", 2.0),
]


def seconds(value):
    if value >= 1:
        return f"{value:.2f} s"
    return f"{value * 1000:.0f} ms"


def main():
    results, output = sys.argv[1], sys.argv[2]
    readme = sys.argv[3] if len(sys.argv) > 3 else None
    base = os.path.join(results, "remote")
    with open(os.path.join(base, "cores.txt")) as file:
        cores = file.read().strip()
    lines = [
        "| workload | `bigmul-parallel -j 3` | "
        + " | ".join(f"{title} | over local | target" for _, title, _ in ROWS) + " |",
        "|---|---:|" + "---:|---:|---:|" * len(ROWS),
    ]
    runs = set()
    for prefix, title in WORKLOADS:
        names = [n for n in sorted(os.listdir(base)) if n.startswith(prefix)]
        if not names:
            continue
        folder = os.path.join(base, names[0])
        local = measured(folder, "local")
        if not local:
            continue
        runs.add(local[1])
        cells = [f"{int(names[0][len(prefix):]):,} {title}", seconds(local[0])]
        for row, _, target in ROWS:
            found = measured(folder, row)
            if not found:
                cells += ["", "", ""]
                continue
            runs.add(found[1])
            cells += [seconds(found[0]), f"{found[0] / local[0]:.1f}x", f"at most {target:g}x"]
        lines.append("| " + " | ".join(cells) + " |")
    intro = (
        "Over ssh, in one run of `bench/compare`: two hosts on loopback (127.0.0.2 and "
        "127.0.0.3) served by an sshd of the comparison's own, and everything (sshd and its "
        f"sessions, GNU parallel, the runs) pinned to the same three cores ({cores}), beside "
        "`bigmul-parallel -j 3` on those cores. One login runs the command with /bin/sh at "
        "once; the other starts up for 0.5 s first, as a slow `~/.bashrc` does. The sessions "
        "have a home of the comparison's own, with no start-up file in it. Medians of "
        f"{'/'.join(str(r) for r in sorted(runs))} hyperfine runs after one warm-up run; each "
        "out.txt was checked to equal the local run's."
    )
    body = [intro, "", *lines]
    markdown_path = os.path.join(output, "benchmark.md")
    if os.path.exists(markdown_path):
        with open(markdown_path, "a") as markdown:
            markdown.write("\n## bigmul-parallel over ssh\n\n" + "\n".join(body) + "\n")
    print("\n".join(body))
    if readme:
        with open(readme) as file:
            text = file.read()
        pattern = re.compile(re.escape(START) + ".*?" + re.escape(END), re.S)
        if not pattern.search(text):
            raise SystemExit(f"remote_report.py: {readme} lacks the remote markers")
        wrapped = [line if line.startswith("|") or not line
                   else textwrap.fill(line, width=96, break_on_hyphens=False) for line in body]
        block = START + "\n" + "\n".join(wrapped) + "\n" + END
        with open(readme, "w") as file:
            file.write(pattern.sub(lambda _: block, text, count=1))


if __name__ == "__main__":
    main()
