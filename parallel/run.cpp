#include "parallel/run.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "batch/batch.h"
#include "batch/limits.h"
#include "batch/stop.h"
#include "batch/system.h"
#include "parallel/engine.h"
#include "parallel/job_slots.h"
#include "parallel/joiner.h"
#include "parallel/local_pool.h"
#include "parallel/probe.h"
#include "parallel/progress_bar.h"
#include "parallel/remote_jobs.h"
#include "parallel/resume.h"
#include "parallel/shard_queue.h"
#include "parallel/splitter.h"
#include "parallel/stop_signals.h"
#include "parallel/thread.h"
#include "parallel/write_behind.h"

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
    engine runner;
    remote_jobs remote{};
    // The temporary folder of a remote run, by a path fit for GNU parallel's
    // shell commands: made_folder, or a link to it in own_folder.
    std::string folder;
    std::string made_folder;       // the folder itself, made in temporary_parent
    std::string temporary_parent;  // where it is made
    std::string own_folder;        // in /tmp, when made: the ssh sockets', or the link
    pthread_t splitter_thread{};
    bool splitter_started = false;
    stop_watch stops{};
    std::int32_t count = 0;
    long long block_bytes = 0;
    long long case_bytes = -1;  // in.txt's size; -1 when it is not a regular file
    std::string engine_jobs;    // -j as GNU parallel is given it in a remote run
    // What out.txt keeps of a stopped run (--resume): its whole lines, the
    // products of cases 1 to kept.lines, which the shards go on after.
    join_progress kept{0, 0};
    write_behind behind;  // the writeback of what the joiner has written
    std::mutex teardown_lock;
    bool torn_down = false;
    progress_bar bar;  // --bar
};

// The run's bar, with --bar: erased by say before the run's message. Here
// and not handed to say, which main calls too, before there is a run.
progress_bar *shown_bar = nullptr;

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

// Once a run, by whoever comes first: nothing more is read, run or joined;
// GNU parallel and its jobs are stopped, everywhere; the temporary folders go.
void tear_down(parallel_run &run) {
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
    for (const std::string *made : {&run.made_folder, &run.own_folder}) {
        if (!made->empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(*made, ignored);
        }
    }
}

// What every way out does first, a stop signal's too: the teardown, and
// then the bar erased for good, so that the stop watcher's message, which
// follows, stands alone on its line and no redraw comes after it. Threads
// are not waited for here.
void stop_everything(void *state) {
    auto &run = *static_cast<parallel_run *>(state);
    tear_down(run);
    end_bar(run.bar);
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
    join_bar(run.bar);
    end_write_behind(run.behind);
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
    split_result outcome{split_end::out_of_memory, ENOMEM};
    try {
        outcome = split_pairs(*run.split, run.count, run.block_bytes, put_shard,
                              &run.queue, run.kept.lines);
    } catch (const std::bad_alloc &) {
        // The queue's own list had no room for the shard: the shards before
        // it are joined, and the run ends as when a shard cannot be held.
    }
    end_split(run.queue, outcome);
    return nullptr;
}

// The folder that a remote run's folder is made in, as --tmpdir, $TMPDIR or
// the default name it.
std::string temporary_parent(const parallel_options &options) {
    if (!options.temporary_folder.empty()) {
        return options.temporary_folder;
    }
    const char *from_environment = std::getenv("TMPDIR");
    return from_environment != nullptr && *from_environment != '\0' ? from_environment
                                                                    : "/tmp";
}

