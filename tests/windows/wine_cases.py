#!/usr/bin/env python3
"""Runs bigmul.exe under Wine, each case in a fresh folder, as a user would run it
from a console: the column kernel its arithmetic takes for long operands (the widest
this processor has), the example, every refusal of the README's table with its position
and status, a random batch against GMP's products, a CR LF case file, a 0x1A byte,
a UTF-8 byte-order mark, a UTF-16 case file, -h, --help, -V and --version alone
(touching no file) and other arguments (ignored), links from out.txt to in.txt, an
out.txt whose file index shares only its low half with in.txt's, a second run in a
folder whose out.txt a first run holds, a read-only out.txt (as nobody, from a copy of
bigmul.exe that nobody can reach), and Ctrl-C: while waiting for input, once and
twice while a line's write waits on a full pipe, twice while it waits on a disk
(with the file read meanwhile as `type` reads it, and the run's lock on none of its
lines), and at random moments.

usage: tests/windows/wine_cases.py BIGMUL_EXE GMP_MULTIPLY STALLED_WRITE READ_SHARED
    INDEX_HIGH_HALF KERNEL_NAME [SEED]

GMP_MULTIPLY is bench/peers/gmp_multiply.c built for this machine: it reads in.txt
and writes out.txt as bigmul does. STALLED_WRITE is tests/windows/stalled_write.c
built as a shared library for this machine, preloaded into Wine; READ_SHARED is
tests/windows/read_shared.c built for Windows; INDEX_HIGH_HALF is
tests/windows/index_high_half.c built as STALLED_WRITE is; KERNEL_NAME is
tests/windows/kernel_name.cpp built for Windows with bigmul.exe's arithmetic library.
Wine runs without a display,
in a fresh prefix in a temporary folder. Prints "N passed, N failed" last; the exit
status is 1 when any case failed.
"""
import fcntl
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

# A run that Ctrl-C ended: STATUS_CONTROL_C_EXIT, of which a Unix parent of Wine
# sees the low byte.
CONTROL_C_STATUS = 0xC000013A & 0xFF

work = tempfile.mkdtemp(prefix="bigmul-wine-")
prefixes = []  # (environment, as nobody) of every prefix made
passed = 0
failed = 0


def wine_environment(prefix):
    environment = dict(os.environ, WINEDEBUG="-all", WINEPREFIX=prefix,
                       WINEDLLOVERRIDES="mscoree,mshtml=")
    environment.pop("DISPLAY", None)
    return environment


def make_prefix(name, user=None):
    """A new Wine prefix, made once so that no case pays for (or sees) its set-up."""
    home = os.path.join(work, name)
    os.mkdir(home)
    prefix = os.path.join(home, "prefix")
    command = ["wineboot", "--init"]
    if user is not None:
        shutil.chown(home, user, "nogroup")
        command = unprivileged(command)
    environment = dict(wine_environment(prefix), HOME=home)
    subprocess.run(command, env=environment, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True,
                   timeout=300)
    prefixes.append((environment, user is not None))
    return environment


def unprivileged(command):
    return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + command


def report(name, problems):
    global passed, failed
    if problems:
        failed += 1
        print(f"FAILED {name}")
        for problem in problems:
            print(f"    {problem}")
    else:
        passed += 1
        print(f"ok     {name}")


def fresh_folder():
    folder = tempfile.mkdtemp(dir=work)
    os.chmod(folder, 0o777)
    return folder


def read(path):
    with open(path, "rb") as file:
        return file.read()


def write(path, data):
    with open(path, "wb") as file:
        file.write(data)


def run(exe, environment, folder, as_nobody=False, arguments=()):
    command = ["wine", exe, *arguments]
    if as_nobody:
        command = unprivileged(command)
    done = subprocess.run(command, cwd=folder, env=environment, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120)
    return done.returncode, done.stdout, done.stderr


def crlf(text):
    return text.replace("\n", "\r\n").encode()


def expect(problems, what, got, wanted):
    if got != wanted:
        problems.append(f"{what}: got {got!r}, wanted {wanted!r}")


