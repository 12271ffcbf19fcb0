// The built bigmul under faults from outside: killed at random moments, a
// product file that stops taking data after some lines, memory that runs out
// deep into a batch, a case file cut or rewritten while it is read, and a run
// under valgrind's memcheck.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/folder_test.h"
#include "support/reference.h"
#include "support/run_program.h"

namespace {

// A case file with every pair on a line of its own, and the out.txt that a
// full run of it must leave.
struct batch {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string in;
    std::vector<std::string> lines;  // each with its line end
    std::string answer;
};

// The batch of pairs; refused_tail (cases that must never be reached, and
// counted in the case count) follows the good pairs.
batch make_batch(std::vector<std::pair<std::string, std::string>> pairs,
                 const std::string &refused_tail = "", int refused_count = 0) {
    batch b;
    b.in = std::to_string(static_cast<int>(pairs.size()) + refused_count) + "\n";
    for (const auto &[first, second] : pairs) {
        b.in += first + " " + second + "\n";
        b.lines.push_back(gmp_product(first, second) + "\n");
        b.answer += b.lines.back();
    }
    b.in += refused_tail;
    b.pairs = std::move(pairs);
    return b;
}

// Pairs with lengths drawn from the given ranges.
std::vector<std::pair<std::string, std::string>> random_pairs(std::mt19937_64 &random,
                                                              int count, int first_min,
                                                              int first_max,
                                                              int second_min,
                                                              int second_max) {
    std::uniform_int_distribution<int> first_length(first_min, first_max);
    std::uniform_int_distribution<int> second_length(second_min, second_max);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < count; ++i) {
        const int a = first_length(random);
        const int b = second_length(random);
        pairs.emplace_back(random_digits(random, static_cast<std::size_t>(a)),
                           random_digits(random, static_cast<std::size_t>(b)));
    }
    return pairs;
}

std::string random_bytes(std::mt19937_64 &random, std::size_t length) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::string text(length, '\0');
    for (char &c : text) {
        c = static_cast<char>(byte(random));
    }
    return text;
}

std::string joined(const std::vector<std::string> &lines, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count && i < lines.size(); ++i) {
        text += lines[i];
    }
    return text;
}

// The seed of a randomised test: BIGMUL_FAULT_SEED when set, so that a
// failure can be repeated, else a fresh one. Printed either way.
std::uint64_t fault_seed() {
    const char *setting = std::getenv("BIGMUL_FAULT_SEED");
    const std::uint64_t seed =
        setting != nullptr ? std::strtoull(setting, nullptr, 10) : std::random_device{}();
    std::cout << "seed " << seed << " (BIGMUL_FAULT_SEED=" << seed << " repeats it)\n";
    return seed;
}

// Where two texts first differ, or npos when prefix is a prefix of text.
std::size_t first_difference(const std::string &prefix, const std::string &text) {
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (i >= text.size() || prefix[i] != text[i]) {
            return i;
        }
    }
    return std::string::npos;
}

// Whole lines of decimal digits without leading zeros, nothing else.
bool is_product_lines(const std::string &text) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos || end == start ||
            (text[start] == '0' && end - start > 1)) {
            return false;
        }
        for (std::size_t i = start; i < end; ++i) {
            if (text[i] < '0' || text[i] > '9') {
                return false;
            }
        }
        start = end + 1;
    }
    return true;
}

// One line that ends in a line end.
bool is_one_line(const std::string &text) {
    return !text.empty() && text.find('\n') == text.size() - 1;
}

// "bigmul: in.txt:LINE:COLUMN: what is wrong".
bool is_refusal(const std::string &message) {
    long long line = 0;
    long long column = 0;
    int used = 0;
    return std::sscanf(message.c_str(), "bigmul: in.txt:%lld:%lld: %n", &line, &column,
                       &used) == 2 &&
           used > 0 && line >= 1 && column >= 1 &&
           static_cast<std::size_t>(used) + 1 < message.size() && is_one_line(message);
}

// "bigmul: in.txt: reason" or "bigmul: out.txt: reason".
bool is_system_fault(const std::string &message) {
    for (const std::string start : {"bigmul: in.txt: ", "bigmul: out.txt: "}) {
        if (message.rfind(start, 0) == 0 && message.size() > start.size() + 1) {
            return is_one_line(message);
        }
    }
    return false;
}

// Where the data ended, as a refusal for want of an operand reports it.
struct data_end {
    long long line;
    long long column;
    int case_number;
    bool before_second;
};

std::optional<data_end> parse_data_end(const std::string &message) {
    data_end end{};
    char which[16] = "";
    if (std::sscanf(message.c_str(),
                    "bigmul: in.txt:%lld:%lld: case %d: the data ended before the %15s",
                    &end.line, &end.column, &end.case_number, which) != 4) {
        return std::nullopt;
    }
    end.before_second = std::string(which) == "second";
    const std::string rebuilt = "bigmul: in.txt:" + std::to_string(end.line) + ":" +
                                std::to_string(end.column) + ": case " +
                                std::to_string(end.case_number) +
                                ": the data ended before the " + which + " operand\n";
    if (rebuilt != message) {
        return std::nullopt;
    }
    return end;
}

// The wall time of one full run, used only to spread the moments at which a
// test acts on a running program over its run.
double seconds_of_full_run(const std::string &folder, const batch &b) {
    const auto start = std::chrono::steady_clock::now();
    const program_run run = run_program(BIGMUL_PROGRAM, folder);
    const std::chrono::duration<double> elapsed =
        std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.exit_status, 0) << run.standard_error;
    EXPECT_EQ(read_file(folder + "/out.txt"), b.answer);
    return elapsed.count();
}

void sleep_seconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

using FaultTest = folder_test;

// SIGKILL at any moment: out.txt holds the old file (killed before the count
// was read) or the start of the answer, never a byte that is not in it. One
// exception to whole lines cannot be helped from user space: a kill that
// arrives inside the one write(2) of a line longer than a page ends that
// write at a page boundary (the kernel checks for a fatal signal between the
// page-sized pieces of a write), and the process never returns to cut it
// off. So a run may end in a cut line, but only at a page boundary of the
// file; a cut anywhere else would mean that a line went out in pieces.
TEST_F(FaultTest, KilledAtRandomMomentsLeavesTheStartOfTheAnswer) {
    std::mt19937_64 random(fault_seed());
    // Long product lines that are quick to compute, so that many kills land
    // inside a write.
    const batch b = make_batch(random_pairs(random, 400, 2000, 10000, 1, 3));
    write_file(path("in.txt"), b.in);
    const double full_run = seconds_of_full_run(folder_, b);
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

    constexpr int kills = 40;
    int cut_lines = 0;
    int finished = 0;
    std::uniform_real_distribution<double> delay(0.0, full_run);
    // An old out.txt, which a kill before the count is read leaves alone and
    // which must otherwise be emptied before the first line.
    const std::string old_out(70000, 'x');
    for (int kill_number = 0; kill_number < kills; ++kill_number) {
        write_file(path("out.txt"), old_out);
        const started_program started = start_program(BIGMUL_PROGRAM, folder_);
        sleep_seconds(delay(random));
        ::kill(started.pid, SIGKILL);
        const program_run run = finish_program(started);
        const std::string out = read_file(path("out.txt"));
        SCOPED_TRACE("kill " + std::to_string(kill_number) + ", " +
                     std::to_string(out.size()) + " bytes of out.txt");

        if (out == old_out) {
            continue;
        }
        ASSERT_EQ(first_difference(out, b.answer), std::string::npos);
        if (run.signal != SIGKILL) {
            ASSERT_EQ(run.exit_status, 0);
            ASSERT_EQ(out, b.answer);
            ++finished;
        } else if (!out.empty() && out.back() != '\n') {
            EXPECT_EQ(out.size() % page, 0U) << "a line was cut off the page boundaries";
            ++cut_lines;
        }
    }
    std::cout << kills << " kills: " << cut_lines << " inside the write of a line, "
              << finished << " after the run had ended\n";
}

// A batch whose line line_number (from 1) ends exactly at byte
// end_offset of out.txt: short random lines before it, a line of the right
// length as that one, then more lines and a refused case that must never be
// reached, since that would report it instead.
batch batch_with_line_end_at(std::mt19937_64 &random, int line_number,
                             std::size_t end_offset) {
    std::vector<std::pair<std::string, std::string>> pairs =
        random_pairs(random, line_number - 1, 1, 60, 1, 60);
    std::size_t used = 0;
    for (const auto &[first, second] : pairs) {
        used += gmp_product(first, second).size() + 1;
    }
    // A number of digits times 1 is itself: a line of exactly that length.
    std::string filler = random_digits(random, end_offset - used - 1);
    filler[0] = '7';
    pairs.emplace_back(filler, "1");
    const auto after = random_pairs(random, 3, 500, 900, 1, 3);
    pairs.insert(pairs.end(), after.begin(), after.end());
    return make_batch(pairs, "1 x\n", 1);
}

