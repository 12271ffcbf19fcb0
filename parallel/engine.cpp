#include "parallel/engine.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

std::string shell_quoted(const std::string &word) {
    std::string quoted = "'";
    for (const char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::vector<std::string> engine_command(const parallel_options &options,
                                        const std::string &engine_folder) {
    std::vector<std::string> words = {"parallel", "--will-cite", "--keep-order",
                                      "--joblog", "-",           "--tagstring",
                                      "={#}",     "--tmpdir",    engine_folder};
    if (!options.jobs.empty()) {
        words.insert(words.end(), {"--jobs", options.jobs});
    }
    for (const std::string &logins : options.logins) {
        words.insert(words.end(), {"--sshlogin", logins});
    }
    for (const std::string &file : options.login_files) {
        words.insert(words.end(), {"--sshloginfile", file});
    }
    // A shard's in.txt goes out and its out.txt comes back; on this
    // machine (:) the job works in the shard's folder itself.
    words.insert(words.end(), {"--workdir", "...", "--transferfile", "{}/in.txt",
                               "--return", "{}/out.txt", "--cleanup"});
    // The status line tells a job in which bigmul ran from one that never
    // got that far (a host that could not be reached, a failed transfer).
    words.push_back("cd {} && { " + shell_quoted(options.bigmul) +
                    " >/dev/null 2>report; echo \"status $?\"; cat report; }");
    return words;
}

bool start_engine(const parallel_options &options, const std::string &folder,
                  const stop_watch &stops, engine &started) {
    started = {-1, -1, -1, false, 0};
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0) {
        return false;
    }
    if (pipe2(output, O_CLOEXEC) != 0) {
        const int pipe_error = errno;
        close(input[0]);
        close(input[1]);
        errno = pipe_error;
        return false;
    }
    const std::string log_path = folder + "/engine.log";
    const int log =
        open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const std::string engine_folder = folder + "/engine";
    if (log < 0 || mkdir(engine_folder.c_str(), 0700) != 0) {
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
        restore_signals_for_child(stops);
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
    started = {child, input[1], output[0], false, 0};
    return true;
}

void stop_engine(engine &running) {
    if (running.pid <= 0 || running.waited) {
        return;
    }
    // On SIGINT GNU parallel stops its jobs, here and on every host, as
    // --termseq says, and only then ends; SIGTERM it ignores until its
    // first job has started. Should it still hang on, it is killed.
    kill(running.pid, SIGINT);
    for (int waited = 0;; ++waited) {
        const pid_t ended = waitpid(running.pid, &running.wait_status, WNOHANG);
        if (ended == running.pid || (ended < 0 && errno != EINTR)) {
            break;
        }
        if (waited == 1000) {
            kill(running.pid, SIGKILL);
        }
        usleep(10000);
    }
    running.waited = true;
}

void wait_engine(engine &running) {
    if (running.pid <= 0 || running.waited) {
        return;
    }
    while (waitpid(running.pid, &running.wait_status, 0) < 0 && errno == EINTR) {
    }
    running.waited = true;
}

std::string engine_complaint(const std::string &folder, std::int64_t number) {
    std::string log;
    const int file = open((folder + "/engine.log").c_str(), O_RDONLY | O_CLOEXEC);
    if (file >= 0) {
        char bytes[4096];
        ssize_t got = 0;
        while ((got = read(file, bytes, sizeof bytes)) > 0) {
            log.append(bytes, static_cast<std::size_t>(got));
        }
        close(file);
    }
    // Built a piece at a time: GCC 12's -Wrestrict takes the chained form
    // for an overlapping copy.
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
