// bigmul-parallel against bigmul: every run in twin folders, one run by
// each, with --block small enough that every case file is cut into many
// shards; then what only the parallel run can meet (dying jobs, stop
// signals with jobs running, hosts over ssh).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/reference.h"
#include "support/run_program.h"

namespace {

// "bigmul-parallel: ..." as bigmul says it, at every line start.
std::string as_bigmul(const std::string &text) {
    const std::string ours = "bigmul-parallel: ";
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(at, end - at);
        if (line.compare(0, ours.size(), ours) == 0) {
            line = "bigmul: " + line.substr(ours.size());
        }
        out += line;
        at = end;
    }
    return out;
}

void sleep_seconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// A folder's layout before the run, beyond in.txt and an old out.txt.
enum class layout {
    none,
    no_in,
    in_unreadable,
    out_same_file,
    out_in_use,
    out_unwritable,
    out_full_disk,
};

struct twin_case {
    std::string name;
    std::optional<std::string> in;  // absent: no in.txt
    layout setup = layout::none;
    std::optional<std::string> old_out = std::nullopt;
    bool unprivileged = false;
};

std::optional<std::string> out_of(const std::string &folder) {
    const std::string path = folder + "/out.txt";
    if (!file_exists(path)) {
        return std::nullopt;
    }
    if (std::filesystem::is_symlink(path)) {
        // /dev/full reads as endless zeros: the link itself is what counts.
        return "-> " + std::filesystem::read_symlink(path).string();
    }
    return read_file(path);
}

// count pairs "a b" with products of two to five digits, on lines of their
// own, from the first value up.
std::string short_pairs(int count, int first = 1) {
    std::string text;
    for (int i = first; i < first + count; ++i) {
        text += std::to_string(i * 7) + " " + std::to_string(i * 13 + 5) + "\n";
    }
    return text;
}

// The answer to short_pairs(count), a product a line.
std::string short_answer(int count) {
    std::string answer;
    for (int i = 1; i <= count; ++i) {
        answer += gmp_product(std::to_string(i * 7), std::to_string(i * 13 + 5)) + "\n";
    }
    return answer;
}

// Holds the lock that another run of bigmul would hold on out.txt.
struct held_lock {
    int file = -1;
    explicit held_lock(const std::string &path) {
        file = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (file >= 0) {
            flock(file, LOCK_EX);
        }
    }
    ~held_lock() {
        if (file >= 0) {
            close(file);
        }
    }
};

class ParallelTest : public testing::Test {
  protected:
    void SetUp() override {
        serial_ = make_folder();
        split_ = make_folder();
    }
    void TearDown() override {
        remove_folder(serial_);
        remove_folder(split_);
    }

    static void lay_out(const std::string &folder, const twin_case &c) {
        std::filesystem::remove_all(folder + "/in.txt");
        std::filesystem::remove_all(folder + "/out.txt");
        if (c.in && c.setup != layout::no_in) {
            write_file(folder + "/in.txt", *c.in);
        }
        if (c.old_out) {
            write_file(folder + "/out.txt", *c.old_out);
        }
        switch (c.setup) {
            case layout::in_unreadable:
                chmod((folder + "/in.txt").c_str(), 0);
                break;
            case layout::out_same_file:
                ASSERT_EQ(symlink("in.txt", (folder + "/out.txt").c_str()), 0);
                break;
            case layout::out_unwritable:
                write_file(folder + "/out.txt", "old\n");
                chmod((folder + "/out.txt").c_str(), 0444);
                break;
            case layout::out_full_disk:
                ASSERT_EQ(symlink("/dev/full", (folder + "/out.txt").c_str()), 0);
                break;
            default:
                break;
        }
    }

    // Runs c by bigmul in one folder and by bigmul-parallel with arguments in
    // the other, and expects the same out.txt, message and status.
    void expect_same_run(const twin_case &c, const std::vector<std::string> &arguments,
                         const std::vector<std::string> &environment = {}) {
        SCOPED_TRACE(c.name);
        lay_out(serial_, c);
        lay_out(split_, c);
        program_run serial{};
        program_run split{};
        {
            std::optional<held_lock> serial_lock;
            std::optional<held_lock> split_lock;
            if (c.setup == layout::out_in_use) {
                serial_lock.emplace(serial_ + "/out.txt");
                split_lock.emplace(split_ + "/out.txt");
            }
            serial = run_program(BIGMUL_PROGRAM, serial_, {}, c.unprivileged);
            split = run_program(BIGMUL_PARALLEL_PROGRAM, split_, arguments,
                                c.unprivileged, environment);
        }
        EXPECT_EQ(out_of(split_), out_of(serial_));
        EXPECT_EQ(as_bigmul(split.standard_error), serial.standard_error);
        EXPECT_TRUE(split.standard_error.empty() ||
                    split.standard_error.starts_with("bigmul-parallel: "))
            << split.standard_error;
        EXPECT_EQ(split.exit_status, serial.exit_status) << split.standard_error;
        EXPECT_EQ(split.signal, serial.signal);
    }

    std::string serial_;
    std::string split_;
};

std::vector<std::string> local_arguments(const char *block) {
    return {"--bigmul", BIGMUL_PROGRAM, "--block", block, "-j", "4"};
}

// Layouts, faults of in.txt and of the files, each as bigmul would meet them.
std::vector<twin_case> twin_cases() {
    const std::string long_operand(10001, '7');
    const std::string widest(10000, '9');
    const std::string pairs = short_pairs(40);
    std::vector<twin_case> cases = {
        {"pairs on lines of their own", "40\n" + pairs},
        {"pairs across lines and several to a line",
         "12\n1\n2 3 4\n5\n\n6 7 8 9 10 11 12 13 14 15 16\n17\n18 19 20 21 22 23 24\n"},
        {"CR LF line ends", "6\r\n12 34\r\n56 78\r\n9 10\r\n11 12\r\n13 14\r\n15 16\r\n"},
        {"tabs and runs of blanks",
         "6\t12\t\t34\v56 \f78   9\t10\n\n\n11 12 13 14 15 16"},
        {"no final line end", "5\n" + short_pairs(4) + "99 98"},
        {"leading zeros in the count and operands", "0005\n0012 003\n" + short_pairs(4)},
        {"10,000-digit operands",
         "3\n" + widest + " " + widest + "\n1 " + widest + "\n" + widest + " 0\n"},
        {"more pairs than the count", "20\n" + pairs},
        {"a count of 0 with an old out.txt", "0\n" + pairs, layout::none, "old\nlines\n"},
        {"a count of 0 and nothing more", "0" + std::string(40, ' ')},
        {"the data ends in the first shard", "30000\n1 2\n3"},
        {"the data ends in a middle shard", "90\n" + pairs + "\n\n  \t"},
        {"the data ends in the last shard, in a pair", "41\n" + pairs + "5"},
        {"a too-long operand in the first shard", "40\n" + long_operand + " 1\n" + pairs},
        {"a too-long operand in a middle shard",
         "40\n" + short_pairs(20) + "1 " + long_operand + "\n" + short_pairs(20, 21)},
        {"a too-long operand in the last shard", "41\n" + pairs + long_operand + " 2\n"},
        {"an empty in.txt", ""},
        {"a blank in.txt", " \n\t\n"},
        {"a count that is not a number", "abc\n" + pairs},
        {"a count with a sign inside", "4-1\n" + pairs},
        {"a negative count", "-1\n" + pairs},
        {"a count past 2147483647", "2147483648\n" + pairs},
        {"a count of 2147483647", "2147483647\n" + pairs},
        {"no in.txt", "40\n" + pairs, layout::no_in},
        {"an unreadable in.txt", "40\n" + pairs, layout::in_unreadable, std::nullopt,
         true},
        {"out.txt that is in.txt", "40\n" + pairs, layout::out_same_file},
        {"out.txt in use by another run", "40\n" + pairs, layout::out_in_use},
        {"an unwritable out.txt", "40\n" + pairs, layout::out_unwritable, std::nullopt,
         true},
        {"a full disk", "40\n" + pairs, layout::out_full_disk},
        {"a bad count and a full disk", "x\n" + pairs, layout::out_full_disk},
        {"a small in.txt, below one shard", "2\n12 34\n0 999\n"},
        {"FF FE after a blank, no UTF-16 mark",
         " \xff\xfe"
         "1\n" +
             pairs},
        {"a lone FF byte", "\xff"},
    };
    // Saved as UTF-16, as Windows PowerShell 5.1's > saves in.txt, with
    // either byte order and an old out.txt or none.
    const std::string followers[] = {"", "4\r\n12 34\r\n", "1", "x"};
    for (const std::string mark : {"\xff\xfe", "\xfe\xff"}) {
        for (const std::string &text : followers) {
            std::string file = mark;
            for (const char c : text) {
                file += mark[0] == '\xff' ? std::string{c, '\0'} : std::string{'\0', c};
            }
            const std::string name = "UTF-16 " +
                                     std::string(mark[0] == '\xff' ? "LE" : "BE") +
                                     " then \"" + text + "\"";
            cases.push_back({name, file});
            cases.push_back({name + ", an old out.txt", file, layout::none, "old\n"});
        }
    }
    // A bad byte in every token of a batch whose shards hold two pairs each:
    // the first and the last token of every shard.
    const std::string base = "12\n" + short_pairs(12);
    for (std::size_t at = 3, token = 0; at < base.size(); ++at) {
        if (base[at] == ' ' || base[at] == '\n' ||
            (base[at - 1] != ' ' && base[at - 1] != '\n')) {
            continue;
        }
        std::string bad = base;
        bad[at + (token % 2)] = token % 3 == 0 ? 'x' : '\x80';
        if (bad[at + (token % 2)] == '\n' || bad[at + (token % 2)] == ' ') {
            bad[at] = 'x';
        }
        cases.push_back({"a bad byte in token " + std::to_string(++token), bad});
    }
    return cases;
}

bool folder_is_empty(const std::string &folder) {
    return std::filesystem::is_empty(folder);
}

TEST_F(ParallelTest, EveryRunIsBigmulsRun) {
    for (const twin_case &c : twin_cases()) {
        expect_same_run(c, local_arguments("12"));
    }
}

// --bigmul and --tmpdir given relative to the folder the run starts in
// still name the same files once the shards' jobs run in folders of their
// own, and the run folder is removed from --tmpdir at the end.
TEST_F(ParallelTest, RelativePathsAreTakenFromTheFolderTheRunStartsIn) {
    std::filesystem::create_directory(split_ + "/bin");
    std::filesystem::create_symlink(BIGMUL_PROGRAM, split_ + "/bin/bigmul");
    std::filesystem::create_directory(split_ + "/shards");
    expect_same_run(
        {"pairs in many shards", "40\n" + short_pairs(40)},
        {"--bigmul", "bin/bigmul", "--tmpdir", "shards", "--block", "40", "-j", "4"});
    EXPECT_TRUE(folder_is_empty(split_ + "/shards"));
}

// A --block far past any case file, up to the largest the option takes:
// one shard, run as bigmul runs it, with no more memory than its bytes need.
TEST_F(ParallelTest, BlockPastAnyCaseFileIsOneShard) {
    for (const char *block : {"1024G", "30G"}) {
        expect_same_run({std::string("--block ") + block, "40\n" + short_pairs(40)},
                        {"--block", block, "-j", "4"});
    }
}

// The first shard the one failing: its products are those of the whole run,
// and so is the message after a signal came in the shell's limit.
TEST_F(ParallelTest, FileSizeLimitActsAsOnBigmul) {
    const std::string in = "300\n" + short_pairs(300);
    for (const char *limit : {"1", "2"}) {
        SCOPED_TRACE(std::string("ulimit -f ") + limit);
        write_file(serial_ + "/in.txt", in);
        write_file(split_ + "/in.txt", in);
        const std::string script = std::string("ulimit -f ") + limit + "; exec \"$0\"";
        const program_run serial = run_in_shell(script, BIGMUL_PROGRAM, serial_);
        const program_run split =
            run_in_shell(script + " --bigmul '" BIGMUL_PROGRAM "' --block 64 -j 4",
                         BIGMUL_PARALLEL_PROGRAM, split_);
        EXPECT_EQ(serial.exit_status, 2);
        EXPECT_EQ(read_file(split_ + "/out.txt"), read_file(serial_ + "/out.txt"));
        EXPECT_EQ(as_bigmul(split.standard_error), serial.standard_error);
        EXPECT_EQ(split.exit_status, serial.exit_status);
    }
}

unsigned test_seed() {
    const char *given = std::getenv("BIGMUL_TEST_SEED");
    return given != nullptr ? static_cast<unsigned>(std::strtoul(given, nullptr, 10))
                            : static_cast<unsigned>(std::random_device{}());
}

TEST_F(ParallelTest, RandomBatchMatchesGmp) {
    const unsigned seed = test_seed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (BIGMUL_TEST_SEED replays it)");
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<int> length(0, 80);
    std::uniform_int_distribution<int> gap(0, 3);
    const char *gaps[] = {" ", "\n", "\t\t", "\r\n"};
    std::string in = "3000\n";
    std::string answer;
    for (int i = 0; i < 3000; ++i) {
        const std::string a =
            random_digits(random, static_cast<std::size_t>(length(random) + 1));
        const std::string b =
            random_digits(random, static_cast<std::size_t>(length(random) + 1));
        in += a + gaps[gap(random)] + b + gaps[gap(random)];
        answer += gmp_product(a, b) + "\n";
    }
    write_file(split_ + "/in.txt", in);
    const program_run run =
        run_program(BIGMUL_PARALLEL_PROGRAM, split_, local_arguments("1k"));
    EXPECT_EQ(run.standard_error, "");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_TRUE(read_file(split_ + "/out.txt") == answer) << "out.txt differs from GMP's";
}

// Refused before in.txt or out.txt is touched.
// Each refused before in.txt or out.txt is touched and before a temporary
// folder is made, with its message and the usage line.
TEST_F(ParallelTest, BadOptionsAreRefusedWithTheUsage) {
    struct refused_run {
        std::vector<std::string> arguments;
        std::string problem;
        std::vector<std::string> environment = {};
    };
    // A PATH without GNU parallel; bigmul-parallel is started by its path.
    const std::string bare_path = split_ + "/bin";
    std::filesystem::create_directory(bare_path);
    write_file(split_ + "/hosts", "somehost\n");
    write_file(split_ + "/bad-hosts", "# hosts\n0/somehost\n");
    const std::string missing_parallel =
        " needs GNU parallel, which is missing: install the package parallel";
    const std::vector<refused_run> refused = {
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"-j"}, "option '-j' needs a value"},
        {{"-j", "many"}, "invalid number of jobs 'many'"},
        {{"--block", "0"}, "invalid block size '0'"},
        {{"--block", "12q"}, "invalid block size '12q'"},
        {{"--block"}, "option '--block' needs a value"},
        {{"extra"}, "unexpected argument 'extra'"},
        {{"-S", ""}, "empty login list"},
        {{"--bigmul="}, "empty program name"},
        {{"--tmpdir", "/nonexistent/folder"},
         "--tmpdir /nonexistent/folder: No such file or directory"},
        {{"--tmpdir", "no/such/folder"},
         "--tmpdir no/such/folder: No such file or directory"},
        {{"--tmpdir", "/etc/passwd"}, "--tmpdir /etc/passwd: Not a directory"},
        {{"-S", "somehost"},
         "TMPDIR /nonexistent/folder: No such file or directory",
         {"TMPDIR=/nonexistent/folder"}},
        {{"--slf", "/nonexistent"}, "--slf /nonexistent: No such file or directory"},
        {{"--slf", "bad-hosts"},
         "--slf bad-hosts:2: invalid number of processors in login '0/somehost'"},
        {{"-j", "-1000"}, "invalid number of jobs '-1000'"},
        {{"-j", "0%"}, "invalid number of jobs '0%'"},
        {{"--block", "17179869185G"}, "invalid block size '17179869185G'"},
        {{"-S", "2305843009213693952/host"},
         "invalid number of processors in login '2305843009213693952/host'"},
        {{"-S", "somehost"}, "-S" + missing_parallel, {"PATH=" + bare_path}},
        {{"--slf", "hosts"}, "--slf" + missing_parallel, {"PATH=" + bare_path}},
    };
    const std::string temporary = split_ + "/tmp";
    std::filesystem::create_directory(temporary);
    for (const refused_run &c : refused) {
        SCOPED_TRACE(c.arguments[0] +
                     (c.arguments.size() > 1 ? " " + c.arguments[1] : ""));
        write_file(split_ + "/in.txt", "1\n2 3\n");
        write_file(split_ + "/out.txt", "old\n");
        std::vector<std::string> environment = c.environment;
        if (c.environment.empty() || !c.environment[0].starts_with("TMPDIR=")) {
            environment.push_back("TMPDIR=" + temporary);
        }
        const program_run run =
            run_program(BIGMUL_PARALLEL_PROGRAM, split_, c.arguments, false, environment);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.standard_error.substr(0, run.standard_error.find('\n')),
                  "bigmul-parallel: " + c.problem);
        EXPECT_NE(run.standard_error.find("\nUsage: bigmul-parallel "),
                  std::string::npos);
        EXPECT_EQ(read_file(split_ + "/out.txt"), "old\n");
        EXPECT_TRUE(folder_is_empty(temporary));
    }
    // Each form of help and version, also before "--", which ends the options.
    const std::vector<std::vector<std::string>> asked = {
        {"--help"}, {"-h"}, {"-h", "--"}, {"--version"}, {"-V"}, {"-V", "--"}};
    for (const std::vector<std::string> &arguments : asked) {
        SCOPED_TRACE(arguments[0] + (arguments.size() > 1 ? " " + arguments[1] : ""));
        write_file(split_ + "/out.txt", "old\n");
        const program_run run = run_program(BIGMUL_PARALLEL_PROGRAM, split_, arguments);
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.standard_error, "");
        if (arguments[0][1] == 'h' || arguments[0][2] == 'h') {
            EXPECT_TRUE(run.standard_output.starts_with("Usage: bigmul-parallel "));
            EXPECT_NE(run.standard_output.find("--help"), std::string::npos);
        } else {
            EXPECT_EQ(run.standard_output,
                      "bigmul-parallel (bigmul) " BIGMUL_VERSION "\n");
        }
        EXPECT_EQ(read_file(split_ + "/out.txt"), "old\n");
    }
    // "--" alone is a run like no argument at all.
    write_file(split_ + "/in.txt", "2\n12 34\n5 5\n");
    const program_run plain = run_program(BIGMUL_PARALLEL_PROGRAM, split_,
                                          {"--bigmul", BIGMUL_PROGRAM, "--"}, false);
    EXPECT_EQ(plain.exit_status, 0) << plain.standard_error;
    EXPECT_EQ(read_file(split_ + "/out.txt"), "408\n25\n");
}

std::string stop_message(int signal_number, long lines) {
    const char *name = signal_number == SIGINT    ? "SIGINT"
                       : signal_number == SIGTERM ? "SIGTERM"
                       : signal_number == SIGHUP  ? "SIGHUP"
                                                  : "SIGQUIT";
    std::string text = std::string("bigmul-parallel: stopped by ") + name + "; ";
    if (lines < 0) {
        return text + "out.txt was left as it was\n";
    }
    if (lines == 0) {
        return text + "out.txt holds no product\n";
    }
    if (lines == 1) {
        return text + "out.txt holds the product of case 1\n";
    }
    return text + "out.txt holds the products of cases 1 to " + std::to_string(lines) +
           "\n";
}

// Each stop signal at random moments of a long batch on 4 local jobs, sent
// to bigmul-parallel started from sh -c: out.txt a whole-line start of the
// answer, the message counting its lines, the run ended by that signal, and
// no shard left behind.
TEST_F(ParallelTest, StopSignalsAtRandomMomentsKeepWholeLines) {
    const unsigned seed = test_seed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (BIGMUL_TEST_SEED replays it)");
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<int> length(3000, 8000);
    std::string in = "1500\n";
    std::string answer;
    for (int i = 0; i < 1500; ++i) {
        const std::string a =
            random_digits(random, static_cast<std::size_t>(length(random)));
        const std::string b =
            random_digits(random, static_cast<std::size_t>(length(random)));
        in += a + " " + b + "\n";
        answer += gmp_product(a, b) + "\n";
    }
    write_file(split_ + "/in.txt", in);
    const std::string temporary = split_ + "/tmp";
    std::filesystem::create_directory(temporary);
    const std::string script = "TMPDIR='" + temporary + "' exec \"$0\" --bigmul '" +
                               BIGMUL_PROGRAM + "' --block 200k -j 4";
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(run_in_shell(script, BIGMUL_PARALLEL_PROGRAM, split_).exit_status, 0);
    const double full_run =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ASSERT_EQ(read_file(split_ + "/out.txt"), answer);
    std::uniform_real_distribution<double> delay(0.0, full_run);
    int stopped = 0;
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        for (int round = 0; round < 4; ++round) {
            write_file(split_ + "/out.txt", "old\n");
            const started_program started =
                start_in_shell(script, BIGMUL_PARALLEL_PROGRAM, split_, true);
            sleep_seconds(delay(random));
            ::kill(started.pid, signal_number);
            const program_run run = finish_program(started);
            const std::string out = read_file(split_ + "/out.txt");
            SCOPED_TRACE("signal " + std::to_string(signal_number) + ", round " +
                         std::to_string(round) + ": " + run.standard_error);
            EXPECT_TRUE(folder_is_empty(temporary)) << "a temporary file was left";
            std::filesystem::remove_all(temporary);
            std::filesystem::create_directory(temporary);
            if (run.signal == 0) {
                ASSERT_EQ(run.exit_status, 0);
                ASSERT_EQ(out, answer);
                continue;
            }
            ASSERT_EQ(run.signal, signal_number);
            if (out == "old\n") {
                EXPECT_TRUE(run.standard_error.empty() ||
                            run.standard_error == stop_message(signal_number, -1))
                    << run.standard_error;
                continue;
            }
            ASSERT_TRUE(answer.starts_with(out)) << "not a start of the answer";
            ASSERT_TRUE(out.empty() || out.back() == '\n') << "a cut line";
            EXPECT_EQ(
                run.standard_error,
                stop_message(signal_number, std::count(out.begin(), out.end(), '\n')));
            ++stopped;
        }
    }
    std::cout << "16 stop signals: " << stopped << " stopped a run with out.txt begun\n";
}

#if !defined(BIGMUL_SANITIZED) && !defined(BIGMUL_TESTS_UNDER_EMULATION)
// Limits a shell sets: where bigmul runs, a run of 12 jobs either runs as
// bigmul does or is refused, with one line and status 2, before out.txt is
// touched; with a few descriptors more than bigmul needs, or in the address
// space that bigmul runs in, it runs. (The sanitizers' shadow memory and an
// emulator's own needs do not fit these limits.)
TEST_F(ParallelTest, ShellLimitsAreMetOrRefusedBeforeOutTxtIsTouched) {
    const std::string in = "2000\n" + short_pairs(2000);
    struct limit {
        std::string shell;
        bool must_run;
    };
    std::vector<limit> limits = {{"ulimit -v 16384", true}, {"ulimit -v 12288", false}};
    for (int descriptors = 4; descriptors <= 12; ++descriptors) {
        limits.push_back({"ulimit -n " + std::to_string(descriptors), descriptors >= 12});
    }
    for (const limit &l : limits) {
        SCOPED_TRACE(l.shell);
        twin_case c{l.shell, in, layout::none, "old\n"};
        lay_out(serial_, c);
        lay_out(split_, c);
        const program_run serial =
            run_in_shell(l.shell + "; exec \"$0\"", BIGMUL_PROGRAM, serial_);
        if (serial.exit_status != 0) {
            continue;  // below what bigmul itself needs
        }
        const program_run split = run_in_shell(l.shell + "; exec \"$0\" -j 12 --block 1k",
                                               BIGMUL_PARALLEL_PROGRAM, split_);
        EXPECT_EQ(split.signal, 0);
        if (split.exit_status == 0) {
            EXPECT_EQ(split.standard_error, "");
            EXPECT_EQ(read_file(split_ + "/out.txt"), read_file(serial_ + "/out.txt"));
            continue;
        }
        EXPECT_FALSE(l.must_run) << split.standard_error;
        EXPECT_EQ(split.exit_status, 2);
        EXPECT_TRUE(split.standard_error.starts_with("bigmul-parallel: ") &&
                    std::count(split.standard_error.begin(), split.standard_error.end(),
                               '\n') == 1)
            << split.standard_error;
        EXPECT_EQ(read_file(split_ + "/out.txt"), "old\n");
    }
}

