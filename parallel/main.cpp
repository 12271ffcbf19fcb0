// bigmul-parallel: the run of bigmul, split over many bigmul processes on
// every core and on other machines, by GNU parallel.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "batch/batch.h"
#include "batch/limits.h"
#include "batch/stop.h"
#include "batch/system.h"
#include "parallel/options.h"
#include "parallel/shard_message.h"
#include "parallel/splitter.h"

namespace {

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void say(const std::string &text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t shown =
            write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (shown <= 0) {
            if (shown < 0 && errno == EINTR) {
                continue;
            }
            return;
        }
        done += static_cast<std::size_t>(shown);
    }
}

int report(const batch_error &error) {
    char message[512];
    const int status = format_batch_error(error, message, sizeof message);
    say(message);
    return status;
}

int report_system_error(const char *file, int errno_value) {
    batch_error error{};
    set_system_error(error, file, errno_value);
    return report(error);
}

int report_fault(const std::string &where, const std::string &what) {
    say(std::string(program_name) + ": " + where + ": " + what + "\n");
    return status_system_fault;
}

// The stop signals not ignored at the start, which the run then takes by a
// signalfd: blocked in every thread, and unblocked again in every child.
sigset_t taken_signals;

int take_stop_signals() {
    sigemptyset(&taken_signals);
    for (const int signal_number : stop_signals) {
        struct sigaction now {};
        if (sigaction(signal_number, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) {
            sigaddset(&taken_signals, signal_number);
        }
    }
    sigprocmask(SIG_BLOCK, &taken_signals, nullptr);
    return signalfd(-1, &taken_signals, SFD_CLOEXEC | SFD_NONBLOCK);
}

int pending_stop(int signals) {
    signalfd_siginfo information{};
    if (read(signals, &information, sizeof information) ==
        static_cast<ssize_t>(sizeof information)) {
        return static_cast<int>(information.ssi_signo);
    }
    return 0;
}

// Ends the run by stop_signal with bigmul's message about what out.txt
// holds (the lines counted by leave_line).
// What a child gets: the signal mask and dispositions its parent's shell
// gave, not the run's own.
void restore_for_child() {
    std::signal(SIGPIPE, SIG_DFL);
    std::signal(SIGXFSZ, SIG_DFL);
    sigprocmask(SIG_UNBLOCK, &taken_signals, nullptr);
}

// "bigmul: ..." as "bigmul-parallel: ...", at every line start.
std::string renamed(const std::string &text) {
    std::string out;
    std::size_t at = 0;
    const std::string theirs = "bigmul: ";
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(at, end - at);
        if (line.compare(0, theirs.size(), theirs) == 0) {
            line = std::string(program_name) + ": " + line.substr(theirs.size());
        }
        out += line;
        at = end;
    }
    return out;
}

