#include "parallel/remote_jobs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "batch/batch.h"
#include "parallel/joblog.h"
#include "parallel/probe.h"
#include "parallel/residues.h"
#include "parallel/shard_message.h"
#include "parallel/thread.h"

namespace {

std::string case_range(const shard &made) {
    const std::int32_t first = made.cases_before + 1;
    if (made.cases == 1) {
        return "case " + std::to_string(first);
    }
    return "cases " + std::to_string(first) + " to " +
           std::to_string(made.cases_before + made.cases);
}

// A fault of where, not of in.txt, that ends the run at made.
void set_fault(shard &made, const std::string &where, const std::string &what) {
    made.status = status_system_fault;
    made.message = std::string(program_name) + ": " + where + ": " + what + "\n";
}

// A shard that could not be run: no product of it, and why.
void fail_shard(shard &made, const std::string &where, const std::string &what) {
    made.products.clear();
    made.lines = 0;
    set_fault(made, where, what);
}

// Keeps of made's products the lines before the first that is not its
// case's product, as its pair's residue tells (residues.h), and fails the
// shard there, in the host's name; true when every line passed.
bool check_products_of(shard &made, const std::string &host) {
    const product_verdict verdict =
        check_products(made.products.data(), made.products.size(), made.residues);
    if (verdict.fault == product_fault::none) {
        return true;
    }
    made.products.resize(verdict.good_bytes);
    made.lines = verdict.good_lines;
    const std::int32_t case_number = made.cases_before + verdict.good_lines + 1;
    set_fault(made, host_name(host),
              "the product of case " + std::to_string(case_number) + " came back " +
                  (verdict.fault == product_fault::leading_zero ? "with a leading zero"
                                                                : "wrong"));
    return false;
}

bool write_to_parallel(void *state, const char *bytes, std::int64_t length) {
    const auto &jobs = *static_cast<const remote_jobs *>(state);
    return write_all(jobs.runner->names, write_product_bytes, bytes, length);
}

void *feed_shards(void *argument) {
    auto &jobs = *static_cast<remote_jobs *>(argument);
    char count_line[shard_count_digits + 8];
    const std::string &mark = jobs.shard_end;
    while (shard *next = take_shard_to_send(*jobs.queue)) {
        // The mark is new to each run and 32 hex digits long: only a case
        // file made to hold it holds it, and only this run's.
        if (std::search(next->bytes.begin(), next->bytes.end(), mark.begin(),
                        mark.end()) != next->bytes.end()) {
            fail_shard(*next, case_file_name,
                       "holds the mark that ends a shard sent to another machine");
            shard_ran(*jobs.queue, *next);
            shard_sent(*jobs.queue, *next);
            break;
        }
        std::snprintf(count_line, sizeof count_line, "%0*d\n", shard_count_digits,
                      next->cases);
        // Spaces after the last pair, which bigmul reads past as it reads
        // past the end of any case file, fill the shard to whole reads; the
        // last shard, whose end may be the place of a message, has none.
        const long long length = shard_count_digits + 1 + shard_file_bytes(*next) +
                                 static_cast<long long>(mark.size());
        const bool last =
            next->cases_before + static_cast<long long>(next->cases) >= jobs.count;
        const long long pad =
            last ? 0 : (jobs.read_size - length % jobs.read_size) % jobs.read_size;
        next->bytes.insert(next->bytes.end(), static_cast<std::size_t>(pad), ' ');
        const bool sent = write_all(jobs.runner->names, write_product_bytes, count_line,
                                    shard_count_digits + 1) &&
                          write_shard_text(*next, write_to_parallel, &jobs) &&
                          write_all(jobs.runner->names, write_product_bytes, mark.data(),
                                    static_cast<long long>(mark.size()));
        std::vector<char>().swap(next->bytes);
        shard_sent(*jobs.queue, *next);
        if (!sent) {
            break;  // GNU parallel has ended: the collector tells why
        }
    }
    close(jobs.runner->names);
    return nullptr;
}

// Whether a shard is still to come or to run: once every one has run, GNU
// parallel has nothing left to start and merely ends.
bool shards_left(shard_queue &queue) {
    const std::lock_guard<std::mutex> hold(queue.lock);
    if (queue.cancelled) {
        return false;
    }
    if (!queue.split_over) {
        return true;
    }
    return std::any_of(queue.held.begin(), queue.held.end(),
                       [](const std::unique_ptr<shard> &held) { return !held->ran; });
}

// After GNU parallel has ended: every shard it did not finish fails, with
// GNU parallel's own word on it, or, where it was ended for taking no more
// shards, with that.
void engine_gone(remote_jobs &jobs, bool took_no_shards) {
    wait_engine(*jobs.runner);
    std::string what = engine_complaint(jobs.folder, -1);
    const int status = jobs.runner->wait_status;
    if (took_no_shards) {
        what = "started no more jobs before every shard was done";
        const std::string log = read_whole_file(jobs.folder + "/engine.log");
        const std::size_t hangup = log.find("SIGHUP received");
        if (hangup != std::string::npos) {
            what += ": it was sent SIGHUP";
        }
    } else if (what.empty()) {
        what = WIFSIGNALED(status)
                   ? "was ended by " + signal_text(WTERMSIG(status))
                   : "ended with status " + std::to_string(WEXITSTATUS(status)) +
                         " before every shard was done";
        // A host that failed says why, in its own tagged lines (ssh's
        // message).
        const std::string cause = last_tagged_line(outside_run_folder(
            read_whole_file(jobs.folder + "/engine.log"), jobs.folder));
        if (!cause.empty()) {
            what += ": " + cause;
        }
    }
    runner_gone(*jobs.queue, std::string(program_name) + ": parallel: " + what + "\n");
}

// What GNU parallel's joblog record says of a job: its products and
// report, or, when the job printed no "=status" (it never ran, or its shell
// was killed), how it ended.
void take_job(remote_jobs &jobs, const joblog_record &record, const std::string &report,
              const std::string &products) {
    shard *made = find_shard(*jobs.queue, record.sequence);
    if (made == nullptr) {
        return;
    }
    if (!report.empty()) {
        take_job_result(*made, record.host, jobs.options->bigmul, report, products);
    } else {
        // Only GNU parallel's own word: what else its log holds may be any
        // job's, or a login banner.
        std::string what = engine_own_word(jobs.folder);
        if (what.empty()) {
            // A shell whose command a signal ended exits with 128 and the
            // signal's number (a shard's file cut off by SIGXFSZ, a kill).
            const int code = record.exit_value;
            const int signal_number = record.signal != 0               ? record.signal
                                      : code > 128 && code <= 128 + 64 ? code - 128
                                                                       : 0;
            what = "the job for " + case_range(*made) +
                   (signal_number != 0 ? " was ended by " + signal_text(signal_number)
                                       : " ended with status " + std::to_string(code));
        }
        fail_shard(*made, host_name(record.host), what);
    }
    shard_ran(*jobs.queue, *made);
}

// GNU parallel's standard output, in job order: for each job its output
// ("=start", products, "=status N", message, "=end"; see job_script), then
// its joblog record.
void *collect_results(void *argument) {
    auto &jobs = *static_cast<remote_jobs *>(argument);
    enum class reading { between, products, trailer, record } state = reading::between;
    std::string pending;
    std::string products;
    std::string report;
    std::int64_t expected = 1;  // the job whose output comes next
    char bytes[1 << 16];
    // Seconds in a row that GNU parallel, not ended, has had no job for a
    // shard (engine_takes_no_shards); -1 once it has been told to end.
    int idle_seconds = 0;
    int seconds_told = 0;
    for (;;) {
        pollfd output{jobs.runner->records, POLLIN, 0};
        const int ready = poll(&output, 1, 1000);
        if (ready == 0) {
            // Nothing for a second. Were GNU parallel to wait without jobs,
            // it would wait for ever, and the run with it: after five such
            // seconds (its start takes less than one) it is stopped, and
            // killed should it not end within ten more.
            if (idle_seconds >= 0) {
                idle_seconds =
                    engine_takes_no_shards(*jobs.runner) && shards_left(*jobs.queue)
                        ? idle_seconds + 1
                        : 0;
            }
            const bool stop_it = idle_seconds == 5;
            const bool kill_it = idle_seconds < 0 && ++seconds_told == 10;
            if (stop_it || kill_it) {
                idle_seconds = -1;
                // Its number, and its group's, are its own until it is reaped.
                const std::lock_guard<std::mutex> hold(jobs.runner->reaping);
                if (!jobs.runner->waited) {
                    kill(stop_it ? jobs.runner->pid : -jobs.runner->pid,
                         stop_it ? SIGINT : SIGKILL);
                }
            }
            continue;
        }
        const ssize_t got =
            ready < 0 ? -1 : read(jobs.runner->records, bytes, sizeof bytes);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        pending.append(bytes, static_cast<std::size_t>(got));
        for (bool more = true; more;) {
            switch (state) {
                case reading::between: {
                    const std::size_t end = pending.find('\n');
                    if (end == std::string::npos) {
                        more = false;
                        break;
                    }
                    const std::string line = pending.substr(0, end);
                    pending.erase(0, end + 1);
                    joblog_record record{};
                    if (line.ends_with("=start")) {
                        // Whatever a host's login printed before it is not ours.
                        products.clear();
                        report.clear();
                        state = reading::products;
                    } else if (parse_joblog_record(line, record)) {
                        take_job(jobs, record, "", "");  // it never started
                        expected = record.sequence + 1;
                    }
                    break;
                }
                case reading::products: {
                    // A product line holds digits only: the first other byte
                    // is the "=status" mark, or the joblog record of a job
                    // whose shell was killed, glued to what it had printed.
                    const std::size_t other = pending.find_first_not_of("0123456789\n");
                    if (other == std::string::npos) {
                        products += pending;
                        pending.clear();
                        more = false;
                        break;
                    }
                    products.append(pending, 0, other);
                    pending.erase(0, other);
                    if (pending[0] == '=') {
                        if (!products.empty()) {
                            products.pop_back();  // the line end before the mark
                        }
                        state = reading::trailer;
                        break;
                    }
                    const std::string sequence = std::to_string(expected);
                    if (products.ends_with(sequence)) {
                        products.resize(products.size() - sequence.size());
                        pending.insert(0, sequence);
                    }
                    report.clear();
                    state = reading::record;
                    break;
                }
                case reading::trailer: {
                    const std::size_t end = pending.find("\n=end\n");
                    if (end == std::string::npos) {
                        more = false;
                        break;
                    }
                    // "status N\n", then the program's message, a whole line.
                    report = pending.substr(1, end - 1);
                    if (report.back() != '\n') {
                        report += '\n';
                    }
                    pending.erase(0, end + 6);
                    state = reading::record;
                    break;
                }
                case reading::record: {
                    const std::size_t end = pending.find('\n');
                    if (end == std::string::npos) {
                        more = false;
                        break;
                    }
                    joblog_record record{};
                    if (parse_joblog_record(pending.substr(0, end), record)) {
                        take_job(jobs, record, report, products);
                        expected = record.sequence + 1;
                    }
                    pending.erase(0, end + 1);
                    products.clear();
                    report.clear();
                    state = reading::between;
                    break;
                }
            }
        }
    }
    engine_gone(jobs, idle_seconds < 0);
    return nullptr;
}

}  // namespace

