// bigmul-parallel's command line in-process: the forms getopt_long takes and
// the messages of every refusal, -j against a given count of processors,
// --block's limits, login lists and files, and the plan of jobs they give.
#include "parallel/options.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Parses arguments as bigmul-parallel's own command line.
bool parse(const std::vector<std::string> &arguments, parallel_options &options,
           std::string &problem) {
    // The words are copied into strings owned here because argv needs writable characters, and
    // getopt_long may reorder the pointers it is given. The program's name goes first, as in main,
    // so the arguments start at index 1.
    std::vector<std::string> words = {"bigmul-parallel"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // The pointers lead into the strings of words, so they are taken only after the last
    // insertion: a vector that grows moves its strings and would leave them dangling.
    std::vector<char *> argv;
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    // As in main, argv[argc] is a null pointer. It is not part of the count, which comes from
    // words and not from argv.
    argv.push_back(nullptr);
    return parse_options(static_cast<int>(words.size()), argv.data(), options, problem);
}

// Joins words with single spaces, for trace messages only. Nothing is quoted, so an empty word
// shows as no more than a space: {"-S", ""} gives "-S ".
std::string joined(const std::vector<std::string> &words) {
    std::string text;
    for (const std::string &word : words) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

// One command line and the options it must give. Rows fill the fields by position and stop early,
// so the defaults here are also what is expected of every option a row leaves out. A new field
// belongs at the end, or the values of the existing rows shift.
struct accepted_line {
    std::vector<std::string> arguments;
    std::string jobs = {};
    std::vector<std::string> logins = {};
    std::vector<std::string> login_files = {};
    // 0 stands for no --block at all. It cannot be confused with a given size, as "--block 0" is
    // refused.
    long long block_bytes = 0;
    std::string bigmul = "bigmul";
    std::string temporary_folder = {};
    bool help = false;
    bool version = false;
    bool bar = false;
    bool resume = false;
};

// Every table is parsed in one go, row after row, as a test would call
// parse_options again: each row must start afresh.
TEST(OptionsTest, EveryFormOfEveryOptionIsTaken) {
    // A repeated -j keeps the last value, while repeated -S and --sshloginfile add up in order.
    // "--jo", "--res" and "--ba" are taken because each is the start of just one long option. The
    // jobs stay as text here: a count needs the number of processors, which resolve_jobs is given.
    const std::vector<accepted_line> lines = {
        {{}},
        {{"-j4"}, "4"},
        {{"-j", "4"}, "4"},
        {{"--jobs=50%"}, "50%"},
        {{"--jobs", "+2"}, "+2"},
        {{"-j", "-1"}, "-1"},
        {{"-j0"}, "0"},
        {{"-j", "2", "-j", "3"}, "3"},
        {{"--jo=7"}, "7"},
        {{"-Shost"}, "", {"host"}},
        {{"-S", "8/alice@host1,host2,:"}, "", {"8/alice@host1,host2,:"}},
        {{"--sshlogin=host"}, "", {"host"}},
        {{"--sshlogin", "a", "-S", "b"}, "", {"a", "b"}},
        {{"--slf", "hosts"}, "", {}, {"hosts"}},
        {{"--slf=hosts"}, "", {}, {"hosts"}},
        {{"--sshloginfile", "a", "--sshloginfile=b"}, "", {}, {"a", "b"}},
        {{"--block", "4M"}, "", {}, {}, 4LL << 20},
        {{"--block=10k"}, "", {}, {}, 10LL << 10},
        {{"--bigmul", "/opt/bigmul"}, "", {}, {}, 0, "/opt/bigmul"},
        {{"--bigmul=./bigmul"}, "", {}, {}, 0, "./bigmul"},
        {{"--tmpdir", "shards"}, "", {}, {}, 0, "bigmul", "shards"},
        {{"--tmpdir=/var/tmp"}, "", {}, {}, 0, "bigmul", "/var/tmp"},
        {{"-h"}, "", {}, {}, 0, "bigmul", "", true},
        {{"--help"}, "", {}, {}, 0, "bigmul", "", true},
        {{"-V"}, "", {}, {}, 0, "bigmul", "", false, true},
        {{"--version"}, "", {}, {}, 0, "bigmul", "", false, true},
        {{"-hV"}, "", {}, {}, 0, "bigmul", "", true, true},
        {{"--resume"}, "", {}, {}, 0, "bigmul", "", false, false, false, true},
        {{"--res", "-j", "2"}, "2", {}, {}, 0, "bigmul", "", false, false, false, true},
        {{"-j", "2", "--"}, "2"},
        {{"-Sx", "--"}, "", {"x"}},
        {{"--"}},
        {{"-h", "--"}, "", {}, {}, 0, "bigmul", "", true},
        {{"-V", "--"}, "", {}, {}, 0, "bigmul", "", false, true},
        {{"--bar"}, "", {}, {}, 0, "bigmul", "", false, false, true},
        {{"--ba", "-j2"}, "2", {}, {}, 0, "bigmul", "", false, false, true},
    };
    for (const accepted_line &line : lines) {
        SCOPED_TRACE(joined(line.arguments));
        // Fresh for each row, so lists such as logins cannot pile up from the row before. What
        // could still carry over is getopt_long's own global position, which parse_options must
        // reset.
        parallel_options options{};
        std::string problem;
        // An assertion, so a refused row ends the test with its message instead of a run of field
        // mismatches that say nothing more.
        ASSERT_TRUE(parse(line.arguments, options, problem)) << problem;
        EXPECT_EQ(options.jobs, line.jobs);
        EXPECT_EQ(options.logins, line.logins);
        EXPECT_EQ(options.login_files, line.login_files);
        EXPECT_EQ(options.block_bytes, line.block_bytes);
        EXPECT_EQ(options.bigmul, line.bigmul);
        EXPECT_EQ(options.temporary_folder, line.temporary_folder);
        EXPECT_EQ(options.help, line.help);
        EXPECT_EQ(options.version, line.version);
        EXPECT_EQ(options.bar, line.bar);
        EXPECT_EQ(options.resume, line.resume);
    }
}

// A command line and its whole message. The text is compared exactly, so rewording a message in
// the parser means changing its row here.
struct refused_line {
    std::vector<std::string> arguments;
    std::string problem;
};

TEST(OptionsTest, EveryBadOptionIsRefusedWithItsMessage) {
    // The first offender in the order typed is the one named: "extra" is reported ahead of a later
    // "--frobnicate", though getopt_long by default moves plain arguments behind the options. An
    // earlier -h or --help does not excuse a later mistake. After "--" even "-h" is a plain
    // argument. The job counts are ones no machine size within the limit can rescue: "+100000" on
    // one processor is already 100001, past the limit of 100000.
    const std::vector<refused_line> lines = {
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"--frob=1"}, "unknown option '--frob=1'"},
        {{"-x"}, "unknown option '-x'"},
        {{"-hx"}, "unknown option '-x'"},
        {{"--help", "-xh"}, "unknown option '-x'"},
        {{"--help=1"}, "unknown option '--help=1'"},
        {{"--b", "1"}, "unknown option '--b'"},  // --block, --bigmul or --bar
        {{"--bar=1"}, "unknown option '--bar=1'"},
        {{"--resume=yes"}, "unknown option '--resume=yes'"},
        {{"--b", "1"}, "unknown option '--b'"},  // --block or --bigmul
        {{"-j"}, "option '-j' needs a value"},
        {{"-hj"}, "option '-j' needs a value"},
        {{"--jobs"}, "option '--jobs' needs a value"},
        {{"-h", "--tmpdir"}, "option '--tmpdir' needs a value"},
        {{"extra"}, "unexpected argument 'extra'"},
        {{"extra", "--frobnicate"}, "unexpected argument 'extra'"},
        {{"-"}, "unexpected argument '-'"},
        {{"-j", "2", "extra", "-j", "3"}, "unexpected argument 'extra'"},
        {{"--", "-j", "4"}, "unexpected argument '-j'"},
        {{"--", "-h"}, "unexpected argument '-h'"},
        {{"--", "--version"}, "unexpected argument '--version'"},
        {{"-j", "many"}, "invalid number of jobs 'many'"},
        {{"--jobs="}, "invalid number of jobs ''"},
        {{"-j", "1.5"}, "invalid number of jobs '1.5'"},
        {{"-j", "+50%"}, "invalid number of jobs '+50%'"},
        {{"-j", "0%"}, "invalid number of jobs '0%'"},
        {{"-j", "100001"}, "invalid number of jobs '100001'"},
        {{"-j", "+100000"}, "invalid number of jobs '+100000'"},
        {{"-j", "-100000"}, "invalid number of jobs '-100000'"},
        {{"-j", "1234567890"}, "invalid number of jobs '1234567890'"},
        {{"--block", "0"}, "invalid block size '0'"},
        {{"--block", "12q"}, "invalid block size '12q'"},
        {{"--block=17179869185G"}, "invalid block size '17179869185G'"},
        {{"--block"}, "option '--block' needs a value"},
        {{"-S", ""}, "empty login list"},
        {{"-S", ","}, "empty login list"},
        {{"-S", "0/host"}, "invalid number of processors in login '0/host'"},
        {{"-S", "a,2305843009213693952/b"},
         "invalid number of processors in login '2305843009213693952/b'"},
        {{"-S", "8/"}, "invalid login '8/'"},
        {{"-S", "a,-"}, "logins cannot come from standard input ('-')"},
        {{"--slf", "-"}, "logins cannot come from standard input ('-')"},
        {{"--slf="}, "empty login file name"},
        {{"--bigmul="}, "empty program name"},
        {{"--tmpdir="}, "empty folder name"},
    };
    for (const refused_line &line : lines) {
        SCOPED_TRACE(joined(line.arguments));
        parallel_options options{};
        std::string problem;
        EXPECT_FALSE(parse(line.arguments, options, problem));
        // Only the message is checked. What a refused line leaves in options is not pinned down,
        // so callers should not rely on it.
        EXPECT_EQ(problem, line.problem);
    }
}