// A file size limit set in the shell (ulimit -f counts blocks of 512 bytes
// in /bin/sh) stops the run at the failed write: status 2, the reason, and
// out.txt cut back to the whole lines before it. Nothing in the harness
// touches SIGXFSZ: its default action would kill the run with the line cut.
TEST_F(FaultTest, FileSizeLimitFromTheShellStopsAtTheFailedWrite) {
    std::mt19937_64 random(11);
    struct limit_case {
        const char *name;
        int line_number;  // the line that ends at the limit's byte offset
        std::size_t end_offset;
        std::size_t whole_lines;
    };
    const limit_case limits[] = {
        {"at the end of line 3, so that line 4 writes nothing", 3, 1024, 3},
        {"one byte into line 5", 4, 1023, 4},
        {"all of line 6 but its line end", 6, 1025, 5},
    };
    for (const limit_case &c : limits) {
        SCOPED_TRACE(c.name);
        const batch b = batch_with_line_end_at(random, c.line_number, c.end_offset);
        ASSERT_EQ(joined(b.lines, static_cast<std::size_t>(c.line_number)).size(),
                  c.end_offset);
        write_file(path("in.txt"), b.in);
        const program_run run =
            run_in_shell("ulimit -f 2; exec \"$0\"", BIGMUL_PROGRAM, folder_);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.standard_error, "bigmul: out.txt: File too large\n");
        EXPECT_EQ(read_file(path("out.txt")), joined(b.lines, c.whole_lines));
    }
}

// A write(2) of out.txt that, after a short write of a line, takes nothing
// and returns 0, fails with EAGAIN, or is interrupted by a signal before any
// byte went (a preloaded shim, once). An interrupted write is made again and
// the run ends right; the others end the run at that line with the reason,
// out.txt cut back to its whole lines. The writes after the odd one go
// through, so that a loop asking again on 0 or EAGAIN ends with status 0.
TEST_F(FaultTest, WriteThatTakesNothingOrWouldWaitStopsTheRun) {
    std::mt19937_64 random(37);
    const batch b = make_batch(random_pairs(random, 4, 50, 500, 50, 500));
    write_file(path("in.txt"), b.in);
    struct odd_write {
        const char *result;
        const char *line;  // whose write is short, and followed by the odd one
        int status;
        const char *message;
        std::size_t whole_lines;
    };
    const odd_write writes[] = {
        {"EINTR", "2", 0, "", 4},
        {"0", "1", 2, "bigmul: out.txt: No space left on device\n", 0},
        {"0", "3", 2, "bigmul: out.txt: No space left on device\n", 2},
        {"EAGAIN", "2", 2, "bigmul: out.txt: Resource temporarily unavailable\n", 1},
    };
    for (const odd_write &w : writes) {
        SCOPED_TRACE(std::string(w.result) + " in line " + w.line);
        const program_run run = run_program(
            BIGMUL_PROGRAM, folder_, {}, false,
            {preload(BIGMUL_ODD_WRITE), std::string("BIGMUL_ODD_WRITE=") + w.result,
             std::string("BIGMUL_ODD_WRITE_LINE=") + w.line});
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exit_status, w.status);
        EXPECT_EQ(run.standard_error, w.message);
        EXPECT_EQ(read_file(path("out.txt")), joined(b.lines, w.whole_lines));
    }
}

// The same odd writes of out.txt in bigmul-parallel, whose joiner writes
// shards' products in blocks of many lines: an interrupted block's write is
// made again; the others end the run with bigmul's reason, out.txt cut back to
// its whole lines, fewer than all.
TEST_F(FaultTest, ParallelWriteThatTakesNothingOrWouldWaitStopsTheRun) {
    std::mt19937_64 random(41);
    const batch b = make_batch(random_pairs(random, 2000, 1, 40, 1, 40));
    write_file(path("in.txt"), b.in);
    struct odd_write {
        const char *result;
        const char *write;  // the write of out.txt that is short, then the odd one
        int status;
        const char *message;
    };
    const odd_write writes[] = {
        {"EINTR", "2", 0, ""},
        {"0", "1", 2, "bigmul-parallel: out.txt: No space left on device\n"},
        {"0", "3", 2, "bigmul-parallel: out.txt: No space left on device\n"},
        {"EAGAIN", "2", 2, "bigmul-parallel: out.txt: Resource temporarily unavailable\n"},
    };
    const std::string all = joined(b.lines, b.lines.size());
    for (const odd_write &w : writes) {
        SCOPED_TRACE(std::string(w.result) + " in write " + w.write);
        const program_run run = run_program(
            BIGMUL_PARALLEL_PROGRAM, folder_, {"-j", "3", "--block", "20k"}, false,
            {preload(BIGMUL_ODD_WRITE), std::string("BIGMUL_ODD_WRITE=") + w.result,
             std::string("BIGMUL_ODD_WRITE_LINE=") + w.write});
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exit_status, w.status);
        EXPECT_EQ(run.standard_error, w.message);
        const std::string out = read_file(path("out.txt"));
        if (w.status == 0) {
            EXPECT_EQ(out, all);
        } else {
            EXPECT_LT(out.size(), all.size());
            EXPECT_EQ(out, all.substr(0, out.size()));
            EXPECT_TRUE(out.empty() || out.back() == '\n');
        }
    }
}

// The whole-write loops of standard output and standard error, through the
// preloaded write(2) of the tests above, here on the first write of the
// help, of a refusal's message and of the report of a failed allocation, in
// bigmul and in bigmul-parallel alike: a write interrupted before any byte
// went is made again, and the run is as without it; a write that takes
// nothing, or that fails with EAGAIN, ends that text after its first half,
// which went, without asking again. Only the help has somewhere to report
// that it did not get out.
TEST_F(FaultTest, WriteLoopsOfTheStandardStreamsResumeOnlyAnInterruptedWrite) {
    struct write_loop {
        const char *name;
        const char *program;
        const char *program_name;  // that its messages begin with
        std::vector<std::string> arguments;
        std::string in;
        std::vector<std::string> environment;
        int descriptor;  // that the loop writes
    };
    const write_loop loops[] = {
        {"the help", BIGMUL_PROGRAM, "bigmul", {"--help"}, "", {}, 1},
        {"a refusal", BIGMUL_PROGRAM, "bigmul", {}, "1\n2 x\n", {}, 2},
        {"the report of a failed allocation",
         BIGMUL_FAILING_ALLOCATION_PROGRAM,
         "bigmul_failing_allocation",
         {},
         "1\n2 3\n",
         {"BIGMUL_FAIL_ALLOCATION=1"},
         2},
        {"bigmul-parallel's help",
         BIGMUL_PARALLEL_PROGRAM,
         "bigmul-parallel",
         {"--help"},
         "",
         {},
         1},
        {"a refusal of bigmul-parallel",
         BIGMUL_PARALLEL_PROGRAM,
         "bigmul-parallel",
         {},
         "1\n2 x\n",
         {},
         2},
    };
    struct odd_return {
        const char *result;
        const char *cause;  // of the text that did not get out; nullptr: resumed
    };
    const odd_return returns[] = {
        {"EINTR", nullptr},
        {"0", "No space left on device"},
        {"EAGAIN", "Resource temporarily unavailable"},
    };
    for (const write_loop &loop : loops) {
        write_file(path("in.txt"), loop.in);
        const program_run plain =
            run_program(loop.program, folder_, loop.arguments, false, loop.environment);
        const std::string &text =
            loop.descriptor == 1 ? plain.standard_output : plain.standard_error;
        ASSERT_GT(text.size(), 10U) << loop.name;
        for (const odd_return &odd : returns) {
            SCOPED_TRACE(std::string(loop.name) + ", " + odd.result);
            std::vector<std::string> environment = loop.environment;
            environment.insert(
                environment.end(),
                {preload(BIGMUL_ODD_WRITE), std::string("BIGMUL_ODD_WRITE=") + odd.result,
                 "BIGMUL_ODD_WRITE_LINE=1",
                 "BIGMUL_ODD_WRITE_TO=" + std::to_string(loop.descriptor)});
            const program_run run =
                run_program(loop.program, folder_, loop.arguments, false, environment);
            EXPECT_EQ(run.signal, plain.signal);
            if (odd.cause == nullptr) {
                EXPECT_EQ(run.exit_status, plain.exit_status);
                EXPECT_EQ(run.standard_output, plain.standard_output);
                EXPECT_EQ(run.standard_error, plain.standard_error);
                continue;
            }
            const std::string half = text.substr(0, text.size() / 2);
            if (loop.descriptor == 1) {
                EXPECT_EQ(run.exit_status, 2);
                EXPECT_EQ(run.standard_output, half);
                EXPECT_EQ(run.standard_error, std::string(loop.program_name) +
                                                  ": standard output: " + odd.cause +
                                                  "\n");
            } else {
                EXPECT_EQ(run.exit_status, plain.exit_status);
                EXPECT_EQ(run.standard_output, "");
                EXPECT_EQ(run.standard_error, half);
            }
        }
    }
}

