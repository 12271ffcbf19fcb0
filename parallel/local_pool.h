// The worker threads of a run on this machine: each takes the next shard
// from the queue and runs bigmul's own case loop on it, into memory.
#pragma once

#include <pthread.h>

#include <atomic>
#include <memory>
#include <vector>

#include "batch/batch.h"
#include "parallel/shard_queue.h"

struct local_worker {
    pthread_t thread;
    bool started;
    std::unique_ptr<case_storage> storage;
    std::unique_ptr<case_reader> reader;
    shard_queue *queue;
    const std::atomic<bool> *cancelled;
};

struct local_pool {
    std::vector<local_worker> workers;
};

// Runs made's cases with storage and reader, from its bytes into its
// products, telling a refusal as bigmul tells it of in.txt as a whole.
void run_shard_here(shard &made, case_storage &storage, case_reader &reader,
                    const std::atomic<bool> &cancelled);

// Allocates the workers' storage and starts jobs threads on queue; 0, or
// the error number of what could not be had (nothing then runs).
int start_local_pool(local_pool &pool, int jobs, shard_queue &queue,
                     const std::atomic<bool> &cancelled);

// Waits for every worker to end; the queue must be at its end or cancelled.
void join_local_pool(local_pool &pool);