// in.txt of long runs of whitespace: 200 MiB of line feeds between two
// pairs, and 200 MiB of spaces between the operands of one pair. In the
// address space that bigmul runs them in, a run of 12 jobs with shards of
// the size it chooses runs them too, to bigmul's out.txt: whitespace past a
// shard's block is not held.
TEST_F(ParallelTest, LongRunsOfWhitespaceFitWhereBigmulRuns) {
    const std::string limit = "ulimit -v 300000";
    const long long run = 200LL << 20;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"line feeds between pairs",
         "2\n123456789 987654321\n" + std::string(static_cast<std::size_t>(run), '\n') +
             "31415926 27182818\n"},
        {"spaces between operands", "1\n123456789" +
                                        std::string(static_cast<std::size_t>(run), ' ') +
                                        "987654321\n"},
    };
    for (const auto &[name, in] : files) {
        SCOPED_TRACE(name + " under " + limit);
        write_file(serial_ + "/in.txt", in);
        std::filesystem::remove(split_ + "/in.txt");
        std::filesystem::create_hard_link(serial_ + "/in.txt", split_ + "/in.txt");
        const program_run serial =
            run_in_shell(limit + "; exec \"$0\"", BIGMUL_PROGRAM, serial_);
        ASSERT_EQ(serial.exit_status, 0) << serial.standard_error;
        const program_run split =
            run_in_shell(limit + "; exec \"$0\" -j 12", BIGMUL_PARALLEL_PROGRAM, split_);
        EXPECT_EQ(split.signal, 0);
        EXPECT_EQ(split.exit_status, 0) << split.standard_error;
        EXPECT_EQ(split.standard_error, "");
        EXPECT_EQ(read_file(split_ + "/out.txt"), read_file(serial_ + "/out.txt"));
    }
}
#endif

// A worker's product array (the odd allocations, one a case) or scratch
// block (the even ones) that cannot be had ends the run with bigmul's
// message of a failed allocation and status 2, where bigmul aborts, and
// out.txt holds the products of the cases before.
TEST_F(ParallelTest, WorkerAllocationFailureKeepsTheProductsBefore) {
    const std::vector<std::string> lines = {"408\n", "4368\n", "81\n"};
    for (int failing_call = 1; failing_call <= 6; ++failing_call) {
        SCOPED_TRACE("allocation " + std::to_string(failing_call));
        twin_case c{"3 pairs", "3\n12 34\n56 78\n9 9\n", layout::none, "old\n"};
        lay_out(split_, c);
        const program_run run = run_program(
            BIGMUL_PARALLEL_FAILING_ALLOCATION_PROGRAM, split_, {"-j", "1"}, false,
            {"BIGMUL_FAIL_ALLOCATION=" + std::to_string(failing_call)});
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.standard_error,
                  "bigmul-parallel: in.txt: Cannot allocate memory\n");
        std::string before;
        for (int line = 0; line < (failing_call - 1) / 2; ++line) {
            before += lines[static_cast<std::size_t>(line)];
        }
        EXPECT_EQ(read_file(split_ + "/out.txt"), before);
    }
}

#if !defined(BIGMUL_SANITIZED) && !defined(BIGMUL_TESTS_UNDER_EMULATION)
// Memory that runs out (ulimit -v, in steps of 512 kB) where a shard of the
// whole in.txt fits, but its products or a worker's product array may not:
// the run is bigmul's run, or one line and status 2. "in.txt: Cannot
// allocate memory" is the only one that may come once out.txt is touched,
// and then out.txt is a whole-line start of the answer; any other leaves
// out.txt as it was. Never an abort.
TEST_F(ParallelTest, MemoryThatRunsOutEndsTheRunWithWholeLines) {
    std::string in = "100\n";
    for (int i = 0; i < 100; ++i) {
        in += std::string(10000, static_cast<char>('1' + i % 9)) + " " +
              std::string(10000, static_cast<char>('9' - i % 9)) + "\n";
    }
    twin_case c{"10,000 digits", in, layout::none, "old\n"};
    lay_out(serial_, c);
    ASSERT_EQ(run_program(BIGMUL_PROGRAM, serial_).exit_status, 0);
    const std::string answer = read_file(serial_ + "/out.txt");
    const std::string told = "bigmul-parallel: in.txt: Cannot allocate memory\n";
    int ran = 0;
    int told_after_out_txt = 0;
    for (long limit = 6000; limit <= 40000; limit += 512) {
        SCOPED_TRACE("ulimit -v " + std::to_string(limit));
        lay_out(split_, c);
        const program_run split = run_in_shell(
            "ulimit -v " + std::to_string(limit) + "; exec \"$0\" -j 1 --block 1G",
            BIGMUL_PARALLEL_PROGRAM, split_);
        ASSERT_EQ(split.signal, 0) << split.standard_error;
        const std::string out = read_file(split_ + "/out.txt");
        if (split.exit_status == 0) {
            EXPECT_EQ(out, answer);
            ++ran;
            continue;
        }
        ASSERT_EQ(split.exit_status, 2) << split.standard_error;
        EXPECT_TRUE(split.standard_error.starts_with("bigmul-parallel: ") &&
                    std::count(split.standard_error.begin(), split.standard_error.end(),
                               '\n') == 1)
            << split.standard_error;
        if (split.standard_error == told) {
            EXPECT_TRUE(answer.starts_with(out) && (out.empty() || out.back() == '\n'));
            told_after_out_txt += out != "old\n" ? 1 : 0;
        } else {
            EXPECT_EQ(out, "old\n") << split.standard_error;
        }
    }
    EXPECT_GT(ran, 0);
    EXPECT_GT(told_after_out_txt, 0);
}

// A -j far beyond what the memory holds is refused before out.txt is
// touched, naming -j: the jobs' storage, stacks and shards are had first.
TEST_F(ParallelTest, JobsBeyondTheMemoryAreRefusedUpFront) {
    twin_case c{"many jobs", "20000\n" + short_pairs(20000), layout::none, "old\n"};
    lay_out(split_, c);
    const program_run split =
        run_in_shell("ulimit -v 65536; exec \"$0\" -j 100000 --block 1k",
                     BIGMUL_PARALLEL_PROGRAM, split_);
    EXPECT_EQ(split.signal, 0);
    EXPECT_EQ(split.exit_status, 2);
    EXPECT_TRUE(
        split.standard_error.starts_with("bigmul-parallel: -j 100000: ") &&
        std::count(split.standard_error.begin(), split.standard_error.end(), '\n') == 1)
        << split.standard_error;
    EXPECT_EQ(read_file(split_ + "/out.txt"), "old\n");
}
#endif

// in.txt a FIFO whose writer sends a pair at a time: shards are cut as the
// bytes arrive and the run gives the whole answer. Then a stop signal while
// the splitter waits for the writer ends the run at once.
TEST_F(ParallelTest, FifoInputIsSplitAsItArrives) {
    const std::string fifo = split_ + "/in.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    const std::vector<std::string> arguments = local_arguments("32");
    const started_program started =
        start_program(BIGMUL_PARALLEL_PROGRAM, split_, arguments);
    const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    std::string answer;
    const std::string head = "30\n";
    ASSERT_EQ(write(writer, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    for (int i = 1; i <= 30; ++i) {
        const std::string pair = short_pairs(1, i);
        ASSERT_EQ(write(writer, pair.data(), pair.size()),
                  static_cast<ssize_t>(pair.size()));
        answer += gmp_product(std::to_string(i * 7), std::to_string(i * 13 + 5)) + "\n";
        sleep_seconds(0.01);
    }
    close(writer);
    const program_run run = finish_program(started);
    EXPECT_EQ(run.standard_error, "");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(read_file(split_ + "/out.txt"), answer);

    for (const int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        const started_program waiting =
            start_in_shell("exec \"$0\" --bigmul '" BIGMUL_PROGRAM "' --block 32 -j 2",
                           BIGMUL_PARALLEL_PROGRAM, split_, true);
        const int slow = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(slow, 0);
        const std::string start = "30\n" + short_pairs(3);
        ASSERT_EQ(write(slow, start.data(), start.size()),
                  static_cast<ssize_t>(start.size()));
        sleep_seconds(0.5);
        ::kill(waiting.pid, signal_number);
        const program_run stopped = finish_program(waiting);
        close(slow);
        EXPECT_EQ(stopped.signal, signal_number);
        const std::string out = read_file(split_ + "/out.txt");
        EXPECT_TRUE(answer.starts_with(out));
        EXPECT_EQ(stopped.standard_error,
                  stop_message(signal_number, std::count(out.begin(), out.end(), '\n')));
    }
}

// A stop signal while the count is read from a FIFO in.txt whose writer
// holds it open and has sent nothing: the run ends by that signal with
// bigmul's one line, and out.txt is left as it was, --resume or not. The
// end by the signal waits (slow_stop) until every other thread of the run
// sleeps, so that whatever the woken read of the count would say is said
// before the run ends.
TEST_F(ParallelTest, StopWhileTheCountIsReadIsToldOnce) {
    // "LD_PRELOAD=path", with the path quoted for the shell; under user-mode
    // QEMU handed to the emulated program alone, as the tests' environments
    // are.
    const std::string shim = preload(BIGMUL_SLOW_STOP);
    const std::size_t value = shim.find('=') + 1;
#if defined(BIGMUL_TESTS_UNDER_EMULATION)
    const std::string to_the_program = "QEMU_SET_ENV=";
#else
    const std::string to_the_program;
#endif
    const std::string quoted_shim =
        to_the_program + shim.substr(0, value) + "'" + shim.substr(value) + "'";
    for (const std::string &folder : {serial_, split_}) {
        ASSERT_EQ(mkfifo((folder + "/in.txt").c_str(), 0666), 0);
    }
    for (const int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
        for (const char *arguments : {"", " --resume"}) {
            SCOPED_TRACE(std::to_string(signal_number) + arguments);
            std::string said[2];
            for (const bool parallel : {false, true}) {
                const std::string &folder = parallel ? split_ : serial_;
                write_file(folder + "/out.txt", "old\n");
                const started_program started = start_in_shell(
                    quoted_shim + " exec \"$0\"" + arguments,
                    parallel ? BIGMUL_PARALLEL_PROGRAM : BIGMUL_PROGRAM, folder, true);
                // Open once the run has opened in.txt; then the run reads the
                // count, or is about to.
                const int writer =
                    open((folder + "/in.txt").c_str(), O_WRONLY | O_CLOEXEC);
                ASSERT_GE(writer, 0);
                ::kill(started.pid, signal_number);
                const program_run run = finish_program(started);
                close(writer);
                EXPECT_EQ(run.signal, signal_number) << run.standard_error;
                EXPECT_EQ(read_file(folder + "/out.txt"), "old\n");
                said[parallel ? 1 : 0] = run.standard_error;
            }
            EXPECT_EQ(said[1], stop_message(signal_number, -1));
            EXPECT_EQ(as_bigmul(said[1]), said[0]);
        }
    }
}

// --bar. What a terminal shows once it has been sent bytes: \r goes back to
// the line's start, \n down to the next line (the terminal's ONLCR sends
// each \n the program wrote as \r\n), ESC [ K clears the line from the
// cursor on, and any other byte is written at the cursor. The lines, each
// without its trailing blanks, and without the blank lines at the end.
std::vector<std::string> screen_after(const std::string &bytes) {
    const std::string clear_to_end = "\033[K";
    std::vector<std::string> lines(1);
    std::size_t column = 0;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        std::string &line = lines.back();
        if (bytes[at] == '\r') {
            column = 0;
        } else if (bytes[at] == '\n') {
            lines.emplace_back();
        } else if (bytes.compare(at, clear_to_end.size(), clear_to_end) == 0) {
            line.resize(std::min(line.size(), column));
            at += clear_to_end.size() - 1;
        } else {
            if (column >= line.size()) {
                line.resize(column + 1, ' ');
            }
            line[column++] = bytes[at];
        }
    }
    for (std::string &line : lines) {
        line.erase(line.find_last_not_of(' ') + 1);
    }
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

// Every drawing of the bar that a terminal was sent: the text from a \r to
// the ESC [ K that ends it.
std::vector<std::string> bar_drawings(const std::string &bytes) {
    const std::string clear_to_end = "\033[K";
    std::vector<std::string> drawn;
    for (std::size_t at = bytes.find('\r'); at != std::string::npos;
         at = bytes.find('\r', at + 1)) {
        const std::size_t end = bytes.find_first_of("\r\n", at + 1);
        const std::string piece =
            bytes.substr(at + 1, end == std::string::npos ? end : end - at - 1);
        if (piece.size() > clear_to_end.size() && piece.ends_with(clear_to_end)) {
            drawn.push_back(piece.substr(0, piece.size() - clear_to_end.size()));
        }
    }
    return drawn;
}

struct bar_figures {
    long long written;
    long long count;
};

// A drawing read a piece at a time from at on; a piece that is not there
// is false.
struct bar_reader {
    const std::string &text;
    std::size_t at = 0;

    bool word(const std::string &expected) {
        if (text.compare(at, expected.size(), expected) != 0) {
            return false;
        }
        at += expected.size();
        return true;
    }
    bool digit_at(std::size_t where) const {
        return where < text.size() && text[where] >= '0' && text[where] <= '9';
    }
    // One or more digits, at most most of them.
    bool digits(long long &value, std::size_t most = 18) {
        const std::size_t from = at;
        while (digit_at(at) && at - from < most) {
            ++at;
        }
        if (at == from || digit_at(at)) {
            return false;
        }
        value = std::stoll(text.substr(from, at - from));
        return true;
    }
    // 1,234,567: one to three digits, then groups of three.
    bool grouped(long long &value) {
        if (!digits(value, 3)) {
            return false;
        }
        long long group = 0;
        while (text.compare(at, 1, ",") == 0 && digit_at(at + 3)) {
            ++at;
            if (!digits(group, 3) || at - text.rfind(',', at) != 4) {
                return false;
            }
            value = value * 1000 + group;
        }
        return true;
    }
    // H:MM:SS.
    bool clock() {
        long long hours = 0;
        long long minutes = 0;
        long long seconds = 0;
        return digits(hours) && word(":") && digit_at(at + 1) && digits(minutes, 2) &&
               minutes < 60 && word(":") && digit_at(at + 1) && digits(seconds, 2) &&
               seconds < 60;
    }
};

// The figures at the start of a drawing, which a narrow terminal cuts.
std::optional<bar_figures> bar_start(const std::string &text) {
    bar_reader reader{text};
    bar_figures figures{};
    if (reader.word("bigmul-parallel: ") && reader.grouped(figures.written) &&
        reader.word(" of ") && reader.grouped(figures.count) && reader.word(" cases")) {
        return figures;
    }
    return std::nullopt;
}

// A whole drawing, every figure in its form, the share that of the counts.
std::optional<bar_figures> whole_bar(const std::string &text) {
    bar_reader reader{text};
    bar_figures figures{};
    long long share = 0;
    long long rate = 0;
    const bool read =
        reader.word("bigmul-parallel: ") && reader.grouped(figures.written) &&
        reader.word(" of ") && reader.grouped(figures.count) && reader.word(" cases (") &&
        reader.digits(share) && reader.word("%), ") && reader.grouped(rate) &&
        reader.word(" cases/s, ") && reader.clock() && reader.word(" elapsed, ") &&
        (reader.word("-:--:--") || reader.clock()) && reader.word(" left") &&
        reader.at == text.size();
    if (!read || figures.count == 0 || share != figures.written * 100 / figures.count) {
        return std::nullopt;
    }
    return figures;
}

// Whether the terminal has been shown a bar that counts a case written.
bool counts_a_case(const std::string &shown) {
    for (const std::string &text : bar_drawings(shown)) {
        const std::optional<bar_figures> figures = bar_start(text);
        if (figures && figures->written > 0) {
            return true;
        }
    }
    return false;
}

// in.txt of a folder as a FIFO that the test writes as it likes, so that a
// run goes on for as long as the test needs, however fast the machine.
class fed_case_file {
  public:
    explicit fed_case_file(const std::string &folder) : path_(folder + "/in.txt") {
        std::filesystem::remove_all(path_);
        mkfifo(path_.c_str(), 0666);
    }
    ~fed_case_file() { close_writer(); }
    fed_case_file(const fed_case_file &) = delete;
    fed_case_file &operator=(const fed_case_file &) = delete;

    // Waits for the program to open in.txt.
    bool open_writer() {
        writer_ = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        return writer_ >= 0;
    }
    // Whole, in one write where it fits the pipe.
    bool write_bytes(const std::string &bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t wrote =
                write(writer_, bytes.data() + done, bytes.size() - done);
            if (wrote <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(wrote);
        }
        return true;
    }
    void close_writer() {
        if (writer_ >= 0) {
            close(writer_);
            writer_ = -1;
        }
    }

  private:
    std::string path_;
    int writer_ = -1;
};

// The start of in up to a line end past its third: the part of a fed
// in.txt written before the test waits for the bar to count.
std::size_t first_third(const std::string &in) {
    return in.find('\n', in.size() / 3) + 1;
}

// Whether signal_number waits, sent and not yet taken, in process pid.
bool signal_waits(pid_t pid, int signal_number) {
    const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    const std::size_t at = status.find("ShdPnd:");
    if (at == std::string::npos) {
        return false;
    }
    const unsigned long long pending =
        std::strtoull(status.c_str() + at + 7, nullptr, 16);
    return ((pending >> (signal_number - 1)) & 1) != 0;
}

// A stop signal that the shell ignored when it started the run (trap '',
// nohup) stays ignored: sent while the run waits for the rest of in.txt, it
// changes nothing, and the run ends with bigmul's out.txt and status 0.
TEST_F(ParallelTest, StopSignalIgnoredAtTheStartStaysIgnored) {
    const std::string in = "300\n" + short_pairs(300);
    const std::string answer = short_answer(300);
    const std::size_t half = in.find('\n', in.size() / 2) + 1;
    struct ignored_case {
        const char *shell;
        int signal_number;
    };
    const ignored_case cases[] = {
        {"trap '' INT; exec", SIGINT},
        {"trap '' TERM; exec", SIGTERM},
        {"exec nohup", SIGHUP},
        {"trap '' QUIT; exec", SIGQUIT},
    };
    for (const ignored_case &c : cases) {
        SCOPED_TRACE(c.shell);
        std::filesystem::remove(split_ + "/out.txt");
        fed_case_file fed(split_);
        const started_program started =
            start_in_shell(std::string(c.shell) + " \"$0\" --block 32 -j 2",
                           BIGMUL_PARALLEL_PROGRAM, split_, true);
        ASSERT_TRUE(fed.open_writer());
        ASSERT_TRUE(fed.write_bytes(in.substr(0, half)));
        ::kill(started.pid, c.signal_number);
        // Taken, were it not ignored, before the rest comes.
        for (int tries = 0; tries < 200 && signal_waits(started.pid, c.signal_number);
             ++tries) {
            sleep_seconds(0.01);
        }
        sleep_seconds(0.2);
        // A run that the signal ended has no reader left for the rest.
        siginfo_t ended{};
        const bool gone = waitid(P_PID, static_cast<id_t>(started.pid), &ended,
                                 WEXITED | WNOHANG | WNOWAIT) == 0 &&
                          ended.si_pid == started.pid;
        if (!gone) {
            EXPECT_TRUE(fed.write_bytes(in.substr(half)));
        }
        fed.close_writer();
        const program_run run = finish_program(started);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.standard_error, "");
        EXPECT_TRUE(read_file(split_ + "/out.txt") == answer)
            << "out.txt is not bigmul's";
    }
}

// The bytes a terminal was sent, readable in a failure message.
std::string visible(const std::string &bytes) {
    std::string text;
    for (const char byte : bytes) {
        text += byte == '\r'     ? std::string("\\r")
                : byte == '\n'   ? std::string("\\n\n")
                : byte == '\033' ? std::string("\\e")
                                 : std::string(1, byte);
    }
    return text;
}

// The run on a terminal of 200 columns, with in.txt fed a kilobyte at a
// time once the bar counts cases: the bar is drawn in its form, counts up
// to the run's count and no further, at most ten times a second, and is
// gone at the end; the run's message, where there is one, stands alone on
// the last line; out.txt is bigmul's.
TEST_F(ParallelTest, BarCountsTheCasesWrittenAndIsGoneBeforeTheMessage) {
    constexpr int count = 3000;
    const std::string pairs = short_pairs(count);
    std::string bad = pairs;
    const std::size_t near_end = bad.rfind('\n', bad.size() - 6 * 12);
    bad.replace(bad.find(' ', near_end) + 1, 1, "x");
    const std::vector<twin_case> cases = {
        {"every case runs", std::to_string(count) + "\n" + pairs},
        {"a bad token near the end", std::to_string(count) + "\n" + bad},
    };
    for (const twin_case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string &in = *c.in;
        lay_out(serial_, c);
        const program_run serial = run_program(BIGMUL_PROGRAM, serial_);
        lay_out(split_, c);
        fed_case_file fed(split_);
        const auto began = std::chrono::steady_clock::now();
        terminal_program shown = start_on_terminal(
            BIGMUL_PARALLEL_PROGRAM, split_, {"--bar", "-j", "2", "--block", "1k"}, 200);
        ASSERT_TRUE(fed.open_writer());
        const std::size_t head = first_third(in);
        ASSERT_TRUE(fed.write_bytes(in.substr(0, head)));
        // A minute only against a hang: the bar is drawn every 100 ms.
        ASSERT_TRUE(read_terminal(shown, 60, counts_a_case)) << visible(shown.shown);
        // The last lines in one write, which the pipe takes whole, so that a
        // run that ends at the bad token has nothing more to be sent.
        const std::size_t tail = in.rfind('\n', in.size() - 200 * 12) + 1;
        for (std::size_t at = head; at < tail;
             at += std::min<std::size_t>(1024, tail - at)) {
            ASSERT_TRUE(
                fed.write_bytes(in.substr(at, std::min<std::size_t>(1024, tail - at))));
            read_terminal(shown, 0.02);
        }
        ASSERT_TRUE(fed.write_bytes(in.substr(tail)));
        fed.close_writer();
        const program_run split = finish_on_terminal(shown);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began)
                .count();
        SCOPED_TRACE(visible(split.standard_error));
        EXPECT_EQ(out_of(split_), out_of(serial_));
        EXPECT_EQ(split.exit_status, serial.exit_status);
        EXPECT_EQ(split.standard_output, "");
        std::vector<std::string> message;
        if (!serial.standard_error.empty()) {
            message.push_back(
                "bigmul-parallel: " +
                serial.standard_error.substr(8, serial.standard_error.size() - 9));
        }
        EXPECT_EQ(screen_after(split.standard_error), message);
        const std::vector<std::string> drawn = bar_drawings(split.standard_error);
        long long written = 0;
        for (const std::string &text : drawn) {
            const std::optional<bar_figures> figures = whole_bar(text);
            ASSERT_TRUE(figures) << text;
            EXPECT_EQ(figures->count, count);
            EXPECT_GE(figures->written, written) << text;
            EXPECT_LE(figures->written, count) << text;
            written = figures->written;
        }
        EXPECT_GT(written, 0);
        // The run lasted no longer than the test saw it, and its first drawing
        // comes after 100 ms: at most ten a second.
        EXPECT_LE(static_cast<double>(drawn.size()), 10 * seconds) << drawn.size();
    }
}