// The run's folder, by its whole path: a job on this machine goes to its
// shard from a working folder of GNU parallel's. Its folders home (GNU
// parallel's $HOME), engine (its --tmpdir) and c (the sockets of the
// shared ssh connections) are made with it. Empty,
// with errno set, when it cannot be made.
std::string make_run_folder(const std::string &parent) {
    std::string pattern = parent + "/bigmul-parallel.XXXXXX";
    if (!pattern.starts_with("/")) {
        char here[4096];
        if (getcwd(here, sizeof here) == nullptr) {
            return "";
        }
        pattern = std::string(here) + "/" + pattern;
    }
    if (mkdtemp(pattern.data()) == nullptr) {
        return "";
    }
    for (const char *inside : {"/home", "/engine", "/c"}) {
        if (mkdir((pattern + inside).c_str(), 0700) != 0) {
            const int made_error = errno;
            std::error_code ignored;
            std::filesystem::remove_all(pattern, ignored);
            errno = made_error;
            return "";
        }
    }
    return pattern;
}

// The run's own folder in /tmp, made once, by a path all of the run's own
// making: false with errno set when it cannot be made.
bool make_own_folder(parallel_run &run) {
    if (!run.own_folder.empty()) {
        return true;
    }
    std::string made = "/tmp/bigmul-parallel.XXXXXX";
    if (mkdtemp(made.data()) == nullptr) {
        return false;
    }
    run.own_folder = made;
    return true;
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

// What a run over ssh needs of the limits a shell can set, checked before
// any file is made: GNU parallel (20221122) starts no job below 19 open
// files and runs fewer jobs than asked below 16 and 4 a job slot, and this
// process holds up to 16 of its own; perl needs some 30 MB of address
// space to run GNU parallel, which dies of SIGSEGV under ulimit -v 16384.
constexpr rlim_t remote_least_files = 32;
constexpr rlim_t remote_least_address_kib = 64 * 1024;

// The run's one message when a limit is too small, else empty.
std::string remote_limit_problem() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < remote_least_files) {
        return std::string(program_name) + ": ulimit -n " +
               std::to_string(limit.rlim_cur) + ": a run over ssh needs at least " +
               std::to_string(remote_least_files) + " open files\n";
    }
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur / 1024 < remote_least_address_kib) {
        return std::string(program_name) + ": ulimit -v " +
               std::to_string(limit.rlim_cur / 1024) +
               ": a run over ssh needs at least " +
               std::to_string(remote_least_address_kib) +
               " kB of address space for GNU parallel\n";
    }
    return "";
}

// What a run on this machine opens beside the descriptors it starts with
// (the standard ones at least): the wake-up pipe, the signalfd of the stop
// watcher, in.txt and out.txt; --resume reads out.txt once more, while the
// lock's descriptor, which is open for writing only, holds it.
constexpr long local_opened_files = 5;
constexpr long resumed_opened_files = local_opened_files + 1;

// Past this, ulimit -n leaves room enough, and its descriptors are not
// counted one by one.
constexpr rlim_t counted_limit = 1024;

// The run's one message when ulimit -n leaves too few descriptors free for
// a run on this machine, else empty: checked before any file is opened or
// made, so that such a run never leaves an out.txt it made, nor says that
// some file failed.
std::string local_limit_problem(bool resume) {
    const long opened = resume ? resumed_opened_files : local_opened_files;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= counted_limit) {
        return "";
    }
    const auto most = static_cast<int>(limit.rlim_cur);
    long open_before = 0;
    for (int descriptor = 0; descriptor < most; ++descriptor) {
        open_before += fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF ? 1 : 0;
    }
    if (most - open_before >= opened) {
        return "";
    }
    return std::string(program_name) + ": ulimit -n " + std::to_string(most) +
           (resume ? ": a resumed run" : ": a run") + " on this machine needs at least " +
           std::to_string(open_before + opened) + " open files, " +
           std::to_string(opened) + " beside the " + std::to_string(open_before) +
           " it started with\n";
}

