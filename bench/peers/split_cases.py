#!/usr/bin/env python3
"""Cut a case file at pair boundaries into SHARDS case files: FOLDER/1/in.txt and on.

Shard k holds its own count line and then the bytes of the case file as they stand, from
the first operand of its first pair to the end of its last pair. The shards' case counts
differ by at most one, so that `cat` of the shards' out.txt files, in shard order, is the out.txt of the
whole case file. bench/compare times bigmul on such shards, all at once, as the limit that
splitting by hand reaches; the split itself is not timed.
"""

import mmap
import os
import re
import sys

TOKEN = re.compile(rb"[^ \t\n\v\f\r]+")


def main():
    if len(sys.argv) != 4:
        raise SystemExit("usage: split_cases.py IN.TXT FOLDER SHARDS")
    path, folder, shards = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if shards < 1:
        raise SystemExit("split_cases.py: SHARDS must be at least 1")
    # Mapped, not read: the largest case file is hundreds of megabytes. The map stays open
    # until the process ends, since the token matches hold views of it.
    with open(path, "rb") as file:
        data = mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ)
    tokens = TOKEN.finditer(data)
    count_token = next(tokens, None)
    if count_token is None or not re.fullmatch(rb"\+?[0-9]+", count_token.group()):
        raise SystemExit(f"split_cases.py: {path} does not begin with a case count")
    cases = int(count_token.group())
    # Shard k takes cases boundaries[k] to boundaries[k + 1] - 1, counted from 0.
    boundaries = [cases * k // shards for k in range(shards + 1)]
    done = 0
    for k in range(shards):
        start = end = 0
        while done < boundaries[k + 1]:
            first, second = next(tokens, None), next(tokens, None)
            if second is None:
                raise SystemExit(f"split_cases.py: {path} ends before case {done + 1}")
            if done == boundaries[k]:
                start = first.start()
            end = second.end()
            done += 1
        shard = os.path.join(folder, str(k + 1))
        os.makedirs(shard, exist_ok=True)
        with open(os.path.join(shard, "in.txt"), "wb") as out:
            out.write(f"{boundaries[k + 1] - boundaries[k]}\n".encode())
            out.write(data[start:end])
            out.write(b"\n")


if __name__ == "__main__":
    main()