// A stop signal once the bar counts: the bar is erased before the stop
// message, which comes from the stop watcher's thread, and never drawn
// after it; on a terminal whose width is not known the bar is cut to 79
// columns.
TEST_F(ParallelTest, BarIsGoneBeforeTheStopMessage) {
    constexpr int count = 3000;
    const std::string pairs = short_pairs(count);
    const std::string in = std::to_string(count) + "\n" + pairs;
    std::string answer;
    for (int i = 1; i <= count; ++i) {
        answer += gmp_product(std::to_string(i * 7), std::to_string(i * 13 + 5)) + "\n";
    }
    for (const int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        std::filesystem::remove_all(split_ + "/out.txt");
        fed_case_file fed(split_);
        terminal_program shown = start_on_terminal(
            BIGMUL_PARALLEL_PROGRAM, split_, {"--bar", "-j", "2", "--block", "1k"}, 0);
        ASSERT_TRUE(fed.open_writer());
        ASSERT_TRUE(fed.write_bytes(in.substr(0, first_third(in))));
        ASSERT_TRUE(read_terminal(shown, 60, counts_a_case)) << visible(shown.shown);
        ::kill(shown.started.pid, signal_number);
        const program_run stopped = finish_on_terminal(shown);
        fed.close_writer();
        SCOPED_TRACE(visible(stopped.standard_error));
        EXPECT_EQ(stopped.signal, signal_number);
        const std::string out = read_file(split_ + "/out.txt");
        EXPECT_TRUE(answer.starts_with(out));
        const std::string message =
            stop_message(signal_number, std::count(out.begin(), out.end(), '\n'));
        EXPECT_EQ(screen_after(stopped.standard_error),
                  std::vector<std::string>{message.substr(0, message.size() - 1)});
        const std::vector<std::string> drawn = bar_drawings(stopped.standard_error);
        EXPECT_FALSE(drawn.empty());
        bool cut = false;
        for (const std::string &text : drawn) {
            EXPECT_LE(text.size(), 79U) << text;
            EXPECT_TRUE(bar_start(text)) << text;
            cut = cut || text.size() == 79;
        }
        EXPECT_TRUE(cut) << "no drawing as wide as the terminal less a column";
    }
}

// With --bar and standard error a file or a pipe, or standard output alone
// a terminal, nothing is shown; without --bar, nothing on a terminal. Each
// run lasts half a second, five times the bar's interval, while in.txt
// waits for its second half.
TEST_F(ParallelTest, BarShowsNothingUnlessAskedForOnATerminal) {
    constexpr int count = 2000;
    const std::string in = std::to_string(count) + "\n" + short_pairs(count);
    std::string answer;
    for (int i = 1; i <= count; ++i) {
        answer += gmp_product(std::to_string(i * 7), std::to_string(i * 13 + 5)) + "\n";
    }
    const std::vector<std::string> bar = {"--bar", "-j", "2", "--block", "1k"};
    const std::vector<std::string> no_bar = {"-j", "2", "--block", "1k"};
    enum class way { error_file, error_pipe, output_terminal, terminal_without_bar };
    const std::vector<std::pair<std::string, way>> ways = {
        {"--bar, standard error a file", way::error_file},
        {"--bar, standard error a pipe", way::error_pipe},
        {"--bar, standard output a terminal, standard error a file",
         way::output_terminal},
        {"no --bar, standard error a terminal", way::terminal_without_bar},
    };
    for (const auto &[name, how] : ways) {
        SCOPED_TRACE(name);
        std::filesystem::remove_all(split_ + "/out.txt");
        fed_case_file fed(split_);
        std::optional<started_program> plain;
        std::optional<terminal_program> shown;
        switch (how) {
            case way::error_file:
                plain = start_program(BIGMUL_PARALLEL_PROGRAM, split_, bar);
                break;
            case way::error_pipe:
                plain = start_in_shell("\"$0\" --bar -j 2 --block 1k 2>&1 | cat",
                                       BIGMUL_PARALLEL_PROGRAM, split_);
                break;
            case way::output_terminal:
                shown = start_on_terminal(BIGMUL_PARALLEL_PROGRAM, split_, bar, 200,
                                          on_terminal::output);
                break;
            case way::terminal_without_bar:
                shown = start_on_terminal(BIGMUL_PARALLEL_PROGRAM, split_, no_bar, 200);
                break;
        }
        ASSERT_TRUE(fed.open_writer());
        const std::size_t half = in.find('\n', in.size() / 2) + 1;
        ASSERT_TRUE(fed.write_bytes(in.substr(0, half)));
        if (shown) {
            read_terminal(*shown, 0.5);
        } else {
            sleep_seconds(0.5);
        }
        ASSERT_TRUE(fed.write_bytes(in.substr(half)));
        fed.close_writer();
        const program_run run =
            shown ? finish_on_terminal(*shown) : finish_program(*plain);
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(visible(run.standard_error), "");
        EXPECT_EQ(visible(run.standard_output), "");
        EXPECT_TRUE(read_file(split_ + "/out.txt") == answer) << "out.txt differs";
    }
}

// The lines in text that end in a line end.
long line_count(const std::string &text) {
    return std::count(text.begin(), text.end(), '\n');
}

// The first lines of text, each with its line end.
std::string first_lines(const std::string &text, long lines) {
    std::size_t at = 0;
    for (long line = 0; line < lines; ++line) {
        at = text.find('\n', at) + 1;
    }
    return text.substr(0, at);
}

// text up to the end of its last whole line.
std::string whole_lines_of(const std::string &text) {
    const std::size_t last = text.rfind('\n');
    return last == std::string::npos ? "" : text.substr(0, last + 1);
}

std::vector<std::string> with_resume(std::vector<std::string> arguments) {
    arguments.push_back("--resume");
    return arguments;
}

// Runs stopped by SIGTERM or SIGINT at random moments, the first without
// --resume and every later one with it, each resumed run perhaps stopped
// too, until one ends with status 0: out.txt is then bigmul's, byte for
// byte. Before some resumed runs, and always before the last, a line
// without its line end is written at out.txt's end by hand (the start of
// the next product, as a SIGKILL inside a write leaves it, or bytes that
// are no product at all), which the run must cut. Each stopped run leaves
// out.txt as it was, or a whole-line start of the answer that keeps every
// line it kept, and says what out.txt holds, its kept lines counted.
TEST_F(ParallelTest, RunsStoppedAndResumedAtRandomMomentsEndWithBigmulsOutTxt) {
    const unsigned seed = test_seed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (BIGMUL_TEST_SEED replays it)");
    std::mt19937_64 random(seed);
    const char *gaps[] = {" ", "\n", "\t\t", "\r\n"};
    std::uniform_int_distribution<int> gap(0, 3);
    std::uniform_int_distribution<int> short_length(1, 40);
    std::uniform_int_distribution<int> long_length(3000, 8000);
    std::string short_in = "4000\n";
    for (int i = 0; i < 4000; ++i) {
        short_in +=
            random_digits(random, static_cast<std::size_t>(short_length(random))) +
            gaps[gap(random)] +
            random_digits(random, static_cast<std::size_t>(short_length(random))) +
            gaps[gap(random)];
    }
    std::string long_in = "1500\n";
    for (int i = 0; i < 1500; ++i) {
        long_in +=
            random_digits(random, static_cast<std::size_t>(long_length(random))) + " " +
            random_digits(random, static_cast<std::size_t>(long_length(random))) + "\n";
    }
    struct batch {
        const char *name;
        std::string in;
        const char *options;
    };
    const batch batches[] = {
        // Shards of a pair or two, so that a run lasts long enough to be
        // stopped in the middle many times over.
        {"4,000 short pairs", short_in, " --block 16 -j 2"},
        {"1,500 pairs of 3,000 to 8,000 digits", long_in, " --block 64k -j 2"},
    };
    const int most_stops = 40;
    for (const batch &b : batches) {
        SCOPED_TRACE(b.name);
        write_file(serial_ + "/in.txt", b.in);
        ASSERT_EQ(run_program(BIGMUL_PROGRAM, serial_).exit_status, 0);
        const std::string answer = read_file(serial_ + "/out.txt");
        const long total = line_count(answer);
        write_file(split_ + "/in.txt", b.in);
        const std::string script = std::string("exec \"$0\"") + b.options;
        // The quickest of three runs from case 1, and of three resumed runs
        // with nothing left to do (out.txt read, every pair stepped over,
        // the last one multiplied).
        double full_run = 1e9;
        double start = 1e9;
        for (int time = 0; time < 6; ++time) {
            const bool resumed = time % 2 == 1;
            const auto began = std::chrono::steady_clock::now();
            ASSERT_EQ(run_in_shell(script + (resumed ? " --resume" : ""),
                                   BIGMUL_PARALLEL_PROGRAM, split_)
                          .exit_status,
                      0);
            const double took =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began)
                    .count();
            (resumed ? start : full_run) = std::min(resumed ? start : full_run, took);
            ASSERT_EQ(read_file(split_ + "/out.txt"), answer);
        }
        std::filesystem::remove(split_ + "/out.txt");
        std::uniform_real_distribution<double> share(0.0, 1.0);
        int resumed_and_stopped = 0;
        int partial_lines_cut = 0;
        int runs = 0;
        bool resume = false;  // once a run has been stopped
        bool first_resumed = true;
        for (int stops = 0;; ++runs) {
            SCOPED_TRACE("run " + std::to_string(runs) + ", " +
                         (resume ? "resumed" : "from case 1"));
            ASSERT_LT(runs, 4 * most_stops) << "the first run is never stopped";
            const bool last = stops == most_stops;
            const std::string now = out_of(split_).value_or("");
            if (resume && now == whole_lines_of(now) &&
                (first_resumed || last || share(random) < 0.4)) {
                // The start of the next line, as a SIGKILL inside its write
                // leaves it, or bytes that are no product at all.
                const long kept = line_count(now);
                std::string partial = "12x";
                if (kept < total && share(random) < 0.7) {
                    const std::string next =
                        first_lines(answer, kept + 1).substr(now.size());
                    partial = next.substr(
                        0, 1 + static_cast<std::size_t>(
                                   share(random) * static_cast<double>(next.size() - 2)));
                }
                write_file(split_ + "/out.txt", now + partial);
            }
            const std::optional<std::string> before = out_of(split_);
            const long kept = line_count(before.value_or(""));
            first_resumed = first_resumed && !resume;
            const started_program started =
                start_in_shell(script + (resume ? " --resume" : ""),
                               BIGMUL_PARALLEL_PROGRAM, split_, true);
            int signal_number = 0;
            if (!last) {
                // Mostly while the cases left are multiplied, after a resumed
                // run's start (out.txt read, the kept pairs stepped over);
                // sometimes during that start.
                const double done =
                    static_cast<double>(kept) / static_cast<double>(total);
                const double resumed_start = start * done;
                sleep_seconds(!resume ? share(random) * 0.6 * full_run
                              : share(random) < 0.15
                                  ? share(random) * resumed_start
                                  : resumed_start +
                                        share(random) * 0.5 * full_run * (1 - done));
                signal_number = share(random) < 0.5 ? SIGTERM : SIGINT;
                ::kill(started.pid, signal_number);
            }
            const program_run run = finish_program(started);
            const std::optional<std::string> after = out_of(split_);
            SCOPED_TRACE(run.standard_error);
            if (before && *before != whole_lines_of(*before) && after != before) {
                ++partial_lines_cut;
            }
            if (run.signal == 0) {
                ASSERT_EQ(run.exit_status, 0);
                EXPECT_EQ(run.standard_error, "");
                ASSERT_TRUE(after == answer) << "out.txt is not bigmul's";
                if (resume) {
                    break;
                }
                std::filesystem::remove(split_ + "/out.txt");
                continue;  // done before the stop came: again from case 1
            }
            ++stops;
            resume = true;
            ASSERT_NE(signal_number, 0);
            ASSERT_EQ(run.signal, signal_number);
            if (after == before) {
                EXPECT_TRUE(
                    run.standard_error.empty() ||
                    run.standard_error == stop_message(signal_number, -1) ||
                    (before && run.standard_error == stop_message(signal_number, kept)))
                    << run.standard_error;
                continue;
            }
            ASSERT_TRUE(after.has_value());
            ASSERT_TRUE(after->empty() || after->back() == '\n') << "a cut line";
            ASSERT_TRUE(answer.starts_with(*after)) << "not a start of the answer";
            ASSERT_TRUE(after->starts_with(whole_lines_of(before.value_or(""))))
                << "a kept line was lost";
            if (after->empty() && before.value_or("").empty()) {
                // out.txt was made as the stop came, before it was opened.
                EXPECT_TRUE(run.standard_error == stop_message(signal_number, 0) ||
                            run.standard_error == stop_message(signal_number, -1))
                    << run.standard_error;
            } else {
                EXPECT_EQ(run.standard_error,
                          stop_message(signal_number, line_count(*after)));
            }
            if (runs > 0 && line_count(*after) > kept) {
                ++resumed_and_stopped;
            }
        }
        EXPECT_GE(partial_lines_cut, 1);
        std::cout << b.name << " (seed " << seed << "): " << resumed_and_stopped << " of "
                  << runs + 1 << " runs resumed and stopped after adding lines, "
                  << partial_lines_cut << " partial lines cut (a run " << full_run
                  << " s, a start " << start << " s)\n";
    }
}

struct refused_resume {
    std::string name;
    std::string in;
    std::string out;
    std::string message;  // after "bigmul-parallel: "
    int status = 2;
    layout setup = layout::none;
};

// Each refused, with its message and status, and with out.txt (and in.txt)
// byte for byte as it was, a last line without its line end included.
TEST_F(ParallelTest, ResumeIsRefusedWhereInTxtDoesNotGiveOutTxt) {
    const std::string in = "40\n" + short_pairs(40);
    write_file(serial_ + "/in.txt", in);
    ASSERT_EQ(run_program(BIGMUL_PROGRAM, serial_).exit_status, 0);
    const std::string answer = read_file(serial_ + "/out.txt");
    const std::string first_11 = first_lines(answer, 11);
    const std::string first_12 = first_lines(answer, 12);
    const std::string line_12 = first_12.substr(first_11.size());
    const std::string too_long(10001, '7');
    const std::string again = "; run without --resume to start again";
    const std::string not_12 =
        "out.txt: line 12 is not the product of case 12 of in.txt" + again;
    const std::vector<refused_resume> rows = {
        {"case 12 changed", "40\n" + short_pairs(11) + "1 2\n" + short_pairs(28, 13),
         first_12, not_12},
        {"case 12 changed, and a partial line",
         "40\n" + short_pairs(11) + "1 2\n" + short_pairs(28, 13), first_12 + "123",
         not_12},
        {"case 12 changed, and a partial line only of a line end's absence",
         "40\n" + short_pairs(11) + "1 2\n" + short_pairs(28, 13),
         first_12 + line_12.substr(0, line_12.size() - 1), not_12},
        {"line 12 holds a letter", in, first_11 + "12x\n", not_12},
        {"line 12 with a leading zero", in, first_11 + "0" + line_12, not_12},
        {"line 12 ends in CR LF", in,
         first_11 + line_12.substr(0, line_12.size() - 1) + "\r\n", not_12},
        {"line 12 is empty", in, first_11 + "\n", not_12},
        {"line 12 with a blank", in, first_11 + " " + line_12, not_12},
        {"line 12 is cut short", in, first_11 + line_12.substr(1), not_12},
        {"line 12 is the product of case 13", in,
         first_11 + first_lines(answer, 13).substr(first_12.size()), not_12},
        {"line 12 is the product of case 11", in,
         first_11 + first_11.substr(first_lines(answer, 10).size()), not_12},
        {"line 12 longer than any product", in, first_11 + std::string(20002, '1') + "\n",
         not_12},
        {"in.txt ends before case 12", "40\n" + short_pairs(10), first_12, not_12},
        {"in.txt ends inside case 12", "40\n" + short_pairs(11) + "84", first_12, not_12},
        {"case 12 holds a bad byte",
         "40\n" + short_pairs(11) + "84 1x1\n" + short_pairs(28, 13), first_12, not_12},
        {"case 12's operand is too long",
         "40\n" + short_pairs(11) + too_long + " 1\n" + short_pairs(28, 13), first_12,
         not_12},
        {"case 5's operand is too long",
         "40\n" + short_pairs(4) + too_long + " 1\n" + short_pairs(35, 6), first_12,
         not_12},
        {"line 1 differs", in, "5\n",
         "out.txt: line 1 is not the product of case 1 of in.txt" + again},
        {"line 40 differs", in, first_lines(answer, 39) + "7\n",
         "out.txt: line 40 is not the product of case 40 of in.txt" + again},
        {"more lines than cases", "20\n" + short_pairs(40), first_lines(answer, 30),
         "out.txt: holds 30 lines, but in.txt has 20 cases" + again},
        {"one line more than cases", "39\n" + short_pairs(40), answer,
         "out.txt: holds 40 lines, but in.txt has 39 cases" + again},
        {"a line, and no case", "0\n", "408\n",
         "out.txt: holds 1 line, but in.txt has 0 cases" + again},
        {"a line too many with a partial one", "1\n7 18\n", "126\n1\n2",
         "out.txt: holds 2 lines, but in.txt has 1 case" + again},
        // As any run refuses them, before out.txt is judged.
        {"a bad count", "x\n" + short_pairs(40), first_12,
         "in.txt:1:1: the case count \"x\" is not a decimal integer", 1},
        {"no in.txt", in, first_12, "in.txt: No such file or directory", 2,
         layout::no_in},
        {"out.txt in use by another run", in, first_12,
         "out.txt: is in use by another run", 2, layout::out_in_use},
    };
    for (const refused_resume &row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(split_ + "/in.txt");
        if (row.setup != layout::no_in) {
            write_file(split_ + "/in.txt", row.in);
        }
        write_file(split_ + "/out.txt", row.out);
        program_run run{};
        {
            std::optional<held_lock> lock;
            if (row.setup == layout::out_in_use) {
                lock.emplace(split_ + "/out.txt");
            }
            run = run_program(BIGMUL_PARALLEL_PROGRAM, split_,
                              with_resume(local_arguments("12")));
        }
        EXPECT_EQ(run.standard_error, "bigmul-parallel: " + row.message + "\n");
        EXPECT_EQ(run.exit_status, row.status);
        EXPECT_TRUE(read_file(split_ + "/out.txt") == row.out) << "out.txt was changed";
        if (row.setup != layout::no_in) {
            EXPECT_TRUE(read_file(split_ + "/in.txt") == row.in);
        }
    }
    // out.txt as in.txt under another name is refused, and both stay.
    write_file(split_ + "/in.txt", in);
    std::filesystem::remove(split_ + "/out.txt");
    ASSERT_EQ(symlink("in.txt", (split_ + "/out.txt").c_str()), 0);
    const program_run same =
        run_program(BIGMUL_PARALLEL_PROGRAM, split_, with_resume(local_arguments("12")));
    EXPECT_EQ(same.standard_error,
              "bigmul-parallel: out.txt: is the same file as in.txt\n");
    EXPECT_EQ(same.exit_status, 2);
    EXPECT_EQ(read_file(split_ + "/in.txt"), in);
}

// The file's identity and last change, which a run that writes nothing
// leaves as they were.
std::string file_stamp(const std::string &path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return "missing";
    }
    return std::to_string(status.st_ino) + " " + std::to_string(status.st_size) + " " +
           std::to_string(status.st_mtim.tv_sec) + "." +
           std::to_string(status.st_mtim.tv_nsec);
}

// A complete out.txt: nothing to do, status 0, out.txt untouched (not even
// its time of change); with a partial line after it, that line is cut.
// No out.txt, an empty one, or one of a partial line only: the whole run,
// as a run without --resume does it. A device or a FIFO keeps no lines:
// every product is written to it.
TEST_F(ParallelTest, ResumeOfACompleteOrMissingOutTxt) {
    const std::string in = "40\n" + short_pairs(40);
    write_file(serial_ + "/in.txt", in);
    ASSERT_EQ(run_program(BIGMUL_PROGRAM, serial_).exit_status, 0);
    const std::string answer = read_file(serial_ + "/out.txt");
    write_file(split_ + "/in.txt", in);
    const std::vector<std::string> arguments = with_resume(local_arguments("12"));

    write_file(split_ + "/out.txt", answer);
    const std::string stamp = file_stamp(split_ + "/out.txt");
    sleep_seconds(0.02);
    program_run run = run_program(BIGMUL_PARALLEL_PROGRAM, split_, arguments);
    EXPECT_EQ(run.standard_error, "");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(read_file(split_ + "/out.txt"), answer);
    EXPECT_EQ(file_stamp(split_ + "/out.txt"), stamp) << "a complete out.txt was touched";

    const std::optional<std::string> olds[] = {
        std::nullopt, "", "1", "9x9", answer + "1", answer + "12x"};
    for (const std::optional<std::string> &old : olds) {
        SCOPED_TRACE(old ? "out.txt \"" +
                               old->substr(old->size() > 4 ? old->size() - 4 : 0) +
                               "\" of " + std::to_string(old->size()) + " bytes"
                         : "no out.txt");
        std::filesystem::remove(split_ + "/out.txt");
        if (old) {
            write_file(split_ + "/out.txt", *old);
        }
        run = run_program(BIGMUL_PARALLEL_PROGRAM, split_, arguments);
        EXPECT_EQ(run.standard_error, "");
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(read_file(split_ + "/out.txt"), answer);
    }

    std::filesystem::remove(split_ + "/out.txt");
    ASSERT_EQ(symlink("/dev/null", (split_ + "/out.txt").c_str()), 0);
    run = run_program(BIGMUL_PARALLEL_PROGRAM, split_, arguments);
    EXPECT_EQ(run.standard_error, "");
    EXPECT_EQ(run.exit_status, 0);

    std::filesystem::remove(split_ + "/out.txt");
    ASSERT_EQ(mkfifo((split_ + "/out.txt").c_str(), 0666), 0);
    std::string drained;
    std::thread reader([&] {
        const int fifo = open((split_ + "/out.txt").c_str(), O_RDONLY | O_CLOEXEC);
        char bytes[4096];
        for (ssize_t got; fifo >= 0 && (got = read(fifo, bytes, sizeof bytes)) > 0;) {
            drained.append(bytes, static_cast<std::size_t>(got));
        }
        close(fifo);
    });
    run = run_program(BIGMUL_PARALLEL_PROGRAM, split_, arguments);
    reader.join();
    EXPECT_EQ(run.standard_error, "");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(drained, answer);
}