# name, in.txt (None: none), old out.txt, out.txt after (None: absent), message, status
TABLE = [
    ("example", b"2\n12 34\n0 999\n", None, "408\n0\n", "", 0),
    ("leading zeros give zero", b"1\n000123 0000\n", None, "0\n", "", 0),
    ("count of 0 empties an old out.txt", b"0\n", b"old line\r\n", "", "", 0),
    ("CR LF case file", b"2\r\n12 34\r\n0 999\r\n", None, "408\n0\n", "", 0),
    ("CR LF case file with a bad operand", b"2\r\n\t12 34\r\n5 7x\r\n", None, "408\n",
     "bigmul: in.txt:3:4: case 2: the second operand \"7x\" holds 'x', which is not a "
     "decimal digit\n", 1),
    ("a 0x1A byte is data, not the end of the file", b"1\n12\x1a 3\n", None, "",
     "bigmul: in.txt:2:3: case 1: the first operand \"12\\x1a\" holds '\\x1a', which is "
     "not a decimal digit\n", 1),
    ("empty case file", b"", b"old\r\n", "old\n",
     "bigmul: in.txt:1:1: the data ended before the case count\n", 1),
    ("count not a number", b"abc\n1 2\n", b"old\r\n", "old\n",
     "bigmul: in.txt:1:1: the case count \"abc\" is not a decimal integer\n", 1),
    ("negative count", b"-1\n", None, None,
     "bigmul: in.txt:1:1: the case count \"-1\" is negative\n", 1),
    ("count past int32", b"2147483648\n", None, None,
     "bigmul: in.txt:1:1: the case count \"2147483648\" exceeds 2147483647\n", 1),
    ("data ends before the second operand", b"3\n12 34\n5", None, "408\n",
     "bigmul: in.txt:3:2: case 2: the data ended before the second operand\n", 1),
    ("bad byte in an operand", b"2\n1 2\n3 4x\n", None, "2\n",
     "bigmul: in.txt:3:4: case 2: the second operand \"4x\" holds 'x', which is not a "
     "decimal digit\n", 1),
    ("operand of 10001 digits", b"1\n" + b"1" * 10001 + b" 2\n", None, "",
     "bigmul: in.txt:2:1: case 1: the first operand is longer than 10000 digits\n", 1),
    ("no case file", None, b"old\r\n", "old\n",
     "bigmul: in.txt: No such file or directory\n", 2),
    # As a Windows editor saves "UTF-8 with BOM"; columns count the mark's bytes.
    ("a UTF-8 byte-order mark is skipped", b"\xef\xbb\xbf2\r\n12 34\r\n0 999\r\n", None,
     "408\n0\n", "", 0),
    ("a fault after a byte-order mark counts its bytes", b"\xef\xbb\xbf2 12 3x\n", None, "",
     "bigmul: in.txt:1:10: case 1: the second operand \"3x\" holds 'x', which is not a "
     "decimal digit\n", 1),
    ("a byte-order mark alone", b"\xef\xbb\xbf", b"old\r\n", "old\n",
     "bigmul: in.txt:1:4: the data ended before the case count\n", 1),
    ("a second byte-order mark is data", b"\xef\xbb\xbf\xef\xbb\xbf1\n2 3\n", None, None,
     "bigmul: in.txt:1:4: the case count \"\\xef\\xbb\\xbf1\" is not a decimal integer\n", 1),
    # As Windows PowerShell 5.1's > saves in.txt, and as UTF-16 BE.
    ("a UTF-16 LE case file", "2\r\n12 34\r\n0 999\r\n".encode("utf-16"), b"old\r\n", "old\n",
     "bigmul: in.txt:1:1: the case count is in UTF-16 (the file begins with FF FE): save "
     "in.txt as UTF-8 or ASCII\n", 1),
    ("a UTF-16 BE case file", b"\xfe\xff" + "1\r\n2 3\r\n".encode("utf-16-be"), None, None,
     "bigmul: in.txt:1:1: the case count is in UTF-16 (the file begins with FE FF): save "
     "in.txt as UTF-8 or ASCII\n", 1),
    ("a lone FF byte is no UTF-16 mark", b"\xff", None, None,
     "bigmul: in.txt:1:1: the case count \"\\xff\" is not a decimal integer\n", 1),
]


