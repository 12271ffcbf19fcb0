#include "parallel/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "batch/batch.h"
#include "batch/stop.h"
#include "batch/system.h"
#include "parallel/engine.h"
#include "parallel/joiner.h"
#include "parallel/local_pool.h"
#include "parallel/remote_jobs.h"
#include "parallel/shard_queue.h"
#include "parallel/splitter.h"
#include "parallel/stop_signals.h"
#include "parallel/thread.h"

namespace {

struct parallel_run {
    const parallel_options *options;
    run_plan plan;
    int cases = -1;
    int products = -1;
    int wake[2] = {-1, -1};  // wake[0] becomes readable once the run is over
    std::unique_ptr<splitter> split;
    shard_queue queue;
    std::atomic<bool> cancelled{false};
    local_pool pool;
    engine runner{-1, -1, -1, false, 0};
    remote_jobs remote{};
    std::string folder;  // the temporary folder of a remote run
    pthread_t splitter_thread{};
    bool splitter_started = false;
    stop_watch stops{};
    std::int32_t count = 0;
    long long block_bytes = 0;
    std::mutex teardown_lock;
    bool torn_down = false;
};

int report(const batch_error &error) {
    char message[512];
    const int status = format_batch_error(error, message, sizeof message);
    say(message, std::strlen(message));
    return status;
}

int report_fault(const std::string &where, const std::string &what) {
    const std::string message =
        std::string(program_name) + ": " + where + ": " + what + "\n";
    say(message.data(), message.size());
    return status_system_fault;
}

// What every way out does first, a stop signal's too: nothing more is
// read, run or joined; GNU parallel and its jobs are stopped, everywhere;
// the temporary folder goes. Threads are not waited for here.
void stop_everything(void *state) {
    auto &run = *static_cast<parallel_run *>(state);
    const std::lock_guard<std::mutex> hold(run.teardown_lock);
    if (run.torn_down) {
        return;
    }
    run.torn_down = true;
    run.cancelled.store(true);
    cancel_queue(run.queue);
    if (run.wake[1] >= 0) {
        const char byte = 0;
        const ssize_t written = write(run.wake[1], &byte, 1);
        static_cast<void>(written);
    }
    stop_engine(run.runner);
    if (!run.folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(run.folder, ignored);
    }
}

// The one teardown at the end of a run that no stop signal ended: every
// thread is joined, the files closed. Returns the status to end with.
int finish(parallel_run &run, int status) {
    stop_everything(&run);
    if (run.splitter_started) {
        pthread_join(run.splitter_thread, nullptr);
        run.splitter_started = false;
    }
    join_local_pool(run.pool);
    join_remote_jobs(run.remote);
    join_stop_watch(run.stops);
    if (run.products >= 0 && !close_file(run.products) && status == status_done) {
        batch_error error{};
        set_system_error(error, product_file_name, errno);
        status = report(error);
    }
    if (run.cases >= 0) {
        close_file(run.cases);
    }
    return status;
}

// A stop came: the watcher ends the run by it, after its teardown.
[[noreturn]] void wait_for_the_stop() {
    for (;;) {
        pause();
    }
}

void *run_splitter(void *argument) {
    auto &run = *static_cast<parallel_run *>(argument);
    end_split(run.queue,
              split_pairs(*run.split, run.count, run.block_bytes, put_shard, &run.queue));
    return nullptr;
}

std::string make_run_folder(const parallel_options &options) {
    std::string parent = options.temporary_folder;
    if (parent.empty()) {
        const char *from_environment = std::getenv("TMPDIR");
        parent = from_environment != nullptr && *from_environment != '\0'
                     ? from_environment
                     : "/tmp";
    }
    std::string pattern = parent + "/bigmul-parallel.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        return "";
    }
    return pattern;
}

bool start_splitting(parallel_run &run) {
    const int failed = start_thread(run.splitter_thread, run_splitter, &run);
    if (failed != 0) {
        report_fault("cannot start a thread", std::strerror(failed));
        return false;
    }
    run.splitter_started = true;
    return true;
}

