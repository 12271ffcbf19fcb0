#include "parallel/local_pool.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "parallel/thread.h"

namespace {

// A shard's bytes as a source for the case reader.
struct memory_source {
    const char *bytes;
    long long length;
    long long offset;
};

long read_memory(void *context, char *buffer, long capacity) {
    auto &source = *static_cast<memory_source *>(context);
    const long long left = source.length - source.offset;
    const long got = static_cast<long>(left < capacity ? left : capacity);
    std::memcpy(buffer, source.bytes + source.offset, static_cast<std::size_t>(got));
    source.offset += got;
    return got;
}

void *run_worker(void *argument) {
    auto &worker = *static_cast<local_worker *>(argument);
    while (shard *next = take_shard_to_run(*worker.queue)) {
        run_shard_here(*next, *worker.storage, *worker.reader, *worker.cancelled);
        shard_ran(*worker.queue, *next);
    }
    return nullptr;
}

}  // namespace

void run_shard_here(shard &made, case_storage &storage, case_reader &reader,
                    const std::atomic<bool> &cancelled) {
    memory_source source{made.bytes.data(), static_cast<long long>(made.bytes.size()), 0};
    start_case_reader_at(reader, &source, read_memory, made.line, made.column);
    batch_progress progress{};
    batch_error error{};
    bool done = false;
    try {
        // Every product line is shorter than its pair in the case file. A
        // shard that grew past the room reserved for it may find no more
        // memory here: it then fails whole, as bigmul fails, with the
        // shards before it joined.
        made.products.resize(made.bytes.size());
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
        if (worker.started) {
            pthread_join(worker.thread, nullptr);
            worker.started = false;
        }
    }
}