// in.txt read through a preloaded read(2) that hands its bytes out in the
// given pieces and then, where a failure is set, fails with EIO as a failing
// disk does part way through a file. A token or a byte-order mark that a
// piece cuts is read whole from the next; a failed read ends the run with
// status 2 and in.txt's own message wherever it comes, after the lines of
// the pairs read whole before it, and is never the end of the data, which
// would make a cut operand a whole one or a cut mark a bad count. Before the
// count is known, out.txt is left as it was.
TEST_F(FaultTest, CaseFileReadInPiecesOrFailingPartWay) {
    const std::string marked =
        "\xEF\xBB\xBF"
        "1\n2 3\n";
    const std::string three = "3\n12 34\n56 78\n9 9\n";
    const std::string read_error = "bigmul: in.txt: Input/output error\n";
    struct reading {
        const char *name;
        std::string in;
        const char *pieces;  // BIGMUL_READ_PIECES
        int fail_after;      // BIGMUL_READ_FAIL_AFTER, or -1
        int status;
        std::string message;
        std::string out;
    };
    const reading readings[] = {
        {"a count of leading zeros, then the last operand alone", "0001 2 3", "7", -1, 0,
         "", "6\n"},
        {"an operand cut between two reads", "1\n2 13\n", "5", -1, 0, "", "26\n"},
        {"the count cut between two reads", "0001 2 3\n", "2", -1, 0, "", "6\n"},
        {"a mark cut after its first byte, the last token ending the read",
         "\xEF\xBB\xBF"
         "1 2 3",
         "1", -1, 0, "", "6\n"},
        {"a mark cut after its second byte", marked, "2,1", -1, 0, "", "6\n"},
        {"failing on the first read", three, "", 0, 2, read_error, "old\n"},
        {"failing inside the count", "12\n" + three, "", 1, 2, read_error, "old\n"},
        {"failing after a mark's first byte", marked, "", 1, 2, read_error, "old\n"},
        {"failing after a mark's second byte", marked, "", 2, 2, read_error, "old\n"},
        {"failing after a whole mark", marked, "", 3, 2, read_error, "old\n"},
        {"failing inside the first operand of case 2", three, "", 10, 2, read_error,
         "408\n"},
        {"failing inside the second operand of case 2", three, "", 13, 2, read_error,
         "408\n"},
        {"failing after the last operand's digits", three, "", 17, 2, read_error,
         "408\n4368\n"},
        {"failing right after a whole line", three, "", 8, 2, read_error, "408\n"},
    };
    for (const reading &r : readings) {
        SCOPED_TRACE(r.name);
        write_file(path("in.txt"), r.in);
        write_file(path("out.txt"), "old\n");
        std::vector<std::string> environment = {
            preload(BIGMUL_FAILING_READ), std::string("BIGMUL_READ_PIECES=") + r.pieces};
        if (r.fail_after >= 0) {
            environment.push_back("BIGMUL_READ_FAIL_AFTER=" +
                                  std::to_string(r.fail_after));
        }
        const program_run run =
            run_program(BIGMUL_PROGRAM, folder_, {}, false, environment);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exit_status, r.status);
        EXPECT_EQ(run.standard_error, r.message);
        EXPECT_EQ(read_file(path("out.txt")), r.out);
    }
}

// The disk filling up part way through a line: out.txt lies on a file
// system of 32 KiB of its own (in.txt is a link to a file outside it), so
// that the fourth line of 10,001 bytes finds no room. Mounting needs root,
// which CI has; elsewhere the test says why it cannot run.
TEST_F(FaultTest, DiskFullAfterSomeLinesKeepsWholeLinesAndStops) {
    std::mt19937_64 random(13);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const char *multiplier : {"2", "3", "5", "7", "8", "9"}) {
        // A leading 9 times a digit of at least 2: 10,001 digits each.
        std::string first = random_digits(random, 10000);
        first[0] = '9';
        pairs.emplace_back(first, multiplier);
    }
    const batch b = make_batch(pairs, "1 x\n", 1);
    write_file(path("in.txt"), b.in);
    const std::string disk = path("disk");
    ASSERT_EQ(mkdir(disk.c_str(), 0777), 0);
    if (std::system(
            ("mount -t tmpfs -o size=32k,mode=0777 bigmul-test " + disk + " 2>/dev/null")
                .c_str()) != 0) {
        GTEST_SKIP() << "cannot mount a small file system here (needs root)";
    }
    ASSERT_EQ(symlink(path("in.txt").c_str(), (disk + "/in.txt").c_str()), 0);

    const program_run run = run_program(BIGMUL_PROGRAM, disk);
    const std::string out = read_file(disk + "/out.txt");
    EXPECT_EQ(std::system(("umount " + disk).c_str()), 0);

    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.standard_error, "bigmul: out.txt: No space left on device\n");
    EXPECT_EQ(out, joined(b.lines, 3));
}

// Reads from fd until a line end has come, and returns what was read.
std::string read_first_line(int fd) {
    std::string text;
    char block[4096];
    while (text.find('\n') == std::string::npos) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 60000) != 1) {
            break;
        }
        const ssize_t got = read(fd, block, sizeof block);
        if (got <= 0) {
            break;
        }
        text.append(block, static_cast<std::size_t>(got));
    }
    return text;
}

// out.txt is a pipe whose reader takes the first line and goes away. The
// program ignores SIGPIPE, so the next write fails with EPIPE and is reported
// like any other failed write.
TEST_F(FaultTest, ProductPipeClosedByItsReaderStopsAtTheFailedWrite) {
    std::mt19937_64 random(13);
    std::string first = random_digits(random, 5000);
    std::string second = random_digits(random, 5000);
    first[0] = second[0] = '1';
    const batch b = make_batch({{"12", "34"}, {first, second}}, "1 x\n", 1);
    write_file(path("in.txt"), b.in);
    ASSERT_EQ(mkfifo(path("out.txt").c_str(), 0666), 0);
    // Opened for reading and writing, so that the open needs no writer yet
    // and the reads wait for the program's lines instead of seeing an end.
    const int reader = open(path("out.txt").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // The second line (10,000 digits) cannot fit in what the pipe holds and
    // what the reader took, so its write fails whenever the reader closes.
    ASSERT_GE(fcntl(reader, F_SETPIPE_SZ, 4096), 0);

    const started_program started = start_program(BIGMUL_PROGRAM, folder_);
    const std::string got = read_first_line(reader);
    close(reader);
    const program_run run = finish_program(started);

    EXPECT_EQ(got.substr(0, got.find('\n') + 1), b.lines[0]);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.standard_error, "bigmul: out.txt: Broken pipe\n");
}

// Calls 99 and 100 belong to case 50 of 100.
TEST_F(FaultTest, AllocationFailureDeepInABatchKeepsTheEarlierLines) {
    std::mt19937_64 random(17);
    const batch b = make_batch(random_pairs(random, 100, 1000, 2000, 1000, 2000));
    const std::string earlier = joined(b.lines, 49);
    expect_allocation_failure(b.in, 99, "NULL != result", "batch.cpp", earlier);
    expect_allocation_failure(b.in, 100, "NULL != temp", "long_multiply.cpp", earlier);
}

// What a run must have written when it saw only the first seen_bytes of the
// case file b.in: the products of the pairs that stood whole in that part
// (a pair whose last operand was cut is multiplied as it was cut).
std::string answer_for_start(const batch &b, std::size_t seen_bytes, int &whole_pairs,
                             bool &ends_in_second) {
    std::istringstream tokens(b.in.substr(0, seen_bytes));
    std::string count;
    tokens >> count;
    std::string answer;
    whole_pairs = 0;
    ends_in_second = false;
    std::string first;
    std::string second;
    while (tokens >> first) {
        if (!(tokens >> second)) {
            ends_in_second = true;
            break;
        }
        const auto &pair = b.pairs[static_cast<std::size_t>(whole_pairs)];
        answer += first == pair.first && second == pair.second
                      ? b.lines[static_cast<std::size_t>(whole_pairs)]
                      : gmp_product(first, second) + "\n";
        ++whole_pairs;
    }
    return answer;
}

// The byte offset in text of a 1-based line and column.
std::size_t offset_of(const std::string &text, long long line, long long column) {
    std::size_t offset = 0;
    for (long long l = 1; l < line; ++l) {
        offset = text.find('\n', offset) + 1;
    }
    return offset + static_cast<std::size_t>(column - 1);
}