// Opens in.txt, reads its count, readies whatever runs the shards, and only
// then opens out.txt, so that a run refused for any reason leaves it as it
// was. Returns -1 when the run may go on, else the status to end with.
int start_run(parallel_run &run) {
    run.cases = open_case_file(case_file_name);
    if (run.cases < 0) {
        batch_error error{};
        set_system_error(error, case_file_name, errno);
        return report(error);
    }
    start_splitter(*run.split, run.cases, run.wake[0]);
    run.split->supply = reuse_shard;
    run.split->supply_state = &run.queue;
    batch_error error{};
    if (!read_case_count(run.split->reader, run.count, error)) {
        return report(error);
    }
    struct stat case_status {};
    const bool regular =
        fstat(run.cases, &case_status) == 0 && S_ISREG(case_status.st_mode);
    run.block_bytes = run.plan.block_bytes > 0
                          ? run.plan.block_bytes
                          : block_for(*run.options, regular ? case_status.st_size : -1);
    run.queue.limit = run.plan.held_limit;
    if (run.plan.remote) {
        run.folder = make_run_folder(*run.options);
        if (run.folder.empty()) {
            return report_fault(run.options->temporary_folder.empty()
                                    ? "temporary folder"
                                    : run.options->temporary_folder,
                                std::strerror(errno));
        }
        if (!start_engine(*run.options, run.folder, run.stops, run.runner)) {
            return report_fault("parallel", std::strerror(errno));
        }
        run.stops.engine.store(run.runner.pid);
        run.remote.options = run.options;
        run.remote.queue = &run.queue;
        run.remote.runner = &run.runner;
        run.remote.folder = run.folder;
        const int failed = start_remote_jobs(run.remote);
        if (failed != 0) {
            return report_fault("cannot start a thread", std::strerror(failed));
        }
    } else {
        // No more workers than a regular in.txt has shards: a small case
        // file starts one, and runs about as soon as bigmul does.
        long long jobs = run.plan.jobs;
        if (regular) {
            jobs =
                std::min(jobs, std::max(1LL, (case_status.st_size + run.block_bytes - 1) /
                                                 run.block_bytes));
        }
        const int failed =
            start_local_pool(run.pool, static_cast<int>(jobs), run.queue, run.cancelled);
        if (failed != 0) {
            return report_fault("cannot start " + std::to_string(jobs) + " jobs",
                                std::strerror(failed));
        }
    }
    // Here the splitter and the workers start on in.txt while out.txt is
    // emptied, which for a large old out.txt takes a while: nothing reaches
    // out.txt before the joiner starts. Other machines get no shard of a
    // run whose out.txt is refused.
    if (!run.plan.remote && !start_splitting(run)) {
        return status_system_fault;
    }
    run.products = open_products(run.cases, error);
    if (run.products < 0) {
        return report(error);
    }
    if (run.plan.remote && !start_splitting(run)) {
        return status_system_fault;
    }
    return -1;
}

// The joiner: each shard's products to out.txt in case order, as soon as
// it and every earlier shard have run. Returns the status to end with.
int join_shards(parallel_run &run) {
    join_progress far{0, 0};
    while (std::unique_ptr<shard> next = take_shard_to_join(run.queue)) {
        if (next->stopped) {
            wait_for_the_stop();
        }
        switch (join_shard(run.products, *next, far)) {
            case join_verdict::joined:
                recycle_shard(run.queue, std::move(next));
                continue;
            case join_verdict::refused:
                say(next->message.data(), next->message.size());
                return next->status;
            case join_verdict::write_failed: {
                batch_error error{};
                set_system_error(error, product_file_name, errno);
                return report(error);
            }
            case join_verdict::stopped:
                wait_for_the_stop();
        }
    }
    if (requested_stop_signal() != 0) {
        wait_for_the_stop();
    }
    const split_result outcome = run.queue.split_outcome;
    if (outcome.end == split_end::read_error || outcome.end == split_end::out_of_memory) {
        batch_error error{};
        set_system_error(error, case_file_name, outcome.system_error);
        return report(error);
    }
    return status_done;
}

}  // namespace

int run_parallel(const parallel_options &options, const run_plan &plan) {
    static parallel_run run;
    run.options = &options;
    run.plan = plan;
    try {
        run.split = std::make_unique<splitter>();
    } catch (const std::bad_alloc &) {
        return report_fault("cannot start the run", std::strerror(ENOMEM));
    }
    if (pipe2(run.wake, O_CLOEXEC) != 0) {
        return report_fault("cannot start the run", std::strerror(errno));
    }
    // Before any thread starts, so that every thread has them blocked.
    if (!take_stop_signals(run.stops)) {
        return report_fault("cannot start the run", std::strerror(errno));
    }
    const int failed = start_stop_watch(run.stops, run.wake[0], stop_everything, &run);
    if (failed != 0) {
        return report_fault("cannot start a thread", std::strerror(failed));
    }
    int status = start_run(run);
    if (status < 0) {
        status = join_shards(run);
    }
    status = finish(run, status);
    if (requested_stop_signal() != 0) {
        wait_for_the_stop();
    }
    return status;
}

void say(const char *text, std::size_t length) {
    const bool shown = write_all(STDERR_FILENO, write_product_bytes, text,
                                 static_cast<long long>(length));
    static_cast<void>(shown);
}