TEST(OptionsTest, BlockSizesUpToATerabyteAreTaken) {
    // The limit itself is accepted, one byte more is not. 1024G reaches it exactly, as 2^10 * 2^30
    // = 2^40. The LL matters, since 1 << 40 does not fit an int.
    constexpr long long terabyte = 1LL << 40;
    const std::vector<std::pair<std::string, long long>> taken = {
        {"1", 1},
        {"10k", 10LL << 10},
        {"10K", 10LL << 10},
        {"3M", 3LL << 20},
        {"3m", 3LL << 20},
        {"1G", 1LL << 30},
        {"1024G", terabyte},
        {"1048576M", terabyte},
        {"1099511627776", terabyte},
        {"0001k", 1LL << 10},
    };
    for (const auto &[text, bytes] : taken) {
        SCOPED_TRACE(text);
        // -1 is no size that parse_size accepts, so a call that returns true without storing a
        // result shows up in the comparison.
        long long got = -1;
        EXPECT_TRUE(parse_size(text, got));
        EXPECT_EQ(got, bytes);
    }
    // Past a terabyte whatever the digits, among them sizes whose product
    // with the suffix wraps to a small one (2^64 + 2^30, 2^64 + 2^20).
    const std::vector<std::string> refused = {
        "0",
        "0k",
        "1025G",
        "1048577M",
        "1099511627777",
        "",
        "k",
        "1T",
        "-1",
        "1kk",
        " 1",
        "17179869185G",
        "17592186044417M",
        "18446744073709551616",
    };
    for (const std::string &text : refused) {
        SCOPED_TRACE(text);
        long long got = -1;
        // Only the refusal is checked, not what got holds afterwards. The last row, 2^64, would
        // wrap to 0 in 64 bits, so digits have to be bounded while they are read and not just
        // after the suffix is applied.
        EXPECT_FALSE(parse_size(text, got));
    }
}