// The mark that ends each shard on GNU parallel's standard input: 32 hex
// digits new to the run.
std::string shard_mark() {
    unsigned char random[16] = {};
    std::size_t got = 0;
    while (got < sizeof random) {
        const ssize_t more = getrandom(random + got, sizeof random - got, 0);
        if (more < 0 && errno != EINTR) {
            break;
        }
        got += more > 0 ? static_cast<std::size_t>(more) : 0;
    }
    if (got < sizeof random) {
        // No kernel source of randomness: the time and the process still
        // differ from run to run.
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        std::memcpy(random, &now, sizeof now);
        const pid_t self = getpid();
        std::memcpy(random + sizeof now, &self, sizeof self);
    }
    std::string mark = "\nbigmul-shard-end-";
    for (const unsigned char byte : random) {
        mark += "0123456789abcdef"[byte >> 4];
        mark += "0123456789abcdef"[byte & 15];
    }
    return mark + "\n";
}

// Starts GNU parallel as run.runner, unless a stop has begun the teardown,
// which would then never stop it: the stop ends the run instead.
bool launch_engine(parallel_run &run, const std::vector<std::string> &words, int input,
                   int output, int log) {
    std::unique_lock<std::mutex> hold(run.teardown_lock);
    if (run.torn_down) {
        close(input);
        close(output);
        close(log);
        hold.unlock();
        wait_for_the_stop();
    }
    if (!start_engine(words, run.folder, input, output, log, run.stops, run.runner)) {
        return false;
    }
    run.stops.engine.store(run.runner.pid);
    return true;
}

