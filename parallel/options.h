// The command line of bigmul-parallel, with GNU parallel's option names.
#pragma once

#include <string>
#include <vector>

struct parallel_options {
    std::string jobs;  // -j, --jobs: as GNU parallel takes it; empty: one per core
    std::vector<std::string> logins;       // -S, --sshlogin, each a login list
    std::vector<std::string> login_files;  // --slf, --sshloginfile
    long long block_bytes;                 // --block; 0: chosen by the size of in.txt
    std::string bigmul;                    // --bigmul: the program each host runs
    std::string temporary_folder;          // --tmpdir; empty: $TMPDIR, else /tmp
    bool help;
    bool version;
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

// The shard size for a case file of file_bytes (-1: not a regular file,
// such as a FIFO) under options.
long long block_for(const parallel_options &options, long long file_bytes);

// Parses argv; false with problem set ("unknown option '--x'") when an
// option is unknown, lacks its value or has a bad one.
bool parse_options(int argc, char **argv, parallel_options &options,
                   std::string &problem);

// "10k" as 10240, "3M", "1G"; false for anything else, zero or a size past
// a terabyte.
bool parse_size(const std::string &text, long long &bytes);

extern const char usage_line[];
extern const char help_text[];