// A -j value, the processors to count it against and the jobs expected. The processors are passed
// in, so the results do not depend on the machine that runs the test.
struct jobs_line {
    std::string jobs;
    long long processors;
    long long count;  // 0: refused
};

TEST(OptionsTest, JobsResolveAsGnuParallelCountsThem) {
    // An empty value and "0" both mean one job for each processor, but "0%" is refused. Rounding
    // up leaves whole results alone: 20% of 15 is exactly 3 and stays 3, while 7% is 1.05 and
    // gives 2. The limit of 100000 applies to the result and not only to the digits: 201% of 50000
    // is 100500 and is refused, as is +1 on 100000. Going the other way, -14 on 15 leaves one job
    // and -15 leaves none, which is a refusal.
    const std::vector<jobs_line> lines = {
        {"", 15, 15},
        {"0", 15, 15},
        {"4", 15, 4},
        {"4", 1, 4},
        {"007", 1, 7},
        {"+2", 15, 17},
        {"+0", 15, 15},
        {"-2", 15, 13},
        {"-0", 15, 15},
        {"-14", 15, 1},
        {"-15", 15, 0},
        {"-1", 1, 0},
        {"-1000", 15, 0},
        // Shares round up: 15 * 22% is 3.3, 15 * 6% is 0.9.
        {"22%", 15, 4},
        {"20%", 15, 3},
        {"7%", 15, 2},
        {"6%", 15, 1},
        {"1%", 15, 1},
        {"150%", 4, 6},
        {"0%", 15, 0},
        {"100000", 1, 100000},
        {"100001", 1, 0},
        {"+1", 100000, 0},
        {"200%", 50000, 100000},
        {"201%", 50000, 0},
        {"999999999%", 100000, 0},
        {"+999999999", 100000, 0},
        {"-999999999", 100000, 0},
        {"1234567890", 1, 0},
        {"+50%", 4, 0},
        {"many", 4, 0},
        {"4 ", 4, 0},
        {"%", 4, 0},
    };
    for (const jobs_line &line : lines) {
        SCOPED_TRACE("-j '" + line.jobs + "' on " + std::to_string(line.processors));
        // Refused rows expect 0 here too, so resolve_jobs must not leave a partial or out-of-range
        // result in count when it returns false.
        long long count = 0;
        EXPECT_EQ(resolve_jobs(line.jobs, line.processors, count), line.count > 0);
        EXPECT_EQ(count, line.count);
    }
}

