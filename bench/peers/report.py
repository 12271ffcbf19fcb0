#!/usr/bin/env python3
"""Turn the measurements of bench/compare into a markdown table and the plot data.

Reads RESULTS/<workload>/<program>.json (hyperfine exports), RESULTS/<workload>/cases
(the case count timed), RESULTS/<workload>/planned_runs, RESULTS/memory.txt,
RESULTS/about.txt, RESULTS/memory.json, and, when they were measured, RESULTS/kernel.json
(Google Benchmark's export of long_multiply_bench) and RESULTS/instructions.txt (callgrind's
count on short cases). Writes benchmark.md into the output folder and scaling.dat, the data
of the plot, beside the results; given a README as a third argument, it also rewrites the
part of the README between the two bench/compare markers from the same figures, so that the
two never disagree. Ratios are taken between medians of the same run of bench/compare, so
the machine's load is shared alike by both sides.
"""

import json
import os
import re
import sys
import textwrap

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


def format_seconds(seconds, digits=None):
    """Seconds in the unit that suits them; with digits, to that many significant digits."""
    for unit, scale in [("s", 1), ("ms", 1e-3), ("µs", 1e-6), ("ns", 1e-9)]:
        if seconds >= scale or unit == "ns":
            value = seconds / scale
            if digits is not None:
                return f"{value:.{digits}g} {unit}"
            return f"{value:.0f} {unit}" if unit == "ns" else f"{value:.{1 if unit != 's' else 2}f} {unit}"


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


KERNEL_LENGTHS = [100, 1000, 2000, 10000]


def kernel_figures(results):
    """Per length: (long_multiply µs, its kernel, the kernel's multiplier bound µs or None,
    mpz_mul µs or None), and the repetitions; None when not measured."""
    path = os.path.join(results, "kernel.json")
    if not os.path.exists(path):
        return None
    with open(path) as file:
        runs = json.load(file)["benchmarks"]
    medians = {run["run_name"]: run for run in runs if run.get("aggregate_name") == "median"}

    def microseconds(run):
        return run["real_time"] * {"ns": 1e-3, "us": 1.0, "ms": 1e3}[run["time_unit"]]

    rows = []
    repetitions = 0
    for length in KERNEL_LENGTHS:
        ours = medians.get(f"BM_long_multiply/{length}")
        if ours is None:
            continue
        repetitions = ours["repetitions"]
        theirs = medians.get(f"BM_mpz_mul/{length}")
        rows.append((length, microseconds(ours), ours.get("label", ""), ours.get("bound_us"),
                     microseconds(theirs) if theirs else None))
    return (rows, repetitions) if rows else None


def kernel_table(results):
    """The table of long_multiply beside mpz_mul, or []."""
    found = kernel_figures(results)
    if not found:
        return []
    rows, repetitions = found
    cpu = read_text(os.path.join(results, "cpu.txt"))
    lines = [
        f"`long_multiply` (digit arrays in and out) beside GMP's `mpz_mul` (limbs in and out, "
        f"no decimal conversion) on the same random operands, on one core of {cpu}; the kernel "
        "is the one `long_multiply` takes there for the length, and the bound is the time its "
        "multiplier alone needs for the same limb products at the throughput of independent "
        "multiply-adds, measured on the same core (`long_multiply_bench`, medians of "
        f"{repetitions} repetitions):",
        "",
        "| digits | `long_multiply` | kernel | multiplier's bound | / bound | `mpz_mul` | / `mpz_mul` |",
        "|---:|---:|---|---:|---:|---:|---:|",
    ]
    for length, time, kernel, bound, gmp in rows:
        lines.append(
            f"| {length:,} | {format_seconds(time * 1e-6, digits=3)} | {kernel} | "
            + (f"{format_seconds(bound * 1e-6, digits=3)} | {time / bound:.2f}" if bound else " | ")
            + " | "
            + (f"{format_seconds(gmp * 1e-6, digits=3)} | {time / gmp:.2f}" if gmp else " | ")
            + " |"
        )
    return lines


def short_case_instructions(results):
    """(instructions a case, cases) from callgrind's count, or None."""
    path = os.path.join(results, "instructions.txt")
    if not os.path.exists(path):
        return None
    instructions, cases = (int(part) for part in read_text(path).split())
    return instructions / cases, cases


def kernel_lines(results):
    instructions = short_case_instructions(results)
    lines = []
    table = kernel_table(results)
    if table:
        lines += table + [""]
    if instructions:
        per_case, cases = instructions
        lines.append(
            f"- A short case costs {per_case:,.0f} instructions in user space (callgrind on "
            f"{cases:,} cases of 1 to 40 digits, the whole run divided by the cases)."
        )
    return lines


