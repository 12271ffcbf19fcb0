#include "parallel/local_pool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "parallel/thread.h"

namespace {

void *run_worker(void *argument) {
    auto &worker = *static_cast<local_worker *>(argument);
    while (shard *next = take_shard_to_run(*worker.queue)) {
        run_shard_here(*next, *worker.storage, *worker.reader, *worker.cancelled);
        // Reported even when the shard was refused or stopped; its status and stopped fields carry
        // the outcome.
        shard_ran(*worker.queue, *next);
    }
    return nullptr;
}

}  // namespace

void run_shard_here(shard &made, case_storage &storage, case_reader &reader,
                    const std::atomic<bool> &cancelled) {
    shard_source source{};
    start_shard_reader(reader, source, made);
    batch_progress progress{};
    batch_error error{};
    bool done = false;
    try {
        // A product line has no more digits than its pair, and one line
        // end, and a pair has two tokens: sized by the bytes of the shard's
        // tokens, not by its whitespace (nor by the cases of a last shard
        // cut short). A shard that grew past the room reserved for it may
        // find no more memory here: it then fails whole, as bigmul fails,
        // with the shards before it joined.
        const std::int64_t tokens = shard_token_bytes(made);
        made.products.resize(static_cast<std::size_t>(
            tokens + std::min<std::int64_t>(made.cases, tokens / 2)));
        const product_sink sink{-1,
                                nullptr,
                                made.products.data(),
                                static_cast<std::int64_t>(made.products.size()),
                                &cancelled,
                                true};
        done = run_cases(storage, reader, made.cases_before, made.cases, sink, progress,
                         error);
    } catch (const std::bad_alloc &) {
        set_system_error(error, case_file_name, ENOMEM);
    }
    made.products.resize(static_cast<std::size_t>(progress.whole_bytes));
    made.lines = progress.whole_lines;
    made.status = status_done;
    if (!done) {
        if (error.stop_signal != 0 || (error.file == nullptr && error.text[0] == '\0')) {
            made.stopped = true;
            return;
        }
        char message[512];
        made.status = format_batch_error(error, message, sizeof message);
        made.message = message;
    }
}

int start_local_pool(local_pool &pool, int jobs, shard_queue &queue,
                     const std::atomic<bool> &cancelled) {
    try {
        pool.workers.resize(static_cast<std::size_t>(jobs));
        // Not zeroed: every byte is written before it is read, and zeroing
        // 366 KB a worker here, on the thread that goes on to empty out.txt,
        // held the emptying back 2.7 ms at 12 jobs. Left as it is, each
        // worker's pages come as it touches them, on its own core.
        for (local_worker &worker : pool.workers) {
            worker.storage = std::make_unique_for_overwrite<case_storage>();
            worker.reader = std::make_unique_for_overwrite<case_reader>();
            worker.queue = &queue;
            worker.cancelled = &cancelled;
            worker.started = false;
        }
    } catch (const std::bad_alloc &) {
        pool.workers.clear();
        return ENOMEM;
    }
    for (local_worker &worker : pool.workers) {
        const int failed = start_thread(worker.thread, run_worker, &worker);
        if (failed != 0) {
            cancel_queue(queue);
            join_local_pool(pool);
            return failed;
        }
        worker.started = true;
    }
    return 0;
}

void join_local_pool(local_pool &pool) {
    for (local_worker &worker : pool.workers) {
        // After a failed start the later elements hold no thread to join. Clearing the flag makes
        // a second call harmless.
        if (worker.started) {
            pthread_join(worker.thread, nullptr);
            worker.started = false;
        }
    }
}