// A text of logins and the machines it must give, shared by the tests of lists and of files. In an
// entry, 0 processors means that the login states no number; a typed "0/host" is refused, so the
// two cannot be mixed up.
struct login_line {
    std::string list;
    std::vector<login_entry> entries;
    std::string problem = {};  // set when refused
};

void expect_entries(const std::vector<login_entry> &got,
                    const std::vector<login_entry> &expected) {
    // The sizes must agree before the loop indexes both vectors. A failed assertion leaves only
    // this helper, so the calling test goes on with its next row.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t at = 0; at < got.size(); ++at) {
        EXPECT_EQ(got[at].processors, expected[at].processors) << "entry " << at;
        EXPECT_EQ(got[at].login, expected[at].login) << "entry " << at;
    }
}

TEST(OptionsTest, LoginListsSplitIntoMachines) {
    // A number before the first slash is the processor count, and a leading "@group/" is dropped.
    // With nothing before the first slash only that slash goes, which is how "//usr/bin/ssh host"
    // keeps its absolute path. A comma inside a login is written "\," or ",,", so "a,,b" is one
    // login, "a,b". Empty items at the ends are skipped, but a list with nothing else in it is
    // refused. 2305843009213693952 is 2^61 and fits a long long, so it has to fail on the limit of
    // 100000, not on reading the digits.
    const std::vector<login_line> lines = {
        {"host", {{0, "host"}}},
        {"8/alice@host1,host2,:", {{8, "alice@host1"}, {0, "host2"}, {0, ":"}}},
        {"@group/4/ssh -p 2222 host", {{4, "ssh -p 2222 host"}}},
        {"@group/host", {{0, "host"}}},
        {"@group", {{0, "@group"}}},
        {"//usr/bin/ssh host", {{0, "/usr/bin/ssh host"}}},
        {"6//usr/bin/ssh host", {{6, "/usr/bin/ssh host"}}},
        {"10.0.0.7", {{0, "10.0.0.7"}}},
        {"08/host", {{8, "host"}}},
        {"100000/host", {{100000, "host"}}},
        {"a\\,b,c", {{0, "a,b"}, {0, "c"}}},
        {"a,,b", {{0, "a,b"}}},
        {"a\nb", {{0, "a"}, {0, "b"}}},
        {",host,", {{0, "host"}}},
        {"", {}, "empty login list"},
        {",", {}, "empty login list"},
        {"0/host", {}, "invalid number of processors in login '0/host'"},
        {"100001/host", {}, "invalid number of processors in login '100001/host'"},
        {"2305843009213693952/host",
         {},
         "invalid number of processors in login '2305843009213693952/host'"},
        {"99999999999999999999999/host",
         {},
         "invalid number of processors in login '99999999999999999999999/host'"},
        {"8/", {}, "invalid login '8/'"},
        {"-", {}, "logins cannot come from standard input ('-')"},
    };
    for (const login_line &line : lines) {
        SCOPED_TRACE(line.list);
        std::vector<login_entry> entries;
        std::string problem;
        EXPECT_EQ(parse_login_list(line.list, entries, problem), line.problem.empty());
        // Checked for accepted rows as well, where problem must still be empty.
        EXPECT_EQ(problem, line.problem);
        if (line.problem.empty()) {
            expect_entries(entries, line.entries);
        }
    }
}

