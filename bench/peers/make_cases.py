#!/usr/bin/env python3
"""Write one workload of bench/compare: in.txt and, unless --no-products, expected.txt.

The operands come from a generator seeded with the workload's name, so every run of the
comparison, on any machine, multiplies the same numbers; a reduced case count (--cases)
gives the first cases of the same sequence. Digits are drawn uniformly, so about one
operand in ten carries a leading zero, which every program must accept.
"""

import argparse
import os
import random
import sys

sys.set_int_max_str_digits(0)


def random_operand(rng, length):
    """A string of `length` uniformly random decimal digits."""
    return str(rng.randrange(10**length)).zfill(length)


def operand_lengths(shape):
    """The (first, second) length generator for a workload shape."""
    if shape.startswith("fixed:"):
        length = int(shape.split(":", 1)[1])
        return lambda rng: (length, length)
    if shape.startswith("range:"):
        low, high = (int(part) for part in shape.split(":", 1)[1].split("-"))
        return lambda rng: (rng.randint(low, high), rng.randint(low, high))
    raise SystemExit(f"make_cases.py: unknown shape {shape!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--seed", required=True)
    parser.add_argument("--shape", required=True, help="fixed:N or range:LOW-HIGH")
    parser.add_argument("--cases", type=int, required=True)
    parser.add_argument("--tail", default="", help="extra pairs after the others, as COUNTxLENGTH")
    parser.add_argument("--no-products", action="store_true")
    arguments = parser.parse_args()

    rng = random.Random(arguments.seed)
    lengths = operand_lengths(arguments.shape)
    pairs = []
    for _ in range(arguments.cases):
        first_length, second_length = lengths(rng)
        pairs.append((random_operand(rng, first_length), random_operand(rng, second_length)))
    if arguments.tail:
        count, length = (int(part) for part in arguments.tail.split("x"))
        pairs += [(random_operand(rng, length), random_operand(rng, length)) for _ in range(count)]

    os.makedirs(arguments.folder, exist_ok=True)
    with open(os.path.join(arguments.folder, "in.txt"), "w") as cases:
        cases.write(f"{len(pairs)}\n")
        cases.writelines(f"{first} {second}\n" for first, second in pairs)
    if not arguments.no_products:
        with open(os.path.join(arguments.folder, "expected.txt"), "w") as products:
            products.writelines(f"{int(first) * int(second)}\n" for first, second in pairs)


if __name__ == "__main__":
    main()
