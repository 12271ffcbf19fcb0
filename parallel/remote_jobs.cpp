#include "parallel/remote_jobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "batch/batch.h"
#include "parallel/joblog.h"
#include "parallel/probe.h"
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

// Writes the shard as a case file of its own: folder/N/in.txt.
bool write_shard_file(const std::string &folder, const shard &made) {
    const std::string shard_folder = folder + "/" + std::to_string(made.index);
    if (mkdir(shard_folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    const std::string path = shard_folder + "/in.txt";
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0) {
        return false;
    }
    char count_line[shard_count_digits + 8];
    std::snprintf(count_line, sizeof count_line, "%0*d\n", shard_count_digits,
                  made.cases);
    const bool written =
        write_all(file, write_product_bytes, count_line, shard_count_digits + 1) &&
        write_all(file, write_product_bytes, made.bytes.data(),
                  static_cast<long long>(made.bytes.size()));
    const int write_error = errno;
    if (close(file) != 0 && written) {
        return false;
    }
    errno = write_error;
    return written;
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

void *feed_shards(void *argument) {
    auto &jobs = *static_cast<remote_jobs *>(argument);
    while (shard *next = take_shard_to_run(*jobs.queue)) {
        if (!write_shard_file(jobs.folder, *next)) {
            // Named by the folder the user chose: the run's own is gone
            // by the time the message is read.
            fail_shard(*next, jobs.temporary_parent, std::strerror(errno));
            shard_ran(*jobs.queue, *next);
            break;
        }
        std::vector<char>().swap(next->bytes);
        const std::string name = std::to_string(next->index) + "\n";
        if (!write_all(jobs.runner->names, write_product_bytes, name.data(),
                       static_cast<long long>(name.size()))) {
            break;
        }
    }
    close(jobs.runner->names);
    return nullptr;
}

// After GNU parallel has ended: every shard it did not finish fails, with
// GNU parallel's own word on it.
void engine_gone(remote_jobs &jobs) {
    wait_engine(*jobs.runner);
    std::string what = engine_complaint(jobs.folder, -1);
    const int status = jobs.runner->wait_status;
    if (what.empty()) {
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

void *collect_results(void *argument) {
    auto &jobs = *static_cast<remote_jobs *>(argument);
    std::string pending;
    std::string report;
    char bytes[1 << 14];
    for (;;) {
        const ssize_t got = read(jobs.runner->records, bytes, sizeof bytes);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        pending.append(bytes, static_cast<std::size_t>(got));
        std::size_t at = 0;
        for (std::size_t end; (end = pending.find('\n', at)) != std::string::npos;
             at = end + 1) {
            const std::string line = pending.substr(at, end - at);
            if (line.starts_with("=")) {
                const std::size_t tab = line.find('\t');
                report +=
                    line.substr(tab == std::string::npos ? line.size() : tab + 1) + "\n";
                continue;
            }
            joblog_record record{};
            if (!parse_joblog_record(line, record)) {
                continue;  // the joblog's heading
            }
            shard *made = find_shard(*jobs.queue, record.sequence);
            if (made == nullptr) {
                continue;
            }
            const std::string shard_folder =
                jobs.folder + "/" + std::to_string(record.sequence);
            if (report.compare(0, 7, "status ") == 0) {
                take_job_result(*made, record.host, jobs.options->bigmul, report,
                                read_whole_file(shard_folder + "/out.txt"));
            } else {
                std::string what = engine_complaint(jobs.folder, record.sequence);
                if (what.empty()) {
                    what = "the job for " + case_range(*made) + " ended with status " +
                           std::to_string(record.exit_value);
                }
                fail_shard(*made, host_name(record.host), what);
            }
            std::error_code ignored;
            std::filesystem::remove_all(shard_folder, ignored);
            shard_ran(*jobs.queue, *made);
            report.clear();
        }
        pending.erase(0, at);
    }
    engine_gone(jobs);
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
        return;
    }
    // A failed shard's last line may be cut: its whole lines only.
    const std::size_t whole = products.rfind('\n');
    made.products.assign(products.begin(),
                         whole == std::string::npos
                             ? products.begin()
                             : products.begin() + static_cast<long>(whole) + 1);
    made.lines = lines;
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