// A case file cut short while it is read: the run sees the start of it, at
// least what was left, and must act exactly as on that start. When it reports
// where the data ended, that says how much it saw, and out.txt must be the
// products of the pairs that stood whole before it.
void expect_run_on_a_cut_case_file(const program_run &run, const std::string &out,
                                   const batch &b, std::size_t left_bytes) {
    int whole_pairs = 0;
    bool ends_in_second = false;
    if (run.exit_status == 0) {
        // All was read before the cut, or the cut took only the end of the
        // last operand.
        if (out != b.answer) {
            EXPECT_EQ(out, answer_for_start(b, left_bytes, whole_pairs, ends_in_second));
            EXPECT_EQ(static_cast<std::size_t>(whole_pairs), b.pairs.size());
        }
    } else if (const auto end = parse_data_end(run.standard_error)) {
        const std::size_t seen = offset_of(b.in, end->line, end->column);
        EXPECT_GE(seen, left_bytes);
        EXPECT_EQ(out, answer_for_start(b, seen, whole_pairs, ends_in_second));
        EXPECT_EQ(end->case_number, whole_pairs + 1);
        EXPECT_EQ(end->before_second, ends_in_second);
    } else {
        // The count cut to nothing, or a read that raced the cut and saw the
        // zeros the kernel leaves in the cut page: whole lines of the answer.
        const auto lines =
            static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
        EXPECT_EQ(out, joined(b.lines, lines));
    }
}

// A case file cut short or written over while bigmul reads it, at random
// moments of the run: no crash, an exit status and message of the usual
// forms, and out.txt in whole lines of digits only.
TEST_F(FaultTest, CaseFileCutOrRewrittenWhileReadIsHandled) {
    std::mt19937_64 random(fault_seed());
    // Well over two read windows of 256 KiB.
    const batch b = make_batch(random_pairs(random, 240, 1200, 1200, 1200, 1200));
    const batch other = make_batch(random_pairs(random, 240, 1200, 1200, 1200, 1200));
    write_file(path("in.txt"), b.in);
    const double full_run = seconds_of_full_run(folder_, b);

    enum class change { cut, rewrite_as_other_batch, rewrite_as_random_bytes };
    const change changes[] = {change::cut,
                              change::cut,
                              change::cut,
                              change::rewrite_as_other_batch,
                              change::rewrite_as_other_batch,
                              change::rewrite_as_random_bytes};
    std::uniform_real_distribution<double> delay(0.0, full_run);
    std::uniform_int_distribution<std::size_t> place(0, b.in.size());
    for (const change c : changes) {
        write_file(path("in.txt"), b.in);
        std::filesystem::remove(path("out.txt"));
        const started_program started = start_program(BIGMUL_PROGRAM, folder_);
        sleep_seconds(delay(random));
        const std::size_t left_bytes = place(random);
        switch (c) {
            case change::cut:
                ASSERT_EQ(
                    truncate(path("in.txt").c_str(), static_cast<off_t>(left_bytes)), 0);
                break;
            case change::rewrite_as_other_batch:
                write_file(path("in.txt"), other.in);
                break;
            case change::rewrite_as_random_bytes:
                write_file(path("in.txt"), random_bytes(random, b.in.size()));
                break;
        }
        const program_run run = finish_program(started);
        const std::string out = read_file(path("out.txt"));
        SCOPED_TRACE("change " + std::to_string(static_cast<int>(c)) + " to " +
                     std::to_string(left_bytes) + " bytes; " + run.standard_error);

        EXPECT_EQ(run.signal, 0);
        switch (run.exit_status) {
            case 0:
                EXPECT_EQ(run.standard_error, "");
                break;
            case 1:
                EXPECT_TRUE(is_refusal(run.standard_error));
                break;
            case 2:
                EXPECT_TRUE(is_system_fault(run.standard_error));
                break;
            default:
                ADD_FAILURE() << "exit status " << run.exit_status;
        }
        EXPECT_TRUE(is_product_lines(out));
        if (c == change::cut) {
            expect_run_on_a_cut_case_file(run, out, b, left_bytes);
        }
    }
}

// What bigmul says on standard error when a stop signal ends it with lines
// whole lines in out.txt (-1: before out.txt was touched).
std::string stop_message(int signal_number, long lines) {
    const char *name = signal_number == SIGINT    ? "SIGINT"
                       : signal_number == SIGTERM ? "SIGTERM"
                       : signal_number == SIGHUP  ? "SIGHUP"
                                                  : "SIGQUIT";
    std::string message = std::string("bigmul: stopped by ") + name + "; out.txt ";
    if (lines < 0) {
        message += "was left as it was";
    } else if (lines == 0) {
        message += "holds no product";
    } else if (lines == 1) {
        message += "holds the product of case 1";
    } else {
        message += "holds the products of cases 1 to " + std::to_string(lines);
    }
    return message + "\n";
}

// Waits up to seconds for the started program to end; false, after killing
// it, when it did not.
bool ends_within(const started_program &started, double seconds) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(started.pid), &info,
                   WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == started.pid) {
            return true;
        }
        sleep_seconds(0.005);
    }
    ::kill(started.pid, SIGKILL);
    return false;
}

// Waits up to 30 seconds for path to hold text.
bool comes_to_hold(const std::string &path, const std::string &text) {
    for (int tries = 0; tries < 6000; ++tries) {
        if (read_file(path) == text) {
            return true;
        }
        sleep_seconds(0.005);
    }
    return false;
}

// Whether the process pid is the program named name (the shell has exec'd
// it) and asleep in the kernel, which for a run on a FIFO means waiting for
// input.
bool is_waiting(pid_t pid, const std::string &name = "bigmul") {
    const std::string proc = "/proc/" + std::to_string(pid);
    for (int tries = 0; tries < 6000; ++tries) {
        const std::string stat = read_file(proc + "/stat");
        const std::size_t close_paren = stat.rfind(')');
        if (read_file(proc + "/comm") == name + "\n" &&
            close_paren != std::string::npos &&
            stat.compare(close_paren, 4, ") S ") == 0) {
            return true;
        }
        sleep_seconds(0.005);
    }
    return false;
}

// Whether the process pid has a descriptor past the standard ones open on
// the file at path (its links followed), within 30 seconds.
bool holds_open(pid_t pid, const std::string &path) {
    struct stat wanted {};
    if (stat(path.c_str(), &wanted) != 0) {
        return false;
    }
    const std::filesystem::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
    for (int tries = 0; tries < 6000; ++tries) {
        std::error_code listing;
        for (const auto &entry :
             std::filesystem::directory_iterator(descriptors, listing)) {
            struct stat open_file {};
            if (std::stoi(entry.path().filename().string()) > 2 &&
                stat(entry.path().c_str(), &open_file) == 0 &&
                open_file.st_dev == wanted.st_dev && open_file.st_ino == wanted.st_ino) {
                return true;
            }
        }
        sleep_seconds(0.005);
    }
    return false;
}

// Whether the process pid has taken every signal sent to it and is asleep
// again: none pending, for the process or its thread, after up to 30 s.
bool has_taken_its_signals(pid_t pid) {
    const std::string status_path = "/proc/" + std::to_string(pid) + "/status";
    for (int tries = 0; tries < 6000; ++tries) {
        const std::string status = read_file(status_path);
        if (status.find("\nSigPnd:\t0000000000000000\n") != std::string::npos &&
            status.find("\nShdPnd:\t0000000000000000\n") != std::string::npos &&
            status.find("\nState:\tS") != std::string::npos) {
            return true;
        }
        sleep_seconds(0.005);
    }
    return false;
}

// Reads fd to its end (a pipe whose writers are gone), then closes it.
std::string drain_and_close(int fd) {
    std::string drained;
    char block[65536];
    ssize_t got = 0;
    while ((got = read(fd, block, sizeof block)) > 0) {
        drained.append(block, static_cast<std::size_t>(got));
    }
    close(fd);
    return drained;
}

// Opens the writing end of the FIFO at path once the program has opened its
// reading end; -1 after 30 seconds.
int open_fifo_writer(const std::string &path) {
    for (int tries = 0; tries < 6000; ++tries) {
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, 0);
            return fd;
        }
        sleep_seconds(0.005);
    }
    return -1;
}

void write_all(int fd, const std::string &text) {
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// out.txt as in.txt under another name would be emptied before in.txt is
// read: refused before anything is lost, both files byte for byte as they
// were.
TEST_F(FaultTest, ProductFileThatIsTheCaseFileIsRefused) {
    std::mt19937_64 random(23);
    const batch b = make_batch(random_pairs(random, 30, 1, 3000, 1, 3000));
    enum class link_kind { relative_symlink, absolute_symlink, hard_link, symlink_chain };
    const std::pair<const char *, link_kind> links[] = {
        {"a symbolic link to in.txt", link_kind::relative_symlink},
        {"a symbolic link by the full path", link_kind::absolute_symlink},
        {"a hard link", link_kind::hard_link},
        {"a link to a link in another folder", link_kind::symlink_chain},
    };
    for (const auto &[name, kind] : links) {
        SCOPED_TRACE(name);
        std::filesystem::remove_all(path("out.txt"));
        std::filesystem::remove_all(path("sub"));
        write_file(path("in.txt"), b.in);
        switch (kind) {
            case link_kind::relative_symlink:
                ASSERT_EQ(symlink("in.txt", path("out.txt").c_str()), 0);
                break;
            case link_kind::absolute_symlink:
                ASSERT_EQ(symlink(path("in.txt").c_str(), path("out.txt").c_str()), 0);
                break;
            case link_kind::hard_link:
                ASSERT_EQ(link(path("in.txt").c_str(), path("out.txt").c_str()), 0);
                break;
            case link_kind::symlink_chain:
                ASSERT_EQ(mkdir(path("sub").c_str(), 0777), 0);
                ASSERT_EQ(symlink("../in.txt", path("sub/in").c_str()), 0);
                ASSERT_EQ(symlink("sub/in", path("out.txt").c_str()), 0);
                break;
        }
        const program_run run = run_program(BIGMUL_PROGRAM, folder_);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.standard_error, "bigmul: out.txt: is the same file as in.txt\n");
        EXPECT_EQ(read_file(path("in.txt")), b.in);
    }
}

