/*
 * Runs a program in a forked child with a chosen folder, environment and set of standard
 * descriptors, then turns its end into a program_run. spawn and start_on_terminal prepare argument
 * and environment arrays before the fork and return without waiting; finish_program waits and
 * reads back the two output files, whose names derive from the folder's path, so one folder serves
 * one run at a time. For a run on a terminal, read_some moves bytes from the master side into
 * shown, and finish_on_terminal empties the terminal before it waits. A child that cannot be set
 * up exits with 126, and one whose execve fails with 127.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

extern char **environ;

namespace {

// Output goes to files beside the folder, not into it.
std::string output_path(const std::string &folder) { return folder + ".stdout"; }
std::string error_path(const std::string &folder) { return folder + ".stderr"; }

// The file is removed once read, because it lies beside the folder, where remove_folder does not
// reach it.
std::string output_of(const std::string &path) {
    std::string text = read_file(path);
    std::filesystem::remove(path);
    return text;
}

// Under user-mode QEMU a program ended by a signal that dumps core (SIGQUIT,
// SIGABRT) gets a line of the emulator's own after its messages, "qemu:
// uncaught target signal 3 (Quit) - core dumped", whatever the core size
// limit. That line is not the program's, so it is taken off again; it may
// follow a message cut off before its line end.
std::string without_emulator_report(std::string error) {
#if defined(BIGMUL_TESTS_UNDER_EMULATION)
    const std::string report = "qemu: uncaught target signal ";
    const std::size_t at = error.rfind(report);
    // The report goes only where its line end is the text's last character; with more text after
    // it, nothing is cut. "haltqemu: uncaught target signal 3 (Quit) - core dumped\n" becomes
    // "halt".
    if (at != std::string::npos && error.find('\n', at) == error.size() - 1) {
        error.erase(at);
    }
#endif
    return error;
}

// An environment entry as the program must get it. Under user-mode QEMU the
// emulator is a program of the build machine, whose own dynamic loader
// would try a preloaded library of the target and complain on standard
// error; QEMU_SET_ENV hands the entry to the emulated program alone.
std::string for_the_program(const std::string &entry) {
#if defined(BIGMUL_TESTS_UNDER_EMULATION)
    if (entry.starts_with("LD_PRELOAD=")) {
        return "QEMU_SET_ENV=" + entry;
    }
#endif
    return entry;
}

}  // namespace

std::string make_folder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "bigmul-test-XXXXXX").string();
    // mkdtemp replaces the six X's in the string's own buffer, so pattern holds the new folder's
    // path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    // mkdtemp gives the folder mode 0700, which would keep the user nobody out; chmod, unlike a
    // mode given at creation, is not narrowed by the umask.
    chmod(pattern.c_str(), 0777);
    return pattern;
}

void remove_folder(const std::string &folder) {
    // Restore permissions first, so that nothing a test locked stays behind.
    std::error_code ignored;
    for (const auto &entry :
         std::filesystem::recursive_directory_iterator(folder, ignored)) {
        // Changing permissions through a symbolic link would change its target, which may lie
        // outside the folder. A locked directory gets its rights back here before the iterator
        // steps into it.
        if (!entry.is_symlink()) {
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    std::filesystem::remove_all(folder, ignored);
}

std::string read_file(const std::string &path) {
    // A file that cannot be opened gives an empty string, just as an empty file does; file_exists
    // tells the two apart where it matters.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string &path, const std::string &contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

bool file_exists(const std::string &path) {
    std::error_code ignored;
    // symlink_status looks at the link itself, so a symbolic link whose target is missing still
    // counts as existing.
    return std::filesystem::symlink_status(path, ignored).type() !=
           std::filesystem::file_type::not_found;
}

namespace {

// The test's environment with extra_environment's entries, each in place
// of the test's own of that name (getenv would find the first of two).
std::vector<std::string> environment_with(
    const std::vector<std::string> &extra_environment) {
    std::vector<std::string> extra;
    for (const std::string &entry : extra_environment) {
        // Entries are rewritten before the comparison below, so names are matched in the form in
        // which they are handed over.
        extra.push_back(for_the_program(entry));
    }
    std::vector<std::string> environment_words;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const std::string inherited = *entry;
        // The name keeps its "=", so that an inherited "PATH=/bin" is replaced by a given
        // "PATH=/x" but not by "PATHS=/x".
        const std::string name = inherited.substr(0, inherited.find('=') + 1);
        bool replaced = false;
        for (const std::string &given : extra) {
            replaced = replaced || given.starts_with(name);
        }
        if (!replaced) {
            environment_words.push_back(inherited);
        }
    }
    environment_words.insert(environment_words.end(), extra.begin(), extra.end());
    return environment_words;
}

started_program spawn(std::vector<std::string> words, const std::string &folder,
                      const std::vector<std::string> &extra_environment,
                      bool stop_signals_default) {
    const std::string out_path = output_path(folder);
    const std::string err_path = error_path(folder);
    // The pointers lead into the strings of words, which must therefore neither change nor go away
    // before the fork; the child then works on its own copy. The first word is a path, since
    // execve does not search PATH, and a relative one is resolved from folder, because the child
    // changes there first.
    std::vector<char *> argv;
    for (auto &word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    std::vector<std::string> environment_words = environment_with(extra_environment);
    std::vector<char *> envp;
    for (auto &word : environment_words) {
        envp.push_back(word.data());
    }
    envp.push_back(nullptr);

    const pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        // Close-on-exec, so that the program gets these as 0, 1 and 2 only.
        const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        // Both files are opened before chdir, so that a relative folder path names the same files
        // here as it does in finish_program.
        const int out =
            open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int err =
            open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0 || chdir(folder.c_str()) != 0) {
            // _exit skips the exit handlers and leaves unflushed the stream buffers that the child
            // copied from the test process, whose contents would otherwise appear twice.
            _exit(126);
        }
        // An ignored signal stays ignored across execve, and a non-interactive shell cannot undo
        // that for the commands it starts, so the reset has to happen here.
        if (stop_signals_default) {
            for (const int stop : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
                std::signal(stop, SIG_DFL);
            }
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return {child, folder};
}

}  // namespace

started_program start_program(const std::string &program, const std::string &folder,
                              const std::vector<std::string> &arguments,
                              bool unprivileged,
                              const std::vector<std::string> &extra_environment) {
    std::vector<std::string> words;
    if (unprivileged) {
        // setpriv replaces itself with the program, so the pid handed back is still the program's
        // own and signals sent to it arrive there.
        words = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup",
                 "--clear-groups"};
    }
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    return spawn(std::move(words), folder, extra_environment, false);
}

started_program start_in_shell(const std::string &script, const std::string &program,
                               const std::string &folder, bool stop_signals_default) {
    // The pid is the shell's. It is sure to become the program's, with the program's own ending
    // signal in the result, only where the script uses exec.
    return spawn({"/bin/sh", "-c", script, program}, folder, {}, stop_signals_default);
}

program_run run_in_shell(const std::string &script, const std::string &program,
                         const std::string &folder) {
    return finish_program(start_in_shell(script, program, folder));
}

program_run finish_program(const started_program &started) {
    int status = 0;
    // A signal handled by the test process can interrupt the wait, which is then simply taken up
    // again.
    while (waitpid(started.pid, &status, 0) < 0 && errno == EINTR) {
    }
    program_run run{};
    // Exactly one of the two fields tells how the run ended: exit(3) gives exit_status 3 and
    // signal 0, while SIGABRT gives -1 and 6.
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.standard_output = output_of(output_path(started.folder));
    run.standard_error = without_emulator_report(output_of(error_path(started.folder)));
    return run;
}

program_run run_program(const std::string &program, const std::string &folder,
                        const std::vector<std::string> &arguments, bool unprivileged,
                        const std::vector<std::string> &extra_environment) {
    return finish_program(
        start_program(program, folder, arguments, unprivileged, extra_environment));
}

std::string preload(const char *path) {
    const char *const options = std::getenv("ASAN_OPTIONS");
    const std::string old = options != nullptr ? options : "";
    if (old.find("verify_asan_link_order=0") == std::string::npos) {
        // This changes the test process's own environment, which environment_with copies when a
        // program is started, so preload must be called before the start and affects later starts
        // too. The search above keeps repeated calls from adding the option again.
        setenv("ASAN_OPTIONS", (old + ":verify_asan_link_order=0").c_str(), 1);
    }
    return std::string("LD_PRELOAD=") + path;
}

terminal_program start_on_terminal(const std::string &program, const std::string &folder,
                                   const std::vector<std::string> &arguments,
                                   unsigned short columns, on_terminal sides,
                                   const std::vector<std::string> &extra_environment) {
    int terminal = -1;
    int side = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    if (openpty(&terminal, &side, nullptr, nullptr, &size) != 0) {
        throw std::runtime_error("openpty failed");
    }
    // Neither end may leak into the program: it should hold the terminal through its standard
    // descriptors alone, so that closing those closes its side.
    fcntl(terminal, F_SETFD, FD_CLOEXEC);
    fcntl(side, F_SETFD, FD_CLOEXEC);
    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (auto &word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment_words = environment_with(extra_environment);
    std::vector<char *> envp;
    for (auto &word : environment_words) {
        envp.push_back(word.data());
    }
    envp.push_back(nullptr);
    const std::string out_path = output_path(folder);
    const std::string err_path = error_path(folder);
    const pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int out =
            sides != on_terminal::error
                ? side
                : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int err =
            sides != on_terminal::output
                ? side
                : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // setsid comes first, because only a session leader without a controlling terminal can
        // take one with TIOCSCTTY.
        if (setsid() < 0 || ioctl(side, TIOCSCTTY, 0) != 0 || in < 0 || out < 0 ||
            err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
            chdir(folder.c_str()) != 0) {
            _exit(126);
        }
        for (const int stop : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            std::signal(stop, SIG_DFL);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // The parent's copy would keep the terminal's other side open, and read_some would then never
    // report closed, leaving finish_on_terminal waiting forever.
    close(side);
    // Empty files for finish_program to read back in place of those the
    // child did not make: the child makes its files before it runs the
    // program, and these are made only where it makes none.
    if (sides != on_terminal::output) {
        write_file(err_path, "");
    }
    if (sides != on_terminal::error) {
        write_file(out_path, "");
    }
    return {{child, folder}, terminal, ""};
}

namespace {

// nothing_yet covers both a time-out and an interrupted call, after which the caller may ask
// again; closed is final.
enum class terminal_read { more, nothing_yet, closed };

// Adds what the terminal was sent within milliseconds to shown.
terminal_read read_some(terminal_program &program, int milliseconds) {
    // A negative time waits without limit. poll also wakes when the other side hangs up, though
    // only POLLIN is asked for, and the read below then tells remaining bytes from the end.
    pollfd watched{program.terminal, POLLIN, 0};
    const int ready = poll(&watched, 1, milliseconds);
    if (ready < 0 && errno == EINTR) {
        return terminal_read::nothing_yet;
    }
    if (ready == 0) {
        return terminal_read::nothing_yet;
    }
    char bytes[4096];
    const ssize_t got = read(program.terminal, bytes, sizeof bytes);
    if (got < 0 && errno == EINTR) {
        return terminal_read::nothing_yet;
    }
    if (got <= 0) {
        // EIO: every descriptor of the terminal's other side is closed.
        return terminal_read::closed;
    }
    program.shown.append(bytes, static_cast<std::size_t>(got));
    return terminal_read::more;
}

}  // namespace

bool read_terminal(terminal_program &program, double seconds,
                   bool (*done)(const std::string &shown)) {
    // The deadline is fixed once, on a clock that adjustments of the system time do not move, so a
    // program that keeps sending cannot extend the wait.
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(seconds));
    for (;;) {
        // done sees everything shown since the start, including bytes of earlier calls, and is
        // asked before any wait, so text already there returns at once.
        if (done != nullptr && done(program.shown)) {
            return true;
        }
        // The remainder is cut to whole milliseconds: with 0.5 s given and 120.4 ms gone, 379 are
        // left, and anything below 1 ms ends the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0 ||
            read_some(program, static_cast<int>(left.count())) == terminal_read::closed) {
            // Without a done there is no condition to miss, so running out of time counts as
            // success.
            return done == nullptr || done(program.shown);
        }
    }
}

program_run finish_on_terminal(terminal_program &program) {
    // The terminal is emptied before the wait, since a program blocked on a full terminal buffer
    // would never end. The loop also lasts while a process the program started still holds the
    // terminal.
    while (read_some(program, -1) != terminal_read::closed) {
    }
    close(program.terminal);
    program_run run = finish_program(program.started);
    run.standard_error = program.shown + run.standard_error;
    return run;
}
