#include "parallel/engine.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "batch/batch.h"
#include "batch/system.h"

extern char **environ;

std::string shell_quoted(const std::string &word) {
    std::string quoted = "'";
    for (const char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string read_whole_file(const std::string &path) {
    std::string text;
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return text;
    }
    char bytes[1 << 16];
    ssize_t got = 0;
    while ((got = read(file, bytes, sizeof bytes)) > 0) {
        text.append(bytes, static_cast<std::size_t>(got));
    }
    close(file);
    return text;
}

std::string signal_text(int signal_number) {
    const char *name = sigabbrev_np(signal_number);
    return name == nullptr ? "signal " + std::to_string(signal_number)
                           : std::string("SIG") + name;
}

namespace {

// The logins, as GNU parallel is to take them, and what every run of it
// shares whatever the user's settings: --plain, so that neither $PARALLEL
// nor a configuration file (~/.parallel/config, /etc/parallel/config) adds
// options such as --ungroup, --files, --results, -m or --dry-run that
// change what a job is or where its output goes. The logins of --slf's
// files are those the run checked, in folder/logins (see
// write_login_file), never the user's files: GNU parallel would read them
// again its own way, and again whenever they change during the run,
// bringing hosts that were never asked whether they can run shards.
std::vector<std::string> engine_start(const parallel_options &options,
                                      const std::string &folder) {
    std::vector<std::string> words = {"parallel", "--plain", "--will-cite"};
    for (const std::string &logins : options.logins) {
        words.insert(words.end(), {"--sshlogin", logins});
    }
    if (!options.file_logins.empty()) {
        words.insert(words.end(), {"--sshloginfile", folder + "/logins"});
    }
    return words;
}

}  // namespace

namespace {

// value with each word's leading ~ as home: GNU parallel's shell expands
// PARALLEL_SSH only after $HOME has been pointed into the run's folder.
std::string with_home(const std::string &value, const char *home) {
    if (home == nullptr || *home == '\0') {
        return value;
    }
    std::string expanded;
    for (std::size_t at = 0; at < value.size(); ++at) {
        const bool word_start = at == 0 || value[at - 1] == ' ' || value[at - 1] == '=';
        const bool ends =
            at + 1 == value.size() || value[at + 1] == '/' || value[at + 1] == ' ';
        if (value[at] == '~' && word_start && ends) {
            expanded += home;
        } else {
            expanded += value[at];
        }
    }
    return expanded;
}

}  // namespace

namespace {

// ssh's options for one connection a host, shared by every session of the
// run (the probe, the jobs), with its socket in sockets.
std::string shared_connection_options(const std::string &sockets) {
    return "-o ControlMaster=auto -o " + shell_quoted("ControlPath=" + sockets + "/%C") +
           " -o ControlPersist=60";
}

// The ssh command GNU parallel is to use, with the run's own options put
// first, since ssh takes the first value it is given of each setting:
// BatchMode, so that no session asks for a host key's confirmation, a
// passphrase or a password (GNU parallel runs in a process group of its
// own, and an ssh that read the terminal from there would be stopped, and
// the run with it, for good: such a host is refused instead, saying what
// to do); and the shared connections, so that the user's ControlMaster
// settings, which would leave a stopped run's jobs running behind a
// connection that outlives the run, do not apply. Host key checking stays
// as the user's configuration sets it. A command that is not ssh itself
// (sshpass -e ssh, whose point is to answer a password prompt) is left as
// it is, and gets a connection a session.
std::string with_run_options(const std::string &command, const std::string &sockets) {
    const std::size_t first_end = command.find(' ');
    const std::string program = command.substr(0, first_end);
    const std::size_t slash = program.rfind('/');
    const std::string name =
        slash == std::string::npos ? program : program.substr(slash + 1);
    if (name != "ssh") {
        return command;
    }
    const std::string shared =
        sockets.empty() ? "" : " " + shared_connection_options(sockets);
    return program + " -o BatchMode=yes" + shared +
           (first_end == std::string::npos ? "" : command.substr(first_end));
}

}  // namespace

bool shell_plain(const std::string &path) {
    return !path.empty() && path.find_first_not_of(
                                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                "0123456789/._+-") == std::string::npos;
}

bool socket_folder_fits(const std::string &folder) {
    // ssh makes the socket under a name 17 bytes longer, then renames it;
    // a socket's path has room for 107 bytes. A '%' would be one of ssh's
    // tokens in ControlPath.
    return folder.size() + 1 + 40 + 17 <= 107 && shell_plain(folder);
}

std::vector<std::string> engine_environment(const std::string &folder,
                                            const std::string &sockets) {
    std::vector<std::string> environment;
    const char *home = std::getenv("HOME");
    std::string ssh_command = "ssh";
    for (char **entry = environ; *entry != nullptr; ++entry) {
        std::string word = *entry;
        if (word.starts_with("PARALLEL_SSH=")) {
            ssh_command = with_home(word, home).substr(13);
            continue;
        }
        // PARALLEL_ENV would set shell functions and variables in every
        // job, which the commands here do not expect.
        if (!word.starts_with("PARALLEL_SHELL=") && !word.starts_with("HOME=") &&
            !word.starts_with("PARALLEL_HOME=") && !word.starts_with("PARALLEL_ENV=") &&
            !word.starts_with("TMPDIR=")) {
            environment.push_back(word);
        }
    }
    // The commands are written for sh, whatever shell the user runs GNU
    // parallel's commands with. $HOME is where GNU parallel keeps its
    // notes on each host and makes the working folders of the jobs on this
    // machine (:): in the run's folder they go with it, and a $HOME that is
    // missing is not made. ssh itself finds ~/.ssh from the user's entry
    // in the password database, not from $HOME.
    environment.push_back("PARALLEL_SSH=" + with_run_options(ssh_command, sockets));
    environment.push_back("PARALLEL_SHELL=/bin/sh");
    // A job on this machine (:) keeps its shard in the run's folder.
    environment.push_back("TMPDIR=" + folder);
    environment.push_back("HOME=" + folder + "/home");
    environment.push_back("PARALLEL_HOME=" + folder + "/home/.parallel");
    return environment;
}

std::string job_script(const parallel_options &options) {
    // The program: the one --bigmul names, else bigmul-parallel, which
    // runs the shard on every core of its host, where the host has it, else
    // bigmul.
    const std::string program =
        options.bigmul_given
            ? shell_quoted(options.bigmul)
            : "\"$(command -v bigmul-parallel 2>/dev/null || echo bigmul)\"";
    // The shard comes on standard input and its products go back on
    // standard output, over the job's own ssh session. It is kept meanwhile
    // in a folder of its own, which goes on every way out: the traps turn
    // the stop signals that GNU parallel sends a stopped job into an exit,
    // and so into the EXIT trap; SIGPIPE too, which a job gets instead when
    // the run has gone and the session with it, on its first write after
    // (sh runs no EXIT trap for a signal it has no trap for). The output is
    // "=start", the products as the program wrote them, then "=status N",
    // the program's message and "=end", each mark after a line end of its
    // own: no product holds '='.
    return "printf '=start\\n'; d=$(mktemp -d \"${TMPDIR:-/tmp}/bigmul-shard.XXXXXX\") "
           "|| "
           "exit 1; trap 'cd / && rm -rf \"$d\"' EXIT; trap 'exit 129' HUP; trap 'exit "
           "130' INT; trap 'exit 143' TERM; trap 'exit 141' PIPE; cd \"$d\" && cat "
           ">in.txt && { " +
           program +
           " >/dev/null 2>report; s=$?; cat out.txt 2>/dev/null; printf '\\n=status "
           "%s\\n' \"$s\"; cat report; printf '\\n=end\\n'; }";
}

std::vector<std::string> engine_command(const parallel_options &options,
                                        const std::string &folder,
                                        const std::string &jobs,
                                        const std::string &shard_end,
                                        long long read_size) {
    std::vector<std::string> words = engine_start(options, folder);
    if (!jobs.empty()) {
        words.insert(words.end(), {"--jobs", jobs});
    }
    // One job a shard, in order; each shard a record of standard input
    // that shard_end ends, which GNU parallel takes off (--rrs) before the
    // job gets it. GNU parallel reads read_size bytes at a time, waiting
    // until it has them all; each shard but the last is padded to a whole
    // number of them, so that it goes to its job without waiting for the
    // next one. --block-timeout keeps the read size as it is (GNU parallel
    // would grow it for a shard longer than one), and ends such a wait
    // after a second should a shard come short.
    words.insert(words.end(),
                 {"--keep-order", "--joblog", "-", "--tmpdir", folder + "/engine",
                  "--pipe", "-N1", "--recend", shard_end, "--rrs", "--block",
                  std::to_string(read_size), "--block-timeout", "1"});
    words.push_back(job_script(options));
    return words;
}

std::vector<std::string> probe_command(const parallel_options &options,
                                       const std::string &folder) {
    // Without -j, which is no concern of a question to every host at once.
    std::vector<std::string> words = engine_start(options, folder);
    words.insert(words.end(), {"--nonall", "--tag", "--joblog", folder + "/probe.joblog",
                               "--tmpdir", folder + "/engine"});
    // The cores are what GNU parallel runs at once on a host given no count.
    // "found N whole": the host has bigmul-parallel, which takes all of it.
    const std::string cores = "$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 1)";
    const std::string whole =
        options.bigmul_given ? ""
                             : "if command -v bigmul-parallel >/dev/null 2>&1; then echo "
                               "\"found " +
                                   cores + " whole\"; el";
    words.push_back(whole + "if command -v " + shell_quoted(options.bigmul) +
                    " >/dev/null 2>&1; then echo \"found " + cores +
                    "\"; else echo missing; fi");
    return words;
}

bool write_login_file(const parallel_options &options, const std::string &folder) {
    if (options.file_logins.empty()) {
        return true;
    }
    std::string text;
    for (const std::string &login : options.file_logins) {
        text += login + "\n";
    }
    const int file =
        open((folder + "/logins").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (file < 0) {
        return false;
    }
    if (!write_all(file, write_product_bytes, text.data(),
                   static_cast<long long>(text.size()))) {
        const int write_error = errno;
        close(file);
        errno = write_error;
        return false;
    }
    return close(file) == 0;
}

namespace {

// The ssh program that GNU parallel is to run: PARALLEL_SSH's first word,
// else ssh.
std::string ssh_program() {
    const char *command = std::getenv("PARALLEL_SSH");
    const std::string value =
        with_home(command != nullptr ? command : "", std::getenv("HOME"));
    const std::string first = value.substr(0, value.find(' '));
    return first.empty() ? "ssh" : first;
}

// A shell of its own, in a session of its own, that waits for the
// end of a pipe that only the run holds, and so ends with the run however
// it ends. A connection of the run outlives GNU parallel and the run's
// teardown (a kill has none), and a job on a host ends only once its
// connection has: the shell then has every connection still in sockets
// end (ssh -O exit), which a shared connection's own ControlPersist would
// not do while the jobs it carries run.
void start_connection_watcher(engine &started, const stop_watch &stops) {
    int ends[2];
    if (started.sockets.empty() || started.watcher > 0 || pipe2(ends, O_CLOEXEC) != 0) {
        return;
    }
    std::vector<std::string> words = {
        "/bin/sh",
        "-c",
        "read -r _; for s in \"$1\"/*; do [ -S \"$s\" ] && \"$2\" -o "
        "ControlPath=\"$s\" -O exit bigmul-run >/dev/null 2>&1; done",
        "sh",
        started.sockets,
        ssh_program()};
    std::vector<char *> argv;
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // A session of its own: neither a signal to the run's group nor a
        // hangup of its terminal reaches it.
        setsid();
        restore_signals_for_child(stops);
        const int nothing = open("/dev/null", O_RDWR);
        if (dup2(ends[0], STDIN_FILENO) < 0 || nothing < 0 ||
            dup2(nothing, STDOUT_FILENO) < 0 || dup2(nothing, STDERR_FILENO) < 0) {
            _exit(126);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(ends[0]);
    if (child < 0) {
        close(ends[1]);
        return;
    }
    // The write end stays open, and unwritten, for the rest of the run.
    started.watcher = child;
}

}  // namespace

bool start_engine(const std::vector<std::string> &words, const std::string &folder,
                  int input, int output, int log, const stop_watch &stops,
                  engine &started) {
    start_connection_watcher(started, stops);
    started.pid = -1;
    started.waited = false;
    started.wait_status = 0;
    // Everything the child needs is made before the fork: the run has
    // threads, and the child may call no allocator.
    std::vector<std::string> copied = words;
    std::vector<char *> argv;
    for (std::string &word : copied) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment = engine_environment(folder, started.sockets);
    std::vector<char *> envp;
    for (std::string &entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        const int fork_error = errno;
        close(input);
        close(output);
        close(log);
        errno = fork_error;
        return false;
    }
    if (child == 0) {
        // A group of its own: a signal to the run's process group (a
        // terminal's Ctrl-C, a hangup) reaches the run alone, which stops
        // GNU parallel as every other way out does, and one the run
        // ignores (nohup) does not stop GNU parallel behind its back.
        setpgid(0, 0);
        // A run that is killed takes GNU parallel with it, as any stop
        // does: on SIGINT it stops its jobs on every host, and their
        // sessions end. Only the thread that starts it, the run's main
        // one, lives as long as the run.
        if (prctl(PR_SET_PDEATHSIG, SIGINT) != 0 || getppid() != parent) {
            _exit(126);
        }
        // Pending stop signals must not run the run's own handlers here;
        // SIGINT, which stops GNU parallel, is not left ignored to it.
        for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            if (signal_number == SIGINT ||
                sigismember(&stops.taken, signal_number) == 1) {
                signal(signal_number, SIG_DFL);
            }
        }
        restore_signals_for_child(stops);
        if (dup2(input, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0 ||
            dup2(log, STDERR_FILENO) < 0 || chdir(folder.c_str()) != 0) {
            _exit(126);
        }
        execvpe(argv[0], argv.data(), envp.data());
        const char *reason = std::strerror(errno);
        const ssize_t shown = write(STDERR_FILENO, reason, std::strlen(reason));
        const ssize_t ended = write(STDERR_FILENO, "\n", 1);
        static_cast<void>(shown);
        static_cast<void>(ended);
        _exit(127);
    }
    // Here too, so that the group exists before any signal is sent to it.
    setpgid(child, child);
    close(input);
    close(output);
    close(log);
    started.pid = child;
    return true;
}

namespace {

// Once GNU parallel has ended, and before it is reaped (its process
// number, and so its group's, cannot be taken by another process until
// then): whatever it left in its group is killed, such as the sleeps it
// starts to count how many processes it may have, or an ssh asking a
// host for its cores, which outlive a GNU parallel stopped early.
void reap(engine &running, bool block) {
    const pid_t pid = running.pid;
    if (pid <= 0) {
        return;
    }
    // Waited for without the lock, which the other thread needs to stop it.
    siginfo_t ended{};
    const int options = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
    while (waitid(P_PID, static_cast<id_t>(pid), &ended, options) != 0) {
        if (errno != EINTR) {
            return;  // reaped by the other thread
        }
    }
    if (ended.si_pid != pid) {
        return;  // still running
    }
    const std::lock_guard<std::mutex> hold(running.reaping);
    if (running.waited) {
        return;
    }
    kill(-pid, SIGKILL);
    while (waitpid(pid, &running.wait_status, 0) < 0 && errno == EINTR) {
    }
    running.waited = true;
}

bool has_ended(engine &running) {
    const std::lock_guard<std::mutex> hold(running.reaping);
    return running.pid <= 0 || running.waited;
}

// This process's children, from every thread's list.
std::vector<pid_t> children() {
    std::vector<pid_t> found;
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return found;
    }
    while (const dirent *task = readdir(tasks)) {
        if (task->d_name[0] == '.') {
            continue;
        }
        const std::string list =
            read_whole_file(std::string("/proc/self/task/") + task->d_name + "/children");
        std::size_t at = 0;
        while (at < list.size()) {
            std::size_t end = list.find(' ', at);
            end = end == std::string::npos ? list.size() : end;
            const long child = std::atol(list.c_str() + at);
            if (child > 0) {
                found.push_back(static_cast<pid_t>(child));
            }
            at = end + 1;
        }
    }
    closedir(tasks);
    return found;
}

// What a stopped GNU parallel leaves behind outside its own group (the
// GNU parallel of each host that --nonall starts in a group of its own,
// their ssh) comes to this process, the run's reaper: it is killed and
// reaped, until none is left.
void end_orphans() {
    for (int round = 0; round < 100; ++round) {
        const std::vector<pid_t> left = children();
        if (left.empty()) {
            return;
        }
        for (const pid_t child : left) {
            kill(-child, SIGKILL);
            kill(child, SIGKILL);
        }
        for (const pid_t child : left) {
            while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
}

}  // namespace

bool adopt_orphans() { return prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }

void stop_engine(engine &running) {
    if (running.pid <= 0) {
        return;
    }
    if (has_ended(running)) {
        // The shared connections to the hosts, which outlive GNU parallel:
        // once they end, nothing of the run runs there.
        end_orphans();
        return;
    }
    // On SIGINT GNU parallel stops its jobs, here and on every host, as
    // --termseq says, and only then ends; SIGTERM it ignores until its
    // first job has started. Should it still hang on, its group is killed.
    kill(running.pid, SIGINT);
    for (int waited = 0; !has_ended(running); ++waited) {
        if (waited == 1000) {
            kill(-running.pid, SIGKILL);
        }
        reap(running, waited > 1000);
        if (!has_ended(running)) {
            usleep(10000);
        }
    }
    end_orphans();
}

bool engine_takes_no_shards(engine &running) {
    if (running.pid <= 0 || has_ended(running)) {
        return false;
    }
    const std::string process = "/proc/" + std::to_string(running.pid);
    // The state is the first letter after the command's closing parenthesis.
    const std::string stat = read_whole_file(process + "/stat");
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= stat.size()) {
        return false;  // gone meanwhile
    }
    const char state = stat[name_end + 2];
    if (state == 'T' || state == 't') {
        return true;
    }
    if (state == 'Z') {
        return false;  // ended: the collector sees its output end
    }
    DIR *tasks = opendir((process + "/task").c_str());
    if (tasks == nullptr) {
        return false;
    }
    bool childless = true;
    while (const dirent *task = readdir(tasks)) {
        if (task->d_name[0] != '.' &&
            !read_whole_file(process + "/task/" + task->d_name + "/children").empty()) {
            childless = false;
        }
    }
    closedir(tasks);
    return childless;
}

void wait_engine(engine &running) {
    reap(running, true);
    while (!has_ended(running)) {
        usleep(1000);  // the other thread is reaping it
    }
}

namespace {

// The lines of text, split at line ends and carriage returns (ssh ends its
// messages with both, and GNU parallel tags the piece after a carriage
// return as a line of its own).
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find_first_of("\r\n", at);
        end = end == std::string::npos ? text.size() : end;
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

}  // namespace

namespace {

// GNU parallel's own word in log: its bug id, else its first error, else
// its first warning, else, where any line will do, its last line, and
// where not, ssh's own last word ("ssh: connect to host ...").
std::string said_in(const std::string &log, bool any_line) {
    const std::string own = "parallel: ";
    const std::string bug_id = "* The bugid: ";
    std::string error;
    std::string warning;
    std::string last;
    std::string ssh_word;
    for (const std::string &line : lines_of(log)) {
        if (line.empty() || line.find('\t') != std::string::npos) {
            continue;  // a job's, tagged
        }
        if (line.starts_with(bug_id)) {
            return line.substr(bug_id.size());
        }
        const std::string text = line.starts_with(own) ? line.substr(own.size()) : line;
        if (error.empty() && text.starts_with("Error: ")) {
            error = text;
        } else if (warning.empty() && text.starts_with("Warning: ")) {
            warning = text;
        } else if (text.starts_with("ssh: ")) {
            ssh_word = text;
        }
        last = text;
    }
    return !error.empty()     ? error
           : !warning.empty() ? warning
           : any_line         ? last
                              : ssh_word;
}

}  // namespace

std::string engine_said(const std::string &log) { return said_in(log, true); }

std::string engine_own_word(const std::string &folder) {
    return said_in(outside_run_folder(read_whole_file(folder + "/engine.log"), folder),
                   false);
}

std::string last_tagged_line(const std::string &log) {
    std::string last;
    for (const std::string &line : lines_of(log)) {
        const std::size_t tab = line.find('\t');
        if (line.starts_with("=") && tab != std::string::npos && tab + 1 < line.size()) {
            last = line.substr(tab + 1);
        }
    }
    return last;
}

std::string outside_run_folder(const std::string &text, const std::string &folder) {
    // A folder reached by a link of the run's own is told as the folder the
    // link leads to.
    std::error_code not_a_link;
    const std::string made = std::filesystem::read_symlink(folder, not_a_link).string();
    const std::string &told_folder = not_a_link ? folder : made;
    const std::size_t slash = told_folder.rfind('/');
    if (folder.empty() || slash == std::string::npos) {
        return text;
    }
    const std::string parent = slash == 0 ? "/" : told_folder.substr(0, slash);
    std::string told;
    std::size_t at = 0;
    for (std::size_t found; (found = text.find(folder, at)) != std::string::npos;) {
        std::size_t end = text.find_first_of(" \t'\":", found);
        end = end == std::string::npos ? text.size() : end;
        if (end > found + folder.size() && text[end - 1] == '.') {
            --end;  // the sentence's full stop
        }
        told += text.substr(at, found - at) + parent;
        at = end;
    }
    return told + text.substr(at);
}

std::string engine_complaint(const std::string &folder, std::int64_t number) {
    const std::string log =
        outside_run_folder(read_whole_file(folder + "/engine.log"), folder);
    if (number < 0) {
        return engine_said(log);
    }
    // Built a piece at a time: GCC 12's -Wrestrict takes the chained form
    // for an overlapping copy.
    std::string tag = "=";
    tag += std::to_string(number);
    tag += '\t';
    std::string tagged;
    for (const std::string &line : lines_of(log)) {
        if (line.size() > tag.size() && line.compare(0, tag.size(), tag) == 0) {
            tagged = line.substr(tag.size());
        }
    }
    return !tagged.empty() ? tagged : engine_said(log);
}