// Every case file of the twin table, with out.txt holding a whole-line
// start of bigmul's out.txt (none, one line, half, all; with and without a
// partial line after it): the resumed run ends as bigmul's did, with its
// out.txt, its message (a bad token after the kept cases at its place in
// the whole in.txt, with its case number) and its status. Where bigmul
// refused the count, out.txt stays as it was.
TEST_F(ParallelTest, ResumeGoesOnAsBigmulWould) {
    for (const twin_case &c : twin_cases()) {
        if (c.setup != layout::none || c.old_out) {
            continue;
        }
        SCOPED_TRACE(c.name);
        lay_out(serial_, c);
        const program_run serial = run_program(BIGMUL_PROGRAM, serial_);
        const std::optional<std::string> answer = out_of(serial_);
        const long lines = line_count(answer.value_or(""));
        for (const long kept : std::set<long>{0, 1 % (lines + 1), lines / 2, lines}) {
            for (const char *partial : {"", "1"}) {
                SCOPED_TRACE(std::to_string(kept) + " lines kept" +
                             (*partial != '\0' ? ", and a partial line" : ""));
                lay_out(split_, c);
                const std::string old = first_lines(answer.value_or(""), kept) + partial;
                write_file(split_ + "/out.txt", old);
                const program_run run = run_program(BIGMUL_PARALLEL_PROGRAM, split_,
                                                    with_resume(local_arguments("12")));
                EXPECT_EQ(out_of(split_), answer ? answer : old);
                EXPECT_EQ(as_bigmul(run.standard_error), serial.standard_error);
                EXPECT_EQ(run.exit_status, serial.exit_status);
            }
        }
    }
}

// The descriptors past the standard ones that this process hands on to
// the programs it starts (those of the test runner among them).
std::set<int> handed_on() {
    std::set<int> open;
    for (int descriptor = 3; descriptor < 1024; ++descriptor) {
        const int flags = fcntl(descriptor, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) {
            open.insert(descriptor);
        }
    }
    return open;
}

// ulimit -n from a shell: a run on this machine opens 5 files beside those
// it starts with, and 6 with --resume: 8 and 9 with the standard
// descriptors alone, as the README says, one more for each other one the
// shell hands on below the limit. Short of that it is refused with one line
// that says so and status 2, before any file is opened or made: out.txt,
// missing, old or a start of the answer with a partial line to cut, is left
// as it was. From there on it runs as bigmul does.
TEST_F(ParallelTest, DescriptorLimitOfARunHereIsCheckedBeforeAnyFileIsMade) {
#if defined(BIGMUL_TESTS_UNDER_EMULATION)
    GTEST_SKIP() << "under user-mode QEMU the emulator opens files of its own, to load "
                    "the program, within the same limit";
#endif
    const std::string answer = short_answer(30);
    struct start {
        const char *options;
        long opened;
        std::optional<std::string> out;
    };
    const start starts[] = {
        {"", 5, std::nullopt},
        {"", 5, "old\n"},
        {" --resume", 6, std::nullopt},
        {" --resume", 6, first_lines(answer, 5) + "12"},
    };
    for (const bool hand_on_more : {false, true}) {
        std::set<int> shell_hands_on = handed_on();
        if (hand_on_more) {
            shell_hands_on.insert(4);
        }
        for (const start &s : starts) {
            for (long descriptors = 4; descriptors <= 12; ++descriptors) {
                const long open_before =
                    3 + std::count_if(shell_hands_on.begin(), shell_hands_on.end(),
                                      [descriptors](int d) { return d < descriptors; });
                if (descriptors <= open_before) {
                    continue;  // none left for the loader to load the program with
                }
                SCOPED_TRACE("ulimit -n " + std::to_string(descriptors) + s.options +
                             (s.out ? ", out.txt " + *s.out : ", no out.txt") +
                             (hand_on_more ? ", 4 handed on" : ""));
                write_file(split_ + "/in.txt", "30\n" + short_pairs(30));
                std::filesystem::remove(split_ + "/out.txt");
                if (s.out) {
                    write_file(split_ + "/out.txt", *s.out);
                }
                const program_run run =
                    run_in_shell(std::string(hand_on_more ? "exec 4</dev/null; " : "") +
                                     "ulimit -n " + std::to_string(descriptors) +
                                     "; exec \"$0\" -j 4 --block 64" + s.options,
                                 BIGMUL_PARALLEL_PROGRAM, split_);
                if (descriptors - open_before >= s.opened) {
                    EXPECT_EQ(run.standard_error, "");
                    EXPECT_EQ(run.exit_status, 0);
                    EXPECT_EQ(out_of(split_), answer);
                    continue;
                }
                EXPECT_EQ(run.standard_error,
                          "bigmul-parallel: ulimit -n " + std::to_string(descriptors) +
                              (*s.options != '\0' ? ": a resumed run" : ": a run") +
                              " on this machine needs at least " +
                              std::to_string(open_before + s.opened) + " open files, " +
                              std::to_string(s.opened) + " beside the " +
                              std::to_string(open_before) + " it started with\n");
                EXPECT_EQ(run.exit_status, 2);
                EXPECT_EQ(out_of(split_), s.out);
            }
        }
    }
}

// Stop signals while a resumed run cuts off the line without a line end
// that out.txt ends in (slow_truncate makes the cut take 200 ms): one waits
// for the cut, two cut out.txt back at once; either way the run ends by the
// last, out.txt holds the kept lines only, and the message counts them.
TEST_F(ParallelTest, StopsWhileAResumedRunCutsItsPartialLineCountTheKeptLines) {
    const std::string all = "30\n" + short_pairs(30);
    write_file(serial_ + "/in.txt", all);
    ASSERT_EQ(run_program(BIGMUL_PROGRAM, serial_).exit_status, 0);
    const std::string kept = first_lines(read_file(serial_ + "/out.txt"), 10);
    write_file(split_ + "/in.txt", all);
    const std::vector<std::vector<int>> sent = {{SIGINT}, {SIGINT, SIGTERM}};
    for (const std::vector<int> &signals : sent) {
        SCOPED_TRACE(std::to_string(signals.size()) + " signals");
        write_file(split_ + "/out.txt", kept + "12");
        const std::string mark = split_ + "/cutting";
        std::filesystem::remove(mark);
        const started_program started = start_program(
            BIGMUL_PARALLEL_PROGRAM, split_, {"--resume"}, false,
            {preload(BIGMUL_SLOW_TRUNCATE), "BIGMUL_SLOW_TRUNCATE_MARK=" + mark});
        for (int tries = 0; tries < 400 && !file_exists(mark); ++tries) {
            sleep_seconds(0.01);
        }
        ASSERT_TRUE(file_exists(mark));
        for (const int signal_number : signals) {
            ::kill(started.pid, signal_number);
        }
        const program_run run = finish_program(started);
        EXPECT_EQ(run.signal, signals.back());
        EXPECT_EQ(run.standard_error, stop_message(signals.back(), 10));
        EXPECT_EQ(read_file(split_ + "/out.txt"), kept);
    }
}

// A resumed run holds out.txt's lock as any run does: while it waits on a
// FIFO in.txt, a second run in the folder (another in.txt by then), resumed
// or not, and bigmul are refused, with out.txt untouched; a stop then says
// what out.txt holds, the kept lines counted.
TEST_F(ParallelTest, ResumedRunHoldsTheLock) {
    const std::string all = "30\n" + short_pairs(30);
    write_file(serial_ + "/in.txt", all);
    ASSERT_EQ(run_program(BIGMUL_PROGRAM, serial_).exit_status, 0);
    const std::string answer = read_file(serial_ + "/out.txt");
    const std::string fifo = split_ + "/in.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    write_file(split_ + "/out.txt", first_lines(answer, 5) + "12");
    const started_program first = start_in_shell("exec \"$0\" --resume --block 32 -j 2",
                                                 BIGMUL_PARALLEL_PROGRAM, split_, true);
    const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const std::string start = "30\n" + short_pairs(12);
    ASSERT_EQ(write(writer, start.data(), start.size()),
              static_cast<ssize_t>(start.size()));
    // Once out.txt holds more than the kept lines, the run holds the lock.
    for (int tries = 0; tries < 400 && line_count(read_file(split_ + "/out.txt")) <= 5;
         ++tries) {
        sleep_seconds(0.01);
    }
    sleep_seconds(0.3);  // the shards of what has come are joined by then
    const std::string during = read_file(split_ + "/out.txt");
    ASSERT_GT(line_count(during), 5) << during;
    ASSERT_TRUE(answer.starts_with(during));
    std::filesystem::remove(fifo);
    write_file(split_ + "/in.txt", all);
    // Started in the same folder, their output kept beside serial_.
    const std::string here = "cd '" + split_ + "' && exec \"$0\"";
    for (const char *options : {" --resume", ""}) {
        const program_run second =
            run_in_shell(here + options, BIGMUL_PARALLEL_PROGRAM, serial_);
        EXPECT_EQ(second.standard_error,
                  "bigmul-parallel: out.txt: is in use by another run\n");
        EXPECT_EQ(second.exit_status, 2);
    }
    const program_run serial = run_in_shell(here, BIGMUL_PROGRAM, serial_);
    EXPECT_EQ(serial.standard_error, "bigmul: out.txt: is in use by another run\n");
    EXPECT_EQ(serial.exit_status, 2);
    EXPECT_EQ(read_file(split_ + "/out.txt"), during);
    ::kill(first.pid, SIGTERM);
    const program_run stopped = finish_program(first);
    close(writer);
    EXPECT_EQ(stopped.signal, SIGTERM);
    const std::string out = read_file(split_ + "/out.txt");
    EXPECT_EQ(out, during);
    EXPECT_EQ(stopped.standard_error, stop_message(SIGTERM, line_count(out)));
    // And the run goes on from there.
    const program_run resumed =
        run_program(BIGMUL_PARALLEL_PROGRAM, split_, with_resume(local_arguments("32")));
    EXPECT_EQ(resumed.standard_error, "");
    EXPECT_EQ(resumed.exit_status, 0);
    EXPECT_EQ(read_file(split_ + "/out.txt"), answer);
}

// Two hosts over ssh: one sshd of the test's own, on loopback addresses of
// its own, with a throwaway host key and user key, reached through
// PARALLEL_SSH and an ssh configuration of the test's own. On one port the
// sessions have bigmul on their PATH (a folder of the test's own) and a
// TMPDIR of the test's own (host-tmp); on a
// second port of 127.0.0.3 ("bare") they do not; on a third nothing
// listens ("refusing").
class ParallelSshTest : public ParallelTest {
  protected:
    static void SetUpTestSuite() {
#if defined(BIGMUL_TESTS_UNDER_EMULATION)
        skip_reason_ =
            "the hosts over ssh are tested in the native builds only: they test GNU "
            "parallel and ssh of the build machine, nothing of this processor's, and "
            "under "
            "emulation would add a minute to each cross build";
        return;
#endif
        if (!std::string(BIGMUL_SSH_SKIP_REASON).empty()) {
            skip_reason_ = BIGMUL_SSH_SKIP_REASON;
            return;
        }
        // Found when the tests were configured, which names their packages
        // when one is missing; one gone since then is named here.
        for (const char *tool :
             {BIGMUL_SSHD, BIGMUL_SSH, BIGMUL_SSH_KEYGEN, BIGMUL_GNU_PARALLEL}) {
            if (!file_exists(tool)) {
                skip_reason_ = std::string(tool) +
                               " is missing: install openssh-server, openssh-client "
                               "and parallel";
                return;
            }
        }
        if (geteuid() != 0) {
            skip_reason_ = "sshd needs root to start its sessions";
            return;
        }
        folder_ = make_folder();
        chmod(folder_.c_str(), 0700);
        const std::string keygen = BIGMUL_SSH_KEYGEN;
        const std::string keys =
            keygen + " -q -t ed25519 -N '' -f '" + folder_ + "/host_key' && " + keygen +
            " -q -t ed25519 -N '' -f '" + folder_ + "/user_key' && " + keygen +
            " -q -t ed25519 -N 'a passphrase' -f '" + folder_ +
            "/passphrase_key' && cat '" + folder_ + "/user_key.pub' '" + folder_ +
            "/passphrase_key.pub' >'" + folder_ + "/authorized_keys'";
        if (std::system(keys.c_str()) != 0) {
            skip_reason_ = "ssh-keygen failed";
            return;
        }
        std::filesystem::create_directory(folder_ + "/bin");
        std::filesystem::create_directory(folder_ + "/host-tmp");
        // The hosts' logins are root's, with a home of the test's own: the
        // start-up files in this machine's root home are no part of a host
        // (a set-up script there may take a lock that a session stopped in
        // its first moments leaves behind, and make every later login wait).
        std::filesystem::create_directory(folder_ + "/host-home");
        std::filesystem::create_symlink(BIGMUL_PROGRAM, folder_ + "/bin/bigmul");
        // The hosts' system programs, as links made now: a bigmul or
        // bigmul-parallel that a package puts in /usr/bin, now or while the
        // tests run (.ci/run installs and purges them), is on no host's PATH.
        // Else "bare" would have one at one moment and not at the next, and
        // a run would pass the question to the hosts and then find no
        // program for a later shard.
        std::filesystem::create_directory(folder_ + "/system");
        for (const char *system : {"/usr/bin", "/bin"}) {
            std::error_code ignored;
            for (const auto &entry :
                 std::filesystem::directory_iterator(system, ignored)) {
                const std::string name = entry.path().filename().string();
                if (!name.starts_with("bigmul") &&
                    !file_exists(folder_ + "/system/" + name)) {
                    std::filesystem::create_symlink(entry.path(),
                                                    folder_ + "/system/" + name, ignored);
                }
            }
        }
        const int good = free_port();
        const int bare = free_port();
        const int refusing = free_port();
        write_file(
            folder_ + "/sshd_config",
            "ListenAddress 127.0.0.2:" + std::to_string(good) +
                "\nListenAddress 127.0.0.3:" + std::to_string(good) +
                "\nListenAddress 127.0.0.3:" + std::to_string(bare) + "\nHostKey " +
                folder_ + "/host_key\nAuthorizedKeysFile " + folder_ +
                "/authorized_keys\nPidFile none\nStrictModes no\nUsePAM no\n"
                "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                "PermitRootLogin prohibit-password\nMaxStartups 200\nMaxSessions 200\n"
                "Match LocalPort " +
                std::to_string(good) + "\n  SetEnv PATH=" + folder_ + "/bin:" + folder_ +
                "/system TMPDIR=" + folder_ + "/host-tmp HOME=" + folder_ +
                "/host-home\nMatch LocalPort " + std::to_string(bare) +
                "\n  SetEnv PATH=" + folder_ + "/system HOME=" + folder_ +
                "/host-home\n");
        const std::string host_key = read_file(folder_ + "/host_key.pub");
        write_file(folder_ + "/known_hosts", "[127.0.0.2]:" + std::to_string(good) +
                                                 ",[127.0.0.3]:" + std::to_string(good) +
                                                 ",[127.0.0.3]:" + std::to_string(bare) +
                                                 " " + host_key);
        write_file(
            folder_ + "/ssh_config",
            "Host 127.0.0.2 127.0.0.3\n  Port " + std::to_string(good) +
                "\nHost bare\n  HostName 127.0.0.3\n  Port " + std::to_string(bare) +
                "\nHost refusing\n  HostName 127.0.0.3\n  Port " +
                std::to_string(refusing) + "\nHost *\n  IdentityFile " + folder_ +
                "/user_key\n  IdentitiesOnly yes\n  UserKnownHostsFile " + folder_ +
                "/known_hosts\n  StrictHostKeyChecking yes\n  BatchMode yes\n"
                "  ConnectTimeout 10\n");
        // As ssh's defaults leave a user who has not yet reached a host, or
        // whose key has a passphrase: ssh would ask on the terminal, of a
        // host key that known_hosts lacks, or for the passphrase.
        write_file(folder_ + "/empty_known_hosts", "");
        write_file(folder_ + "/ssh_config_unknown_host",
                   "Host 127.0.0.2\n  Port " + std::to_string(good) +
                       "\nHost *\n  IdentityFile " + folder_ +
                       "/user_key\n  IdentitiesOnly yes\n  UserKnownHostsFile " +
                       folder_ + "/empty_known_hosts\n  StrictHostKeyChecking ask\n");
        write_file(folder_ + "/ssh_config_passphrase",
                   "Host 127.0.0.2\n  Port " + std::to_string(good) +
                       "\nHost *\n  IdentityFile " + folder_ +
                       "/passphrase_key\n  IdentitiesOnly yes\n  UserKnownHostsFile " +
                       folder_ + "/known_hosts\n");
        // The same, with connections shared as many users set it up: one
        // that outlives its sessions by ten minutes.
        write_file(folder_ + "/ssh_config_shared",
                   read_file(folder_ + "/ssh_config") +
                       "  ControlMaster auto\n  ControlPath " + folder_ +
                       "/user-%C\n  ControlPersist 600\n");
        // sshd's privilege separation folder, which its package makes at boot.
        mkdir("/run/sshd", 0755);
        sshd_ = fork();
        if (sshd_ == 0) {
            const std::string config = folder_ + "/sshd_config";
            const std::string log = folder_ + "/sshd.log";
            // Nothing of the test's own output is held by sshd's sessions.
            const int nothing = open("/dev/null", O_RDWR);
            dup2(nothing, 0);
            dup2(nothing, 1);
            dup2(nothing, 2);
            execl(BIGMUL_SSHD, BIGMUL_SSHD, "-D", "-f", config.c_str(), "-E", log.c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        for (int tries = 0; tries < 100 && !accepts(good); ++tries) {
            sleep_seconds(0.05);
        }
        if (!accepts(good)) {
            skip_reason_ = "sshd did not start: " + read_file(folder_ + "/sshd.log");
        }
    }

    static void TearDownTestSuite() {
        if (sshd_ > 0) {
            kill(sshd_, SIGTERM);
            waitpid(sshd_, nullptr, 0);
            sshd_ = -1;
        }
        if (!folder_.empty()) {
            remove_folder(folder_);
            folder_.clear();
        }
    }

    void SetUp() override {
        if (!skip_reason_.empty()) {
            GTEST_SKIP() << skip_reason_;
        }
        ParallelTest::SetUp();
    }

    static int free_port() {
        const int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = inet_addr("127.0.0.3");
        bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length);
        close(probe);
        return ntohs(address.sin_port);
    }

    static bool accepts(int port) {
        const int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = inet_addr("127.0.0.2");
        const bool connected =
            connect(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        close(probe);
        return connected;
    }

    static program_run run_over_ssh(const std::string &folder, const std::string &logins,
                                    const char *block) {
        return run_program(BIGMUL_PARALLEL_PROGRAM, folder,
                           {"-S", logins, "--block", block}, false,
                           {"PARALLEL_SSH=ssh -F " + folder_ + "/ssh_config"});
    }

    // Both hosts, two job slots each, and the ssh configuration that reaches them.
    static std::vector<std::string> remote_arguments(std::vector<std::string> more) {
        more.insert(more.begin(), {"-S", "2/127.0.0.2,2/127.0.0.3"});
        return more;
    }
    static std::vector<std::string> ssh_environment() {
        return {"PARALLEL_SSH=ssh -F " + folder_ + "/ssh_config"};
    }

    static std::string folder_;
    static pid_t sshd_;
    static std::string skip_reason_;
};

std::string ParallelSshTest::folder_;
pid_t ParallelSshTest::sshd_ = -1;
std::string ParallelSshTest::skip_reason_;

// The twin table with every shard sent to one of the two hosts, each
// running bigmul from the path --bigmul names, its products brought back.
TEST_F(ParallelSshTest, EveryRunOverTwoHostsIsBigmulsRun) {
    for (const twin_case &c : twin_cases()) {
        expect_same_run(c,
                        {"-S", "2/127.0.0.2,2/127.0.0.3", "--block", "96", "--bigmul",
                         folder_ + "/bin/bigmul"},
                        {"PARALLEL_SSH=ssh -F " + folder_ + "/ssh_config"});
    }
}

// A job on a host that dies part way through its line: the run says which
// host and what failed, with status 2, and out.txt holds the earlier shards' products
// and the dying shard's whole lines only. The dying job's program has
// written its shard's first product and two bytes of the next, each right
// as far as it goes.
TEST_F(ParallelSshTest, JobThatDiesKeepsWholeLinesOnly) {
    const std::string script = split_ + "/dying-bigmul";
    write_file(script, std::string("#!/bin/sh\n"
                                   "if grep -q '^777 ' in.txt; then\n  '") +
                           BIGMUL_PROGRAM +
                           "' && head -c \"$(($(head -n 1 out.txt | wc -c) + 2))\" "
                           "out.txt >part.txt && mv part.txt out.txt\n"
                           "  kill -9 $$\n"
                           "fi\n"
                           "exec '" +
                           BIGMUL_PROGRAM + "'\n");
    chmod(script.c_str(), 0755);
    std::string in = "60\n" + short_pairs(29) + "777 1\n" + short_pairs(30, 31);
    std::string answer;
    for (int i = 1; i <= 60; ++i) {
        answer +=
            i == 30
                ? "777\n"
                : gmp_product(std::to_string(i * 7), std::to_string(i * 13 + 5)) + "\n";
    }
    write_file(split_ + "/in.txt", in);
    const program_run run =
        run_program(BIGMUL_PARALLEL_PROGRAM, split_,
                    remote_arguments({"--bigmul", script, "--block", "40"}), false,
                    ssh_environment());
    EXPECT_EQ(run.exit_status, 2);
    // "bigmul-parallel: this machine: .../dying-bigmul on cases A to B was
    // ended by SIGKILL"
    const std::string &message = run.standard_error;
    const std::string host = "bigmul-parallel: 127.0.0.";
    ASSERT_TRUE(message.starts_with(host)) << message;
    const std::string head =
        message.substr(0, host.size() + 1) + ": " + script + " on cases ";
    const std::string tail = " was ended by SIGKILL\n";
    ASSERT_TRUE(message.starts_with(head) && message.ends_with(tail)) << message;
    const std::string range =
        message.substr(head.size(), message.size() - head.size() - tail.size());
    const std::size_t to = range.find(" to ");
    ASSERT_NE(to, std::string::npos) << message;
    const int first = std::stoi(range.substr(0, to));
    const int last = std::stoi(range.substr(to + 4));
    ASSERT_GE(last, 30);
    ASSERT_LE(first, 30);
    EXPECT_EQ(read_file(split_ + "/out.txt"), first_lines(answer, first));
}

// The first shard made slow on purpose: every later one is done before it,
// yet out.txt takes their products only after its own.
TEST_F(ParallelSshTest, ShardsDoneOutOfOrderAreJoinedInCaseOrder) {
    const std::string script = split_ + "/slow-bigmul";
    const std::string slow_started = split_ + "/slow-started";
    write_file(script, "#!/bin/sh\nif grep -q '^777 ' in.txt; then touch '" +
                           slow_started + "'; sleep 1; fi\nexec '" BIGMUL_PROGRAM "'\n");
    chmod(script.c_str(), 0755);
    const std::string in = "61\n777 1\n" + short_pairs(60);
    std::string answer = "777\n";
    for (int i = 1; i <= 60; ++i) {
        answer += gmp_product(std::to_string(i * 7), std::to_string(i * 13 + 5)) + "\n";
    }
    write_file(split_ + "/in.txt", in);
    const started_program started =
        start_program(BIGMUL_PARALLEL_PROGRAM, split_,
                      remote_arguments({"--bigmul", script, "--block", "40"}), false,
                      ssh_environment());
    // Meanwhile the run holds out.txt: bigmul in the same folder is refused.
    // The slow job is the first, and no job starts before out.txt is open
    // (after the hosts have been asked whether they can run shards).
    for (int tries = 0; tries < 600 && !file_exists(slow_started); ++tries) {
        sleep_seconds(0.05);
    }
    ASSERT_TRUE(file_exists(slow_started)) << "the slow job never started";
    const program_run refused = run_program(BIGMUL_PROGRAM, split_);
    EXPECT_EQ(refused.standard_error, "bigmul: out.txt: is in use by another run\n");
    EXPECT_EQ(refused.exit_status, 2);
    const program_run run = finish_program(started);
    EXPECT_EQ(run.standard_error, "");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(read_file(split_ + "/out.txt"), answer);
}

// A first shard that ends long after every other one, with many more
// shards than the run holds at once: GNU parallel gives back a finished
// job's products only as it takes more input, so once it has taken every
// held shard the run must send it more, or the two wait for each other for
// good. The run ends, with bigmul's out.txt.
TEST_F(ParallelSshTest, SlowFirstShardAmongManyMoreThanAreHeldDoesNotHangTheRun) {
    const std::string script = split_ + "/slow-bigmul";
    write_file(
        script,
        "#!/bin/sh\nif grep -q '^777 ' in.txt; then sleep 4; fi\nexec '" BIGMUL_PROGRAM
        "'\n");
    chmod(script.c_str(), 0755);
    write_file(split_ + "/in.txt", "201\n777 1\n" + short_pairs(200));
    std::string answer = "777\n";
    for (int i = 1; i <= 200; ++i) {
        answer += gmp_product(std::to_string(i * 7), std::to_string(i * 13 + 5)) + "\n";
    }
    const started_program started =
        start_program(BIGMUL_PARALLEL_PROGRAM, split_,
                      remote_arguments({"--bigmul", script, "--block", "40"}), false,
                      ssh_environment());
    bool ended = false;
    for (int tries = 0; tries < 1800 && !ended; ++tries) {
        siginfo_t info{};
        ended = waitid(P_PID, static_cast<id_t>(started.pid), &info,
                       WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == started.pid;
        if (!ended) {
            sleep_seconds(0.05);
        }
    }
    if (!ended) {
        ::kill(started.pid, SIGTERM);
    }
    const program_run run = finish_program(started);
    ASSERT_TRUE(ended) << "the run was still waiting 90 s on";
    EXPECT_EQ(run.standard_error, "");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(read_file(split_ + "/out.txt"), answer);
}

TEST_F(ParallelSshTest, MissingProgramIsAFaultOfTheHost) {
    write_file(split_ + "/in.txt", "40\n" + short_pairs(40));
    const program_run run = run_program(
        BIGMUL_PARALLEL_PROGRAM, split_,
        remote_arguments({"--bigmul", "/nonexistent/bigmul", "--block", "64"}), false,
        ssh_environment());
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_TRUE(run.standard_error.starts_with("bigmul-parallel: 127.0.0."))
        << run.standard_error;
    EXPECT_NE(run.standard_error.find("/nonexistent/bigmul"), std::string::npos);
    EXPECT_EQ(std::count(run.standard_error.begin(), run.standard_error.end(), '\n'), 1);
    EXPECT_EQ(read_file(split_ + "/out.txt"), "");
}

// A login file and a TMPDIR given relative to the folder the run starts in,
// as GNU parallel runs from the run folder.
TEST_F(ParallelSshTest, RelativeLoginFileAndTmpdirAreTakenFromTheStartFolder) {
    write_file(split_ + "/hosts", "# both hosts\n2/127.0.0.2\n2/127.0.0.3\n");
    std::filesystem::create_directory(split_ + "/shards");
    expect_same_run(
        {"pairs in many shards", "40\n" + short_pairs(40)},
        {"--slf", "hosts", "--block", "96", "--bigmul", folder_ + "/bin/bigmul"},
        {"PARALLEL_SSH=ssh -F " + folder_ + "/ssh_config", "TMPDIR=shards"});
    EXPECT_TRUE(folder_is_empty(split_ + "/shards"));
}

// The processes running program, found by their executable.
int processes_running(const std::string &program) {
    int found = 0;
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code unreadable;
        const auto exe = std::filesystem::read_symlink(entry.path() / "exe", unreadable);
        if (!unreadable && exe.string() == program) {
            ++found;
        }
    }
    return found;
}

// The processes running program once count of them run, or after 20 s.
// A test that finds fewer goes on to stop the run it started (EXPECT, not
// ASSERT): returning at once would leave that run and its jobs going.
int processes_running_once(const std::string &program, int count) {
    for (int tries = 0; tries < 400 && processes_running(program) < count; ++tries) {
        sleep_seconds(0.05);
    }
    return processes_running(program);
}

// A stop signal with jobs running on both hosts stops them there too: no
// process of those jobs is left running, and the message says what out.txt
// holds, whatever the user's ssh configuration says of shared connections. The jobs wait
// in a copy of sleep of their own, so that no other test's processes are taken for
// theirs.
TEST_F(ParallelSshTest, StopSignalStopsTheJobsOnEveryHost) {
    const std::string waiter = split_ + "/sleep-remote";
    std::filesystem::copy_file("/bin/sleep", waiter);
    chmod(waiter.c_str(), 0755);
    const std::string program = split_ + "/slow-bigmul";
    write_file(program, "#!/bin/sh\n'" + waiter + "' 60\nexec '" BIGMUL_PROGRAM "'\n");
    chmod(program.c_str(), 0755);
    write_file(split_ + "/in.txt", "40\n" + short_pairs(40));
    struct stop_case {
        const char *config;
        int signal_number;
    };
    // With the user's own ControlPersist, a connection made before the run
    // (here one for each host) would carry the jobs' sessions, and keep a
    // stopped job alive: the run's own shared connections take its place.
    const stop_case cases[] = {
        {"ssh_config", SIGTERM}, {"ssh_config", SIGINT}, {"ssh_config_shared", SIGTERM}};
    for (const stop_case &c : cases) {
        const int signal_number = c.signal_number;
        SCOPED_TRACE(std::string(c.config) + ", signal " + std::to_string(signal_number));
        write_file(split_ + "/out.txt", "old\n");
        const std::string user_ssh = "ssh -F '" + folder_ + "/" + c.config + "' ";
        const bool shared = std::string(c.config) == "ssh_config_shared";
        if (shared) {
            ASSERT_EQ(
                std::system((user_ssh + "-fN 127.0.0.2 && " + user_ssh + "-fN 127.0.0.3")
                                .c_str()),
                0);
        }
        const started_program started =
            start_in_shell("PARALLEL_SSH='ssh -F " + folder_ + "/" + c.config +
                               "' exec \"$0\" -S "
                               "2/127.0.0.2,2/127.0.0.3 --block 64 --bigmul '" +
                               program + "'",
                           BIGMUL_PARALLEL_PROGRAM, split_, true);
        EXPECT_EQ(processes_running_once(waiter, 4), 4) << "not every host runs its jobs";
        ::kill(started.pid, signal_number);
        const program_run run = finish_program(started);
        EXPECT_EQ(run.signal, signal_number) << run.standard_error;
        EXPECT_EQ(read_file(split_ + "/out.txt"), "");
        EXPECT_EQ(run.standard_error, stop_message(signal_number, 0));
        for (int tries = 0; tries < 60 && processes_running(waiter) > 0; ++tries) {
            sleep_seconds(0.05);
        }
        EXPECT_EQ(processes_running(waiter), 0) << "a job was left running on a host";
        if (shared) {
            const int ended = std::system((user_ssh + "-O exit 127.0.0.2 2>/dev/null; " +
                                           user_ssh + "-O exit 127.0.0.3 2>/dev/null")
                                              .c_str());
            static_cast<void>(ended);
        }
    }
}

TEST_F(ParallelSshTest, UnreachableHostOrOneWithoutBigmulIsAFault) {
    struct host_case {
        const char *logins;
        const char *host;
        const char *what;
    };
    // The probe of the hosts says which one and why, before any job: ssh's
    // own line, or that bigmul is missing and --bigmul can name it.
    const host_case hosts[] = {
        {"1/refusing", "refusing", "Connection refused"},
        {"1/bare", "bare",
         "bigmul: not found (--bigmul names the program to run on every host)"},
    };
    const std::string in = "40\n" + short_pairs(40);
    for (const host_case &h : hosts) {
        SCOPED_TRACE(h.logins);
        write_file(split_ + "/in.txt", in);
        const program_run run = run_over_ssh(split_, h.logins, "64");
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_TRUE(run.standard_error.starts_with(std::string("bigmul-parallel: ") +
                                                   h.host + ": "))
            << run.standard_error;
        EXPECT_NE(run.standard_error.find(h.what), std::string::npos)
            << run.standard_error;
        EXPECT_EQ(std::count(run.standard_error.begin(), run.standard_error.end(), '\n'),
                  1)
            << run.standard_error;
        EXPECT_EQ(run.standard_error.find('\r'), std::string::npos) << run.standard_error;
        EXPECT_EQ(read_file(split_ + "/out.txt"), "");
    }
    // The same batch on the host whose PATH has bigmul.
    write_file(split_ + "/in.txt", in);
    const program_run run = run_over_ssh(split_, "2/127.0.0.2", "200");
    EXPECT_EQ(run.standard_error, "");
    EXPECT_EQ(run.exit_status, 0);
    const std::string out = read_file(split_ + "/out.txt");
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 40);
}

}  // namespace