// A stop signal (Ctrl-C, a job runner's SIGTERM, a closed terminal's SIGHUP,
// SIGQUIT) at a random moment of a batch of long lines: out.txt always ends
// on a whole line of the answer, the run ends by that very signal, and its
// message counts exactly the lines in out.txt.
TEST_F(FaultTest, StopSignalsAtRandomMomentsFinishTheLine) {
    std::mt19937_64 random(fault_seed());
    const batch b = make_batch(random_pairs(random, 400, 2000, 10000, 1, 3));
    write_file(path("in.txt"), b.in);
    const double full_run = seconds_of_full_run(folder_, b);
    std::uniform_real_distribution<double> delay(0.0, full_run);
    const std::string old_out(70000, 'x');
    int stopped = 0;
    int finished = 0;
    int before_out = 0;
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        for (int round = 0; round < 10; ++round) {
            write_file(path("out.txt"), old_out);
            const started_program started =
                start_in_shell("exec \"$0\"", BIGMUL_PROGRAM, folder_, true);
            sleep_seconds(delay(random));
            ::kill(started.pid, signal_number);
            const program_run run = finish_program(started);
            const std::string out = read_file(path("out.txt"));
            SCOPED_TRACE("signal " + std::to_string(signal_number) + ", round " +
                         std::to_string(round) + ", " + std::to_string(out.size()) +
                         " bytes of out.txt; " + run.standard_error);
            if (run.signal == 0) {
                // Done before the signal came, or the shell had not yet
                // become bigmul (whose own default action then ends it).
                ASSERT_EQ(run.exit_status, 0);
                ASSERT_EQ(out, b.answer);
                ++finished;
                continue;
            }
            ASSERT_EQ(run.signal, signal_number);
            if (out == old_out) {
                EXPECT_TRUE(run.standard_error.empty() ||
                            run.standard_error == stop_message(signal_number, -1));
                ++before_out;
                continue;
            }
            ASSERT_EQ(first_difference(out, b.answer), std::string::npos);
            ASSERT_TRUE(out.empty() || out.back() == '\n') << "a cut line";
            const auto lines = std::count(out.begin(), out.end(), '\n');
            EXPECT_EQ(run.standard_error, stop_message(signal_number, lines));
            ++stopped;
        }
    }
    std::cout << "40 stop signals: " << stopped << " stopped a run with out.txt begun, "
              << before_out << " before out.txt was touched, " << finished
              << " after the run had ended\n";
}

// A stop signal while bigmul waits for input that does not come (in.txt a
// FIFO whose writer is slow): it ends at once by the signal, telling how far
// out.txt got, whether it waits for the writer to open the FIFO or for the
// next pair.
TEST_F(FaultTest, StopSignalWhileWaitingForInputEndsTheRun) {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        for (const bool after_first_case : {false, true}) {
            SCOPED_TRACE(
                "signal " + std::to_string(signal_number) +
                (after_first_case ? ", waiting for case 2" : ", waiting for a writer"));
            std::filesystem::remove(path("in.txt"));
            write_file(path("out.txt"), "old\n");
            ASSERT_EQ(mkfifo(path("in.txt").c_str(), 0666), 0);
            const started_program started =
                start_in_shell("exec \"$0\"", BIGMUL_PROGRAM, folder_, true);
            int writer = -1;
            if (after_first_case) {
                writer = open_fifo_writer(path("in.txt"));
                ASSERT_GE(writer, 0);
                write_all(writer, "3\n12 34\n");
                ASSERT_TRUE(comes_to_hold(path("out.txt"), "408\n"));
            }
            ASSERT_TRUE(is_waiting(started.pid));
            ::kill(started.pid, signal_number);
            const bool ended = ends_within(started, 10);
            if (writer >= 0) {
                close(writer);
            }
            const program_run run = finish_program(started);
            ASSERT_TRUE(ended) << "still waiting 10 s after the signal";
            EXPECT_EQ(run.signal, signal_number);
            EXPECT_EQ(run.standard_error,
                      stop_message(signal_number, after_first_case ? 1 : -1));
            EXPECT_EQ(read_file(path("out.txt")), after_first_case ? "408\n" : "old\n");
        }
    }
}

// A signal ignored when the run starts (nohup ignores SIGHUP, a script's
// trap '' others) stays ignored: the run goes on to the end. bigmul-parallel
// too, with a shard a pair, so that the first line is out while the run
// waits for the rest.
TEST_F(FaultTest, SignalIgnoredAtTheStartStaysIgnored) {
    struct ignoring {
        const char *shell;
        int signal_number;
    };
    const ignoring ways[] = {{"exec nohup \"$0\"", SIGHUP},
                             {"trap '' INT; exec \"$0\"", SIGINT},
                             {"trap '' TERM; exec \"$0\"", SIGTERM}};
    struct program {
        const char *path;
        const char *name;
        const char *arguments;
    };
    const program programs[] = {
        {BIGMUL_PROGRAM, "bigmul", ""},
        {BIGMUL_PARALLEL_PROGRAM, "bigmul-parallel", " -j 2 --block 1"}};
    for (const program &runs : programs) {
        for (const ignoring &way : ways) {
            SCOPED_TRACE(std::string(runs.name) + ": " + way.shell);
            std::filesystem::remove(path("in.txt"));
            std::filesystem::remove(path("out.txt"));
            ASSERT_EQ(mkfifo(path("in.txt").c_str(), 0666), 0);
            const started_program started = start_in_shell(
                std::string(way.shell) + runs.arguments, runs.path, folder_, true);
            const int writer = open_fifo_writer(path("in.txt"));
            ASSERT_GE(writer, 0);
            write_all(writer, "2\n12 34\n");
            ASSERT_TRUE(comes_to_hold(path("out.txt"), "408\n"));
            ASSERT_TRUE(is_waiting(started.pid, runs.name));
            ::kill(started.pid, way.signal_number);
            write_all(writer, "5 6\n");
            close(writer);
            ASSERT_TRUE(ends_within(started, 30));
            const program_run run = finish_program(started);
            EXPECT_EQ(run.signal, 0);
            EXPECT_EQ(run.exit_status, 0);
            EXPECT_EQ(read_file(path("out.txt")), "408\n30\n");
        }
    }
}

// in.txt a FIFO whose writer sends whole pairs and then waits: each line is
// in out.txt while the writer waits, and once the last counted pair has come
// the run ends, though the writer still holds the FIFO open.
TEST_F(FaultTest, InputArrivingOverTimeIsMultipliedAsItComes) {
    ASSERT_EQ(mkfifo(path("in.txt").c_str(), 0666), 0);
    const started_program started = start_program(BIGMUL_PROGRAM, folder_);
    const int writer = open_fifo_writer(path("in.txt"));
    ASSERT_GE(writer, 0);
    write_all(writer, "2\n12 34\n");
    EXPECT_TRUE(comes_to_hold(path("out.txt"), "408\n"));
    write_all(writer, "56 78\n");
    const bool ended = ends_within(started, 30);
    close(writer);
    const program_run run = finish_program(started);
    EXPECT_TRUE(ended) << "the run waited on after the last counted pair";
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(read_file(path("out.txt")), "408\n4368\n");
}

// A FIFO in.txt whose writer sends the first byte of a byte-order mark, and
// only once bigmul has taken it the rest of the mark with the whole case, its
// last token ending that write: the mark is skipped and the last token ends
// where the data does, not at whatever lies past the bytes that came.
TEST_F(FaultTest, ByteOrderMarkSplitAcrossWritesOfAFifoIsSkipped) {
    ASSERT_EQ(mkfifo(path("in.txt").c_str(), 0666), 0);
    const started_program started = start_program(BIGMUL_PROGRAM, folder_);
    const int writer = open_fifo_writer(path("in.txt"));
    ASSERT_GE(writer, 0);
    write_all(writer, "\xEF");
    int unread = 1;
    for (int tries = 0; tries < 6000 && unread != 0; ++tries) {
        ASSERT_EQ(ioctl(writer, FIONREAD, &unread), 0);
        sleep_seconds(0.005);
    }
    ASSERT_EQ(unread, 0) << "bigmul never read the first byte";
    write_all(writer,
              "\xBB\xBF"
              "1 2 3");
    close(writer);
    ASSERT_TRUE(ends_within(started, 30));
    const program_run run = finish_program(started);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.standard_error, "");
    EXPECT_EQ(read_file(path("out.txt")), "6\n");
}