TEST(OptionsTest, LoginFilesHoldOneLoginALine) {
    // Unlike a list, a file may hold no login at all, and a comma does not split a line: "a,b" is
    // one login. Blanks around a login and the \r of a Windows line ending are stripped, and the
    // last line needs no newline. Blank lines still count towards the line number in a message, so
    // the "0/host2" after "host1" and an empty line is reported at hosts:3.
    const std::vector<login_line> lines = {
        {"", {}},
        {"# only a comment\n\n  \n", {}},
        {"8/alice@host1\nhost2\n:\n", {{8, "alice@host1"}, {0, "host2"}, {0, ":"}}},
        {"# hosts\r\n\r\n  4/host1 \t\r\n#:\nssh -p 2222 host2",
         {{4, "host1"}, {0, "ssh -p 2222 host2"}}},
        {"a,b\n", {{0, "a,b"}}},
        {"\t2/host1\n \t host2\n", {{2, "host1"}, {0, "host2"}}},
        {"host1\n\n0/host2\n",
         {},
         "hosts:3: invalid number of processors in login '0/host2'"},
        {"-\n", {}, "hosts:1: logins cannot come from standard input ('-')"},
    };
    for (const login_line &line : lines) {
        SCOPED_TRACE(line.list);
        std::vector<login_entry> entries;
        std::vector<std::string> logins;
        std::string problem;
        // The file's contents are passed as text, and "hosts" is only the name put in front of
        // messages, so no file has to exist.
        EXPECT_EQ(parse_login_file(line.list, "hosts", entries, logins, problem),
                  line.problem.empty());
        EXPECT_EQ(problem, line.problem);
        if (line.problem.empty()) {
            expect_entries(entries, line.entries);
            // The lines GNU parallel is given: each a login alone, with no
            // blank around it, that reads back as the same entry.
            std::string given;
            const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
            for (const std::string &login : logins) {
                // front() and back() below are undefined on an empty string, so this has to stop
                // the test and not just record a failure.
                ASSERT_FALSE(login.empty());
                EXPECT_FALSE(blank(login.front()) || blank(login.back())) << login;
                given += login + "\n";
            }
            // New vectors, so that the second reading is compared alone and not added to the
            // first.
            std::vector<login_entry> again;
            std::vector<std::string> logins_again;
            EXPECT_TRUE(parse_login_file(given, "logins", again, logins_again, problem));
            expect_entries(again, line.entries);
            // Reading the cleaned lines again must change nothing: what came out of the first pass
            // is already in its final form.
            EXPECT_EQ(logins_again, logins);
        }
    }
}

// The login lists, -j value and local processors of one run, with the plan they must give.
// local_jobs is the share of this machine, written ":", and is 0 when the lists name only other
// hosts; job_slots is the sum over all machines.
struct plan_line {
    std::vector<std::string> lists;  // one -S each
    std::string jobs;
    long long cores;
    bool local_only;
    long long local_jobs;
    long long job_slots;
    std::string problem = {};  // set when refused
};