def table_cases(exe, environment):
    for name, case_file, old_out, out, message, status in TABLE:
        folder = fresh_folder()
        if case_file is not None:
            write(os.path.join(folder, "in.txt"), case_file)
        if old_out is not None:
            write(os.path.join(folder, "out.txt"), old_out)
        code, standard_output, standard_error = run(exe, environment, folder)
        problems = []
        expect(problems, "status", code, status)
        expect(problems, "standard error", standard_error, crlf(message))
        expect(problems, "standard output", standard_output, b"")
        out_path = os.path.join(folder, "out.txt")
        if out is None:
            expect(problems, "out.txt exists", os.path.exists(out_path), False)
        else:
            expect(problems, "out.txt", read(out_path) if os.path.exists(out_path) else None,
                   crlf(out))
        report(name, problems)


VERSION_TEXT = "Copyright (c) 2026 the bigmul authors; free software under the MIT License.\n"


def argument_cases(exe, environment):
    """-h, --help, -V and --version alone show their text and touch no file, even
    with in.txt missing; any other arguments are ignored and the run goes on."""
    for word in ("--help", "-h", "--version", "-V"):
        for has_in in (True, False):
            folder = fresh_folder()
            if has_in:
                write(os.path.join(folder, "in.txt"), b"2\n12 34\n5 5\n")
            write(os.path.join(folder, "out.txt"), b"old\r\nno line end")
            code, standard_output, standard_error = run(exe, environment, folder,
                                                        arguments=[word])
            problems = []
            expect(problems, "status", code, 0)
            expect(problems, "standard error", standard_error, b"")
            if "h" in word:
                expect(problems, "the usage and the manual",
                       standard_output.startswith(b"Usage: bigmul ")
                       and b"README.txt beside bigmul.exe\r\n" in standard_output, True)
            else:
                expect(problems, "the licence line", standard_output.startswith(b"bigmul ")
                       and standard_output.endswith(crlf(VERSION_TEXT)), True)
            expect(problems, "out.txt", read(os.path.join(folder, "out.txt")),
                   b"old\r\nno line end")
            report(f"{word} alone{'' if has_in else ' without in.txt'} touches no file",
                   problems)
    for arguments in (["--help", "extra"], ["x"], ["--", "--help"]):
        folder = fresh_folder()
        write(os.path.join(folder, "in.txt"), b"2\n12 34\n5 5\n")
        write(os.path.join(folder, "out.txt"), b"old\r\n")
        code, standard_output, standard_error = run(exe, environment, folder,
                                                    arguments=arguments)
        problems = []
        expect(problems, "status", code, 0)
        expect(problems, "standard output", standard_output, b"")
        expect(problems, "standard error", standard_error, b"")
        expect(problems, "out.txt", read(os.path.join(folder, "out.txt")), b"408\r\n25\r\n")
        report(f"arguments {' '.join(arguments)} are ignored", problems)
    folder = fresh_folder()
    with open("/dev/full", "wb") as full:
        done = subprocess.run(["wine", exe, "--help"], cwd=folder, env=environment,
                              stdin=subprocess.DEVNULL, stdout=full, stderr=subprocess.PIPE,
                              timeout=120)
    problems = []
    expect(problems, "status", done.returncode, 2)
    expect(problems, "standard error", done.stderr,
           crlf("bigmul: standard output: No space left on device\n"))
    report("a help that cannot be written fails", problems)