namespace {

// The live processes whose environment holds entry ("NAME=value"): every
// process a run started here inherits it, GNU parallel's own children too.
std::vector<int> processes_with(const std::string &entry) {
    std::vector<int> found;
    std::error_code ignored;
    for (const auto &process : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string name = process.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string status = read_file(process.path().string() + "/stat");
        const std::size_t after_name = status.rfind(')');
        if (after_name == std::string::npos ||
            status.compare(after_name, 4, ") Z ") == 0) {
            continue;  // gone, or a zombie
        }
        const std::string environment = read_file(process.path().string() + "/environ");
        std::size_t at = 0;
        while (at < environment.size()) {
            const std::size_t end = environment.find('\0', at);
            if (environment.compare(at, end - at, entry) == 0) {
                found.push_back(std::stoi(name));
                break;
            }
            at = end == std::string::npos ? environment.size() : end + 1;
        }
    }
    return found;
}

// Whether a started program has ended (it is left to be waited for).
bool has_ended(const started_program &started) {
    siginfo_t ended{};
    return waitid(P_PID, static_cast<id_t>(started.pid), &ended,
                  WEXITED | WNOHANG | WNOWAIT) == 0 &&
           ended.si_pid == started.pid;
}

// A --bigmul that marks its start with a file named mark plus its process
// number in folder, waits until the file go is there, then runs bigmul; its
// path is program.
void write_waiting_bigmul(const std::string &program, const std::string &folder,
                          const std::string &mark, const std::string &go) {
    write_file(program, "#!/bin/sh\ntouch '" + folder + "/" + mark +
                            "'$$\nwhile [ ! -e '" + go +
                            "' ]; do sleep 0.05; done\nexec '" BIGMUL_PROGRAM "'\n");
    chmod(program.c_str(), 0755);
}

// The files in folder whose names begin with prefix, once count of them are
// there, the started program has ended, or 20 s have gone.
int files_once(const std::string &folder, const std::string &prefix, int count,
               const started_program &started) {
    int found = 0;
    for (int tries = 0; tries < 400 && !has_ended(started); ++tries) {
        found = 0;
        for (const auto &entry : std::filesystem::directory_iterator(folder)) {
            found += entry.path().filename().string().starts_with(prefix) ? 1 : 0;
        }
        if (found >= count) {
            break;
        }
        sleep_seconds(0.05);
    }
    return found;
}

// Whether a process marked with entry runs GNU parallel.
bool parallel_runs(const std::string &entry) {
    for (const int pid : processes_with(entry)) {
        const std::string command =
            read_file("/proc/" + std::to_string(pid) + "/cmdline");
        // GNU parallel is a Perl script: perl's arguments start with its
        // path, from whichever folder of PATH holds it.
        if (command.find(std::string("/parallel") + '\0') != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

// ":" beside other hosts in a login list is this machine, where GNU parallel
// runs the job in a working folder of its own and transfers nothing: the
// job finds its shard all the same, and nothing is left in GNU parallel's
// folders ($HOME here is a folder of the test's own) or the run's.
TEST_F(ParallelSshTest, ColonInAMixedListIsThisMachine) {
    const std::string home = split_ + "/home";
    const std::string temporary = split_ + "/tmp";
    for (const char *logins : {"1/:,2/127.0.0.2", "2/127.0.0.3,2/:"}) {
        SCOPED_TRACE(logins);
        std::filesystem::create_directory(home);
        std::filesystem::create_directory(temporary);
        write_file(split_ + "/in.txt", "40\n" + short_pairs(40));
        const program_run run = run_in_shell(
            "export HOME='" + home + "' PARALLEL_SSH='ssh -F " + folder_ +
                "/ssh_config'; exec \"$0\" -S '" + logins + "' --block 40 --bigmul '" +
                folder_ + "/bin/bigmul' --tmpdir '" + temporary + "'",
            BIGMUL_PARALLEL_PROGRAM, split_);
        EXPECT_EQ(run.standard_error, "");
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(read_file(split_ + "/out.txt"), short_answer(40));
        EXPECT_TRUE(folder_is_empty(home)) << "GNU parallel's folders were left in $HOME";
        EXPECT_TRUE(folder_is_empty(temporary)) << "a temporary folder was left";
        std::filesystem::remove_all(home);
        std::filesystem::remove_all(temporary);
    }
}

// A stop signal sent to the run's whole process group, as a terminal sends
// it, with jobs running on both hosts: one the shell ignored at the start
// (nohup, trap '') changes nothing, GNU parallel included, and the run ends
// with the whole out.txt; one it did not ends the run by that signal, with
// bigmul's message. Each job waits for the test's word, so that the signal
// comes while jobs run; setsid gives the run a process group of its own.
TEST_F(ParallelSshTest, StopSignalToTheProcessGroupActsAsOnBigmul) {
    const std::string go = split_ + "/go";
    struct group_case {
        const char *shell;  // before "setsid", in the shell
        int signal_number;
        bool stops;
    };
    const group_case cases[] = {
        {"exec nohup", SIGHUP, false},
        {"trap '' HUP INT TERM; exec", SIGINT, false},
        {"trap '' HUP INT TERM; exec", SIGTERM, false},
        {"exec", SIGINT, true},
        {"exec", SIGHUP, true},
    };
    const std::string in = "40\n" + short_pairs(40);
    int round = 0;
    for (const group_case &c : cases) {
        SCOPED_TRACE(std::string(c.shell) + ", signal " +
                     std::to_string(c.signal_number));
        std::filesystem::remove(go);
        // A mark, and a program, of this round's own: a job of an earlier,
        // stopped round may still start on a host, and it must not run this
        // round's program and be taken for one of this round's jobs.
        const std::string mark = "started-" + std::to_string(++round) + ".";
        const std::string program = split_ + "/waiting-bigmul-" + std::to_string(round);
        write_waiting_bigmul(program, split_, mark, go);
        write_file(split_ + "/in.txt", in);
        write_file(split_ + "/out.txt", "old\n");
        const started_program started = start_in_shell(
            "export PARALLEL_SSH='ssh -F " + folder_ + "/ssh_config'; " + c.shell +
                " setsid \"$0\" -S 2/127.0.0.2,2/127.0.0.3 --block 64 --bigmul '" +
                program + "'",
            BIGMUL_PARALLEL_PROGRAM, split_, true);
        if (files_once(split_, mark, 1, started) == 0) {
            // Jobs that start later must not wait for the word for ever.
            write_file(go, "");
            FAIL() << "no job started: " << finish_program(started).standard_error;
        }
        ::kill(-started.pid, c.signal_number);
        write_file(go, "");
        const program_run run = finish_program(started);
        if (!c.stops) {
            EXPECT_EQ(run.standard_error, "");
            EXPECT_EQ(run.exit_status, 0);
            EXPECT_EQ(read_file(split_ + "/out.txt"), short_answer(40));
            continue;
        }
        EXPECT_EQ(run.signal, c.signal_number) << run.standard_error;
        // A job runs only once out.txt is open.
        const std::string out = read_file(split_ + "/out.txt");
        EXPECT_TRUE(short_answer(40).starts_with(out)) << out;
        EXPECT_EQ(
            run.standard_error,
            stop_message(c.signal_number, std::count(out.begin(), out.end(), '\n')));
    }
}

// SIGQUIT that the shell ignored when it started a run over ssh (trap '')
// stays ignored in every process the run starts here, GNU parallel, its ssh
// sessions and the jobs on this machine (:) among them: sent to each of
// them, twice, while a job runs on this machine and one on a host, it
// changes nothing, and the run ends with bigmul's out.txt. (GNU parallel
// takes SIGHUP, SIGINT and SIGTERM itself whatever it was started with, and
// so stops by them.)
TEST_F(ParallelSshTest, IgnoredQuitStaysIgnoredInEveryProcessOfTheRun) {
    const std::string go = split_ + "/go";
    const std::string started_mark = "started.";
    const std::string program = split_ + "/waiting-bigmul";
    write_waiting_bigmul(program, split_, started_mark, go);
    write_file(split_ + "/in.txt", "40\n" + short_pairs(40));
    const std::string mark = "BIGMUL_TEST_MARK=" + split_ + "/quit";
    const started_program started = start_in_shell(
        "trap '' QUIT; " + mark + " PARALLEL_SSH='ssh -F " + folder_ +
            "/ssh_config' exec \"$0\" -S 1/:,1/127.0.0.2 --block 64 --bigmul '" +
            program + "'",
        BIGMUL_PARALLEL_PROGRAM, split_, true);
    // Both job slots busy: a job here and one on the host.
    const int running = files_once(split_, started_mark, 2, started);
    const bool engine_seen = parallel_runs(mark);
    for (int round = 0; round < 2; ++round) {
        for (const int pid : processes_with(mark)) {
            ::kill(pid, SIGQUIT);
        }
        sleep_seconds(0.1);
    }
    write_file(go, "");
    const program_run run = finish_program(started);
    ASSERT_EQ(running, 2) << "the jobs never started: " << run.standard_error;
    EXPECT_TRUE(engine_seen) << "GNU parallel was not among the processes signalled";
    EXPECT_EQ(run.standard_error, "");
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(read_file(split_ + "/out.txt"), short_answer(40));
}

// The run's GNU parallel process alone sent SIGHUP (kill of its number, or a
// pkill of perl) while shards remain, as a shell leaves it and under
// `trap '' HUP`, which GNU parallel does not keep: it starts no more jobs,
// and waits. The run does not wait with it: it ends with status 2 and says
// so, within a bound, and out.txt holds whole lines of the answer.
TEST_F(ParallelSshTest, HangupToParallelAloneEndsTheRunWithAFault) {
    const std::string go = split_ + "/go";
    const std::string started_mark = "started.";
    const std::string program = split_ + "/waiting-bigmul";
    write_waiting_bigmul(program, split_, started_mark, go);
    write_file(split_ + "/in.txt", "40\n" + short_pairs(40));
    const std::string mark = "BIGMUL_TEST_MARK=" + split_ + "/hangup";
    for (const char *shell : {"", "trap '' HUP; "}) {
        SCOPED_TRACE(shell);
        std::filesystem::remove(go);
        for (const auto &entry : std::filesystem::directory_iterator(split_)) {
            if (entry.path().filename().string().starts_with(started_mark)) {
                std::filesystem::remove(entry.path());
            }
        }
        const started_program started = start_in_shell(
            std::string(shell) + mark + " PARALLEL_SSH='ssh -F " + folder_ +
                "/ssh_config' exec \"$0\" -S 1/127.0.0.2 --block 64 --bigmul '" +
                program + "'",
            BIGMUL_PARALLEL_PROGRAM, split_, true);
        const int running = files_once(split_, started_mark, 1, started);
        int engine = -1;
        for (const int pid : processes_with(mark)) {
            const std::string command =
                read_file("/proc/" + std::to_string(pid) + "/cmdline");
            if (command.find(std::string("/parallel") + '\0') != std::string::npos &&
                command.find(std::string("--pipe") + '\0') != std::string::npos) {
                engine = pid;
            }
        }
        if (engine > 0) {
            ::kill(engine, SIGHUP);
        }
        sleep_seconds(0.2);
        write_file(go, "");
        bool ended = false;
        for (int tries = 0; tries < 600 && !(ended = has_ended(started)); ++tries) {
            sleep_seconds(0.05);
        }
        if (!ended) {
            ::kill(started.pid, SIGTERM);
        }
        const program_run run = finish_program(started);
        ASSERT_EQ(running, 1) << "no job started: " << run.standard_error;
        ASSERT_GT(engine, 0) << "GNU parallel's process was not found";
        EXPECT_TRUE(ended) << "the run still waited 30 s after GNU parallel's hangup";
        EXPECT_EQ(run.standard_error,
                  "bigmul-parallel: parallel: started no more jobs before every shard "
                  "was done: it was sent SIGHUP\n");
        EXPECT_EQ(run.exit_status, 2) << "ended by signal " << run.signal;
        const std::string out = read_file(split_ + "/out.txt");
        EXPECT_EQ(out, whole_lines_of(out));
        EXPECT_TRUE(short_answer(40).starts_with(out)) << out;
        EXPECT_LT(out.size(), short_answer(40).size()) << "every shard was done";
    }
}

// A stop signal as soon as GNU parallel has been started, while it is still
// starting (and under `trap '' INT`, which it inherits): the run ends by the
// signal, and no process it started is left running, GNU parallel's own
// children included, nor its temporary folder. Every process of the run
// carries a mark in its environment; the jobs, should any start, would wait
// a minute.
TEST_F(ParallelSshTest, StopWhileParallelStartsLeavesNothingRunning) {
    const std::string program = split_ + "/slow-bigmul";
    write_file(program, "#!/bin/sh\nsleep 60\nexec '" BIGMUL_PROGRAM "'\n");
    chmod(program.c_str(), 0755);
    const std::string temporary = split_ + "/tmp";
    std::filesystem::create_directory(temporary);
    write_file(split_ + "/in.txt", "40\n" + short_pairs(40));
    for (const int signal_number : {SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signal_number);
        write_file(split_ + "/out.txt", "old\n");
        const std::string mark =
            "BIGMUL_TEST_MARK=" + split_ + "/" + std::to_string(signal_number);
        const started_program started =
            start_in_shell("trap '' INT; " + mark + " PARALLEL_SSH='ssh -F " + folder_ +
                               "/ssh_config' exec \"$0\" -S 2/127.0.0.2,2/127.0.0.3 "
                               "--block 64 --tmpdir '" +
                               temporary + "' --bigmul '" + program + "'",
                           BIGMUL_PARALLEL_PROGRAM, split_, true);
        bool starting = false;
        for (int tries = 0; tries < 20000 && !starting && !has_ended(started); ++tries) {
            starting = parallel_runs(mark);
        }
        if (!starting) {
            FAIL() << "GNU parallel never started: "
                   << finish_program(started).standard_error;
        }
        ::kill(started.pid, signal_number);
        const program_run run = finish_program(started);
        EXPECT_EQ(run.signal, signal_number) << run.standard_error;
        const std::string out = read_file(split_ + "/out.txt");
        EXPECT_EQ(run.standard_error,
                  stop_message(signal_number, out == "old\n" ? -1 : 0));
        EXPECT_EQ(processes_with(mark).size(), 0U) << "a process of the run was left";
        EXPECT_TRUE(folder_is_empty(temporary)) << "a temporary folder was left";
    }
}

// A stop signal as GNU parallel starts, before any job has started (GNU
// parallel itself ignores SIGTERM until then), with bigmul itself on the
// hosts and a batch far longer than the stop: the run ends by the signal
// with its message, out.txt left as it was or a whole-line start of the
// answer short of its end, not after every shard has run.
TEST_F(ParallelSshTest, StopBeforeAnyJobEndsTheRunThere) {
    constexpr int count = 3000;
    write_file(split_ + "/in.txt", std::to_string(count) + "\n" + short_pairs(count));
    const std::string answer = short_answer(count);
    for (const int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal_number);
        write_file(split_ + "/out.txt", "old\n");
        const std::string mark =
            "BIGMUL_TEST_MARK=" + split_ + "/first-" + std::to_string(signal_number);
        const started_program started =
            start_in_shell(mark + " PARALLEL_SSH='ssh -F " + folder_ +
                               "/ssh_config' exec \"$0\" -S 2/127.0.0.2,2/127.0.0.3 "
                               "--block 4k --bigmul '" +
                               folder_ + "/bin/bigmul'",
                           BIGMUL_PARALLEL_PROGRAM, split_, true);
        bool starting = false;
        for (int tries = 0; tries < 20000 && !starting && !has_ended(started); ++tries) {
            starting = parallel_runs(mark);
        }
        ASSERT_TRUE(starting) << "GNU parallel never started: "
                              << finish_program(started).standard_error;
        ::kill(started.pid, signal_number);
        const program_run run = finish_program(started);
        const std::string out = read_file(split_ + "/out.txt");
        EXPECT_EQ(run.signal, signal_number) << run.standard_error;
        if (out == "old\n") {
            EXPECT_EQ(run.standard_error, stop_message(signal_number, -1));
            continue;
        }
        EXPECT_TRUE(answer.starts_with(out)) << "not a whole-line start of the answer";
        EXPECT_LT(line_count(out), count) << "the run went on to its end";
        EXPECT_EQ(run.standard_error, stop_message(signal_number, line_count(out)));
    }
}

// A stop signal that comes while the process forked to run GNU parallel has
// not yet execed it: the run's teardown sends that process SIGINT, which it
// has blocked, as the run has; once it unblocks the stop signals it must
// die of SIGINT at its default action, not run the run's own stop handler,
// which would say a second time that the run stopped, by SIGINT. A shim
// holds the child there, before it has made its group or set its signals,
// until the SIGINT is pending. GNU parallel is never started: a "parallel"
// of the test's own stands for it on PATH, where the run looks for it.
TEST_F(ParallelTest, StopBetweenTheForkAndTheExecOfParallelIsToldOnce) {
#if defined(BIGMUL_TESTS_UNDER_EMULATION)
    GTEST_SKIP() << "a run for other machines does not start under user-mode QEMU, "
                    "which refuses PR_SET_CHILD_SUBREAPER";
#endif
    const std::string bin = split_ + "/bin";
    std::filesystem::create_directory(bin);
    write_file(bin + "/parallel", "#!/bin/sh\nexit 3\n");
    chmod((bin + "/parallel").c_str(), 0755);
    const std::string temporary = split_ + "/tmp";
    std::filesystem::create_directory(temporary);
    write_file(split_ + "/in.txt", "40\n" + short_pairs(40));
    // "LD_PRELOAD=path", with the path quoted for the shell.
    const std::string shim = preload(BIGMUL_STOP_AT_SPAWN);
    const std::size_t value = shim.find('=') + 1;
    const std::string quoted_shim =
        shim.substr(0, value) + "'" + shim.substr(value) + "'";
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signal_number);
        write_file(split_ + "/out.txt", "old\n");
        const std::string mark = split_ + "/spawned-" + std::to_string(signal_number);
        const started_program started = start_in_shell(
            quoted_shim + " BIGMUL_SPAWN_MARK='" + mark + "' PATH='" + bin +
                "':\"$PATH\" exec \"$0\" -S 1/somehost --tmpdir '" + temporary + "'",
            BIGMUL_PARALLEL_PROGRAM, split_, true);
        for (int tries = 0; tries < 400 && !file_exists(mark) && !has_ended(started);
             ++tries) {
            sleep_seconds(0.05);
        }
        if (!file_exists(mark)) {
            FAIL() << "GNU parallel's process was never forked: "
                   << finish_program(started).standard_error;
        }
        ::kill(started.pid, signal_number);
        const program_run run = finish_program(started);
        EXPECT_EQ(run.signal, signal_number) << run.standard_error;
        EXPECT_EQ(run.standard_error, stop_message(signal_number, -1));
        EXPECT_EQ(read_file(split_ + "/out.txt"), "old\n");
        EXPECT_TRUE(folder_is_empty(temporary)) << "the run's folder was left";
    }
}

// Every host is asked before out.txt is touched whether it can run shards:
// a login GNU parallel cannot read, a host that cannot be found, one that
// refuses the connection, one without bigmul, a --bigmul that no host has.
// Each is refused with its own one-line reason, as a terminal shows it (no
// tag of GNU parallel's, no carriage return of ssh's), and out.txt is left
// as it was, however large in.txt is.
TEST_F(ParallelSshTest, HostsThatCannotRunShardsAreRefusedBeforeOutTxt) {
    struct refused_case {
        std::string logins;
        std::string bigmul;
        std::string message;  // its start
        std::string reason;   // within it
    };
    const std::string good = folder_ + "/bin/bigmul";
    const std::vector<refused_case> cases = {
        {"a b c!", good, "bigmul-parallel: parallel: ", "SSHLogin parser failed"},
        {"nohost.invalid", good, "bigmul-parallel: nohost.invalid: ",
         "ssh: Could not resolve hostname nohost.invalid"},
        {"2/127.0.0.2,1/refusing", good,
         "bigmul-parallel: refusing: ", "Connection refused"},
        {"2/127.0.0.2,2/127.0.0.3", "/nonexistent/bigmul", "bigmul-parallel: 127.0.0.2: ",
         "/nonexistent/bigmul: not found (--bigmul names the program to run on every "
         "host)"},
        {"2/127.0.0.2,1/bare", "bigmul", "bigmul-parallel: bare: ",
         "bigmul: not found (--bigmul names the program to run on every host)"},
    };
    std::string in = "30000\n";
    for (int copy = 0; copy < 750; ++copy) {
        in += short_pairs(40);
    }
    write_file(split_ + "/in.txt", in);
    for (const refused_case &c : cases) {
        SCOPED_TRACE(c.logins + " " + c.bigmul);
        write_file(split_ + "/out.txt", "old\n");
        const program_run run =
            run_program(BIGMUL_PARALLEL_PROGRAM, split_,
                        {"-S", c.logins, "--bigmul", c.bigmul}, false, ssh_environment());
        const std::string &message = run.standard_error;
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_TRUE(message.starts_with(c.message)) << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
        EXPECT_EQ(message.find_first_of("\r\t"), std::string::npos) << message;
        EXPECT_EQ(read_file(split_ + "/out.txt"), "old\n");
    }
}

// A host of which ssh would ask the terminal: its host key is not in the
// known_hosts that the user's configuration names (StrictHostKeyChecking
// ask, ssh's default), or the user's key has a passphrase and no agent
// holds it. Run from a terminal, as its foreground job, where GNU parallel
// and its ssh run in a process group of their own, which the terminal
// would stop at the question: no session of the run asks, and the host is
// refused at once, in one line that says what to do, with status 2 and
// out.txt as it was.
TEST_F(ParallelSshTest, HostThatWouldAskIsRefusedAtOnceSayingWhatToDo) {
    struct asking_host {
        const char *name;
        std::string config;
        std::string message;
    };
    const asking_host hosts[] = {
        {"a host key that known_hosts lacks", "ssh_config_unknown_host",
         "bigmul-parallel: 127.0.0.2: Host key verification failed: its host key is not "
         "one known_hosts holds, and a run over ssh asks nothing: add the key to "
         "known_hosts (ssh to the host once) and run again\n"},
        {"a key with a passphrase and no agent", "ssh_config_passphrase",
         "bigmul-parallel: 127.0.0.2: root@127.0.0.2: Permission denied (publickey): a "
         "run over ssh asks for no passphrase or password: load the key into an agent "
         "(ssh-add) and run again\n"},
    };
    write_file(split_ + "/in.txt", "40\n" + short_pairs(40));
    for (const asking_host &host : hosts) {
        SCOPED_TRACE(host.name);
        write_file(split_ + "/out.txt", "old\n");
        terminal_program shown = start_on_terminal(
            BIGMUL_PARALLEL_PROGRAM, split_,
            {"-S", "1/127.0.0.2", "--bigmul", folder_ + "/bin/bigmul"}, 80,
            on_terminal::error,
            {"PARALLEL_SSH=ssh -F " + folder_ + "/" + host.config, "SSH_AUTH_SOCK="});
        // A minute only against a hang: the run that stops at the question
        // never ends, and is stopped here so that the test can go on.
        read_terminal(shown, 60);
        // The terminal closes as the run closes its descriptors, a moment
        // before the run has ended.
        bool ended = has_ended(shown.started);
        for (int tries = 0; tries < 100 && !ended; ++tries) {
            sleep_seconds(0.05);
            ended = has_ended(shown.started);
        }
        if (!ended) {
            ::kill(shown.started.pid, SIGTERM);
        }
        const program_run run = finish_on_terminal(shown);
        ASSERT_TRUE(ended) << "the run was still waiting a minute on";
        std::string message = run.standard_error;
        std::erase(message, '\r');  // the terminal's, before each line end
        EXPECT_EQ(message, host.message);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(read_file(split_ + "/out.txt"), "old\n");
    }
}

// What a --bigmul on the hosts gives back is checked before any of it
// reaches out.txt: whole (no out.txt at all, as /bin/true leaves, products
// without a final line end, a line too many; a message without a final
// line end is still the job's message), and line by line against its
// pair, which bigmul's own run and its line count alone would pass: one
// digit changed, a leading zero, two lines of the same length swapped.
// Such a product is refused at its case, and out.txt holds exactly the
// lines before it: of its own shard when the shard is the whole batch, and
// of the earlier shards too when there are several.
TEST_F(ParallelSshTest, WhatComesBackIsCheckedBeforeOutTxt) {
    struct returned_case {
        std::string body;  // of the script run as --bigmul; empty: /bin/true
        const char *block;
        std::string what;  // the message after the host
        int kept;          // the lines out.txt keeps
    };
    // The script's own bigmul, then an edit of the product line of the
    // pair "777 1", which it finds in its shard's in.txt (line 1 is the
    // count, then a pair a line).
    const std::string edit_marked =
        "'" BIGMUL_PROGRAM
        "' || exit\n"
        "k=$(awk 'NR > 1 && /^777 / { print c + 1; exit } NR > 1 { c += NF / 2 }' "
        "in.txt)\n"
        "[ -n \"$k\" ] || exit 0\n";
    const std::string edited = " out.txt >edited.txt && mv edited.txt out.txt";
    const std::string digit_changed =
        edit_marked +
        R"(awk -v k="$k" 'NR == k { $0 = substr($0, 1, length($0) - 1) )"
        R"((substr($0, length($0)) + 1) % 10 } 1')" +
        edited;
    const std::string leading_zero = edit_marked + R"(sed "${k}s/^/0/")" + edited;
    const std::string swapped =
        edit_marked +
        R"(awk -v k="$k" 'NR == k { held = $0; next } NR == k + 1 { print; print held; next } 1')" +
        edited;
    const returned_case cases[] = {
        {"", "1M", "the products of cases 1 to 40 came back with 0 of their 40 lines", 0},
        {"'" BIGMUL_PROGRAM "' && printf 1 >>out.txt", "1M",
         "the products of cases 1 to 40 came back without a final line end", 0},
        {"'" BIGMUL_PROGRAM "' && echo 1 >>out.txt", "1M",
         "the products of cases 1 to 40 came back with 41 lines for 40 cases", 0},
        {"printf 'bigmul: out.txt: no room' >&2; exit 2", "1M",
         "bigmul: out.txt: no room", 0},
        {digit_changed, "1M", "the product of case 12 came back wrong", 11},
        {digit_changed, "40", "the product of case 12 came back wrong", 11},
        {leading_zero, "1M", "the product of case 12 came back with a leading zero", 11},
        {leading_zero, "40", "the product of case 12 came back with a leading zero", 11},
        {swapped, "1M", "the product of case 12 came back wrong", 11},
    };
    // Products 777 and 778 at cases 12 and 13: the same length.
    const std::string pairs = short_pairs(11) + "777 1\n1 778\n" + short_pairs(27, 14);
    const std::string answer = short_answer(11) + "777\n778\n" +
                               short_answer(40).substr(short_answer(13).size());
    write_file(split_ + "/in.txt", "40\n" + pairs);
    for (const returned_case &c : cases) {
        SCOPED_TRACE(c.what + ", --block " + c.block);
        std::string program = "/bin/true";
        if (!c.body.empty()) {
            program = split_ + "/returning-bigmul";
            write_file(program, "#!/bin/sh\n" + c.body + "\n");
            chmod(program.c_str(), 0755);
        }
        write_file(split_ + "/out.txt", "old\n");
        const program_run run =
            run_program(BIGMUL_PARALLEL_PROGRAM, split_,
                        remote_arguments({"--bigmul", program, "--block", c.block}),
                        false, ssh_environment());
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(read_file(split_ + "/out.txt"), first_lines(answer, c.kept));
        const std::string host = "bigmul-parallel: 127.0.0.";
        if (!run.standard_error.starts_with(host)) {
            ADD_FAILURE() << run.standard_error;
            continue;
        }
        EXPECT_TRUE(run.standard_error[host.size()] == '2' ||
                    run.standard_error[host.size()] == '3')
            << run.standard_error;
        EXPECT_EQ(run.standard_error.substr(host.size() + 1), ": " + c.what + "\n");
    }
}

// Settings of the user's own for GNU parallel ($PARALLEL, ~/.parallel/config,
// PARALLEL_SHELL, PARALLEL_RSYNC_OPTS) change nothing of a run over ssh and
// on this machine (:), and a $HOME that does not exist is not made; a ~ in
// PARALLEL_SSH is still the user's $HOME.
TEST_F(ParallelSshTest, UsersSettingsOfParallelChangeNothing) {
    const std::string home = split_ + "/home";
    const std::vector<std::vector<std::string>> settings = {
        {"PARALLEL=--ungroup"},
        {"PARALLEL=--files"},
        {"PARALLEL=--results " + split_ + "/results"},
        {"PARALLEL=--shuf"},
        {"PARALLEL=-m"},
        {"PARALLEL=--workdir /tmp"},
        {"PARALLEL=--dry-run"},
        {"HOME=" + home, "CONFIG=--dry-run"},
        {"HOME=" + home, "CONFIG=--ungroup"},
        {"PARALLEL_SHELL=/usr/bin/perl"},
        {"PARALLEL_RSYNC_OPTS=-n"},
        {"HOME=" + split_ + "/missing/home"},
        {"HOME=" + folder_, "PARALLEL_SSH=ssh -F ~/ssh_config"},
    };
    write_file(split_ + "/in.txt", "40\n" + short_pairs(40));
    for (const std::vector<std::string> &setting : settings) {
        SCOPED_TRACE(setting.back());
        // Set by the shell, as a user sets them: each replaces the test's own.
        std::string script = "export PARALLEL_SSH='ssh -F " + folder_ + "/ssh_config'; ";
        for (const std::string &entry : setting) {
            if (entry.starts_with("CONFIG=")) {
                std::filesystem::create_directories(home + "/.parallel");
                write_file(home + "/.parallel/config", entry.substr(7) + "\n");
            } else {
                const std::size_t equals = entry.find('=');
                script += "export " + entry.substr(0, equals) + "='" +
                          entry.substr(equals + 1) + "'; ";
            }
        }
        write_file(split_ + "/out.txt", "old\n");
        const program_run run =
            run_in_shell(script + "exec \"$0\" -S 2/127.0.0.2,1/: --block 64 --bigmul '" +
                             folder_ + "/bin/bigmul'",
                         BIGMUL_PARALLEL_PROGRAM, split_);
        EXPECT_EQ(run.standard_error, "");
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(read_file(split_ + "/out.txt"), short_answer(40));
        EXPECT_FALSE(file_exists(split_ + "/missing")) << "a missing $HOME was made";
        std::filesystem::remove_all(home);
        std::filesystem::remove_all(split_ + "/results");
    }
}

// Limits a shell sets that a run over ssh cannot work under are refused
// before out.txt is touched, and no temporary folder is left.
TEST_F(ParallelSshTest, LimitsTooSmallForARunOverSshAreRefused) {
    std::vector<std::string> limits = {"ulimit -n 16"};
#if !defined(BIGMUL_SANITIZED)
    limits.push_back("ulimit -v 16384");
#endif
    const std::string temporary = split_ + "/tmp";
    std::filesystem::create_directory(temporary);
    write_file(split_ + "/in.txt", "40\n" + short_pairs(40));
    for (const std::string &limit : limits) {
        SCOPED_TRACE(limit);
        write_file(split_ + "/out.txt", "old\n");
        const program_run run =
            run_in_shell(limit + "; PARALLEL_SSH='ssh -F " + folder_ +
                             "/ssh_config' exec \"$0\" -S 2/127.0.0.2,2/127.0.0.3 "
                             "--block 64 --tmpdir '" +
                             temporary + "' --bigmul '" + folder_ + "/bin/bigmul'",
                         BIGMUL_PARALLEL_PROGRAM, split_);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_TRUE(run.standard_error.starts_with("bigmul-parallel: " + limit + ": "))
            << run.standard_error;
        EXPECT_EQ(read_file(split_ + "/out.txt"), "old\n");
        EXPECT_TRUE(folder_is_empty(temporary)) << "a temporary folder was left";
    }
}

// The entries of a folder, by name; none when it is missing.
std::vector<std::string> entries_of(const std::string &folder) {
    std::vector<std::string> names;
    std::error_code missing;
    for (const auto &entry : std::filesystem::directory_iterator(folder, missing)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Nothing of a run stays on a host, whichever way it ends: no shard and no
// product file in the host's temporary folder, nothing new in GNU
// parallel's folder there (~/.parallel/tmp), no job running. The stopped
// run is seen to keep its shards in the host's temporary folder while its
// jobs run, so that an empty folder afterwards says something.
TEST_F(ParallelSshTest, NothingOfARunIsLeftOnTheHosts) {
    const std::string host_tmp = folder_ + "/host-tmp";
    const std::string parallel_tmp = folder_ + "/host-home/.parallel/tmp";
    const std::vector<std::string> parallel_before = entries_of(parallel_tmp);
    const std::string waiter = split_ + "/sleep-remote";
    std::filesystem::copy_file("/bin/sleep", waiter);
    chmod(waiter.c_str(), 0755);
    const std::string slow = split_ + "/slow-bigmul";
    write_file(slow, "#!/bin/sh\n'" + waiter + "' 60\nexec '" BIGMUL_PROGRAM "'\n");
    const std::string dying = split_ + "/dying-bigmul";
    write_file(
        dying,
        "#!/bin/sh\nif grep -q '^777 ' in.txt; then kill -9 $$; fi\nexec '" BIGMUL_PROGRAM
        "'\n");
    chmod(slow.c_str(), 0755);
    chmod(dying.c_str(), 0755);
    struct ending {
        const char *name;
        std::string in;
        std::string program;
        int status;  // -1: stopped by SIGTERM
    };
    const ending endings[] = {
        {"done", "40\n" + short_pairs(40), folder_ + "/bin/bigmul", 0},
        {"refused", "40\n" + short_pairs(20) + "12x 5\n" + short_pairs(19, 22),
         folder_ + "/bin/bigmul", 1},
        {"fault", "40\n" + short_pairs(20) + "777 1\n" + short_pairs(19, 22), dying, 2},
        {"stopped", "40\n" + short_pairs(40), slow, -1},
    };
    for (const ending &e : endings) {
        SCOPED_TRACE(e.name);
        write_file(split_ + "/in.txt", e.in);
        const started_program started =
            start_in_shell("PARALLEL_SSH='ssh -F " + folder_ +
                               "/ssh_config' exec \"$0\" -S 2/127.0.0.2,2/127.0.0.3 "
                               "--block 64 --bigmul '" +
                               e.program + "'",
                           BIGMUL_PARALLEL_PROGRAM, split_, true);
        if (e.status < 0) {
            EXPECT_EQ(processes_running_once(waiter, 4), 4)
                << "not every host runs its jobs";
            EXPECT_FALSE(folder_is_empty(host_tmp))
                << "the jobs keep their shards elsewhere";
            ::kill(started.pid, SIGTERM);
        }
        const program_run run = finish_program(started);
        if (e.status < 0) {
            EXPECT_EQ(run.signal, SIGTERM) << run.standard_error;
        } else {
            EXPECT_EQ(run.exit_status, e.status) << run.standard_error;
        }
        // A stopped job ends as its host's sshd sees the connection go.
        for (int tries = 0; tries < 60 && processes_running(waiter) > 0; ++tries) {
            sleep_seconds(0.05);
        }
        EXPECT_EQ(processes_running(waiter), 0) << "a job was left running on a host";
        for (int tries = 0; tries < 20 && !folder_is_empty(host_tmp); ++tries) {
            sleep_seconds(0.05);
        }
        EXPECT_EQ(entries_of(host_tmp), std::vector<std::string>{})
            << "a shard's folder was left on a host";
        EXPECT_EQ(entries_of(parallel_tmp), parallel_before)
            << "GNU parallel's folder on a host kept something";
    }
}

// The processes whose command line names text (ssh's shared connections
// write their socket's path over theirs, and their environment with it).
int processes_naming(const std::string &text) {
    int found = 0;
    std::error_code ignored;
    for (const auto &process : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string name = process.path().filename().string();
        if (name.find_first_not_of("0123456789") == std::string::npos &&
            read_file(process.path().string() + "/cmdline").find(text) !=
                std::string::npos) {
            ++found;
        }
    }
    return found;
}

// A run killed (SIGKILL) with jobs waiting on both hosts: within a few
// seconds no process of it is left, here (GNU parallel and ssh's sessions,
// which carry the run's mark in their environment, and the shared
// connections, which name their sockets in the run's folder) or on a host
// (the jobs, which wait in a copy of sleep of their own).
TEST_F(ParallelSshTest, NothingOfAKilledRunOutlivesItForLong) {
    const std::string waiter = split_ + "/sleep-remote";
    std::filesystem::copy_file("/bin/sleep", waiter);
    chmod(waiter.c_str(), 0755);
    const std::string slow = split_ + "/slow-bigmul";
    write_file(slow, "#!/bin/sh\n'" + waiter + "' 60\nexec '" BIGMUL_PROGRAM "'\n");
    chmod(slow.c_str(), 0755);
    // Short enough that the sockets are made in the run's folder there.
    char made[] = "/tmp/bigmul-k.XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const std::string tmpdir = made;
    write_file(split_ + "/in.txt", "40\n" + short_pairs(40));
    const std::string mark = "BIGMUL_TEST_MARK=" + split_ + "/killed";
    const started_program started = start_in_shell(
        mark + " PARALLEL_SSH='ssh -F " + folder_ +
            "/ssh_config' exec \"$0\" -S 2/127.0.0.2,2/127.0.0.3 --block 64 --tmpdir " +
            tmpdir + " --bigmul '" + slow + "'",
        BIGMUL_PARALLEL_PROGRAM, split_, true);
    const int running = processes_running_once(waiter, 4);
    const int connections = processes_naming(tmpdir + "/");
    ::kill(started.pid, SIGKILL);
    const program_run run = finish_program(started);
    EXPECT_EQ(run.signal, SIGKILL);
    EXPECT_EQ(running, 4) << "not every host runs its jobs";
    EXPECT_GT(connections, 0) << "no shared connection was seen";
    const auto left = [&] {
        return !processes_with(mark).empty() || processes_naming(tmpdir + "/") > 0 ||
               processes_running(waiter) > 0;
    };
    for (int tries = 0; tries < 100 && left(); ++tries) {
        sleep_seconds(0.05);
    }
    EXPECT_EQ(processes_with(mark).size(), 0U) << "a process of the killed run is left";
    EXPECT_EQ(processes_naming(tmpdir + "/"), 0)
        << "a connection of the killed run is left";
    EXPECT_EQ(processes_running(waiter), 0) << "a job was left running on a host";
    // Whatever is left, the suite's later tests do not meet it.
    for (int tries = 0; tries < 1400 && left(); ++tries) {
        sleep_seconds(0.05);
    }
    remove_folder(tmpdir);
}

// --resume over two hosts: with out.txt holding a whole-line start of
// bigmul's (half of it, or all) and a partial line, the shards after the
// kept cases go to the hosts, and the run ends as bigmul's did: its
// out.txt, its message told of the whole in.txt, its status. A refusal
// leaves out.txt as it was.
TEST_F(ParallelSshTest, ResumeOverTwoHostsGoesOnAsBigmulWould) {
    const std::string too_long(10001, '7');
    const std::vector<twin_case> cases = {
        {"pairs in many shards", "40\n" + short_pairs(40)},
        {"a bad byte in a middle shard",
         "40\n" + short_pairs(25) + "12x 5\n" + short_pairs(14, 27)},
        {"the data ends in the last shard, in a pair", "41\n" + short_pairs(40) + "5"},
        {"a too-long operand in a middle shard",
         "40\n" + short_pairs(20) + "1 " + too_long + "\n" + short_pairs(19, 22)},
    };
    const std::vector<std::string> arguments = remote_arguments(
        {"--block", "96", "--bigmul", folder_ + "/bin/bigmul", "--resume"});
    for (const twin_case &c : cases) {
        SCOPED_TRACE(c.name);
        lay_out(serial_, c);
        const program_run serial = run_program(BIGMUL_PROGRAM, serial_);
        const std::string answer = read_file(serial_ + "/out.txt");
        const long lines = line_count(answer);
        for (const long kept : {lines / 2, lines}) {
            SCOPED_TRACE(std::to_string(kept) + " lines kept");
            lay_out(split_, c);
            write_file(split_ + "/out.txt", first_lines(answer, kept) + "1");
            const program_run run = run_program(BIGMUL_PARALLEL_PROGRAM, split_,
                                                arguments, false, ssh_environment());
            EXPECT_EQ(read_file(split_ + "/out.txt"), answer);
            EXPECT_EQ(as_bigmul(run.standard_error), serial.standard_error);
            EXPECT_EQ(run.exit_status, serial.exit_status);
        }
    }
    write_file(split_ + "/in.txt",
               "40\n" + short_pairs(11) + "1 2\n" + short_pairs(28, 13));
    const std::string old = first_lines(short_answer(40), 12) + "12";
    write_file(split_ + "/out.txt", old);
    const program_run refused =
        run_program(BIGMUL_PARALLEL_PROGRAM, split_, arguments, false, ssh_environment());
    EXPECT_EQ(
        refused.standard_error,
        "bigmul-parallel: out.txt: line 12 is not the product of case 12 of in.txt; "
        "run without --resume to start again\n");
    EXPECT_EQ(refused.exit_status, 2);
    EXPECT_EQ(read_file(split_ + "/out.txt"), old);
}

// A stop with jobs of a resumed run running on both hosts: the message
// counts the kept lines, out.txt holds them (its partial line cut), and no
// job is left running on a host.
TEST_F(ParallelSshTest, StopOfAResumedRunCountsTheKeptLines) {
    const std::string waiter = split_ + "/sleep-remote";
    std::filesystem::copy_file("/bin/sleep", waiter);
    chmod(waiter.c_str(), 0755);
    const std::string program = split_ + "/slow-bigmul";
    write_file(program, "#!/bin/sh\n'" + waiter + "' 60\nexec '" BIGMUL_PROGRAM "'\n");
    chmod(program.c_str(), 0755);
    write_file(split_ + "/in.txt", "40\n" + short_pairs(40));
    const std::string kept = first_lines(short_answer(40), 10);
    write_file(split_ + "/out.txt", kept + "12");
    const started_program started = start_in_shell(
        "PARALLEL_SSH='ssh -F " + folder_ +
            "/ssh_config' exec \"$0\" -S 2/127.0.0.2,2/127.0.0.3 --block 64 "
            "--resume --bigmul '" +
            program + "'",
        BIGMUL_PARALLEL_PROGRAM, split_, true);
    EXPECT_EQ(processes_running_once(waiter, 4), 4) << "not every host runs its jobs";
    ::kill(started.pid, SIGTERM);
    const program_run run = finish_program(started);
    EXPECT_EQ(run.signal, SIGTERM) << run.standard_error;
    EXPECT_EQ(read_file(split_ + "/out.txt"), kept);
    EXPECT_EQ(run.standard_error, stop_message(SIGTERM, 10));
    for (int tries = 0; tries < 60 && processes_running(waiter) > 0; ++tries) {
        sleep_seconds(0.05);
    }
    EXPECT_EQ(processes_running(waiter), 0) << "a job was left running on a host";
}

namespace {

// The whole of what a refused option leaves on standard error: one line
// that names it, then the usage line, and nothing else.
TEST_F(ParallelTest, UnknownOptionIsOneLineThenTheUsage) {
    const std::string usage =
        "Usage: bigmul-parallel [-j N] [-S LOGINS]... [--slf FILE] [--block SIZE] "
        "[--bigmul PROGRAM] [--tmpdir DIR] [--bar] [--resume]\n";
    struct unknown_case {
        std::vector<std::string> arguments;
        std::string named;
    };
    const std::vector<unknown_case> cases = {
        {{"--frobnicate"}, "--frobnicate"},
        {{"--frob=1"}, "--frob=1"},
        {{"-x"}, "-x"},
        {{"-hx"}, "-x"},
        {{"-j", "2", "--frob"}, "--frob"},
    };
    for (const unknown_case &c : cases) {
        SCOPED_TRACE(c.named);
        write_file(split_ + "/in.txt", "1\n2 3\n");
        write_file(split_ + "/out.txt", "old\n");
        const program_run run = run_program(BIGMUL_PARALLEL_PROGRAM, split_, c.arguments);
        EXPECT_EQ(run.standard_error,
                  "bigmul-parallel: unknown option '" + c.named + "'\n" + usage);
        EXPECT_EQ(run.standard_output, "");
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(read_file(split_ + "/out.txt"), "old\n");
    }
}

// The threads of a running process.
long threads_of(pid_t pid) {
    long count = 0;
    std::error_code ignored;
    for (const auto &task : std::filesystem::directory_iterator(
             "/proc/" + std::to_string(pid) + "/task", ignored)) {
        static_cast<void>(task);
        ++count;
    }
    return count;
}

// What a shell prints for a command line, its last line end taken off.
std::string shell_says(const std::string &command) {
    std::string said;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return said;
    }
    char bytes[256];
    for (std::size_t got; (got = fread(bytes, 1, sizeof bytes, pipe)) > 0;) {
        said.append(bytes, got);
    }
    pclose(pipe);
    while (!said.empty() && said.back() == '\n') {
        said.pop_back();
    }
    return said;
}

// -j on this machine is the number of worker threads, each running one
// shard at a time. The run is started by a shell on the first three
// processors it may use (taskset), as a user would start it, and held on a
// FIFO in.txt once out.txt is open, when every worker has started: the
// threads it then has, beyond those of a run with -j 1, are the workers
// beyond the first. N% is that share of the processors nproc counts,
// rounded up as GNU parallel rounds it.
TEST_F(ParallelTest, JobsAtOnceHereAreTheWorkersAsked) {
    // The first three processors of the test's own, or all of them.
    cpu_set_t own;
    CPU_ZERO(&own);
    ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
    std::string processors;
    long cores = 0;
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE && cores < 3; ++cpu) {
        if (CPU_ISSET(cpu, &own)) {
            processors += (processors.empty() ? "" : ",") + std::to_string(cpu);
            ++cores;
        }
    }
    const std::string on_cores = "taskset -c " + processors + " ";
    ASSERT_EQ(shell_says(on_cores + "nproc"), std::to_string(cores));
    const std::string fifo = split_ + "/in.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    const std::string pairs = short_pairs(30);
    // The threads of a run with the options given, once out.txt is open.
    const auto threads_with = [&](const std::string &options) -> long {
        std::filesystem::remove(split_ + "/out.txt");
        const started_program started =
            start_in_shell("exec " + on_cores + "\"$0\" --block 16 " + options,
                           BIGMUL_PARALLEL_PROGRAM, split_);
        const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        const std::string head = "30\n";
        const bool sent = writer >= 0 && write(writer, head.data(), head.size()) ==
                                             static_cast<ssize_t>(head.size());
        for (int tries = 0; tries < 400 && !file_exists(split_ + "/out.txt"); ++tries) {
            sleep_seconds(0.01);
        }
        const long threads =
            file_exists(split_ + "/out.txt") ? threads_of(started.pid) : -1;
        const bool rest = sent && write(writer, pairs.data(), pairs.size()) ==
                                      static_cast<ssize_t>(pairs.size());
        if (writer >= 0) {
            close(writer);
        }
        const program_run run = finish_program(started);
        EXPECT_TRUE(rest);
        EXPECT_EQ(run.standard_error, "");
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(read_file(split_ + "/out.txt"), short_answer(30));
        return threads;
    };
    const long one = threads_with("-j 1");
    ASSERT_GT(one, 1) << "out.txt was never opened";
    struct jobs_case {
        std::string options;
        long workers;
    };
    const std::vector<jobs_case> cases = {
        {"-j 2", 2},
        {"-j4", 4},
        {"--jobs=5", 5},
        {"--jobs 3", 3},
        {"", cores},
        {"-j 0", cores},
        {"-j +2", cores + 2},
        {"-j 50%", (cores * 50 + 99) / 100},
        {"--jobs=200%", cores * 2},
    };
    for (const jobs_case &c : cases) {
        SCOPED_TRACE("'" + c.options + "' on " + std::to_string(cores) + " processors");
        EXPECT_EQ(threads_with(c.options) - one, c.workers - 1);
    }
}

}  // namespace

namespace {

// A batch whose pairs run on along one line, so that every shard but the
// first begins part way through it, then go on over lines of their own;
// in each case one token, a different one each time, holds a bad byte.
std::vector<twin_case> bad_tokens_along_a_line() {
    std::string line;
    for (int i = 1; i <= 24; ++i) {
        line += std::to_string(i * 37) + (i == 24 ? "\n" : " ");
    }
    const std::string base = "16\n" + line + short_pairs(4);
    std::vector<twin_case> cases;
    for (std::size_t at = 3, token = 0; at < base.size(); ++at) {
        if (base[at] == ' ' || base[at] == '\n' ||
            (base[at - 1] != ' ' && base[at - 1] != '\n')) {
            continue;
        }
        ++token;
        std::string bad = base;
        // Past the token's first byte where it has more than one.
        const bool longer = base[at + 1] != ' ' && base[at + 1] != '\n';
        bad[at + (longer ? 1 : 0)] = token % 2 == 0 ? 'x' : '\x80';
        cases.push_back({"a bad byte in token " + std::to_string(token), bad});
    }
    return cases;
}

// The message of a bad token on the first line of a shard that begins part
// way through a line names the token's column in the whole in.txt, as
// bigmul names it.
TEST_F(ParallelTest, BadTokenPartWayAlongAShardsFirstLineHasItsWholeFileColumn) {
    for (const twin_case &c : bad_tokens_along_a_line()) {
        expect_same_run(c, local_arguments("10"));
    }
}

// Cases whose fault comes after a long run of whitespace, which a shard
// past its block does not hold: between pairs, between the operands of a
// pair, of line feeds, of blanks, of both, and before the data ends.
std::vector<twin_case> faults_after_long_whitespace() {
    const std::string lines(1 << 20, '\n');
    const std::string blanks(1 << 20, ' ');
    const std::string mixed =
        " \t\r\n" + std::string(1 << 19, '\n') + "\v\f " + std::string(1 << 19, ' ');
    const std::string too_long(10001, '5');
    const std::string head = "4\n" + short_pairs(2);
    return {
        {"a bad first operand after line feeds", head + lines + "3x 4\n5 6\n"},
        {"a bad second operand after blanks", head + "3" + blanks + "4x\n5 6\n"},
        {"a bad second operand after both", head + "3" + mixed + "\x80" + "4\n5 6\n"},
        {"a bad operand after both, on the last pair", head + "3 4" + mixed + "5 6y\n"},
        {"an operand too long after line feeds",
         head + "3" + lines + too_long + "\n5 6\n"},
        {"the data ending after blanks, inside a pair", head + "3 4\n5" + blanks},
        {"the data ending after both, before a pair", head + "3 4" + mixed},
    };
}

// Each of those gives bigmul's message, with bigmul's line and column,
// whatever the shards' blocks.
TEST_F(ParallelTest, FaultAfterALongRunOfWhitespaceIsToldAsBigmulTellsIt) {
    for (const twin_case &c : faults_after_long_whitespace()) {
        for (const char *block : {"1", "1k", "300k"}) {
            SCOPED_TRACE(std::string("blocks of ") + block);
            expect_same_run(c, local_arguments(block));
        }
    }
}

}  // namespace

namespace {

// What the jobs of a run noted in a log written by noting_bigmul: the
// most that ran at once, how many ran, and where.
struct noted_jobs {
    int most_at_once = 0;
    int jobs = 0;
    std::set<std::string> hosts;
};

// The words of a command line, as a shell shows them.
std::string joined(const std::vector<std::string> &words) {
    std::string text;
    for (const std::string &word : words) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

noted_jobs jobs_noted(const std::string &log) {
    noted_jobs noted;
    int running = 0;
    std::size_t at = 0;
    while (at < log.size()) {
        std::size_t end = log.find('\n', at);
        end = end == std::string::npos ? log.size() : end;
        const std::string line = log.substr(at, end - at);
        at = end + 1;
        if (line.starts_with("+ ")) {
            ++noted.jobs;
            noted.most_at_once = std::max(noted.most_at_once, ++running);
            noted.hosts.insert(line.substr(2));
        } else if (line.starts_with("- ")) {
            --running;
        }
    }
    return noted;
}

// Writes at path a --bigmul that notes in log, before and after running
// bigmul on its shard, where it runs: "+ HOST" and "- HOST", HOST the
// address its ssh session reached, or "here" for a job of this machine.
// Before bigmul each job waits a second, or until more than at_once jobs
// run: in that time every job that may run beside it starts, and
// should one start that may not, the next to note it sees it too.
void write_noting_bigmul(const std::string &path, const std::string &log, int at_once) {
    const std::string noted = "'" + log + "'";
    write_file(path,
               "#!/bin/sh\n"
               "h=$(echo \"$SSH_CONNECTION\" | cut -d' ' -f3)\n"
               "echo \"+ ${h:-here}\" >>" +
                   noted +
                   "\n"
                   "i=0\n"
                   "while [ $(( $(grep -c '^+' " +
                   noted + ") - $(grep -c '^-' " + noted + ") )) -le " +
                   std::to_string(at_once) +
                   " ] && [ $i -lt 20 ]; do sleep 0.05; i=$((i + 1)); done\n"
                   "'" BIGMUL_PROGRAM
                   "'; s=$?\n"
                   "echo \"- ${h:-here}\" >>" +
                   noted + "\nexit $s\n");
    chmod(path.c_str(), 0755);
}

// -j on a host is the jobs GNU parallel runs there at once, in each form of
// the option, and so is a login's own count: at most that many jobs run at
// once, and that many do.
TEST_F(ParallelSshTest, JobsAtOnceOnAHostAreTheJobsAsked) {
    struct jobs_case {
        std::vector<std::string> arguments;
        int at_once;
    };
    const std::vector<jobs_case> cases = {
        {{"-S", "127.0.0.2", "-j", "2"}, 2},  {{"-S", "127.0.0.2", "-j3"}, 3},
        {{"-S", "127.0.0.2", "--jobs=2"}, 2}, {{"-S", "127.0.0.2", "--jobs", "3"}, 3},
        {{"-S", "2/127.0.0.2"}, 2},
    };
    const std::string program = split_ + "/noting-bigmul";
    const std::string log = split_ + "/jobs.log";
    write_file(split_ + "/in.txt", "40\n" + short_pairs(40));
    for (const jobs_case &c : cases) {
        SCOPED_TRACE(joined(c.arguments));
        write_noting_bigmul(program, log, c.at_once);
        write_file(log, "");
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"--block", "40", "--bigmul", program});
        const program_run run = run_program(BIGMUL_PARALLEL_PROGRAM, split_, arguments,
                                            false, ssh_environment());
        EXPECT_EQ(run.standard_error, "");
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(read_file(split_ + "/out.txt"), short_answer(40));
        const noted_jobs noted = jobs_noted(read_file(log));
        EXPECT_GT(noted.jobs, c.at_once) << "too few shards to fill the job slots";
        EXPECT_EQ(noted.most_at_once, c.at_once);
        EXPECT_EQ(noted.hosts, std::set<std::string>{"127.0.0.2"});
    }
}

// The logins of every -S and every --slf file, in each form of the options,
// are the hosts that run the shards: a login file alone sends them to its
// hosts, blanks around its logins or not, and several options add up. Each host has one
// job slot, and a job waits long enough for the other host to get the next shard.
TEST_F(ParallelSshTest, LoginsOfEveryOptionAreTheHostsThatRunShards) {
    struct logins_case {
        std::vector<std::string> arguments;
        std::set<std::string> hosts;
    };
    write_file(split_ + "/one-host", "1/127.0.0.3\n");
    write_file(split_ + "/both-hosts", "# both\n1/127.0.0.2\n\n1/127.0.0.3\n");
    // As an editor or a script may leave them: blanks and tabs around the
    // logins, and before a comment.
    write_file(split_ + "/blank-led",
               "  1/127.0.0.2\n\t1/127.0.0.3 \t\r\n \t# both, indented\n");
    const std::vector<logins_case> cases = {
        {{"--slf", "blank-led"}, {"127.0.0.2", "127.0.0.3"}},
        {{"--slf", "one-host"}, {"127.0.0.3"}},
        {{"--slf=both-hosts"}, {"127.0.0.2", "127.0.0.3"}},
        {{"--sshloginfile", "one-host"}, {"127.0.0.3"}},
        {{"--sshloginfile=both-hosts"}, {"127.0.0.2", "127.0.0.3"}},
        {{"-S", "1/127.0.0.2", "-S", "1/127.0.0.3"}, {"127.0.0.2", "127.0.0.3"}},
        {{"-S1/127.0.0.3", "--sshlogin=1/127.0.0.2"}, {"127.0.0.2", "127.0.0.3"}},
        {{"--sshlogin", "1/127.0.0.2", "--slf", "one-host"}, {"127.0.0.2", "127.0.0.3"}},
        {{"-S", "1/127.0.0.2,1/:"}, {"127.0.0.2", "here"}},
    };
    const std::string program = split_ + "/noting-bigmul";
    const std::string log = split_ + "/jobs.log";
    write_file(split_ + "/in.txt", "40\n" + short_pairs(40));
    for (const logins_case &c : cases) {
        SCOPED_TRACE(joined(c.arguments));
        write_noting_bigmul(program, log, static_cast<int>(c.hosts.size()));
        write_file(log, "");
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"--block", "120", "--bigmul", program});
        const program_run run = run_program(BIGMUL_PARALLEL_PROGRAM, split_, arguments,
                                            false, ssh_environment());
        EXPECT_EQ(run.standard_error, "");
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(read_file(split_ + "/out.txt"), short_answer(40));
        EXPECT_EQ(jobs_noted(read_file(log)).hosts, c.hosts);
    }
}