TEST(OptionsTest, LoginsAndJobsGiveThePlan) {
    // A machine without a stated number counts as having this machine's cores, so "4/h1,h2,:" on 8
    // cores gives 4 + 8 + 8 = 20 slots, and with -j 2 it gives 2 for each of three, 6. Repeated
    // logins are one machine, with the first number stated for it: "2/:" then "5/:" gives 2, and
    // "h1,h1,3/h1" gives 3. A stated number replaces the real cores, so 50% of "8/:" is 4 even on
    // 2 cores. The limit of 100000 holds for each machine and not for the sum, as the last row
    // shows.
    const std::vector<plan_line> lines = {
        {{}, "", 8, true, 8, 8},
        {{}, "4", 8, true, 4, 4},
        {{}, "0", 8, true, 8, 8},
        {{}, "50%", 3, true, 2, 2},
        {{}, "-1", 1, true, 0, 0, "invalid number of jobs '-1'"},
        {{}, "-1000", 15, true, 0, 0, "invalid number of jobs '-1000'"},
        {{":"}, "", 8, true, 8, 8},
        {{":,:", ":"}, "2", 8, true, 2, 2},
        {{"3/:"}, "", 8, true, 3, 3},
        {{"8/:"}, "50%", 2, true, 4, 4},
        {{"8/:"}, "-1", 2, true, 7, 7},
        {{":,2/:"}, "", 8, true, 2, 2},
        {{"2/:", "5/:"}, "", 8, true, 2, 2},
        {{"1/:"}, "-1", 8, true, 0, 0, "invalid number of jobs '-1'"},
        {{"host"}, "", 8, false, 0, 8},
        {{"4/h1,h2,:"}, "", 8, false, 8, 20},
        {{"4/h1,h2,:"}, "2", 8, false, 2, 6},
        {{":", "host"}, "", 8, false, 8, 16},
        {{"h1,h1,3/h1"}, "", 8, false, 0, 3},
        // A host's own processors, which GNU parallel counts there, may
        // take -j -20: one slot is counted for it.
        {{"h1"}, "-20", 8, false, 0, 1},
        {{"1/h1"}, "-1", 8, false, 0, 0, "invalid number of jobs '-1' on h1"},
        {{"h1,:"}, "-8", 8, false, 0, 0, "invalid number of jobs '-8' on this machine"},
        {{"100000/a,100000/b"}, "", 1, false, 0, 200000},
    };
    for (const plan_line &line : lines) {
        SCOPED_TRACE("-S " + joined(line.lists) + " -j '" + line.jobs + "' on " +
                     std::to_string(line.cores));
        std::vector<login_entry> machines;
        std::string problem;
        for (const std::string &list : line.lists) {
            // Each list is added to the same vector, as several -S options would be, so ":"
            // followed by "host" makes a plan of two machines.
            ASSERT_TRUE(parse_login_list(list, machines, problem)) << problem;
        }
        job_plan plan{};
        EXPECT_EQ(plan_jobs(machines, line.jobs, line.cores, plan, problem),
                  line.problem.empty());
        EXPECT_EQ(problem, line.problem);
        // The plan is looked at only when it was accepted; the zeros in refused rows are
        // placeholders that nothing compares.
        if (line.problem.empty()) {
            EXPECT_EQ(plan.local_only, line.local_only);
            EXPECT_EQ(plan.local_jobs, line.local_jobs);
            EXPECT_EQ(plan.job_slots, line.job_slots);
        }
    }
}

TEST(OptionsTest, ShardsAreSizedByTheJobSlots) {
    struct block_line {
        long long block_bytes;
        long long job_slots;
        long long file_bytes;
        long long shard_bytes;
    };
    // Without --block a file is cut into about four shards a job slot: 100 MiB over 5 slots is 100
    // / 20 = 5 MiB each. The division drops the remainder, so 2^40 / 800000 gives 1374389 bytes. A
    // size of -1 or a very small file falls back to least_block_bytes, while a given --block is
    // returned unchanged.
    const std::vector<block_line> lines = {
        {3000, 8, 1LL << 30, 3000},      {0, 8, -1, least_block_bytes},
        {0, 8, 1000, least_block_bytes}, {0, 5, 100LL << 20, 5LL << 20},
        {0, 1, 100LL << 20, 25LL << 20}, {0, 200000, 1LL << 40, (1LL << 40) / 800000},
    };
    for (const block_line &line : lines) {
        SCOPED_TRACE(std::to_string(line.job_slots) + " slots, " +
                     std::to_string(line.file_bytes) + " bytes");
        // block_for takes the slots from the plan inside options, so the plan is filled in by hand
        // here instead of through plan_jobs.
        parallel_options options{};
        options.block_bytes = line.block_bytes;
        options.plan.job_slots = line.job_slots;
        EXPECT_EQ(block_for(options, line.file_bytes), line.shard_bytes);
    }
}

