// One run of bigmul-parallel: in.txt -> splitter -> shard queue -> worker
// threads here, or GNU parallel's jobs on other machines -> joiner ->
// out.txt. One context, and one teardown that every way out goes through.
#pragma once

#include <cstddef>

#include "parallel/options.h"

struct run_plan {
    bool remote;             // through GNU parallel, over ssh
    int jobs;                // worker threads (a run here)
    long long block_bytes;   // 0: chosen by in.txt's size
    std::size_t held_limit;  // shards held at once, from making to joining
};

// Runs the whole job; returns the exit status, after the run's one message
// if any. A stop signal ends the process from within, by that signal.
int run_parallel(const parallel_options &options, const run_plan &plan);

// Writes text to standard error whole, once the bar (--bar) is erased for
// good: the run's one message stands alone on its line.
void say(const char *text, std::size_t length);