#if !defined(BIGMUL_TESTS_UNDER_EMULATION)
// A standard error whose every write takes nothing, at the system call, so
// that the C library's writes meet it too: a run that has something to say
// there gives up the message at once and ends with the status it would have
// had, rather than asking again for ever. Not under user-mode QEMU, which
// gives the program no seccomp filter of its own.
TEST_F(FaultTest, StandardErrorThatTakesNothingNeverHangsTheRun) {
    struct message_case {
        const char *name;
        const char *program;
        const char *in;  // nullptr: no in.txt
        std::vector<std::string> environment;
        int status;
        int signal;
    };
    const message_case cases[] = {
        {"a refused case", BIGMUL_PROGRAM, "1\n2 x\n", {}, 1, 0},
        {"a missing in.txt", BIGMUL_PROGRAM, nullptr, {}, 2, 0},
        {"the report of a failed allocation",
         BIGMUL_FAILING_ALLOCATION_PROGRAM,
         "1\n2 3\n",
         {"BIGMUL_FAIL_ALLOCATION=1"},
         -1,
         SIGABRT},
    };
    for (const message_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path("in.txt"));
        if (c.in != nullptr) {
            write_file(path("in.txt"), c.in);
        }
        std::vector<std::string> environment = c.environment;
        environment.push_back(preload(BIGMUL_STANDARD_ERROR_TAKES_NOTHING));
        const started_program started =
            start_program(c.program, folder_, {}, false, environment);
        EXPECT_TRUE(ends_within(started, 30)) << "the run went on writing its message";
        const program_run run = finish_program(started);
        EXPECT_EQ(run.exit_status, c.status);
        EXPECT_EQ(run.signal, c.signal);
        EXPECT_EQ(run.standard_error, "");
    }
}
#endif

// Started with standard descriptors closed, bigmul's files would take them,
// and a report meant for standard error (a refusal, the C library's
// assertion report) would land inside out.txt or in.txt. out.txt holds only
// its whole lines and in.txt is untouched, whatever the shell closed.
TEST_F(FaultTest, ClosedStandardDescriptorsNeverReceiveTheFiles) {
    const std::string refused = "3\n12 34\n56 78\n9 x\n";
    // Calls 5 and 6 of the nothrow allocation are case 3's.
    const std::string good = "3\n12 34\n56 78\n9 9\n";
    struct closed_case {
        const std::string &in;
        const char *script;
        const char *program;
        int status;
        int signal;
    };
    const closed_case cases[] = {
        {refused, "exec \"$0\" <&- >&- 2>&-", BIGMUL_PROGRAM, 1, 0},
        {refused, "exec \"$0\" >&- 2>&-", BIGMUL_PROGRAM, 1, 0},
        {refused, "exec \"$0\" 2>&-", BIGMUL_PROGRAM, 1, 0},
        {refused, "exec \"$0\" <&- 2>&-", BIGMUL_PROGRAM, 1, 0},
        {good, "BIGMUL_FAIL_ALLOCATION=5 exec \"$0\" >&- 2>&-",
         BIGMUL_FAILING_ALLOCATION_PROGRAM, -1, SIGABRT},
        {good, "BIGMUL_FAIL_ALLOCATION=6 exec \"$0\" 2>&-",
         BIGMUL_FAILING_ALLOCATION_PROGRAM, -1, SIGABRT},
    };
    for (const closed_case &c : cases) {
        SCOPED_TRACE(c.script);
        write_file(path("in.txt"), c.in);
        std::filesystem::remove(path("out.txt"));
        const program_run run = run_in_shell(c.script, c.program, folder_);
        EXPECT_EQ(run.exit_status, c.status);
        EXPECT_EQ(run.signal, c.signal);
        EXPECT_EQ(read_file(path("out.txt")), "408\n4368\n");
        EXPECT_EQ(read_file(path("in.txt")), c.in);
    }
}

// Two runs in one folder (a cron job and an impatient user): while the first
// holds out.txt, a second on a new in.txt is refused before it empties
// out.txt, and the first's lines come out whole and right. Once the first has
// ended, out.txt is free again.
TEST_F(FaultTest, SecondRunInTheSameFolderIsRefusedWhileTheFirstWrites) {
    ASSERT_EQ(mkfifo(path("in.txt").c_str(), 0666), 0);
    const started_program first = start_program(BIGMUL_PROGRAM, folder_);
    const int writer = open_fifo_writer(path("in.txt"));
    ASSERT_GE(writer, 0);
    write_all(writer, "3\n12 34\n");
    ASSERT_TRUE(comes_to_hold(path("out.txt"), "408\n"));

    std::filesystem::remove(path("in.txt"));
    write_file(path("in.txt"), "1\n5 6\n");
    const program_run second = run_program(BIGMUL_PROGRAM, folder_);
    EXPECT_EQ(second.exit_status, 2);
    EXPECT_EQ(second.standard_error, "bigmul: out.txt: is in use by another run\n");
    EXPECT_EQ(read_file(path("out.txt")), "408\n");

    write_all(writer, "56 78\n9 9\n");
    close(writer);
    ASSERT_TRUE(ends_within(first, 30));
    const program_run first_run = finish_program(first);
    EXPECT_EQ(first_run.exit_status, 0) << first_run.standard_error;
    EXPECT_EQ(read_file(path("out.txt")), "408\n4368\n81\n");

    const program_run third = run_program(BIGMUL_PROGRAM, folder_);
    EXPECT_EQ(third.exit_status, 0) << third.standard_error;
    EXPECT_EQ(read_file(path("out.txt")), "30\n");
}

// out.txt that is no regular file is never emptied, so it is not locked
// either: two runs at once in one folder both write to it, whether it is a
// link to /dev/null, which every process of the machine shares, or a FIFO
// that one reader drains. The first holds out.txt open while it waits for the
// rest of a FIFO in.txt.
TEST_F(FaultTest, RunsAtOnceShareAnOutTxtThatIsNoRegularFile) {
    enum class product_kind { null_device, fifo };
    const std::pair<const char *, product_kind> kinds[] = {
        {"out.txt a link to /dev/null", product_kind::null_device},
        {"out.txt a FIFO", product_kind::fifo},
    };
    for (const auto &[name, kind] : kinds) {
        SCOPED_TRACE(name);
        std::filesystem::remove(path("in.txt"));
        std::filesystem::remove(path("out.txt"));
        int reader = -1;
        if (kind == product_kind::null_device) {
            ASSERT_EQ(symlink("/dev/null", path("out.txt").c_str()), 0);
        } else {
            ASSERT_EQ(mkfifo(path("out.txt").c_str(), 0666), 0);
            // Opened for reading and writing, so that the open needs no
            // writer, and reads at the end find what both runs wrote.
            reader = open(path("out.txt").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0);
        }
        ASSERT_EQ(mkfifo(path("in.txt").c_str(), 0666), 0);
        const started_program first = start_program(BIGMUL_PROGRAM, folder_);
        const int writer = open_fifo_writer(path("in.txt"));
        ASSERT_GE(writer, 0);
        write_all(writer, "3\n12 34\n");
        // Past the opening of out.txt, and waiting for case 2.
        ASSERT_TRUE(holds_open(first.pid, path("out.txt")));
        ASSERT_TRUE(is_waiting(first.pid));

        std::filesystem::remove(path("in.txt"));
        write_file(path("in.txt"), "1\n5 6\n");
        const program_run second = run_program(BIGMUL_PROGRAM, folder_);
        EXPECT_EQ(second.exit_status, 0);
        EXPECT_EQ(second.standard_error, "");

        write_all(writer, "56 78\n9 9\n");
        close(writer);
        ASSERT_TRUE(ends_within(first, 30));
        const program_run first_run = finish_program(first);
        EXPECT_EQ(first_run.exit_status, 0) << first_run.standard_error;
        if (reader >= 0) {
            const std::string drained = drain_and_close(reader);
            EXPECT_EQ(drained, "408\n30\n4368\n81\n");
        }
    }
}

// Two stop signals at once (SIGINT, then SIGTERM) at random moments around
// the emptying of an old out.txt, which a preloaded ftruncate makes take
// 200 ms as a file of gigabytes can: whatever the moment, the message says
// what out.txt holds (the old lines, none, or the product), and names the
// signal that ended the run.
TEST_F(FaultTest, TwoStopSignalsDuringTheEmptyingSayWhatOutTxtHolds) {
    std::mt19937_64 random(fault_seed());
    std::uniform_real_distribution<double> delay(0.0, 0.3);
    const std::string old_out(100000, 'o');
    write_file(path("in.txt"), "1\n5 6\n");
    int during = 0;
    for (int round = 0; round < 30; ++round) {
        write_file(path("out.txt"), old_out);
        const started_program started = start_program(BIGMUL_PROGRAM, folder_, {}, false,
                                                      {preload(BIGMUL_SLOW_TRUNCATE)});
        sleep_seconds(delay(random));
        ::kill(started.pid, SIGINT);
        ::kill(started.pid, SIGTERM);
        const program_run run = finish_program(started);
        const std::string out = read_file(path("out.txt"));
        SCOPED_TRACE("round " + std::to_string(round) + ", " +
                     std::to_string(out.size()) + " bytes of out.txt; " +
                     run.standard_error);
        if (run.signal == 0) {
            ASSERT_EQ(run.exit_status, 0);
            ASSERT_EQ(out, "30\n");
            continue;
        }
        ASSERT_TRUE(run.signal == SIGINT || run.signal == SIGTERM);
        if (run.standard_error.empty()) {
            // Ended by the default action before bigmul set its handlers.
            ASSERT_EQ(out, old_out);
            continue;
        }
        if (out == old_out) {
            EXPECT_EQ(run.standard_error, stop_message(run.signal, -1));
        } else if (out.empty()) {
            EXPECT_EQ(run.standard_error, stop_message(run.signal, 0));
            ++during;
        } else {
            EXPECT_EQ(out, "30\n");
            EXPECT_EQ(run.standard_error, stop_message(run.signal, 1));
        }
    }
    std::cout << "30 rounds: " << during << " stopped with out.txt emptied\n";
    EXPECT_GT(during, 0) << "no round stopped during or just after the emptying";
}