// A remote run's shards: about two a job slot of the probed hosts, never so
// small that a shard's ssh session outweighs its work, and --block as given.
TEST(OptionsTest, RemoteShardsAreAboutTwoAJobSlot) {
    struct block_line {
        long long block_bytes;
        long long slots;
        long long file_bytes;
        long long shard_bytes;
    };
    // Two shards a slot here: 80 MiB over 4 slots is 80 / 8 = 10 MiB. For 10 MiB the same sum
    // gives 1.25 MiB, which is below the floor, so least_remote_block_bytes is used. Counting zero
    // slots as one also keeps the division from being by zero.
    const std::vector<block_line> lines = {
        {3000, 4, 1LL << 30, 3000},
        {0, 4, -1, least_remote_block_bytes},
        {0, 4, 10LL << 20, least_remote_block_bytes},  // a short batch: three shards
        {0, 4, 80LL << 20, 10LL << 20},
        {0, 0, 80LL << 20, 40LL << 20},  // no slot counted: one
        {0, 30, 1LL << 40, (1LL << 40) / 60},
    };
    for (const block_line &line : lines) {
        SCOPED_TRACE(std::to_string(line.slots) + " slots, " +
                     std::to_string(line.file_bytes) + " bytes");
        parallel_options options{};
        options.block_bytes = line.block_bytes;
        // The slots are an argument of their own here, and the plan in options stays zeroed: the
        // result must not depend on plan.job_slots.
        EXPECT_EQ(remote_block_for(options, line.file_bytes, line.slots),
                  line.shard_bytes);
    }
}

// The processors of the calling thread's affinity mask, narrowed to the
// first one or two of the test's own: not those online.
TEST(OptionsTest, UsableCoresAreThoseOfTheAffinityMask) {
    cpu_set_t own;
    CPU_ZERO(&own);
    // Process id 0 means the calling thread, whose mask a new thread inherits.
    ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
    EXPECT_EQ(usable_cores(), CPU_COUNT(&own));
    // On a machine that allows this test a single processor, only the first round runs, as a mask
    // of two could not be filled.
    for (int wanted = 1; wanted <= 2 && wanted <= CPU_COUNT(&own); ++wanted) {
        cpu_set_t narrow;
        CPU_ZERO(&narrow);
        int taken = 0;
        // Picks from the processors the test already has. They need not start at 0 under a
        // container or taskset, and asking for one outside the allowed set could make
        // sched_setaffinity fail.
        for (std::size_t cpu = 0; cpu < CPU_SETSIZE && taken < wanted; ++cpu) {
            if (CPU_ISSET(cpu, &own)) {
                CPU_SET(cpu, &narrow);
                ++taken;
            }
        }
        // Starting values that cannot pass: if the thread did not store its results, set would
        // still be -1 and counted would be 0, which is never wanted.
        long counted = 0;
        int set = -1;
        // A thread of its own, so that the test's mask stays as it was.
        std::thread narrowed([&] {
            // The mask belongs to a thread, so it has to be set and counted on the same one. The
            // results are only stored here, because a failed ASSERT inside the lambda would leave
            // the lambda and not the test.
            set = sched_setaffinity(0, sizeof narrow, &narrow);
            counted = usable_cores();
        });
        // Joined before set and counted are read: the lambda writes them by reference, and they
        // and narrow must outlive the thread.
        narrowed.join();
        // Checked first, since a count taken under a mask that was never narrowed would say
        // nothing about usable_cores.
        ASSERT_EQ(set, 0);
        EXPECT_EQ(counted, wanted);
    }
}

}  // namespace