def same_file_cases(exe, environment, index_high_half):
    case_file = b"2\n12 34\n56 78\n"
    for name, make_link in [
        ("out.txt a symbolic link to in.txt", lambda f: os.symlink("in.txt", f + "/out.txt")),
        ("out.txt a hard link to in.txt",
         lambda f: os.link(f + "/in.txt", f + "/out.txt")),
    ]:
        folder = fresh_folder()
        write(os.path.join(folder, "in.txt"), case_file)
        make_link(folder)
        code, _, standard_error = run(exe, environment, folder)
        problems = []
        expect(problems, "status", code, 2)
        expect(problems, "standard error", standard_error,
               crlf("bigmul: out.txt: is the same file as in.txt\n"))
        expect(problems, "in.txt", read(os.path.join(folder, "in.txt")), case_file)
        report(name, problems)
    # Wine gives the inode number as the file index, whose high half is 0 for
    # any inode number below 2^32: index_high_half makes out.txt show in.txt's
    # low half under the high half given. With 0 it is in.txt's own index.
    for high_half, same in (("0", True), ("1", False), ("0xFFFFFFFF", False)):
        folder = fresh_folder()
        write(os.path.join(folder, "in.txt"), case_file)
        write(os.path.join(folder, "out.txt"), b"old\r\n")
        shown_environment = dict(environment, LD_PRELOAD=index_high_half,
                                 BIGMUL_INDEX_HIGH_HALF=high_half)
        code, standard_output, standard_error = run(exe, shown_environment, folder)
        problems = []
        expect(problems, "status", code, 2 if same else 0)
        expect(problems, "standard output", standard_output, b"")
        expect(problems, "standard error", standard_error,
               crlf("bigmul: out.txt: is the same file as in.txt\n") if same else b"")
        expect(problems, "out.txt", read(os.path.join(folder, "out.txt")),
               b"old\r\n" if same else b"408\r\n4368\r\n")
        expect(problems, "in.txt", read(os.path.join(folder, "in.txt")), case_file)
        report(f"out.txt with the low half of in.txt's index and the high half {high_half} "
               f"{'is in.txt' if same else 'is another file'}", problems)