// A --bigmul whose path holds a blank, quotes and a $ is run as that path,
// by the job's shell on this machine (:) and on a host.
TEST_F(ParallelSshTest, BigmulAtAPathWithBlanksQuotesAndDollarsRunsHereAndOnAHost) {
    const std::string odd = split_ + "/a b'c$d\"e";
    std::filesystem::create_directory(odd);
    const std::string program = odd + "/big mul";
    const std::string log = split_ + "/jobs.log";
    write_noting_bigmul(program, log, 2);
    write_file(split_ + "/in.txt", "40\n" + short_pairs(40));
    const std::vector<std::pair<std::string, std::set<std::string>>> cases = {
        {"1/:,1/127.0.0.2", {"here", "127.0.0.2"}},
        {"2/127.0.0.3", {"127.0.0.3"}},
    };
    for (const auto &[logins, hosts] : cases) {
        SCOPED_TRACE(logins);
        write_file(log, "");
        const program_run run =
            run_program(BIGMUL_PARALLEL_PROGRAM, split_,
                        {"-S", logins, "--block", "40", "--bigmul", program}, false,
                        ssh_environment());
        EXPECT_EQ(run.standard_error, "");
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(read_file(split_ + "/out.txt"), short_answer(40));
        EXPECT_EQ(jobs_noted(read_file(log)).hosts, hosts);
    }
}