// A stop while out.txt is open but neither locked nor emptied (a preloaded
// flock waits): an out.txt the run found is left as it was, and one the run
// made holds no product, and the message says which.
TEST_F(FaultTest, StopBeforeTheLockSaysWhetherOutTxtWasFoundOrMade) {
    struct moment {
        const char *name;
        bool old_out;
        long lines;  // what the message says: -1 for "left as it was"
    };
    const moment moments[] = {
        {"an old out.txt", true, -1},
        {"no out.txt before the run", false, 0},
    };
    write_file(path("in.txt"), "1\n5 6\n");
    for (const moment &m : moments) {
        SCOPED_TRACE(m.name);
        std::filesystem::remove(path("out.txt"));
        std::filesystem::remove(path("locking"));
        if (m.old_out) {
            write_file(path("out.txt"), "old\n");
        }
        const started_program started = start_program(
            BIGMUL_PROGRAM, folder_, {}, false,
            {preload(BIGMUL_SLOW_LOCK), "BIGMUL_SLOW_LOCK_MARK=" + path("locking")});
        for (int tries = 0; tries < 6000 && !std::filesystem::exists(path("locking"));
             ++tries) {
            sleep_seconds(0.005);
        }
        ASSERT_TRUE(std::filesystem::exists(path("locking")));
        ::kill(started.pid, SIGINT);
        const program_run run = finish_program(started);
        EXPECT_EQ(run.signal, SIGINT);
        EXPECT_EQ(run.standard_error, stop_message(SIGINT, m.lines));
        EXPECT_EQ(read_file(path("out.txt")), m.old_out ? "old\n" : "");
    }
}

// A case count known to be bad is read no further than its message shows,
// though the source never ends: /dev/zero as in.txt, or a FIFO whose writer
// goes on holding it open.
TEST_F(FaultTest, BadCountFromAnEndlessSourceEndsTheRun) {
    ASSERT_EQ(symlink("/dev/zero", path("in.txt").c_str()), 0);
    const started_program from_device = start_program(BIGMUL_PROGRAM, folder_);
    ASSERT_TRUE(ends_within(from_device, 30)) << "/dev/zero was read on";
    const program_run device_run = finish_program(from_device);
    EXPECT_EQ(device_run.exit_status, 1);
    std::string zeros;
    for (int i = 0; i < 24; ++i) {
        zeros += "\\x00";
    }
    EXPECT_EQ(device_run.standard_error, "bigmul: in.txt:1:1: the case count \"" + zeros +
                                             "...\" is not a decimal integer\n");
    EXPECT_FALSE(file_exists(path("out.txt")));

    const std::pair<std::string, std::string> counts[] = {
        {"12x" + std::string(40, '1'),
         "the case count \"12x111111111111111111111...\" is not a decimal integer"},
        {std::string(40, '9'),
         "the case count \"999999999999999999999999...\" exceeds 2147483647"},
    };
    for (const auto &[count, text] : counts) {
        SCOPED_TRACE(text);
        std::filesystem::remove(path("in.txt"));
        ASSERT_EQ(mkfifo(path("in.txt").c_str(), 0666), 0);
        const started_program started = start_program(BIGMUL_PROGRAM, folder_);
        const int writer = open_fifo_writer(path("in.txt"));
        ASSERT_GE(writer, 0);
        write_all(writer, count);
        const bool ended = ends_within(started, 30);
        close(writer);
        const program_run run = finish_program(started);
        EXPECT_TRUE(ended) << "the run waited for the rest of a bad count";
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.standard_error, "bigmul: in.txt:1:1: " + text + "\n");
    }
}

#if !defined(BIGMUL_SANITIZED) && !defined(BIGMUL_TESTS_UNDER_EMULATION)
// With memory almost gone (ulimit -v from the shell), an allocation that
// fails gives the whole assertion report, which the C library's own would
// need memory to format. Over a range of limits every run either loads not
// at all, ends right, or aborts with the report; at least one must abort.
TEST_F(FaultTest, AssertionReportWhenMemoryIsAlmostGone) {
    const std::string in = "2\n5 6\n123456789 987654321\n";
    const std::string answer = "30\n121932631112635269\n";
    int reports = 0;
    for (int limit = 4096; limit <= 16384; limit += 32) {
        SCOPED_TRACE("ulimit -v " + std::to_string(limit));
        write_file(path("in.txt"), in);
        std::filesystem::remove(path("out.txt"));
        const program_run run =
            run_in_shell("ulimit -v " + std::to_string(limit) + "; exec \"$0\"",
                         BIGMUL_PROGRAM, folder_);
        if (run.exit_status == 127) {
            continue;  // too little to load the C library
        }
        if (run.signal == 0) {
            EXPECT_EQ(run.exit_status, 0) << run.standard_error;
            EXPECT_EQ(read_file(path("out.txt")), answer);
            continue;
        }
        EXPECT_EQ(run.signal, SIGABRT);
        const bool product_array =
            run.standard_error.find("batch.cpp:") != std::string::npos &&
            run.standard_error.find(": Assertion `NULL != result' failed.\n") !=
                std::string::npos;
        const bool scratch_block =
            run.standard_error.find("long_multiply.cpp:") != std::string::npos &&
            run.standard_error.find(": Assertion `NULL != temp' failed.\n") !=
                std::string::npos;
        EXPECT_TRUE(run.standard_error.rfind("bigmul: ", 0) == 0 &&
                    (product_array || scratch_block))
            << run.standard_error;
        EXPECT_EQ(first_difference(read_file(path("out.txt")), answer),
                  std::string::npos);
        ++reports;
    }
    EXPECT_GT(reports, 0) << "no limit made an allocation fail";
}
#endif

// A stop signal that lands inside a line's write, for certain: a preloaded
// write(2) writes half of line 2 and raises the signal. One signal: the line
// is finished, case 3 (malformed, so that reading it would change the
// outcome) is never read, and the run ends by the signal counting two
// lines. Two signals: the half line is cut off, and the second names the
// end.
TEST_F(FaultTest, StopSignalInsideALineIsMadeToLandThere) {
    std::mt19937_64 random(29);
    const batch b =
        make_batch(random_pairs(random, 2, 10000, 10000, 10000, 10000), "1 x\n", 1);
    struct landing {
        const char *signals;
        int ends_by;
        long lines;
    };
    const landing landings[] = {
        {"2", SIGINT, 2},
        {"15", SIGTERM, 2},
        {"2,15", SIGTERM, 1},
        {"1,3", SIGQUIT, 1},
    };
    for (const landing &l : landings) {
        SCOPED_TRACE(std::string("signals ") + l.signals);
        write_file(path("in.txt"), b.in);
        const program_run run =
            run_program(BIGMUL_PROGRAM, folder_, {}, false,
                        {preload(BIGMUL_SIGNAL_IN_WRITE), "BIGMUL_SIGNAL_LINE=2",
                         std::string("BIGMUL_SIGNALS=") + l.signals});
        EXPECT_EQ(run.signal, l.ends_by) << run.standard_error;
        EXPECT_EQ(run.standard_error, stop_message(l.ends_by, l.lines));
        EXPECT_EQ(read_file(path("out.txt")),
                  joined(b.lines, static_cast<std::size_t>(l.lines)));
    }
}

