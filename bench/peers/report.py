#!/usr/bin/env python3
"""Turn the measurements of bench/compare into a markdown table and the plot data.

Reads RESULTS/<workload>/<program>.json (hyperfine exports), RESULTS/<workload>/cases
(the case count timed), RESULTS/<workload>/planned_runs, RESULTS/memory.txt and RESULTS/about.txt, then writes
benchmark.md into the output folder and scaling.dat, the data of the plot, beside the
results. Ratios are taken between medians of
the same run of bench/compare, so the machine's load is shared alike by both sides.
"""

import json
import os
import sys

PROGRAMS = ["bigmul", "gmp", "python", "bc", "floor"]
PROGRAM_TITLES = {
    "bigmul": "bigmul",
    "gmp": "GMP (mpz_mul)",
    "python": "Python int",
    "bc": "GNU bc",
    "floor": "floor (I/O only)",
}
WORKLOADS = [
    # name, title, operand length on the scaling plot (None: not on it)
    ("max", "max: 10,000 x 10,000 digits", 10000),
    ("small", "small: 1 to 40 digits", None),
    ("len10", "10 digits", 10),
    ("len100", "100 digits", 100),
    ("len1000", "1,000 digits", 1000),
]


def read_text(path):
    with open(path) as file:
        return file.read().strip()


def measurement(results, workload, program):
    """(median seconds, runs, cases) of one program on one workload, or None."""
    path = os.path.join(results, workload, f"{program}.json")
    if not os.path.exists(path):
        return None
    with open(path) as file:
        result = json.load(file)["results"][0]
    cases = int(read_text(os.path.join(results, workload, "cases")))
    return result["median"], len(result["times"]), cases


def format_seconds(seconds):
    if seconds >= 1:
        return f"{seconds:.2f} s"
    if seconds >= 1e-3:
        return f"{seconds * 1e3:.1f} ms"
    if seconds >= 1e-6:
        return f"{seconds * 1e6:.1f} µs"
    return f"{seconds * 1e9:.0f} ns"


def ratio_cell(program, median, bigmul_median):
    if bigmul_median is None:
        return ""
    if program == "bigmul":
        return "1"
    if program == "floor":
        return f"bigmul / floor = {bigmul_median / median:.2f}"
    return f"{median / bigmul_median:.3g}"


def table_lines(results):
    lines = [
        "| workload | program | cases | runs | median | per case | ratio to bigmul |",
        "|---|---|---:|---:|---:|---:|---|",
    ]
    for workload, title, _ in WORKLOADS:
        planned_runs = int(read_text(os.path.join(results, workload, "planned_runs")))
        bigmul = measurement(results, workload, "bigmul")
        bigmul_median = bigmul[0] if bigmul else None
        for program in PROGRAMS:
            found = measurement(results, workload, program)
            if found is None:
                continue
            median, runs, cases = found
            runs_cell = f"{runs}*" if runs < planned_runs else str(runs)
            lines.append(
                f"| {title} | {PROGRAM_TITLES[program]} | {cases:,} | {runs_cell} | "
                f"{format_seconds(median)} | {format_seconds(median / cases)} | "
                f"{ratio_cell(program, median, bigmul_median)} |"
            )
    return lines


def write_scaling_data(results, path):
    """A title row, then one row per operand length: the length and every program's
    seconds per case."""
    with open(path, "w") as data:
        titles = " ".join(f'"{PROGRAM_TITLES[program]}"' for program in PROGRAMS)
        data.write(f'"length" {titles}\n')
        for workload, _, length in sorted(
            (w for w in WORKLOADS if w[2] is not None), key=lambda w: w[2]
        ):
            cells = []
            for program in PROGRAMS:
                found = measurement(results, workload, program)
                cells.append(f"{found[0] / found[2]:.6e}" if found else "NaN")
            data.write(f"{length} " + " ".join(cells) + "\n")


def main():
    results, output = sys.argv[1], sys.argv[2]
    about = read_text(os.path.join(results, "about.txt"))
    memory = read_text(os.path.join(results, "memory.txt"))
    lines = [
        "# bigmul against the programs a user might pick instead",
        "",
        "Written by `bench/compare`; run it again to refresh these figures.",
        "",
        about,
        "",
        "## Time",
        "",
        "Medians of hyperfine runs (after one warm-up run), taken one program after the other "
        "in one run of `bench/compare`. *ratio to bigmul* is the program's median divided by "
        "bigmul's on the same cases: below 1 is faster than bigmul. The floor writes the known "
        "products with one write per line and computes nothing, so for it the ratio is turned "
        "round: bigmul's median over the floor's, how far bigmul is above the I/O any program "
        "must do. A run count with * was cut down so that the program's runs fit the time "
        "budget of the comparison. Every program's `out.txt` was checked to equal bigmul's "
        "byte for byte before it was timed.",
        "",
        *table_lines(results),
        "",
        "![Time per case against operand length](scaling.png)",
        "",
        "## Memory",
        "",
        memory,
        "",
    ]
    with open(os.path.join(output, "benchmark.md"), "w") as markdown:
        markdown.write("\n".join(lines))
    write_scaling_data(results, os.path.join(results, "scaling.dat"))


if __name__ == "__main__":
    main()
