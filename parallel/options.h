// The command line of bigmul-parallel, with GNU parallel's option names, and
// what it comes to on this machine: parse_options reads it, check_options
// checks every value that names something here before the run touches a file.
#pragma once

#include <string>
#include <vector>

// The most jobs at a time on one machine, and the most processors a login
// may claim: far past any machine's cores, and still a count whose sums and
// products stay small in a long long.
constexpr long long most_jobs = 100000;

// One machine of a login list: "8/alice@host" is {8, "alice@host"}, and
// "@group/8/alice@host" the same, its host group left to GNU parallel.
struct login_entry {
    long long processors;  // the "N/" before the login; 0 when none is given
    std::string login;     // ":" for this machine
};

// What the logins and -j come to, as check_options (or plan_jobs) finds it.
struct job_plan {
    bool local_only = true;    // no machine but this one: the run needs no ssh
    long long local_jobs = 1;  // jobs at a time on this machine (: in a remote run)
    long long job_slots = 1;   // jobs at a time over all machines, at least 1
};

struct parallel_options {
    std::string jobs;  // -j, --jobs: as GNU parallel takes it; empty: one per core
    std::vector<std::string> logins;       // -S, --sshlogin, each a login list
    std::vector<std::string> login_files;  // --slf, --sshloginfile; absolute once checked
    // The logins of the login files, a line each as check_options read them,
    // blanks around them taken off: what GNU parallel is given, in a login
    // file of the run's own, so that it reads no file the run has not checked.
    std::vector<std::string> file_logins;
    long long block_bytes;  // --block; 0: chosen by the size of in.txt
    std::string bigmul;     // --bigmul: the program each host runs; absolute once
                            // checked when it names a path (holds a '/')
    bool bigmul_given;      // else a host runs bigmul-parallel where it has it
    // --tmpdir, absolute once checked; in a remote run TMPDIR's folder once
    // checked when --tmpdir is not given; empty: /tmp.
    std::string temporary_folder;
    bool bar;  // --bar: progress on standard error, when it is a terminal
    // --resume: out.txt's whole lines are kept, once its last one is found to
    // be the product of its case, and the run goes on after them.
    bool resume;
    bool help;
    bool version;
    // The entries of -S's lists; check_options adds those of --slf's files.
    std::vector<login_entry> machines;
    job_plan plan;  // set by check_options
};

// Without --block a shard is a quarter of in.txt's share of one job slot,
// so that every slot gets a few shards and a slot that finishes early takes
// another, and never less than this: below it, starting a job costs more
// than its share of the work saves.
constexpr long long least_block_bytes = 1LL << 20;
constexpr long long shards_per_slot = 4;

// A shard of a run on this machine: small, since a shard costs only a
// hand-over between threads, and many shards keep every worker busy to the
// end of a run; large against a pair of the longest operands.
constexpr long long here_block_bytes = 256 * 1024;

// A shard sent to another machine costs an ssh session and a start of the
// program there, some milliseconds with a quick login and as much as the
// login's start-up files take with a slow one: each job slot gets about two
// shards, enough for a slot that finishes early to take another, and none
// is smaller than this.
constexpr long long least_remote_block_bytes = 4LL << 20;
constexpr long long remote_shards_per_slot = 2;

// The shard size of a remote run over slots job slots, for a case file of
// file_bytes (-1: not a regular file).
long long remote_block_for(const parallel_options &options, long long file_bytes,
                           long long slots);

// The shard size for a case file of file_bytes (-1: not a regular file,
// such as a FIFO) under checked options (their plan's job slots).
long long block_for(const parallel_options &options, long long file_bytes);

// Parses argv (getopt_long's forms: -j4, -j 4, --jobs=4, --jobs 4, -- to end
// the options); false with problem set ("unknown option '--x'") when an
// option is unknown, lacks its value or has a value that no machine could
// take. Values that depend on this machine are left to check_options. May be
// called again and again.
bool parse_options(int argc, char **argv, parallel_options &options,
                   std::string &problem);

// "10k" as 10240, "3M", "1G"; false for anything else, zero or a size past
// a terabyte.
bool parse_size(const std::string &text, long long &bytes);

// Sets count to the jobs at a time that jobs (-j's value) gives on a machine
// of processors, as GNU parallel counts them: N itself; +N and -N the
// processors plus or minus N; N% that share of the processors, rounded up;
// 0 (GNU parallel's "as many as can run") and empty (its default, 100%) one
// per processor, which is as many as threads can keep busy. False when the
// count is below 1 or above most_jobs, or jobs is in no such form.
bool resolve_jobs(const std::string &jobs, long long processors, long long &count);

// Appends the entries of a login list ("8/alice@host1,host2,:"; a comma in a
// login written \, or ,,) to entries; false with problem set for a list
// without a login or a count of processors that is 0 or above most_jobs.
bool parse_login_list(const std::string &list, std::vector<login_entry> &entries,
                      std::string &problem);

// Appends the logins of a login file's text to entries, and each as its
// line gives it, blanks around it taken off, to lines: one a line, empty
// lines and lines starting with '#' left out, as GNU parallel reads
// --sshloginfile; false with problem set ("NAME:3: ...", NAME naming the file).
bool parse_login_file(const std::string &text, const std::string &name,
                      std::vector<login_entry> &entries, std::vector<std::string> &lines,
                      std::string &problem);

// The plan of machines (every entry of -S and --slf, in order) under jobs
// (-j's value) on a machine of cores usable processors. A machine listed
// twice counts once, with the first count of processors given for it; a
// host's processors, unless given, are taken to be this machine's, which
// only the shard size depends on. False with problem set when a machine whose
// processors are known can run no job, or more than most_jobs.
bool plan_jobs(const std::vector<login_entry> &machines, const std::string &jobs,
               long long cores, job_plan &plan, std::string &problem);

// The processors this process may run on (its affinity mask), else those
// online, at least 1.
long usable_cores();

// Checks, before the run touches any file, what options name on this
// machine, and completes them: relative paths made absolute against the
// current folder, the login files read into machines, the plan set. --tmpdir
// must be a folder that can be written; so must TMPDIR's, in a remote run
// only (a local run keeps nothing in files); --slf's files must be readable;
// a remote run needs GNU parallel on PATH. --bigmul is left unchecked: a
// local run multiplies in this process, and in a remote run it names a
// program on the hosts. False with problem set, for the same message and
// status as a bad option.
bool check_options(parallel_options &options, std::string &problem);

extern const char usage_line[];
extern const char help_text[];
