"""The Python peer of bench/compare: like bigmul, it reads in.txt in the current folder
and writes each product of its pairs as one line of out.txt, flushed at once."""

import sys

# Python refuses to convert integers of more than 4300 digits unless told otherwise.
sys.set_int_max_str_digits(0)

with open("in.txt", "rb") as cases:
    tokens = cases.read().split()
count = int(tokens[0])
with open("out.txt", "w") as products:
    for c in range(count):
        products.write(f"{int(tokens[1 + 2 * c]) * int(tokens[2 + 2 * c])}\n")
        products.flush()