def readme_row(results, workload, title):
    cells = [title]
    bigmul = measurement(results, workload, "bigmul")
    if bigmul is None:
        return None
    cells.append(format_seconds(bigmul[0] / bigmul[2], digits=3))
    for program in ["gmp", "python", "bc"]:
        found = measurement(results, workload, program)
        cells.append(f"{found[0] / bigmul[0]:.3g}" if found else "")
    floor = measurement(results, workload, "floor")
    cells.append(f"{bigmul[0] / floor[0]:.2f}" if floor else "")
    return "| " + " | ".join(cells) + " |"


def readme_block(results, memory):
    """The README's figures: the table of ratios, the kernel and the memory."""
    about = json.loads(read_text(os.path.join(results, "memory.json")))
    cpu = read_text(os.path.join(results, "cpu.txt"))
    date = read_text(os.path.join(results, "date.txt"))
    lines = [
        f"Measured on a machine with {cpu}, {date}, all programs timed one after the other in one run of "
        "`bench/compare`: medians, and ratios of medians (program / bigmul, above 1 is slower "
        "than bigmul; for the floor, bigmul / floor). Every figure is in `docs/benchmark.md`, "
        "and `bench/compare` writes this part of the README from the same run. The comparison "
        "is not part of the tests or of CI.",
        "",
        "| workload | bigmul per case | GMP | Python | bc | bigmul / floor |",
        "|---|---:|---:|---:|---:|---:|",
    ]
    for workload, title in [
        ("max", "pairs of 10,000 digits"),
        ("len1000", "pairs of 1,000 digits"),
        ("len100", "pairs of 100 digits"),
        ("len10", "pairs of 10 digits"),
        ("small", "pairs of 1 to 40 digits"),
    ]:
        found = measurement(results, workload, "bigmul")
        if found is None:
            continue
        lines.append(readme_row(results, workload, f"{found[2]:,} {title}"))
    lines.append("")
    small = {p: measurement(results, "small", p) for p in ["bigmul", "gmp", "floor"]}
    if all(small.values()):
        floor_per_case = small["floor"][0] / small["floor"][2]
        above = {p: small[p][0] / small[p][2] - floor_per_case for p in ["bigmul", "gmp"]}
        lines += [
            "With short operands every program is bound by the one write call per line that "
            "flushing each product demands (the floor does only that): bigmul spends about "
            f"{above['bigmul'] * 1e6:.2f} µs a case above it, GMP's program about "
            f"{above['gmp'] * 1e6:.2f} µs. With long operands bigmul's time is the "
            "multiplication's.",
            "",
        ]
    extra = kernel_lines(results)
    if extra:
        lines += extra + [""]
    lines.append(
        f"Peak memory (max RSS) is {about['large_kib']:,} KiB on a "
        f"{about['large_megabytes']} MB case file and {about['one_kib']:,} KiB on a one-pair "
        f"file of 10,000-digit operands: {about['large_kib'] - about['one_kib']:,} KiB apart"
        + (
            ", so bigmul's memory does not grow with the length of `in.txt`."
            if about["within"]
            else ", more than the 2 MiB that bigmul's fixed buffers explain."
        )
    )
    return lines


README_START = "<!-- bench/compare writes the figures from here -->"
README_END = "<!-- to here -->"


def rewrite_readme(path, block):
    with open(path) as file:
        text = file.read()
    pattern = re.compile(re.escape(README_START) + ".*?" + re.escape(README_END), re.S)
    if not pattern.search(text):
        raise SystemExit(f"report.py: {path} lacks the bench/compare markers")
    wrapped = []
    for line in block:
        if line.startswith("- "):
            wrapped.append(textwrap.fill(line, 96, subsequent_indent="  "))
        elif line and not line.startswith("|"):
            wrapped.append(textwrap.fill(line, 96))
        else:
            wrapped.append(line)
    replacement = README_START + "\n" + "\n".join(wrapped) + "\n" + README_END
    with open(path, "w") as file:
        file.write(pattern.sub(lambda _: replacement, text, count=1))


def main():
    results, output = sys.argv[1], sys.argv[2]
    readme = sys.argv[3] if len(sys.argv) > 3 else None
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
        *(["## The kernel and the short case", "", *kernel_lines(results), ""]
          if kernel_lines(results) else []),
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
    if readme:
        rewrite_readme(readme, readme_block(results, memory))


if __name__ == "__main__":
    main()