// The run of bigmul itself in this folder, for a case file smaller than a
// shard, or where a file size limit would apply to the shards too: its
// messages renamed, its status or signal passed on, and a stop signal sent
// on to it.
int run_bigmul_here(const parallel_options &options) {
    const int signals = take_stop_signals();
    int error_pipe[2];
    if (pipe2(error_pipe, O_CLOEXEC) != 0) {
        return report_fault("pipe", std::strerror(errno));
    }
    const pid_t child = fork();
    if (child < 0) {
        return report_fault("fork", std::strerror(errno));
    }
    if (child == 0) {
        restore_for_child();
        dup2(error_pipe[1], STDERR_FILENO);
        char *arguments[] = {const_cast<char *>(options.bigmul.c_str()), nullptr};
        execvp(arguments[0], arguments);
        const std::string failed = std::string("bigmul-parallel: ") + options.bigmul +
                                   ": " + std::strerror(errno) + "\n";
        const ssize_t shown = write(STDERR_FILENO, failed.data(), failed.size());
        static_cast<void>(shown);
        _exit(status_system_fault);
    }
    close(error_pipe[1]);
    std::string message;
    for (;;) {
        pollfd watched[2] = {{error_pipe[0], POLLIN, 0}, {signals, POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) {
            continue;
        }
        if (watched[1].revents != 0) {
            const int stop_signal = pending_stop(signals);
            if (stop_signal != 0) {
                kill(child, stop_signal);
            }
        }
        if (watched[0].revents != 0) {
            char bytes[4096];
            const ssize_t got = read(error_pipe[0], bytes, sizeof bytes);
            if (got <= 0) {
                break;
            }
            message.append(bytes, static_cast<std::size_t>(got));
        }
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    say(renamed(message));
    if (WIFSIGNALED(status)) {
        const int ended_by = WTERMSIG(status);
        if (message.empty() && sigismember(&taken_signals, ended_by) == 1) {
            // Stopped before bigmul could say so: out.txt was not touched.
            end_by_stop_signal(ended_by);
        }
        std::signal(ended_by, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, ended_by);
        sigprocmask(SIG_UNBLOCK, &only, nullptr);
        raise(ended_by);
        _exit(128 + ended_by);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : status_system_fault;
}

std::string shell_quoted(const std::string &word) {
    std::string quoted = "'";
    for (const char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Shards made and not yet joined, in order, shared with the splitter thread.
struct shard_queue {
    std::mutex lock;
    std::deque<shard> waiting;
    int names;  // GNU parallel's standard input: one shard folder a line
};

shard_queue queue;
std::atomic<bool> splitting_stopped{false};
std::mutex folder_lock;
std::atomic<bool> split_finished{false};
split_result split_outcome{};

bool hand_to_engine(void *, const shard &made) {
    {
        const std::lock_guard<std::mutex> hold(queue.lock);
        queue.waiting.push_back(made);
    }
    const std::string name = std::to_string(made.index) + "\n";
    std::size_t done = 0;
    while (done < name.size()) {
        const ssize_t written =
            write(queue.names, name.data() + done, name.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return !splitting_stopped.load();
}

// How far out.txt has got: the lines and bytes of whole lines appended.
struct joined {
    std::int32_t lines;
    std::int64_t bytes;
    std::int64_t bytes_before_shard;
};

// Appends the shard's out.txt to products: all of it (a shard that
// succeeded), or its whole lines only (one that failed, whose last line may
// be cut). Sets lines to the lines it held; false with errno set when
// out.txt could not be written, after cutting it back to whole lines.
bool append_shard(int products, const std::string &path, bool whole_lines_only,
                  joined &far, std::int32_t &lines) {
    lines = 0;
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return true;
    }
    static char bytes[1 << 20];
    long long end = 0;
    if (whole_lines_only) {
        // First find where the last whole line ends.
        long long offset = 0;
        ssize_t got = 0;
        while ((got = read(file, bytes, sizeof bytes)) > 0) {
            const void *last = memrchr(bytes, '\n', static_cast<std::size_t>(got));
            if (last != nullptr) {
                end = offset + (static_cast<const char *>(last) - bytes) + 1;
            }
            offset += got;
        }
        lseek(file, 0, SEEK_SET);
    } else {
        struct stat status {};
        fstat(file, &status);
        end = status.st_size;
    }
    long long copied = 0;
    while (copied < end) {
        const ssize_t got =
            read(file, bytes,
                 static_cast<std::size_t>(
                     std::min(end - copied, static_cast<long long>(sizeof bytes))));
        if (got <= 0) {
            break;
        }
        ssize_t sent = 0;
        while (sent < got) {
            const long written = write_product_bytes(products, bytes + sent, got - sent);
            if (written < 0) {
                const int write_error = errno;
                cut_product_file(products, far.bytes);
                close(file);
                errno = write_error;
                return false;
            }
            // A line counts once its line end is out.
            const char *from = bytes + sent;
            const char *end_of_written = from + written;
            const char *last_end = nullptr;
            for (const char *at = from;
                 (at = static_cast<const char *>(std::memchr(
                      at, '\n', static_cast<std::size_t>(end_of_written - at)))) !=
                 nullptr;
                 ++at) {
                ++lines;
                ++far.lines;
                last_end = at + 1;
            }
            if (last_end != nullptr) {
                far.bytes = far.bytes_before_shard + copied + (last_end - bytes);
            }
            sent += written;
        }
        copied += got;
    }
    far.bytes_before_shard = far.bytes;
    close(file);
    return true;
}

// GNU parallel's command line: one job per shard folder read from its
// standard input, kept in order, its joblog on standard output after each
// job's report lines, which are tagged "=N" with the job's number.
std::vector<std::string> engine_command(const parallel_options &options,
                                        const std::string &engine_folder) {
    std::vector<std::string> words = {"parallel", "--will-cite", "--keep-order",
                                      "--joblog", "-",           "--tagstring",
                                      "={#}",     "--tmpdir",    engine_folder};
    if (!options.jobs.empty()) {
        words.insert(words.end(), {"--jobs", options.jobs});
    }
    const bool remote = !options.logins.empty() || !options.login_files.empty();
    for (const std::string &logins : options.logins) {
        words.insert(words.end(), {"--sshlogin", logins});
    }
    for (const std::string &file : options.login_files) {
        words.insert(words.end(), {"--sshloginfile", file});
    }
    if (remote) {
        // A shard's in.txt goes out and its out.txt comes back; on this
        // machine (:) the job works in the shard's folder itself.
        words.insert(words.end(), {"--workdir", "...", "--transferfile", "{}/in.txt",
                                   "--return", "{}/out.txt", "--cleanup"});
    }
    // The status line tells a job in which bigmul ran from one that never
    // got that far (a host that could not be reached, a failed transfer).
    words.push_back("cd {} && { " + shell_quoted(options.bigmul) +
                    " >/dev/null 2>report; echo \"status $?\"; cat report; }");
    return words;
}

struct engine {
    pid_t pid;
    int records;  // its standard output
};

bool start_engine(const parallel_options &options, const std::string &folder,
                  engine &started, int &names) {
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
        return false;
    }
    const std::string log_path = folder + "/engine.log";
    const int log =
        open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log < 0) {
        return false;
    }
    const std::string engine_folder = folder + "/engine";
    if (mkdir(engine_folder.c_str(), 0700) != 0) {
        return false;
    }
    std::vector<std::string> words = engine_command(options, engine_folder);
    std::vector<char *> argv;
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        restore_for_child();
        if (dup2(input[0], STDIN_FILENO) < 0 || dup2(output[1], STDOUT_FILENO) < 0 ||
            dup2(log, STDERR_FILENO) < 0 || chdir(folder.c_str()) != 0) {
            _exit(126);
        }
        // The command is written for sh, whatever shell started the run.
        setenv("PARALLEL_SHELL", "/bin/sh", 0);
        execvp(argv[0], argv.data());
        const std::string failed = std::string(std::strerror(errno)) + "\n";
        const ssize_t shown = write(STDERR_FILENO, failed.data(), failed.size());
        static_cast<void>(shown);
        _exit(127);
    }
    close(input[0]);
    close(output[1]);
    close(log);
    started = {child, output[0]};
    names = input[1];
    return true;
}

std::string read_whole(const std::string &path) {
    std::string text;
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return text;
    }
    char bytes[4096];
    ssize_t got = 0;
    while ((got = read(file, bytes, sizeof bytes)) > 0) {
        text.append(bytes, static_cast<std::size_t>(got));
    }
    close(file);
    return text;
}

// The last line that GNU parallel's standard error holds for job number
// (tagged "=N\t"), or its last line of all when none is tagged.
std::string engine_complaint(const std::string &folder, std::int64_t number) {
    const std::string log = read_whole(folder + "/engine.log");
    std::string tag = "=";
    tag += std::to_string(number);
    tag += '\t';
    std::string tagged;
    std::string last;
    std::size_t at = 0;
    while (at < log.size()) {
        std::size_t end = log.find('\n', at);
        end = end == std::string::npos ? log.size() : end;
        const std::string line = log.substr(at, end - at);
        if (line.compare(0, tag.size(), tag) == 0) {
            tagged = line.substr(tag.size());
        } else if (!line.empty()) {
            last = line;
        }
        at = end + 1;
    }
    return !tagged.empty() ? tagged : last;
}

std::string host_name(const std::string &login) {
    return login == ":" ? "this machine" : login;
}

std::string case_range(const shard &made) {
    const std::int32_t first = made.cases_before + 1;
    if (made.cases == 1) {
        return "case " + std::to_string(first);
    }
    return "cases " + std::to_string(first) + " to " +
           std::to_string(made.cases_before + made.cases);
}

const char *signal_text(int signal_number) {
    static char text[32];
    const char *name = sigabbrev_np(signal_number);
    if (name == nullptr) {
        std::snprintf(text, sizeof text, "signal %d", signal_number);
    } else {
        std::snprintf(text, sizeof text, "SIG%s", name);
    }
    return text;
}

// The run split into shards, each multiplied by bigmul under GNU parallel,
// and their products joined into out.txt in case order.
class split_run {
  public:
    split_run(const parallel_options &options, int products, int signals)
        : options_(options), products_(products), signals_(signals) {}

    int run(case_reader &reader, std::int32_t count);

  private:
    int finish(int status);
    [[noreturn]] void stop_by(int stop_signal);
    void stop_engine();
    int join_shard(const std::vector<std::string> &job, const std::string &report);
    int after_engine();

    const parallel_options &options_;
    int products_;
    int signals_;
    std::string folder_;
    engine engine_{-1, -1};
    bool engine_waited_ = false;
    joined far_{0, 0, 0};
};

void split_run::stop_engine() {
    if (engine_.pid > 0 && !engine_waited_) {
        // On SIGINT GNU parallel stops its jobs, here and on every host, as
        // --termseq says, and only then ends; SIGTERM it ignores until its
        // first job has started. Should it still hang on, it is killed.
        kill(engine_.pid, SIGINT);
        int status = 0;
        for (int waited = 0; waitpid(engine_.pid, &status, WNOHANG) == 0; ++waited) {
            if (waited == 1000) {
                kill(engine_.pid, SIGKILL);
            }
            usleep(10000);
        }
        engine_waited_ = true;
    }
    const std::lock_guard<std::mutex> hold(folder_lock);
    splitting_stopped.store(true);
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

void split_run::stop_by(int stop_signal) {
    stop_engine();
    end_by_stop_signal(stop_signal);
}

int split_run::finish(int status) {
    stop_engine();
    if (!close_file(products_) && status == status_done) {
        return report_system_error(product_file_name, errno);
    }
    return status;
}

int split_run::join_shard(const std::vector<std::string> &job,
                          const std::string &report) {
    shard made{};
    {
        const std::lock_guard<std::mutex> hold(queue.lock);
        if (queue.waiting.empty()) {
            return finish(report_fault("parallel", "ran a job that was never asked for"));
        }
        made = queue.waiting.front();
        queue.waiting.pop_front();
    }
    const std::string host = host_name(job[1]);
    if (std::to_string(made.index) != job[0]) {
        return finish(report_fault("parallel", "gave job " + job[0] + " out of order"));
    }
    // report: "status N", then what bigmul said on standard error.
    int bigmul_status = -1;
    std::string message;
    if (report.compare(0, 7, "status ") == 0) {
        bigmul_status = std::atoi(report.c_str() + 7);
        const std::size_t line_end = report.find('\n');
        message = line_end == std::string::npos ? "" : report.substr(line_end + 1);
    }
    const std::string shard_products = folder_ + "/" + job[0] + "/out.txt";
    std::int32_t lines = 0;
    const bool succeeded = bigmul_status == 0;
    if (!append_shard(products_, shard_products, !succeeded, far_, lines)) {
        return finish(report_system_error(product_file_name, errno));
    }
    leave_line(far_.lines, far_.bytes);
    if (succeeded) {
        if (lines != made.cases) {
            return finish(report_fault(host, "the products of " + case_range(made) +
                                                 " came back with " +
                                                 std::to_string(lines) + " of their " +
                                                 std::to_string(made.cases) + " lines"));
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder_ + "/" + job[0], ignored);
        return -1;
    }
    std::string translated;
    if (bigmul_status == status_bad_input &&
        translate_shard_message(message, made, translated)) {
        say(translated);
        return finish(status_bad_input);
    }
    // Anything else is a fault of the engine or of the host, not of in.txt.
    std::string what;
    const std::string first_line = message.substr(0, message.find('\n'));
    if (bigmul_status > 128 && bigmul_status < 128 + 65) {
        what = options_.bigmul + " on " + case_range(made) + " was ended by " +
               signal_text(bigmul_status - 128);
    } else if (bigmul_status >= 0 && !first_line.empty()) {
        what = first_line;
    } else if (bigmul_status >= 0) {
        what = options_.bigmul + " on " + case_range(made) + " ended with status " +
               std::to_string(bigmul_status);
    } else {
        what = engine_complaint(folder_, made.index);
        if (what.empty()) {
            what = "the job for " + case_range(made) + " ended with status " + job[6];
        }
    }
    return finish(report_fault(host, what));
}

int split_run::after_engine() {
    int status = 0;
    while (waitpid(engine_.pid, &status, 0) < 0 && errno == EINTR) {
    }
    engine_waited_ = true;
    // A stop signal that reached GNU parallel too (Ctrl-C reaches the whole
    // job) may have ended it first.
    const int stop_signal = pending_stop(signals_);
    if (stop_signal != 0) {
        stop_by(stop_signal);
    }
    bool all_joined = false;
    {
        const std::lock_guard<std::mutex> hold(queue.lock);
        all_joined = queue.waiting.empty();
    }
    if (!split_finished.load() || !all_joined) {
        std::string what = engine_complaint(folder_, -1);
        if (what.empty()) {
            what = WIFSIGNALED(status)
                       ? std::string("was ended by ") + signal_text(WTERMSIG(status))
                       : "ended with status " + std::to_string(WEXITSTATUS(status)) +
                             " before every shard was done";
        }
        return finish(report_fault("parallel", what));
    }
    if (split_outcome.end == split_end::read_error) {
        return finish(report_system_error(case_file_name, split_outcome.system_error));
    }
    if (split_outcome.end == split_end::write_error) {
        return finish(report_fault(
            folder_ + "/" + std::to_string(split_outcome.failed_shard) + "/in.txt",
            std::strerror(split_outcome.system_error)));
    }
    return finish(status_done);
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

int split_run::run(case_reader &reader, std::int32_t count) {
    folder_ = make_run_folder(options_);
    if (folder_.empty()) {
        const int make_error = errno;
        return finish(report_fault(options_.temporary_folder.empty()
                                       ? "temporary folder"
                                       : options_.temporary_folder,
                                   std::strerror(make_error)));
    }
    const int folder = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 || !start_engine(options_, folder_, engine_, queue.names)) {
        const int start_error = errno;
        return finish(report_fault("parallel", std::strerror(start_error)));
    }

    const split_plan plan{folder,  options_.block_bytes, hand_to_engine,
                          nullptr, &splitting_stopped,   &folder_lock};
    // The splitter may wait on in.txt (a FIFO) as long as its writer likes;
    // the join goes on meanwhile, so it has a thread of its own, and is never
    // waited for once the run has ended otherwise.
    std::thread splitter([&reader, count, plan] {
        split_outcome = split_pairs(reader, count, plan);
        split_finished.store(true);
        close(queue.names);
    });
    splitter.detach();

    std::string pending;
    std::string report;
    for (;;) {
        pollfd watched[2] = {{engine_.records, POLLIN, 0}, {signals_, POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) {
            continue;
        }
        if (watched[1].revents != 0) {
            const int stop_signal = pending_stop(signals_);
            if (stop_signal != 0) {
                stop_by(stop_signal);
            }
        }
        if (watched[0].revents == 0) {
            continue;
        }
        char bytes[1 << 14];
        const ssize_t got = read(engine_.records, bytes, sizeof bytes);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return after_engine();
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
            if (line.empty() || line[0] < '0' || line[0] > '9') {
                continue;  // the joblog's heading
            }
            std::vector<std::string> job;
            std::size_t field = 0;
            for (std::size_t tab;
                 job.size() < 8 && (tab = line.find('\t', field)) != std::string::npos;
                 field = tab + 1) {
                job.push_back(line.substr(field, tab - field));
            }
            if (job.size() < 8) {
                continue;
            }
            const int status = join_shard(job, report);
            if (status >= 0) {
                return status;
            }
            report.clear();
            // Between two shards is the moment a stop signal is taken.
            const int stop_signal = pending_stop(signals_);
            if (stop_signal != 0) {
                stop_by(stop_signal);
            }
        }
        pending.erase(0, at);
    }
}

// Large enough that it lives outside the stack.
case_reader reader;

}  // namespace

int main(int argc, char **argv) {
    program_name = "bigmul-parallel";
    parallel_options options{};
    std::string problem;
    if (!parse_options(argc, argv, options, problem)) {
        say(std::string(program_name) + ": " + problem + "\n" + usage_line);
        return status_system_fault;
    }
    if (options.help || options.version) {
        const std::string text =
            options.help ? std::string(usage_line) + help_text
                         : std::string("bigmul-parallel (bigmul) " BIGMUL_VERSION "\n");
        const bool shown = write(STDOUT_FILENO, text.data(), text.size()) ==
                           static_cast<ssize_t>(text.size());
        return shown ? status_done : status_system_fault;
    }
    // A value that names nothing usable here is a bad value like any other:
    // refused before in.txt or out.txt is touched.
    if (!check_options(options, problem)) {
        say(std::string(program_name) + ": " + problem + "\n" + usage_line);
        return status_system_fault;
    }
    // Until the shards start, a stop signal acts as in bigmul itself.
    prepare_process();

    const int cases = open_case_file(case_file_name);
    if (cases < 0) {
        return report_system_error(case_file_name, errno);
    }
    struct stat case_status {};
    struct rlimit size_limit {};
    const bool limited =
        getrlimit(RLIMIT_FSIZE, &size_limit) == 0 && size_limit.rlim_cur != RLIM_INFINITY;
    const bool regular = fstat(cases, &case_status) == 0 && S_ISREG(case_status.st_mode);
    options.block_bytes = block_for(options, regular ? case_status.st_size : -1);
    if (regular && (case_status.st_size <= options.block_bytes || limited)) {
        // One shard: bigmul itself is the whole run. Under a file size
        // limit too, since the limit would fall on the shards, not on
        // out.txt alone.
        close_file(cases);
        return run_bigmul_here(options);
    }

    start_case_reader(reader, cases, split_read);
    begin_split(reader);
    batch_error error{};
    std::int32_t count = 0;
    const int products = open_run(reader, cases, count, error);
    if (products < 0) {
        close_file(cases);
        return report(error);
    }
    // From here on a stop signal is read from a signalfd, between the
    // joining of two shards.
    const int signals = take_stop_signals();
    if (requested_stop_signal() != 0) {
        end_by_stop_signal(requested_stop_signal());
    }
    split_run run(options, products, signals);
    const int status = run.run(reader, count);
    // The splitter thread may still wait on in.txt: the run ends without it.
    _exit(status);
}