void take_job_result(shard &made, const std::string &host, const std::string &bigmul,
                     const std::string &report, const std::string &products) {
    // report: "status N", then what bigmul said on standard error.
    const int bigmul_status = std::atoi(report.c_str() + 7);
    const std::size_t line_end = report.find('\n');
    const std::string message =
        line_end == std::string::npos ? "" : report.substr(line_end + 1);
    const auto lines =
        static_cast<std::int32_t>(std::count(products.begin(), products.end(), '\n'));
    if (bigmul_status == status_done) {
        // Checked whole before any of it reaches out.txt.
        std::string wrong;
        if (!products.empty() && products.back() != '\n') {
            wrong = "without a final line end";
        } else if (lines < made.cases) {
            wrong = "with " + std::to_string(lines) + " of their " +
                    std::to_string(made.cases) + " lines";
        } else if (lines > made.cases) {
            wrong = "with " + std::to_string(lines) + " lines for " +
                    std::to_string(made.cases) + (made.cases == 1 ? " case" : " cases");
        }
        if (!wrong.empty()) {
            fail_shard(made, host_name(host),
                       "the products of " + case_range(made) + " came back " + wrong);
            return;
        }
        made.products.assign(products.begin(), products.end());
        made.lines = lines;
        made.status = status_done;
        check_products_of(made, host);
        return;
    }
    // A failed shard's last line may be cut: its whole lines only.
    const std::size_t whole = products.rfind('\n');
    made.products.assign(products.begin(),
                         whole == std::string::npos
                             ? products.begin()
                             : products.begin() + static_cast<long>(whole) + 1);
    made.lines = lines;
    // A line the host got wrong comes before whatever it says went wrong
    // after it.
    if (!check_products_of(made, host)) {
        return;
    }
    std::string translated;
    if (bigmul_status == status_bad_input &&
        translate_shard_message(message, made, translated)) {
        made.status = status_bad_input;
        made.message = translated;
        return;
    }
    // Anything else is a fault of the engine or of the host, not of in.txt.
    std::string what;
    const std::string first_line = message.substr(0, message.find('\n'));
    if (bigmul_status == 127) {
        // The shell's word for a program it cannot find.
        fail_shard(made, host_name(host), "");
        made.message = missing_program(host, bigmul);
        return;
    }
    if (bigmul_status > 128 && bigmul_status < 128 + 65) {
        what = bigmul + " on " + case_range(made) + " was ended by " +
               signal_text(bigmul_status - 128);
    } else if (!first_line.empty()) {
        what = first_line;
    } else {
        what = bigmul + " on " + case_range(made) + " ended with status " +
               std::to_string(bigmul_status);
    }
    set_fault(made, host_name(host), what);
}

int start_remote_jobs(remote_jobs &jobs) {
    jobs.feeder_started = false;
    jobs.collector_started = false;
    int failed = start_thread(jobs.collector, collect_results, &jobs);
    if (failed != 0) {
        return failed;
    }
    jobs.collector_started = true;
    failed = start_thread(jobs.feeder, feed_shards, &jobs);
    jobs.feeder_started = failed == 0;
    return failed;
}

void join_remote_jobs(remote_jobs &jobs) {
    if (jobs.feeder_started) {
        pthread_join(jobs.feeder, nullptr);
        jobs.feeder_started = false;
    }
    if (jobs.collector_started) {
        pthread_join(jobs.collector, nullptr);
        jobs.collector_started = false;
    }
}
