// The shards that GNU parallel runs: a feeder thread writes each shard, as
// a case file of its own, to GNU parallel's standard input, which sends it
// to a job over the job's own ssh session; a collector thread reads each
// job's products, message and joblog record from GNU parallel's standard
// output back into its shard, checked before the joiner sees any of it.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <string>

#include "parallel/engine.h"
#include "parallel/options.h"
#include "parallel/shard_queue.h"

struct remote_jobs {
    const parallel_options *options;
    shard_queue *queue;
    engine *runner;
    std::string folder;            // the run's temporary folder
    std::string temporary_parent;  // the folder it is made in, as messages name it
    std::string shard_end;         // the mark after each shard, the run's own
    long long read_size;           // GNU parallel's: each shard but the last fills reads
    std::int32_t count;            // in.txt's case count: the last shard ends at it
    pthread_t feeder;
    pthread_t collector;
    bool feeder_started;
    bool collector_started;
};

// A shard's in.txt is a count line of a fixed width (the count with leading
// zeros, which a count may have), then the shard's bytes as they stand.
// Line 2 of the shard thus begins at the shard's first byte.
constexpr int shard_count_digits = 10;

// Starts both threads; 0, or the error number of the failure.
int start_remote_jobs(remote_jobs &jobs);

// Waits for both threads to end: GNU parallel must have ended, or been
// stopped, and the queue be at its end or cancelled.
void join_remote_jobs(remote_jobs &jobs);

// The shard's products as bigmul on a host gave them, told as the run
// tells them: report is the job's "status N" line and bigmul's standard
// error; products its out.txt. Sets made's products, lines, status and
// message.
void take_job_result(shard &made, const std::string &host, const std::string &bigmul,
                     const std::string &report, const std::string &products);
