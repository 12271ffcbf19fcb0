#include "parallel/shard_queue.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <utility>

#include "batch/batch.h"

bool put_shard(void *state, std::unique_ptr<shard> made) {
    auto &queue = *static_cast<shard_queue *>(state);
    std::unique_lock<std::mutex> hold(queue.lock);
    // GNU parallel gives back a finished job's products only as it takes
    // more input. When it has taken every held shard and the first is still
    // out, each waits for the other for good; so once the feeder has had
    // nothing to send for a second, one shard more than the limit is held.
    // Sent shards keep no bytes, and a feeder blocked on a busy GNU parallel
    // is not waiting: memory still grows with the jobs only.
    while (!queue.cancelled && queue.held.size() >= queue.limit) {
        if (queue.room.wait_for(hold, std::chrono::seconds(1)) ==
                std::cv_status::timeout &&
            queue.feeder_waiting) {
            break;
        }
    }
    if (queue.cancelled) {
        return false;
    }
    queue.held.push_back(std::move(made));
    queue.to_run.notify_one();
    return true;
}

void end_split(shard_queue &queue, split_result outcome) {
    const std::lock_guard<std::mutex> hold(queue.lock);
    queue.split_over = true;
    queue.split_outcome = outcome;
    queue.to_run.notify_all();
    queue.to_join.notify_all();
}

namespace {

// The next shard to run, marked as being sent when sending is set, under
// the same hold of the lock: the joiner never sees it unmarked.
shard *take_next(shard_queue &queue, bool sending) {
    std::unique_lock<std::mutex> hold(queue.lock);
    const auto held_end = [&] {
        return queue.first_held + static_cast<std::int64_t>(queue.held.size());
    };
    queue.feeder_waiting = sending;
    queue.to_run.wait(hold, [&] {
        return queue.cancelled || queue.next_to_run < held_end() || queue.split_over;
    });
    queue.feeder_waiting = false;
    if (queue.cancelled || queue.next_to_run >= held_end()) {
        return nullptr;
    }
    shard *next =
        queue.held[static_cast<std::size_t>(queue.next_to_run - queue.first_held)].get();
    ++queue.next_to_run;
    next->sending = sending;
    return next;
}

}  // namespace

shard *take_shard_to_run(shard_queue &queue) { return take_next(queue, false); }

shard *take_shard_to_send(shard_queue &queue) { return take_next(queue, true); }

void shard_sent(shard_queue &queue, shard &made) {
    const std::lock_guard<std::mutex> hold(queue.lock);
    made.sending = false;
    queue.to_join.notify_one();
}

shard *find_shard(shard_queue &queue, std::int64_t index) {
    const std::lock_guard<std::mutex> hold(queue.lock);
    const std::int64_t at = index - queue.first_held;
    if (at < 0 || at >= static_cast<std::int64_t>(queue.held.size())) {
        return nullptr;
    }
    return queue.held[static_cast<std::size_t>(at)].get();
}

void shard_ran(shard_queue &queue, shard &made) {
    const std::lock_guard<std::mutex> hold(queue.lock);
    made.ran = true;
    // Only the first shard held is waited for.
    if (&made == queue.held.front().get()) {
        queue.to_join.notify_one();
    }
}

std::unique_ptr<shard> take_shard_to_join(shard_queue &queue) {
    std::unique_lock<std::mutex> hold(queue.lock);
    queue.to_join.wait(hold, [&] {
        return queue.cancelled ||
               (!queue.held.empty() && !queue.held.front()->sending &&
                (queue.held.front()->ran || queue.runner_gone)) ||
               (queue.held.empty() && queue.split_over);
    });
    if (queue.cancelled || queue.held.empty()) {
        return nullptr;
    }
    std::unique_ptr<shard> first = std::move(queue.held.front());
    if (!first->ran) {
        first->products.clear();
        first->lines = 0;
        first->status = status_system_fault;
        first->message = queue.runner_message;
        first->ran = true;
    }
    queue.held.pop_front();
    ++queue.first_held;
    // One that failed unrun (GNU parallel gone) is never run after.
    queue.next_to_run = std::max(queue.next_to_run, queue.first_held);
    queue.room.notify_one();
    return first;
}

void cancel_queue(shard_queue &queue) {
    const std::lock_guard<std::mutex> hold(queue.lock);
    queue.cancelled = true;
    queue.room.notify_all();
    queue.to_run.notify_all();
    queue.to_join.notify_all();
}

void runner_gone(shard_queue &queue, const std::string &message) {
    const std::lock_guard<std::mutex> hold(queue.lock);
    queue.runner_gone = true;
    queue.runner_message = message;
    queue.to_join.notify_all();
}

void recycle_shard(shard_queue &queue, std::unique_ptr<shard> joined) {
    const std::lock_guard<std::mutex> hold(queue.lock);
    // No more than can be held at once are worth keeping.
    if (queue.spare.size() <= queue.limit) {
        queue.spare.push_back(std::move(joined));
    }
}

bool reserve_shards(shard_queue &queue, long long block_bytes) {
    const std::size_t bytes = shard_reserved_bytes(block_bytes);
    const std::lock_guard<std::mutex> hold(queue.lock);
    try {
        // One more than are held: recycle_shard keeps up to that many.
        queue.spare.reserve(queue.limit + 1);
        while (queue.spare.size() < queue.limit) {
            auto made = std::make_unique<shard>();
            made->bytes.reserve(bytes);
            made->products.reserve(bytes);
            // A refusal's message is set by a worker, which then needs
            // no memory for it.
            made->message.reserve(2 * batch_error_text_bytes);
            queue.spare.push_back(std::move(made));
        }
    } catch (const std::bad_alloc &) {
        queue.spare.clear();
        queue.spare.shrink_to_fit();
        return false;
    }
    return true;
}

std::unique_ptr<shard> reuse_shard(void *state) {
    auto &queue = *static_cast<shard_queue *>(state);
    {
        const std::lock_guard<std::mutex> hold(queue.lock);
        if (!queue.spare.empty()) {
            std::unique_ptr<shard> spare = std::move(queue.spare.back());
            queue.spare.pop_back();
            return spare;
        }
    }
    return std::make_unique<shard>();
}