// The probe of every host, run to its end. Returns -1 when every host can
// run shards (and sets the queue's limit from their job slots), else the
// status to end with, after the run's one message.
int probe_hosts(parallel_run &run) {
    const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int answers = open((run.folder + "/probe.out").c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int log = open((run.folder + "/probe.log").c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (nothing < 0 || answers < 0 || log < 0) {
        const int open_error = errno;
        for (const int file : {nothing, answers, log}) {
            if (file >= 0) {
                close(file);
            }
        }
        return report_fault(run.temporary_parent, std::strerror(open_error));
    }
    if (!launch_engine(run, probe_command(*run.options, run.folder), nothing, answers,
                       log)) {
        return report_fault("parallel", std::strerror(errno));
    }
    wait_engine(run.runner);
    if (stop.signal.load() != 0) {
        wait_for_the_stop();  // the probe was stopped with the run
    }
    const probe_verdict verdict =
        judge_probe(run.folder, run.options->bigmul, run.runner.wait_status);
    if (!verdict.passed) {
        say(verdict.message.data(), verdict.message.size());
        return status_system_fault;
    }
    // A host with bigmul-parallel runs each shard on all of its cores: two
    // jobs at a time keep it busy while the next shard travels.
    bool whole = !run.options->bigmul_given && run.options->jobs.empty();
    for (const host_cores &host : verdict.hosts) {
        whole = whole && host.whole;
    }
    run.engine_jobs = whole ? "2" : run.options->jobs;
    const long long slots = whole ? 2 * static_cast<long long>(verdict.hosts.size())
                                  : count_job_slots(*run.options, verdict.hosts);
    if (run.plan.held_limit == 0) {
        // A few shards a job slot: one running, one on its way, and the
        // joiner's next few.
        run.plan.held_limit = 2 * static_cast<std::size_t>(slots) + 4;
    }
    run.block_bytes = remote_block_for(*run.options, run.case_bytes, slots);
    return -1;
}

// Readies a remote run: the limits, the folder, the probe, GNU parallel
// and the threads that feed it and collect from it. Returns -1 when the
// run may go on, else the status to end with.
int start_remote(parallel_run &run) {
    // An out.txt that cannot be written is bigmul's fault to report, and
    // comes first, as it does for bigmul: before any host is asked.
    if (access(product_file_name, W_OK) != 0 && errno != ENOENT) {
        batch_error error{};
        set_system_error(error, product_file_name, errno);
        return report(error);
    }
    const std::string problem = remote_limit_problem();
    if (!problem.empty()) {
        say(problem.data(), problem.size());
        return status_system_fault;
    }
    if (!adopt_orphans()) {
        return report_fault("cannot start the run", std::strerror(errno));
    }
    run.temporary_parent = temporary_parent(*run.options);
    run.made_folder = make_run_folder(run.temporary_parent);
    if (run.made_folder.empty()) {
        return report_fault(run.temporary_parent, std::strerror(errno));
    }
    run.folder = run.made_folder;
    // GNU parallel puts some paths it is given into shell commands without
    // quoting them: a folder whose path holds what a shell would read as
    // more than a name (a blank, a quote, '$', ';') is reached by a link
    // whose path is all of the run's own making, and the run's files still
    // go where --tmpdir or $TMPDIR says.
    if (!shell_plain(run.folder)) {
        if (!make_own_folder(run) ||
            symlink(run.made_folder.c_str(), (run.own_folder + "/run").c_str()) != 0) {
            return report_fault("/tmp", std::strerror(errno));
        }
        run.folder = run.own_folder + "/run";
    }
    // The sockets of the shared ssh connections, in the run's folder where
    // its path leaves them room, else in the run's own folder in /tmp.
    if (socket_folder_fits(run.folder + "/c")) {
        run.runner.sockets = run.folder + "/c";
    } else if (make_own_folder(run)) {
        run.runner.sockets = run.own_folder;
    }
    if (!write_login_file(*run.options, run.folder)) {
        return report_fault(run.temporary_parent, std::strerror(errno));
    }
    const int probed = probe_hosts(run);
    if (probed >= 0) {
        return probed;
    }
    run.queue.limit = run.plan.held_limit;
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0) {
        return report_fault("parallel", std::strerror(errno));
    }
    if (pipe2(output, O_CLOEXEC) != 0) {
        const int pipe_error = errno;
        close(input[0]);
        close(input[1]);
        return report_fault("parallel", std::strerror(pipe_error));
    }
    const int log = open((run.folder + "/engine.log").c_str(),
                         O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log < 0) {
        const int open_error = errno;
        for (const int file : {input[0], input[1], output[0], output[1]}) {
            close(file);
        }
        return report_fault(run.temporary_parent, std::strerror(open_error));
    }
    run.remote.shard_end = shard_mark();
    // Reads of an eighth of a shard: GNU parallel looks for a shard's end
    // anew over all it holds after each read, and the padding to whole reads
    // stays small against a shard.
    run.remote.read_size = std::max(64LL << 10, run.block_bytes / 8);
    run.remote.count = run.count;
    if (!launch_engine(run,
                       engine_command(*run.options, run.folder, run.engine_jobs,
                                      run.remote.shard_end, run.remote.read_size),
                       input[0], output[1], log)) {
        const int start_error = errno;
        close(input[1]);
        close(output[0]);
        return report_fault("parallel", std::strerror(start_error));
    }
    run.runner.names = input[1];
    run.runner.records = output[0];
    run.remote.options = run.options;
    run.remote.queue = &run.queue;
    run.remote.runner = &run.runner;
    run.remote.folder = run.folder;
    run.remote.temporary_parent = run.temporary_parent;
    const int failed = start_remote_jobs(run.remote);
    if (failed != 0) {
        return report_fault("cannot start a thread", std::strerror(failed));
    }
    return -1;
}

// --resume: out.txt is opened and locked as a run opens it, but not emptied.
// Its whole lines are counted, and the last of them, line k, must be the
// product of case k, which is read again from in.txt, past the pairs before
// it as the splitter steps over pairs, and multiplied; k must not exceed
// in.txt's count. Only then is a last line without a line end cut off:
// a run refused here leaves out.txt as it was, byte for byte. A FIFO or a
// device keeps no lines: every product is written to it, as without
// --resume. Returns -1 when the run goes on after run.kept, the reader then
// standing right after case k; else the status to end with.
int resume_products(parallel_run &run) {
    batch_error error{};
    run.products = open_products(run.cases, error, product_opening::keep);
    if (run.products < 0) {
        return report(error);
    }
    bool regular = false;
    if (!test_regular_file(run.products, regular)) {
        set_system_error(error, product_file_name, errno);
        return report(error);
    }
    if (!regular) {
        set_stop_product_file(run.products);
        leave_line(0, 0);
        return -1;
    }
    // Read by name, and known to be the file locked: the lock's descriptor
    // is open for writing only.
    kept_lines kept{};
    bool same = false;
    const int reader = open(product_file_name, O_RDONLY | O_CLOEXEC);
    const bool read = reader >= 0 && test_same_file(reader, run.products, same) &&
                      (!same || read_kept_lines(reader, kept));
    const int read_error = errno;
    if (reader >= 0) {
        close(reader);
    }
    if (!read) {
        set_system_error(error, product_file_name, read_error);
        return report(error);
    }
    if (!same) {
        return report_fault(product_file_name, "was replaced as the run opened it");
    }
    if (kept.lines > run.count) {
        const std::string message = too_many_lines_message(kept.lines, run.count);
        say(message.data(), message.size());
        return status_system_fault;
    }
    if (kept.lines > 0) {
        int case_error = 0;
        last_case verdict = last_case::stopped;
        try {
            verdict = check_last_case(run.split->reader, kept.lines, kept.last,
                                      run.cancelled, case_error);
        } catch (const std::bad_alloc &) {
            return report_fault("cannot start the run", std::strerror(ENOMEM));
        }
        if (run.split->woken || verdict == last_case::stopped) {
            wait_for_the_stop();  // out.txt was left as it was
        }
        if (verdict == last_case::read_error) {
            set_system_error(error, case_file_name, case_error);
            return report(error);
        }
        if (verdict == last_case::differs) {
            const std::string message = not_the_product_message(kept.lines);
            say(message.data(), message.size());
            return status_system_fault;
        }
    }
    // The cut counts as a line: a stop that comes first leaves out.txt as it
    // was, and one during it waits for it.
    const kept_cut cut = cut_to_kept_lines(run.products, kept, run.stops.cut_lines);
    if (cut == kept_cut::stopped) {
        wait_for_the_stop();
    }
    if (cut == kept_cut::failed) {
        set_system_error(error, product_file_name, errno);
        return report(error);
    }
    const auto lines = static_cast<std::int32_t>(kept.lines);
    run.kept = {lines, kept.bytes};
    return -1;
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
    run.split->residues = run.plan.remote;
    batch_error error{};
    if (!read_case_count(run.split->reader, run.count, error)) {
        if (run.split->woken) {
            wait_for_the_stop();  // the read was given up for it, and told nothing
        }
        return report(error);
    }
    run.stops.all_lines.store(run.count);
    if (run.options->bar) {
        start_bar(run.bar, run.count);
    }
    struct stat case_status {};
    const bool regular =
        fstat(run.cases, &case_status) == 0 && S_ISREG(case_status.st_mode);
    run.case_bytes = regular ? case_status.st_size : -1;
    run.block_bytes = run.plan.block_bytes > 0 ? run.plan.block_bytes
                                               : block_for(*run.options, run.case_bytes);
    run.queue.limit = run.plan.held_limit;
    if (run.plan.remote) {
        const int started = start_remote(run);
        if (started >= 0) {
            return started;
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
        // About two shards a job, of the jobs that run: a -j far beyond
        // the shards holds no more than they need.
        run.queue.limit = std::min(run.queue.limit, 2 * static_cast<std::size_t>(jobs));
        // Everything the jobs need is had here, before out.txt is touched:
        // their shards, their case storage and their threads' stacks. A -j
        // too large for the memory is refused now, rather than failing once
        // some of out.txt is written. A shard is never larger than a
        // regular in.txt, nor given more room than it.
        const long long shard_bytes =
            regular ? std::min(run.block_bytes, run.case_bytes) : run.block_bytes;
        const int failed = reserve_shards(run.queue, shard_bytes)
                               ? start_local_pool(run.pool, static_cast<int>(jobs),
                                                  run.queue, run.cancelled)
                               : ENOMEM;
        if (failed != 0) {
            const std::string given = run.options->jobs.empty()
                                          ? std::to_string(run.plan.jobs)
                                          : run.options->jobs;
            return report_fault("-j " + given, "cannot start " + std::to_string(jobs) +
                                                   (jobs == 1 ? " job: " : " jobs: ") +
                                                   std::strerror(failed));
        }
    }
    // Here the splitter and the workers start on in.txt while out.txt is
    // emptied, which for a large old out.txt takes a while: nothing reaches
    // out.txt before the joiner starts. Other machines get no shard of a
    // run whose out.txt is refused.
    // A resumed run's splitter starts once out.txt has told where: after
    // the cases it keeps.
    const bool split_first = !run.plan.remote && !run.options->resume;
    if (split_first && !start_splitting(run)) {
        return status_system_fault;
    }
    if (run.options->resume) {
        const int resumed = resume_products(run);
        if (resumed >= 0) {
            return resumed;
        }
    } else {
        run.products = open_products(run.cases, error);
        if (run.products < 0) {
            if (requested_stop_signal() != 0) {
                wait_for_the_stop();  // it came first: out.txt is left as it was
            }
            return report(error);
        }
    }
    if (!split_first && !start_splitting(run)) {
        return status_system_fault;
    }
    bool products_regular = false;
    if (test_regular_file(run.products, products_regular) && products_regular) {
        ready_write_behind(run.behind, run.products, run.kept.bytes);
    }
    return -1;
}

// The joiner: each shard's products to out.txt in case order, as soon as
// it and every earlier shard have run. Returns the status to end with.
int join_shards(parallel_run &run) {
    join_progress far = run.kept;
    // Once every product is in out.txt, a stop that came during that last
    // write is the watcher's to judge (it lets the run end as it would have,
    // as bigmul does), and finish waits for it.
    const auto ended = [&run, &far] { return far.lines == run.count; };
    while (std::unique_ptr<shard> next = take_shard_to_join(run.queue)) {
        if (next->stopped) {
            wait_for_the_stop();
        }
        switch (join_shard(run.products, *next, far)) {
            case join_verdict::joined:
                wrote_to(run.behind, far.bytes);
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
                if (ended()) {
                    return status_done;
                }
                wait_for_the_stop();
        }
    }
    if (requested_stop_signal() != 0 && !ended()) {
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
    // Made in place and never destroyed: the process ends with the run, and
    // freeing its shards' buffers one by one at exit (a munmap each) took
    // 3 ms after the last line, where the end of the process frees them all
    // at once.
    alignas(parallel_run) static unsigned char room[sizeof(parallel_run)];
    static parallel_run &run = *new (room) parallel_run;
    run.options = &options;
    run.plan = plan;
    if (options.bar) {
        shown_bar = &run.bar;
    }
    if (!plan.remote) {
        const std::string problem = local_limit_problem(options.resume);
        if (!problem.empty()) {
            say(problem.data(), problem.size());
            return status_system_fault;
        }
    }
    try {
        // Not zeroed, as the workers' readers are not: start_splitter sets
        // every field before any is read.
        run.split = std::make_unique_for_overwrite<splitter>();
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
    int status = -1;
    try {
        status = start_run(run);
        if (status < 0) {
            status = join_shards(run);
        }
    } catch (const std::bad_alloc &) {
        // Told as bigmul tells a failed allocation; out.txt ends on a whole
        // line, as the joiner writes whole lines and cuts a failed write.
        batch_error error{};
        set_system_error(error, case_file_name, ENOMEM);
        status = report(error);
    }
    // A stop ends the run from the watcher's thread, which finish waits
    // for; one that it let by came as the last products went out.
    return finish(run, status);
}

void say(const char *text, std::size_t length) {
    if (shown_bar != nullptr) {
        end_bar(*shown_bar);
    }
    const bool shown = write_all(STDERR_FILENO, write_product_bytes, text,
                                 static_cast<long long>(length));
    static_cast<void>(shown);
}