// The least --block, one byte, cuts a shard a pair: as many jobs as pairs.
TEST_F(ParallelSshTest, LeastBlockIsAShardAPair) {
    const std::string program = split_ + "/noting-bigmul";
    const std::string log = split_ + "/jobs.log";
    write_noting_bigmul(program, log, 1);
    write_file(split_ + "/in.txt", "6\n" + short_pairs(6));
    for (const char *block : {"--block=1", "1"}) {
        SCOPED_TRACE(block);
        write_file(log, "");
        std::vector<std::string> arguments = {"-S", "2/127.0.0.2", "--bigmul", program};
        if (std::string(block) == "1") {
            arguments.insert(arguments.end(), {"--block", "1"});
        } else {
            arguments.push_back(block);
        }
        const program_run run = run_program(BIGMUL_PARALLEL_PROGRAM, split_, arguments,
                                            false, ssh_environment());
        EXPECT_EQ(run.standard_error, "");
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(read_file(split_ + "/out.txt"), short_answer(6));
        EXPECT_EQ(jobs_noted(read_file(log)).jobs, 6);
    }
}

// A bad token on the first line of a shard sent to a host, part way along
// it, is told at its column in the whole in.txt, as bigmul tells it.
TEST_F(ParallelSshTest, BadTokenPartWayAlongAShardsFirstLineHasItsWholeFileColumn) {
    // Every third token: each run costs a job a shard.
    const std::vector<twin_case> cases = bad_tokens_along_a_line();
    for (std::size_t at = 0; at < cases.size(); at += 3) {
        const twin_case &c = cases[at];
        expect_same_run(c,
                        {"-S", "2/127.0.0.2,2/127.0.0.3", "--block", "10", "--bigmul",
                         folder_ + "/bin/bigmul"},
                        ssh_environment());
    }
}

// A host gets the whitespace a shard does not hold back as whitespace that
// puts every token where it stands in in.txt: its message is bigmul's.
TEST_F(ParallelSshTest, FaultAfterALongRunOfWhitespaceIsToldAsBigmulTellsIt) {
    for (const twin_case &c : faults_after_long_whitespace()) {
        expect_same_run(c,
                        {"-S", "2/127.0.0.2,2/127.0.0.3", "--block", "1k", "--bigmul",
                         folder_ + "/bin/bigmul"},
                        {"PARALLEL_SSH=ssh -F " + folder_ + "/ssh_config"});
    }
}

}  // namespace

