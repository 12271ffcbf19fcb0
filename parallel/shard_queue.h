// The shards between the splitter and the joiner: made in order, run in any
// order by whoever runs them (worker threads here, GNU parallel's jobs on
// other machines), and joined in order. pigz's shape: one lock, one list.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "parallel/shard.h"
#include "parallel/splitter.h"

// At most limit shards are held, from their making to their joining, so
// that memory grows with the jobs and never with in.txt; past it only while
// GNU parallel waits for input (see put_shard).
struct shard_queue {
    std::mutex lock;
    // One condition for each kind of waiter, so that a change wakes only
    // those it concerns: the splitter waits for room, the runners for a
    // shard to run, the joiner for the next shard to have run.
    std::condition_variable room;
    std::condition_variable to_run;
    std::condition_variable to_join;
    std::deque<std::unique_ptr<shard>> held;  // by index, from first_held on
    std::int64_t first_held = 1;
    std::int64_t next_to_run = 1;
    std::size_t limit = 1;
    bool split_over = false;
    // The feeder of GNU parallel has sent every held shard and waits for
    // the next (see put_shard).
    bool feeder_waiting = false;
    split_result split_outcome{split_end::done, 0};
    bool cancelled = false;
    // Whoever runs the shards has gone (GNU parallel ended): a shard that
    // has not run by then never will, and fails with this message.
    bool runner_gone = false;
    std::string runner_message;
    std::vector<std::unique_ptr<shard>> spare;  // joined shards, their buffers kept
};

// The splitter's taker: waits for room, then holds made. False once the run
// is cancelled.
bool put_shard(void *queue, std::unique_ptr<shard> made);

// The splitter has ended, as outcome says: no more shards come.
void end_split(shard_queue &queue, split_result outcome);

// The next shard to run, in order, once one is held; null when no more
// will come or the run is cancelled. It stays held by the queue.
shard *take_shard_to_run(shard_queue &queue);

// The next shard to send to GNU parallel, as take_shard_to_run, marked as
// being sent until shard_sent: the joiner leaves it alone until then, even
// once GNU parallel has gone.
shard *take_shard_to_send(shard_queue &queue);

// The feeder is done with made and touches it no more.
void shard_sent(shard_queue &queue, shard &made);

// The held shard of that index, or null.
shard *find_shard(shard_queue &queue, std::int64_t index);

// made has run: its products, status and message are set.
void shard_ran(shard_queue &queue, shard &made);

// The first shard not yet joined once it has run, handed over; null when
// every shard is joined (or the run is cancelled).
std::unique_ptr<shard> take_shard_to_join(shard_queue &queue);

// Whoever runs the shards has gone: every shard not run, held now or made
// later, fails with message (a whole line, as the run tells it).
void runner_gone(shard_queue &queue, const std::string &message);

// A joined shard kept for the splitter to fill again, so that its buffers'
// pages are not unmapped and mapped afresh for every shard.
void recycle_shard(shard_queue &queue, std::unique_ptr<shard> joined);

// Makes the limit's shards before the run starts, each with room for a
// block of block_bytes (at most a few MiB, as the splitter reserves) and its
// products, as spares, so that a run whose jobs' memory cannot be had is
// refused before out.txt is touched rather than part way. False when the
// memory cannot be had (nothing is then held).
bool reserve_shards(shard_queue &queue, long long block_bytes);

// A spare shard, or a new one; state is the queue. For splitter.supply.
std::unique_ptr<shard> reuse_shard(void *state);

// Wakes every wait, which then gives up.
void cancel_queue(shard_queue &queue);