def second_run_case(exe, environment):
    """Two runs in one folder: the first, waiting on a FIFO for its next pair,
    holds out.txt's lock, and a second run on a new in.txt must leave it be."""
    folder = fresh_folder()
    case_path = os.path.join(folder, "in.txt")
    out_path = os.path.join(folder, "out.txt")
    os.mkfifo(case_path)
    first = subprocess.Popen(["wine", exe], cwd=folder, env=environment,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    writer = os.open(case_path, os.O_WRONLY)
    problems = []
    try:
        os.write(writer, b"3\n12 34\n")
        if not wait_for(lambda: os.path.exists(out_path) and read(out_path) == b"408\r\n", 60):
            problems.append("the first run's first line never came")
        # The first run keeps the FIFO it opened; the folder gets a new job.
        write(os.path.join(folder, "next.txt"), b"1\n5 6\n")
        os.rename(os.path.join(folder, "next.txt"), case_path)
        code, standard_output, standard_error = run(exe, environment, folder)
        expect(problems, "second run: status", code, 2)
        expect(problems, "second run: standard error", standard_error,
               crlf("bigmul: out.txt: is in use by another run\n"))
        expect(problems, "second run: standard output", standard_output, b"")
        expect(problems, "out.txt after the second run", read(out_path), b"408\r\n")
        os.write(writer, b"56 78\n9 9\n")
    finally:
        os.close(writer)
    try:
        standard_output, standard_error = first.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        first.kill()
        standard_output, standard_error = first.communicate()
        problems.append("the first run did not end")
    expect(problems, "first run: status", first.returncode, 0)
    expect(problems, "first run: standard error", standard_error, b"")
    expect(problems, "first run: out.txt", read(out_path), b"408\r\n4368\r\n81\r\n")
    # The lock went with the first run.
    code, _, standard_error = run(exe, environment, folder)
    expect(problems, "a run after the first: status", code, 0)
    expect(problems, "a run after the first: standard error", standard_error, b"")
    expect(problems, "a run after the first: out.txt", read(out_path), b"30\r\n")
    report("a second run in the folder is refused while the first holds out.txt", problems)


def copy_for_nobody(exe):
    """A copy of the program that nobody can reach: the checkout may lie in a
    folder other users cannot enter (mode 0700, as mktemp -d makes, or a home)."""
    folder = os.path.join(work, "program")
    os.mkdir(folder)
    os.chmod(folder, 0o755)
    copy = shutil.copy(exe, folder)
    os.chmod(copy, 0o755)
    return copy


def read_only_case(exe, nobody_environment):
    # Run as nobody: root may write any file, under Wine as elsewhere.
    exe = copy_for_nobody(exe)
    folder = fresh_folder()
    write(os.path.join(folder, "in.txt"), b"1\n6 7\n")
    write(os.path.join(folder, "out.txt"), b"old\r\n")
    os.chmod(os.path.join(folder, "out.txt"), 0o444)
    code, _, standard_error = run(exe, nobody_environment, folder, as_nobody=True)
    problems = []
    expect(problems, "status", code, 2)
    expect(problems, "standard error", standard_error,
           crlf("bigmul: out.txt: Permission denied\n"))
    expect(problems, "out.txt", read(os.path.join(folder, "out.txt")), b"old\r\n")
    report("read-only out.txt", problems)


def gmp_products(gmp_multiply, case_file):
    """GMP's products of a case file, as lines with the Windows line end."""
    oracle = fresh_folder()
    write(os.path.join(oracle, "in.txt"), case_file)
    subprocess.run([gmp_multiply], cwd=oracle, check=True, timeout=120)
    return read(os.path.join(oracle, "out.txt")).replace(b"\n", b"\r\n")


def random_digits(generator, length):
    return str(generator.randint(1, 9)) + "".join(
        generator.choice("0123456789") for _ in range(length - 1))


def widest_kernel():
    """The kernel long_multiply takes for 10,000 digits on this processor, from the
    flags the kernel reports for it."""
    with open("/proc/cpuinfo") as cpuinfo:
        flags = set()
        for line in cpuinfo:
            if line.startswith("flags"):
                flags = set(line.split(":", 1)[1].split())
                break
    if {"avx512f", "avx512dq", "avx512ifma"} <= flags:
        return "avx512ifma"
    if "avx512f" in flags:
        return "avx512f"
    return "avx2" if "avx2" in flags else "portable"


def kernel_case(kernel_name, environment):
    folder = fresh_folder()
    code, standard_output, standard_error = run(kernel_name, environment, folder)
    problems = []
    expect(problems, "status", code, 0)
    expect(problems, "standard error", standard_error, b"")
    wanted = widest_kernel()
    expect(problems, "kernel", standard_output.decode().strip(), wanted)
    report(f"the arithmetic takes the {wanted} kernel for 10,000 digits", problems)


def random_batch_case(exe, environment, gmp_multiply, seed):
    generator = random.Random(seed)
    pairs = []
    for _ in range(50):
        pairs.append((random_digits(generator, generator.randint(1, 10000)),
                      random_digits(generator, generator.randint(1, 10000))))
    pairs += [("0", "9" * 10000), ("9" * 10000, "9" * 10000), ("1", "1")]
    case_file = (f"{len(pairs)}\n" + "".join(f"{a} {b}\n" for a, b in pairs)).encode()
    folder = fresh_folder()
    write(os.path.join(folder, "in.txt"), case_file)
    code, _, standard_error = run(exe, environment, folder)
    products = read(os.path.join(folder, "out.txt"))
    answer = gmp_products(gmp_multiply, case_file)
    problems = []
    expect(problems, "status", code, 0)
    expect(problems, "standard error", standard_error, b"")
    if products != answer:
        problems.append("the products differ from GMP's")
    report(f"{len(pairs)} random pairs of up to 10000 digits match GMP (seed {seed})",
           problems)


def stop_message(lines):
    if lines == 0:
        return "bigmul: stopped by Ctrl-C; out.txt holds no product\n"
    if lines == 1:
        return "bigmul: stopped by Ctrl-C; out.txt holds the product of case 1\n"
    return f"bigmul: stopped by Ctrl-C; out.txt holds the products of cases 1 to {lines}\n"


def wait_for(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    return False


def ctrl_c_waiting_case(exe, environment):
    # Wine turns SIGINT into the console's Ctrl-C event for the program.
    folder = fresh_folder()
    fifo = os.path.join(folder, "in.txt")
    os.mkfifo(fifo)
    process = subprocess.Popen(["wine", exe], cwd=folder, env=environment,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    writer = os.open(fifo, os.O_WRONLY)
    os.write(writer, b"3\n12 34\n")
    out_path = os.path.join(folder, "out.txt")
    problems = []
    if not wait_for(lambda: os.path.exists(out_path) and read(out_path) == b"408\r\n", 60):
        problems.append("the first line never came")
    process.send_signal(signal.SIGINT)
    try:
        _, standard_error = process.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        process.kill()
        _, standard_error = process.communicate()
        problems.append("still waiting 20 s after Ctrl-C")
    os.close(writer)
    expect(problems, "status", process.returncode, CONTROL_C_STATUS)
    expect(problems, "standard error", standard_error, crlf(stop_message(1)))
    expect(problems, "out.txt", read(out_path), b"408\r\n")
    report("Ctrl-C while waiting for input ends the run", problems)


def ctrl_c_random_moments_case(exe, environment, gmp_multiply, seed):
    generator = random.Random(seed)
    # Long lines that are quick to compute, so that many signals land in a write.
    pairs = [(random_digits(generator, generator.randint(5000, 10000)),
              random_digits(generator, generator.randint(1, 3))) for _ in range(1000)]
    case_file = (f"{len(pairs)}\n" + "".join(f"{a} {b}\n" for a, b in pairs)).encode()
    answer = gmp_products(gmp_multiply, case_file)
    folder = fresh_folder()
    write(os.path.join(folder, "in.txt"), case_file)
    problems = []
    # The time of a whole run from its first line on spreads the moments.
    process = subprocess.Popen(["wine", exe], cwd=folder, env=environment,
                               stdin=subprocess.DEVNULL)
    wait_for(lambda: os.path.exists(folder + "/out.txt"), 60)
    first_line = time.monotonic()
    process.wait(timeout=120)
    full_run = max(time.monotonic() - first_line, 0.01)
    expect(problems, "a whole run", read(folder + "/out.txt") == answer, True)
    rounds = 12
    stopped = 0
    for round_number in range(rounds):
        os.path.exists(folder + "/out.txt") and os.remove(folder + "/out.txt")
        process = subprocess.Popen(["wine", exe], cwd=folder, env=environment,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        # Once the run is under way: Wine's start takes most of a short run.
        wait_for(lambda: os.path.exists(folder + "/out.txt"), 60)
        time.sleep(generator.uniform(0, full_run))
        process.send_signal(signal.SIGINT)
        _, standard_error = process.communicate(timeout=60)
        out = read(folder + "/out.txt") if os.path.exists(folder + "/out.txt") else b""
        if process.returncode == 0:
            expect(problems, f"round {round_number}: out.txt", out == answer, True)
            continue
        stopped += 1
        expect(problems, f"round {round_number}: status", process.returncode,
               CONTROL_C_STATUS)
        if not answer.startswith(out) or not (out == b"" or out.endswith(b"\r\n")):
            problems.append(f"round {round_number}: out.txt is not whole lines of the answer")
        expect(problems, f"round {round_number}: standard error", standard_error,
               crlf(stop_message(out.count(b"\n"))))
    report(f"Ctrl-C at random moments finishes the line ({stopped} of {rounds} runs stopped, "
           f"seed {seed})", problems)


# F_SETPIPE_SZ of Linux's fcntl.h, which Python's fcntl module may lack.
SET_PIPE_SIZE = getattr(fcntl, "F_SETPIPE_SZ", 1031)


def pipe_bytes(descriptor):
    return struct.unpack("i", fcntl.ioctl(descriptor, termios.FIONREAD, b"\0" * 4))[0]


def ctrl_c_blocked_write_cases(exe, environment, gmp_multiply):
    """Ctrl-C, once and twice, while a long line's write is blocked: out.txt is a
    FIFO of one page that the test stops draining, so the moment is certain."""
    long_operand = "9" * 10000
    case_file = f"3\n12 34\n{long_operand} {long_operand}\n1 2x\n".encode()
    # The third case is malformed: a run that read it would end with status 1.
    lines = gmp_products(gmp_multiply,
                         f"2\n12 34\n{long_operand} {long_operand}\n".encode())
    first_line = lines[:lines.index(b"\n") + 1]
    for events in (1, 2):
        folder = fresh_folder()
        write(os.path.join(folder, "in.txt"), case_file)
        out_path = os.path.join(folder, "out.txt")
        os.mkfifo(out_path)
        reader = os.open(out_path, os.O_RDONLY | os.O_NONBLOCK)
        problems = []
        try:
            fcntl.fcntl(reader, SET_PIPE_SIZE, 4096)
            process = subprocess.Popen(["wine", exe], cwd=folder, env=environment,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE)
            # The second line has begun, and it is longer than the pipe holds:
            # its write waits for the reader.
            if not wait_for(lambda: pipe_bytes(reader) > len(first_line), 60):
                problems.append("the second line's write never began")
            process.send_signal(signal.SIGINT)
            if events == 2:
                # Closer together, Linux merges the two SIGINTs into one before
                # Wine sees them.
                time.sleep(0.5)
                process.send_signal(signal.SIGINT)
                ended = wait_for(lambda: process.poll() is not None, 20)
                expect(problems, "ended without waiting for the blocked write", ended, True)
            else:
                time.sleep(1)
                expect(problems, "still finishing the line", process.poll(), None)
            drained = b""
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                try:
                    piece = os.read(reader, 65536)
                except BlockingIOError:
                    time.sleep(0.01)
                    continue
                if not piece:
                    break
                drained += piece
            try:
                _, standard_error = process.communicate(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
                _, standard_error = process.communicate()
                problems.append("still running 20 s after the pipe was drained")
        finally:
            os.close(reader)
        expect(problems, "status", process.returncode, CONTROL_C_STATUS)
        if events == 1:
            # The interrupted write went on to the line's end; case 3 was not read.
            expect(problems, "standard error", standard_error, crlf(stop_message(2)))
            expect(problems, "out.txt is both lines", drained == lines, True)
        else:
            # A pipe cannot be cut back: the reader has the start of the line.
            expect(problems, "standard error", standard_error, crlf(stop_message(1)))
            expect(problems, "out.txt is the first line and a start of the second",
                   drained.startswith(first_line) and lines.startswith(drained)
                   and len(drained) < len(lines), True)
        report(f"{'two Ctrl-C events' if events == 2 else 'Ctrl-C'} during a blocked line's "
               f"write {'end the run at once' if events == 2 else 'finishes the line'}",
               problems)


def lock_in_the_way(path, start, length):
    """Whether a Unix lock held by another process stops a read lock on the bytes
    from start on (length 0: to the end of the file and past it)."""
    layout = "hhqqi4x"  # struct flock: type, whence, start, length, pid
    with open(path, "rb") as file:
        answer = fcntl.fcntl(file, fcntl.F_GETLK,
                             struct.pack(layout, fcntl.F_RDLCK, os.SEEK_SET, start, length, 0))
    return struct.unpack(layout, answer)[0] != fcntl.F_UNLCK


def ctrl_c_stalled_disk_write_case(exe, environment, gmp_multiply, stalled_write, read_shared):
    """A long line's write to a regular out.txt that stops half way, as on a slow
    disk: another program reads the file meanwhile, the run's lock covers none of
    its lines, and two Ctrl-C events cut it back to its whole lines and end the run
    at once."""
    long_operand = "9" * 10000
    case_file = f"3\n12 34\n{long_operand} {long_operand}\n1 2x\n".encode()
    first_line = gmp_products(gmp_multiply, b"1\n12 34\n")
    lines = gmp_products(gmp_multiply, f"2\n12 34\n{long_operand} {long_operand}\n".encode())
    folder = fresh_folder()
    write(os.path.join(folder, "in.txt"), case_file)
    mark = os.path.join(folder, "write stalled")
    problems = []
    stalled_environment = dict(environment, LD_PRELOAD=stalled_write,
                               BIGMUL_STALLED_WRITE_MARK=mark)
    process = subprocess.Popen(["wine", exe], cwd=folder, env=stalled_environment,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    try:
        if not wait_for(lambda: os.path.exists(mark), 60):
            problems.append("the second line's write never began")
        # The run holds out.txt: its lock must leave the bytes readable, and
        # its sharing must let a reader in.
        reading = subprocess.run(["wine", read_shared, "out.txt"], cwd=folder, env=environment,
                                 stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        expect(problems, "read while the run holds out.txt: status", reading.returncode, 0)
        expect(problems, "read while the run holds out.txt: the first line and more",
               reading.stdout.startswith(first_line) and len(reading.stdout) > len(first_line),
               True)
        # Wine lets a read through the bytes a Windows lock covers, which Windows
        # does not, but it takes each such lock as a Unix lock too: the run's
        # lock must be there, and on none of the bytes of the lines it writes.
        out_path = os.path.join(folder, "out.txt")
        expect(problems, "a lock on out.txt while the run holds it",
               lock_in_the_way(out_path, 0, 0), True)
        expect(problems, "a lock on the bytes of out.txt's lines",
               lock_in_the_way(out_path, 0, len(lines)), False)
        process.send_signal(signal.SIGINT)
        # Closer together, Linux merges the two SIGINTs into one before Wine sees them.
        time.sleep(0.5)
        process.send_signal(signal.SIGINT)
        _, standard_error = process.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        process.kill()
        _, standard_error = process.communicate()
        problems.append("still running 20 s after the second Ctrl-C")
    expect(problems, "status", process.returncode, CONTROL_C_STATUS)
    expect(problems, "standard error", standard_error, crlf(stop_message(1)))
    expect(problems, "out.txt is cut back to the first line", read(folder + "/out.txt"),
           first_line)
    report("two Ctrl-C events during a line's write to a disk cut out.txt back to whole lines, "
           "and the held file can be read", problems)


def main():
    if len(sys.argv) not in (7, 8):
        print(__doc__, file=sys.stderr)
        return 64
    exe = os.path.abspath(sys.argv[1])
    gmp_multiply = os.path.abspath(sys.argv[2])
    stalled_write = os.path.abspath(sys.argv[3])
    read_shared = os.path.abspath(sys.argv[4])
    index_high_half = os.path.abspath(sys.argv[5])
    kernel_name = os.path.abspath(sys.argv[6])
    seed = int(sys.argv[7]) if len(sys.argv) == 8 else random.randrange(1 << 32)
    print(f"seed {seed}")
    os.chmod(work, 0o755)
    try:
        environment = make_prefix("root")
        nobody_environment = make_prefix("nobody", user="nobody")
        kernel_case(kernel_name, environment)
        table_cases(exe, environment)
        argument_cases(exe, environment)
        same_file_cases(exe, environment, index_high_half)
        second_run_case(exe, environment)
        read_only_case(exe, nobody_environment)
        random_batch_case(exe, environment, gmp_multiply, seed)
        ctrl_c_waiting_case(exe, environment)
        ctrl_c_random_moments_case(exe, environment, gmp_multiply, seed)
        ctrl_c_blocked_write_cases(exe, environment, gmp_multiply)
        ctrl_c_stalled_disk_write_case(exe, environment, gmp_multiply, stalled_write,
                                       read_shared)
        print("not run under Wine: the file size limit and SIGXFSZ, stop signals other "
              "than Ctrl-C, closed standard descriptors (POSIX notions the Windows build "
              "does not have)")
    finally:
        for environment, as_nobody in prefixes:
            command = ["wineserver", "-k"]
            subprocess.run(unprivileged(command) if as_nobody else command, env=environment,
                           stderr=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