namespace {

// A job's complaint is said on a line of its own, tagged with its host,
// whatever else GNU parallel's log holds: here every ssh session first
// prints a login banner of the host's on standard error, which GNU parallel
// passes on to its log.
TEST_F(ParallelSshTest, JobsComplaintIsItsOwnLineNotTheLastOfTheEnginesLog) {
    const std::string noisy_ssh = split_ + "/noisy-ssh";
    write_file(noisy_ssh,
               "#!/bin/sh\necho 'Welcome: this host is shared, be kind' >&2\n"
               "exec ssh -F '" +
                   folder_ + "/ssh_config' \"$@\"\n");
    chmod(noisy_ssh.c_str(), 0755);
    struct complaint_case {
        std::string body;  // of the --bigmul script
        std::string what;  // the message after the host
    };
    const std::string program = split_ + "/complaining-bigmul";
    const std::vector<complaint_case> cases = {
        {"echo 'bigmul: out.txt: no room' >&2; echo 'and a second line' >&2; exit 2",
         "bigmul: out.txt: no room"},
        {"exit 3", program + " on cases 1 to 40 ended with status 3"},
        {"kill -9 $PPID", "the job for cases 1 to 40 was ended by SIGKILL"},
    };
    write_file(split_ + "/in.txt", "40\n" + short_pairs(40));
    for (const complaint_case &c : cases) {
        SCOPED_TRACE(c.body);
        write_file(program, "#!/bin/sh\n" + c.body + "\n");
        chmod(program.c_str(), 0755);
        write_file(split_ + "/out.txt", "old\n");
        const program_run run =
            run_program(BIGMUL_PARALLEL_PROGRAM, split_,
                        {"-S", "1/127.0.0.2", "--block", "1M", "--bigmul", program},
                        false, {"PARALLEL_SSH=" + noisy_ssh});
        EXPECT_EQ(run.standard_error, "bigmul-parallel: 127.0.0.2: " + c.what + "\n");
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(read_file(split_ + "/out.txt"), "");
    }
}

}  // namespace

namespace {

// in.txt read up to each of these bytes and then failing with EIO: inside
// the count, right after it, in the first shard, several shards in, and in
// the last pair.
struct read_failure {
    const char *name;
    long long after;  // bytes delivered; negative: from the file's end
};

const read_failure read_failures[] = {
    {"in the count", 1},        {"after the count", 3},   {"in the first shard", 20},
    {"several shards in", 200}, {"in the last pair", -3},
};

// The run of bigmul-parallel with arguments and of bigmul meet the same
// failing read of in.txt; both end with bigmul's message and out.txt, which
// holds whole lines only (an out.txt never opened keeps its old bytes).
void expect_read_error_as_bigmul(const std::string &serial, const std::string &split,
                                 const std::vector<std::string> &arguments,
                                 std::vector<std::string> environment) {
    const std::string in = "40\n" + short_pairs(40);
    environment.push_back(preload(BIGMUL_FAILING_READ));
    for (const read_failure &failure : read_failures) {
        SCOPED_TRACE(failure.name);
        const long long after = failure.after < 0
                                    ? static_cast<long long>(in.size()) + failure.after
                                    : failure.after;
        std::vector<std::string> armed = environment;
        armed.push_back("BIGMUL_READ_FAIL_AFTER=" + std::to_string(after));
        for (const std::string &folder : {serial, split}) {
            write_file(folder + "/in.txt", in);
            write_file(folder + "/out.txt", "old\n");
        }
        const program_run bigmul = run_program(BIGMUL_PROGRAM, serial, {}, false, armed);
        const program_run run =
            run_program(BIGMUL_PARALLEL_PROGRAM, split, arguments, false, armed);
        EXPECT_EQ(run.standard_error, "bigmul-parallel: in.txt: Input/output error\n");
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(as_bigmul(run.standard_error), bigmul.standard_error);
        const std::string out = read_file(split + "/out.txt");
        EXPECT_EQ(out, read_file(serial + "/out.txt"));
        if (out != "old\n") {
            EXPECT_EQ(out, first_lines(short_answer(40), line_count(out)));
        }
    }
}

}  // namespace

// A read of in.txt that fails part way, on this machine: the splitter's
// failure ends the run as bigmul's does, after the shards read whole.
TEST_F(ParallelTest, ReadErrorOfInTxtActsAsOnBigmul) {
    expect_read_error_as_bigmul(serial_, split_, {"--block", "64", "-j", "4"}, {});
}

// The same over two hosts, where the shards read whole have gone to GNU
// parallel's jobs.
TEST_F(ParallelSshTest, ReadErrorOfInTxtActsAsOnBigmul) {
    expect_read_error_as_bigmul(
        serial_, split_,
        remote_arguments({"--block", "64", "--bigmul", folder_ + "/bin/bigmul"}),
        ssh_environment());
}

// A close of out.txt that fails after every shard was joined is a failed
// write of its last lines, here as on bigmul: status 2, the cause, never 0.
TEST_F(ParallelTest, FailedCloseOfOutTxtAfterASplitRunIsReported) {
    write_file(split_ + "/in.txt", "40\n" + short_pairs(40));
    const program_run run =
        run_program(BIGMUL_PARALLEL_PROGRAM, split_, {"--block", "40", "-j", "4"}, false,
                    {preload(BIGMUL_FAILING_CLOSE)});
    EXPECT_EQ(run.standard_error, "bigmul-parallel: out.txt: Input/output error\n");
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(read_file(split_ + "/out.txt"), short_answer(40));
}

// The same over two hosts: preloaded into bigmul-parallel and so into GNU
// parallel and ssh here, none of which closes a file of that name; the
// jobs on the hosts do not get it.
TEST_F(ParallelSshTest, FailedCloseOfOutTxtAfterASplitRunIsReported) {
    write_file(split_ + "/in.txt", "40\n" + short_pairs(40));
    std::vector<std::string> environment = ssh_environment();
    environment.push_back(preload(BIGMUL_FAILING_CLOSE));
    environment.push_back("BIGMUL_CLOSE_ERROR=" + std::to_string(ENOSPC));
    const program_run run = run_program(
        BIGMUL_PARALLEL_PROGRAM, split_,
        remote_arguments({"--block", "40", "--bigmul", folder_ + "/bin/bigmul"}), false,
        environment);
    EXPECT_EQ(run.standard_error, "bigmul-parallel: out.txt: No space left on device\n");
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(read_file(split_ + "/out.txt"), short_answer(40));
}

// A --tmpdir or $TMPDIR that the user cannot make files in (no write, or
// no search permission) is refused as a bad value, before in.txt or
// out.txt is touched, whether or not the run would have used it. Run as
// the user nobody: root may write anywhere.
TEST_F(ParallelTest, TemporaryFolderThatCannotBeWrittenIsRefusedUpFront) {
    struct refused_folder {
        const char *name;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        std::string problem;
    };
    std::filesystem::create_directory(split_ + "/read-only");
    chmod((split_ + "/read-only").c_str(), 0555);
    std::filesystem::create_directory(split_ + "/no-search");
    chmod((split_ + "/no-search").c_str(), 0666);
    const std::string usable = split_ + "/tmp";
    std::filesystem::create_directory(usable);
    chmod(usable.c_str(), 0777);
    const refused_folder cases[] = {
        {"--tmpdir without write permission, a run here",
         {"--tmpdir", "read-only", "--block", "40"},
         {},
         "--tmpdir read-only: Permission denied"},
        {"--tmpdir without search permission, a run here",
         {"--tmpdir", "no-search", "--block", "40"},
         {},
         "--tmpdir no-search: Permission denied"},
        {"--tmpdir without write permission, a run over ssh",
         {"-S", "somehost", "--tmpdir", split_ + "/read-only"},
         {},
         "--tmpdir " + split_ + "/read-only: Permission denied"},
        {"TMPDIR without write permission, a run over ssh",
         {"-S", "somehost"},
         {"TMPDIR=" + split_ + "/read-only"},
         "TMPDIR " + split_ + "/read-only: Permission denied"},
    };
    for (const refused_folder &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(split_ + "/in.txt", "40\n" + short_pairs(40));
        write_file(split_ + "/out.txt", "old\n");
        chmod((split_ + "/out.txt").c_str(), 0666);
        std::vector<std::string> environment = c.environment;
        if (environment.empty()) {
            environment.push_back("TMPDIR=" + usable);
        }
        const program_run run =
            run_program(BIGMUL_PARALLEL_PROGRAM, split_, c.arguments, true, environment);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.standard_error.substr(0, run.standard_error.find('\n') + 1),
                  "bigmul-parallel: " + c.problem + "\n");
        EXPECT_TRUE(run.standard_error.ends_with("\n") &&
                    run.standard_error.find("\nUsage: bigmul-parallel ") !=
                        std::string::npos)
            << run.standard_error;
        EXPECT_EQ(read_file(split_ + "/out.txt"), "old\n");
        EXPECT_TRUE(folder_is_empty(usable));
    }
}

namespace {

// in.txt of count pairs whose case marked is "777 1" (its product 777), the
// mark that the scripts run as --bigmul look for in their shard.
std::string marked_pairs(int count, int marked) {
    return std::to_string(count) + "\n" + short_pairs(marked - 1) + "777 1\n" +
           short_pairs(count - marked, marked + 1);
}

std::string marked_answer(int count, int marked) {
    std::string answer = short_answer(marked - 1) + "777\n";
    for (int i = marked + 1; i <= count; ++i) {
        answer += gmp_product(std::to_string(i * 7), std::to_string(i * 13 + 5)) + "\n";
    }
    return answer;
}

}  // namespace

// A host whose products of a shard come back one line short (its bigmul
// says nothing and ends with status 0) has failed that shard: status 2, the
// host and the shard's cases in the message, and out.txt holds the earlier
// shards' products only, never the short shard's lines nor any later one.
// With a case a shard, that shard's one line is all that is missing.
TEST_F(ParallelSshTest, ProductsComingBackALineShortAreAFault) {
    const std::string script = split_ + "/short-bigmul";
    write_file(script, "#!/bin/sh\n'" BIGMUL_PROGRAM
                       "' || exit\n"
                       "if grep -q '^777 ' in.txt; then\n"
                       "  sed '$d' out.txt >short.txt && mv short.txt out.txt\n"
                       "fi\n");
    chmod(script.c_str(), 0755);
    write_file(split_ + "/in.txt", marked_pairs(10, 5));
    for (const char *block : {"16", "1"}) {
        SCOPED_TRACE(std::string("--block ") + block);
        write_file(split_ + "/out.txt", "old\n");
        const program_run run =
            run_program(BIGMUL_PARALLEL_PROGRAM, split_,
                        remote_arguments({"--bigmul", script, "--block", block}), false,
                        ssh_environment());
        EXPECT_EQ(run.exit_status, 2);
        // Which host ran the short shard, and where the shard begins, are
        // GNU parallel's and the block's: the message is rebuilt from them.
        const char *told = run.standard_error.c_str();
        int host = 0;
        int first = 0;
        int last = 0;
        int came = 0;
        int asked = 0;
        bool one_case = false;
        if (std::sscanf(
                told,
                "bigmul-parallel: 127.0.0.%d: the products of cases %d to %d came "
                "back with %d of their %d lines",
                &host, &first, &last, &came, &asked) != 5) {
            one_case = std::sscanf(told,
                                   "bigmul-parallel: 127.0.0.%d: the products of case %d "
                                   "came back with %d of their %d lines",
                                   &host, &first, &came, &asked) == 4;
            ASSERT_TRUE(one_case) << run.standard_error;
            last = first;
        }
        EXPECT_TRUE(host == 2 || host == 3);
        EXPECT_EQ(
            run.standard_error,
            "bigmul-parallel: 127.0.0." + std::to_string(host) + ": the products of " +
                (one_case
                     ? "case " + std::to_string(first)
                     : "cases " + std::to_string(first) + " to " + std::to_string(last)) +
                " came back with " + std::to_string(came) + " of their " +
                std::to_string(asked) + " lines\n");
        EXPECT_EQ(one_case, std::string(block) == "1");
        EXPECT_LE(first, 5);
        EXPECT_GE(last, 5);
        EXPECT_EQ(asked, last - first + 1);
        EXPECT_EQ(came, last - first);
        EXPECT_EQ(read_file(split_ + "/out.txt"),
                  first_lines(marked_answer(10, 5), first - 1));
    }
}

namespace {

// A --bigmul that notes, as its job starts, the folder it runs in and how
// many shard folders stand beside its own (in the run's folder for a job on
// this machine, in the host's $TMPDIR for one over ssh), one line a job.
std::string noting_program(const std::string &folder) {
    const std::string script = folder + "/noting-bigmul";
    write_file(script,
               "#!/bin/sh\necho \"$(pwd) $(ls -d ../bigmul-shard.* | wc -l)\" >>'" +
                   folder + "/notes'\nexec '" BIGMUL_PROGRAM "'\n");
    chmod(script.c_str(), 0755);
    return script;
}

struct job_note {
    std::string folder;
    int shard_folders;
};

std::vector<job_note> job_notes(const std::string &folder) {
    std::vector<job_note> notes;
    const std::string text = read_file(folder + "/notes");
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        const std::size_t space = line.rfind(' ');
        notes.push_back({line.substr(0, space), std::stoi(line.substr(space + 1))});
        at = end + 1;
    }
    return notes;
}

}  // namespace

// Each shard's folder goes as its job ends: with twice as many shards as
// job slots, no job sees more shard folders than its host has job slots
// (two here, one on 127.0.0.2), on this machine (in the run's folder, which
// goes only at the end) as on the host.
TEST_F(ParallelSshTest, ShardFoldersStayBoundedByTheJobSlots) {
    const std::string temporary = split_ + "/tmp";
    std::filesystem::create_directory(temporary);
    const std::string program = noting_program(split_);
    write_file(split_ + "/in.txt", "40\n" + short_pairs(40));
    const program_run run = run_program(BIGMUL_PARALLEL_PROGRAM, split_,
                                        {"-S", "2/:,1/127.0.0.2", "--block", "40",
                                         "--bigmul", program, "--tmpdir", temporary},
                                        false, ssh_environment());
    EXPECT_EQ(run.standard_error, "");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(read_file(split_ + "/out.txt"), short_answer(40));
    const std::vector<job_note> notes = job_notes(split_);
    EXPECT_GE(notes.size(), 6U) << "fewer shards than the test needs";
    int here = 0;
    for (const job_note &note : notes) {
        const bool on_this_machine =
            note.folder.starts_with(temporary + "/bigmul-parallel.");
        here += on_this_machine ? 1 : 0;
        EXPECT_GE(note.shard_folders, 1) << note.folder;
        EXPECT_LE(note.shard_folders, on_this_machine ? 2 : 1) << note.folder;
    }
    EXPECT_GT(here, 0) << "no job ran on this machine";
    EXPECT_TRUE(folder_is_empty(temporary));
}

// The run's folder, where a job on this machine keeps its shard, is made
// in --tmpdir, else in $TMPDIR (a relative one from the folder the run
// starts in), and goes at the end.
TEST_F(ParallelSshTest, RunFolderIsMadeInTmpdirElseInTMPDIR) {
    struct placement {
        const char *name;
        std::vector<std::string> arguments;
        std::string environment_folder;  // TMPDIR
        std::string expected;            // where the run's folder is made
    };
    const std::string given = split_ + "/given";
    const std::string environment = split_ + "/environment";
    std::filesystem::create_directory(given);
    std::filesystem::create_directory(environment);
    const placement placements[] = {
        {"TMPDIR alone", {}, environment, environment},
        {"a relative TMPDIR", {}, "environment", environment},
        {"--tmpdir before TMPDIR", {"--tmpdir", given}, environment, given},
    };
    const std::string program = noting_program(split_);
    for (const placement &p : placements) {
        SCOPED_TRACE(p.name);
        std::filesystem::remove(split_ + "/notes");
        write_file(split_ + "/in.txt", "40\n" + short_pairs(40));
        std::vector<std::string> arguments = {"-S", "2/:,1/127.0.0.2", "--block",
                                              "40", "--bigmul",        program};
        arguments.insert(arguments.end(), p.arguments.begin(), p.arguments.end());
        std::vector<std::string> environment_entries = ssh_environment();
        environment_entries.push_back("TMPDIR=" + p.environment_folder);
        const program_run run = run_program(BIGMUL_PARALLEL_PROGRAM, split_, arguments,
                                            false, environment_entries);
        EXPECT_EQ(run.standard_error, "");
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(read_file(split_ + "/out.txt"), short_answer(40));
        int here = 0;
        for (const job_note &note : job_notes(split_)) {
            if (!note.folder.starts_with(folder_ + "/host-tmp/")) {
                ++here;
                EXPECT_TRUE(note.folder.starts_with(p.expected + "/bigmul-parallel."))
                    << note.folder;
            }
        }
        EXPECT_GT(here, 0) << "no job ran on this machine";
        EXPECT_TRUE(folder_is_empty(given));
        EXPECT_TRUE(folder_is_empty(environment));
    }
}

// A --tmpdir or $TMPDIR whose path holds what a shell reads as more than a
// name (GNU parallel puts some of the paths it is given into its shell
// commands unquoted): no run runs code from it or breaks on it. Each gives
// bigmul's out.txt, makes no file that the path's shell words name, and
// keeps its files, the folders of the jobs on this machine among them, in
// the folder it was given, which it leaves empty.
TEST_F(ParallelSshTest, TemporaryFolderWithShellCharactersIsOnlyAFolder) {
    const std::string pwned = split_ + "/PWNED";
    struct odd_folder {
        std::string name;
        bool from_environment;  // $TMPDIR, else --tmpdir
    };
    const odd_folder folders[] = {
        {"inj;touch " + pwned + ";x", false},
        {"inj;touch " + pwned + ";x", true},
        {"a b", false},
        {"a'b", false},
        {"a$b", false},
        {"a`b", false},
        {"a\"b", false},
        {"a\\b", false},
        {"$(touch " + pwned + ")`touch " + pwned + "`", true},
    };
    const std::string notes = split_ + "/notes";
    const std::string program = split_ + "/noting-bigmul";
    write_file(program,
               "#!/bin/sh\npwd -P >>'" + notes + "'\nexec '" BIGMUL_PROGRAM "'\n");
    chmod(program.c_str(), 0755);
    for (const odd_folder &odd : folders) {
        SCOPED_TRACE(odd.name + (odd.from_environment ? " as TMPDIR" : " as --tmpdir"));
        const std::string folder = split_ + "/" + odd.name;
        std::filesystem::create_directories(folder);
        std::filesystem::remove(notes);
        write_file(split_ + "/in.txt", "40\n" + short_pairs(40));
        std::vector<std::string> arguments = {"-S", "1/:,1/127.0.0.2", "--block",
                                              "40", "--bigmul",        program};
        std::vector<std::string> environment = ssh_environment();
        if (odd.from_environment) {
            environment.push_back("TMPDIR=" + folder);
        } else {
            arguments.insert(arguments.end(), {"--tmpdir", folder});
        }
        const program_run run =
            run_program(BIGMUL_PARALLEL_PROGRAM, split_, arguments, false, environment);
        EXPECT_EQ(run.standard_error, "");
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(read_file(split_ + "/out.txt"), short_answer(40));
        EXPECT_FALSE(file_exists(pwned));
        std::filesystem::remove(pwned);
        int here = 0;
        std::istringstream noted(read_file(notes));
        for (std::string job_folder; std::getline(noted, job_folder);) {
            if (!job_folder.starts_with(folder_ + "/host-tmp/")) {
                ++here;
                EXPECT_TRUE(job_folder.starts_with(folder + "/bigmul-parallel."))
                    << job_folder;
            }
        }
        EXPECT_GT(here, 0) << "no job ran on this machine";
        EXPECT_TRUE(folder_is_empty(folder));
    }
}

// GNU parallel ending before every shard was done fails the first shard it
// did not bring back, with GNU parallel's own word when it said one: at
// once (with a status, or with an error of its own), or killed part way,
// after the shards it brought back, which out.txt holds whole. The
// parallel found first on PATH is a script that, for the jobs (--pipe),
// does that; it asks the hosts as the real one does.
TEST_F(ParallelSshTest, ParallelEndingEarlyFailsTheShardsLeft) {
    struct ending {
        const char *name;
        std::string body;  // what the script does in place of GNU parallel's run
        std::string what;  // after "bigmul-parallel: parallel: "
        int joined;        // the lines out.txt holds
    };
    const std::string wrappers = split_ + "/bin";
    std::filesystem::create_directory(wrappers);
    const std::string engine_pid = split_ + "/engine.pid";
    const std::string killer = split_ + "/killing-bigmul";
    write_file(killer, "#!/bin/sh\nif grep -q '^777 ' in.txt; then kill -9 \"$(cat '" +
                           engine_pid + "')\"; fi\nexec '" BIGMUL_PROGRAM "'\n");
    chmod(killer.c_str(), 0755);
    const ending endings[] = {
        {"it exits at once", "exit 3", "ended with status 3 before every shard was done",
         0},
        {"it says why and exits",
         "echo 'parallel: Error: no room for the jobs' >&2; exit 255",
         "Error: no room for the jobs", 0},
        {"it is killed part way",
         "echo $$ >'" + engine_pid + "'; exec '" BIGMUL_GNU_PARALLEL "' \"$@\"",
         "was ended by SIGKILL", 29},
    };
    const char *path = std::getenv("PATH");
    std::vector<std::string> environment = ssh_environment();
    environment.push_back("PATH=" + wrappers + ":" +
                          (path != nullptr ? path : "/usr/bin:/bin"));
    write_file(split_ + "/in.txt", marked_pairs(60, 30));
    for (const ending &e : endings) {
        SCOPED_TRACE(e.name);
        write_file(
            wrappers + "/parallel",
            "#!/bin/sh\ncase \" $* \" in *' --pipe '*) ;; *) exec '" BIGMUL_GNU_PARALLEL
            "' \"$@\" ;; esac\n" +
                e.body + "\n");
        chmod((wrappers + "/parallel").c_str(), 0755);
        write_file(split_ + "/out.txt", "old\n");
        // One job at a time, a case a shard: every shard before the killing
        // one has been brought back before it starts.
        const program_run run =
            run_program(BIGMUL_PARALLEL_PROGRAM, split_,
                        {"-S", "1/127.0.0.2", "--block", "1", "--bigmul", killer}, false,
                        environment);
        EXPECT_EQ(run.standard_error, "bigmul-parallel: parallel: " + e.what + "\n");
        EXPECT_EQ(run.exit_status, 2) << "ended by signal " << run.signal;
        EXPECT_EQ(read_file(split_ + "/out.txt"),
                  first_lines(marked_answer(60, 30), e.joined));
    }
}

// A shard that cannot be written where its job keeps it (here the run's
// folder for a job on this machine, under a file size limit set in the
// shell: 40 kB, above what GNU parallel writes of its own, about 12 kB,
// and below the 64 KiB a shard is sent at) fails that shard: status 2,
// the machine and the signal that ended the job, and out.txt holds only
// whole lines of the answer, the failed shard's none. The host over ssh has no
// such limit and runs its shards.
TEST_F(ParallelSshTest, ShardThatCannotBeWrittenIsAFault) {
    const std::string temporary = split_ + "/tmp";
    std::filesystem::create_directory(temporary);
    write_file(split_ + "/in.txt", "24\n" + short_pairs(24));
    write_file(split_ + "/out.txt", "old\n");
    const program_run run = run_in_shell(
        "ulimit -f 80; PARALLEL_SSH='ssh -F " + folder_ +
            "/ssh_config' exec \"$0\" -S 1/:,1/127.0.0.2 --block 40 --bigmul '" +
            folder_ + "/bin/bigmul' --tmpdir '" + temporary + "'",
        BIGMUL_PARALLEL_PROGRAM, split_);
    // Which shard this machine takes first is GNU parallel's choice; out.txt
    // holds the products of every case before it.
    int first = 0;
    int last = 0;
    ASSERT_EQ(std::sscanf(run.standard_error.c_str(),
                          "bigmul-parallel: this machine: the job for cases %d to %d",
                          &first, &last),
              2)
        << run.standard_error;
    EXPECT_EQ(run.standard_error, "bigmul-parallel: this machine: the job for cases " +
                                      std::to_string(first) + " to " +
                                      std::to_string(last) + " was ended by SIGXFSZ\n");
    EXPECT_EQ(run.exit_status, 2);
    const std::string out = read_file(split_ + "/out.txt");
    EXPECT_EQ(static_cast<int>(line_count(out)), first - 1);
    EXPECT_EQ(out, first_lines(short_answer(24), line_count(out)));
    EXPECT_TRUE(folder_is_empty(temporary));
}