// out.txt a FIFO whose reader stops draining it: the write of line 4 blocks
// with the pipe full, and a stop signal comes then. The interrupted write is
// resumed and the line finished once the reader goes on; case 5, malformed,
// is never read. A second signal ends the run at once, and the start of the
// line already in the pipe cannot be taken back: the reader has whole lines
// and that start, and the message counts the whole lines.
TEST_F(FaultTest, StopSignalWhileALineWaitsForAFullPipe) {
    std::mt19937_64 random(31);
    const batch b =
        make_batch(random_pairs(random, 8, 10000, 10000, 10000, 10000), "1 x\n", 1);
    for (const bool twice : {false, true}) {
        SCOPED_TRACE(twice ? "two signals" : "one signal");
        write_file(path("in.txt"), b.in);
        std::filesystem::remove(path("out.txt"));
        ASSERT_EQ(mkfifo(path("out.txt").c_str(), 0666), 0);
        const int reader =
            open(path("out.txt").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        const started_program started = start_program(BIGMUL_PROGRAM, folder_);
        const int capacity = fcntl(reader, F_GETPIPE_SZ);
        ASSERT_GT(capacity, 0);
        // Full but for the last page's rest, with bigmul asleep in the write
        // of the line that did not fit.
        int held = 0;
        for (int tries = 0; tries < 6000 && held < capacity - 4096; ++tries) {
            ASSERT_EQ(ioctl(reader, FIONREAD, &held), 0);
            sleep_seconds(0.005);
        }
        ASSERT_GE(held, capacity - 4096);
        ASSERT_TRUE(is_waiting(started.pid));
        sleep_seconds(0.05);
        ASSERT_EQ(ioctl(reader, FIONREAD, &held), 0);
        long whole_before = 0;
        for (std::size_t used = 0;
             used + b.lines[static_cast<std::size_t>(whole_before)].size() <=
             static_cast<std::size_t>(held);
             ++whole_before) {
            used += b.lines[static_cast<std::size_t>(whole_before)].size();
        }
        ::kill(started.pid, SIGINT);
        if (twice) {
            // Ends with the pipe still full: nothing need drain it.
            ::kill(started.pid, SIGTERM);
            ASSERT_TRUE(ends_within(started, 30));
        } else {
            // Drained only once the signal has been taken, inside the write.
            ASSERT_TRUE(has_taken_its_signals(started.pid));
        }
        fcntl(reader, F_SETFL, 0);
        const std::string drained = drain_and_close(reader);
        const program_run run = finish_program(started);
        const long lines = twice ? whole_before : whole_before + 1;
        EXPECT_EQ(run.signal, twice ? SIGTERM : SIGINT);
        EXPECT_EQ(run.standard_error, stop_message(twice ? SIGTERM : SIGINT, lines));
        const std::string whole = joined(b.lines, static_cast<std::size_t>(lines));
        if (twice) {
            EXPECT_EQ(drained.size(), static_cast<std::size_t>(held));
            EXPECT_EQ(first_difference(drained, b.answer), std::string::npos);
            EXPECT_EQ(drained.compare(0, whole.size(), whole), 0);
        } else {
            EXPECT_EQ(drained, whole);
        }
    }
}

// bigmul-parallel writing a shard's products into a pipe whose reader has
// stopped: the first stop signal waits for the write, as for bigmul's line;
// the second ends the run at once, by that signal, and the reader has a
// start of the answer.
TEST_F(FaultTest, ParallelRunBlockedOnAFullPipeEndsOnTheSecondStopSignal) {
    std::mt19937_64 random(37);
    const batch b =
        make_batch(random_pairs(random, 8, 10000, 10000, 10000, 10000), "", 0);
    write_file(path("in.txt"), b.in);
    ASSERT_EQ(mkfifo(path("out.txt").c_str(), 0666), 0);
    const int reader = open(path("out.txt").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const started_program started =
        start_program(BIGMUL_PARALLEL_PROGRAM, folder_, {"-j", "2"});
    const int capacity = fcntl(reader, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    int held = 0;
    for (int tries = 0; tries < 6000 && held < capacity; ++tries) {
        ASSERT_EQ(ioctl(reader, FIONREAD, &held), 0);
        sleep_seconds(0.005);
    }
    ASSERT_EQ(held, capacity);
    ::kill(started.pid, SIGINT);
    sleep_seconds(0.5);
    int status = 0;
    EXPECT_EQ(waitpid(started.pid, &status, WNOHANG), 0)
        << "the first stop did not wait for the write";
    ::kill(started.pid, SIGTERM);
    ASSERT_TRUE(ends_within(started, 30));
    const std::string drained = drain_and_close(reader);
    const program_run run = finish_program(started);
    EXPECT_EQ(run.signal, SIGTERM);
    EXPECT_EQ(run.standard_error, "bigmul-parallel" + stop_message(SIGTERM, 0).substr(6));
    EXPECT_EQ(drained.size(), static_cast<std::size_t>(capacity));
    EXPECT_EQ(first_difference(drained, b.answer), std::string::npos);
}

// out.txt a FIFO whose reader has not begun to read, and a stop signal while
// the last line's write waits for the full pipe: once the reader drains it,
// every product is out, and the run ends as it would have without the
// stop, with status 0 and no message, in bigmul and bigmul-parallel alike,
// whether that last write holds every line or only the last.
TEST_F(FaultTest, StopSignalWhileTheLastLineWaitsForAFullPipeLetsTheRunEnd) {
    std::mt19937_64 random(41);
    // Three lines fit in the pipe, the fourth does not.
    const batch b = make_batch(random_pairs(random, 4, 10000, 10000, 10000, 10000));
    struct program {
        const char *path;
        const char *name;
        std::vector<std::string> arguments;
    };
    const program programs[] = {
        {BIGMUL_PROGRAM, "bigmul", {}},
        {BIGMUL_PARALLEL_PROGRAM, "bigmul-parallel", {}},
        {BIGMUL_PARALLEL_PROGRAM, "bigmul-parallel", {"--block", "1", "-j", "2"}},
    };
    for (const program &p : programs) {
        SCOPED_TRACE(std::string(p.name) + " with " + std::to_string(p.arguments.size()) +
                     " arguments");
        write_file(path("in.txt"), b.in);
        std::filesystem::remove(path("out.txt"));
        ASSERT_EQ(mkfifo(path("out.txt").c_str(), 0666), 0);
        const int reader =
            open(path("out.txt").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        const started_program started = start_program(p.path, folder_, p.arguments);
        const int capacity = fcntl(reader, F_GETPIPE_SZ);
        ASSERT_GT(capacity, 0);
        const auto three_lines = static_cast<int>(joined(b.lines, 3).size());
        ASSERT_LT(three_lines, capacity);
        // Past the third line, with the program asleep in the write of the
        // fourth, which the pipe has no room for.
        int held = 0;
        for (int tries = 0; tries < 6000 && held <= three_lines; ++tries) {
            ASSERT_EQ(ioctl(reader, FIONREAD, &held), 0);
            sleep_seconds(0.005);
        }
        ASSERT_GT(held, three_lines);
        ASSERT_TRUE(is_waiting(started.pid, p.name));
        ::kill(started.pid, SIGTERM);
        // Drained only once the signal has been taken, inside the write.
        ASSERT_TRUE(has_taken_its_signals(started.pid));
        fcntl(reader, F_SETFL, 0);
        const std::string drained = drain_and_close(reader);
        const program_run run = finish_program(started);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.standard_error, "");
        EXPECT_EQ(drained, b.answer);
    }
}

#ifdef BIGMUL_VALGRIND
// bigmul under memcheck on a good batch, a batch refused part way, a missing
// case file and a product file on a full disk: no memory error and no leak
// of any kind, and the run's own results unchanged. memcheck's own status is
// one bigmul never uses, so that the two cannot be taken for each other.
TEST_F(FaultTest, MemcheckFindsNoErrorOrLeak) {
    if (std::string(BIGMUL_VALGRIND).empty()) {
        GTEST_SKIP() << BIGMUL_MEMCHECK_SKIP_REASON;
    }
    struct memcheck_case {
        const char *name;
        std::optional<std::string> in;
        int status;
        std::optional<std::string> out;  // absent: not checked
        bool out_is_full_disk = false;
    };
    std::mt19937_64 random(19);
    const batch good = make_batch(random_pairs(random, 6, 0, 2000, 1, 2000));
    const memcheck_case cases[] = {
        {"good batch", good.in, 0, good.answer},
        {"refused mid-batch", "3\n12 34\n5 x\n7 8\n", 1, "408\n"},
        {"missing case file", {}, 2, {}},
        {"full disk", "2\n6 7\n8 9\n", 2, {}, true},
    };
    const std::string log = folder_ + ".memcheck";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path("in.txt"));
        std::filesystem::remove(path("out.txt"));
        if (c.in) {
            write_file(path("in.txt"), *c.in);
        }
        if (c.out_is_full_disk) {
            ASSERT_EQ(symlink("/dev/full", path("out.txt").c_str()), 0);
        }
        const program_run run = run_program(
            BIGMUL_VALGRIND, folder_,
            {"--tool=memcheck", "--error-exitcode=99", "--leak-check=full",
             "--errors-for-leak-kinds=all", "--log-file=" + log, BIGMUL_PROGRAM});
        const std::string report = read_file(log);
        std::filesystem::remove(log);
        EXPECT_EQ(run.exit_status, c.status) << run.standard_error << report;
        EXPECT_NE(report.find("ERROR SUMMARY: 0 errors from 0 contexts"),
                  std::string::npos)
            << report;
        if (c.out) {
            EXPECT_EQ(read_file(path("out.txt")), *c.out);
        }
    }
}
#endif

}  // namespace
