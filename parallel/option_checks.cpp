// What the options name on this machine: its processors, its folders and
// files, GNU parallel on PATH. Checked before the run touches any file.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "parallel/options.h"

long usable_cores() {
    // A mask larger than the kernel's is asked for again, twice the size,
    // up to far past any machine.
    for (std::size_t size = CPU_SETSIZE; size <= (1U << 20); size *= 2) {
        cpu_set_t *set = CPU_ALLOC(size);
        if (set == nullptr) {
            break;
        }
        const std::size_t bytes = CPU_ALLOC_SIZE(size);
        CPU_ZERO_S(bytes, set);
        const int got = sched_getaffinity(0, bytes, set);
        const int count = got == 0 ? CPU_COUNT_S(bytes, set) : 0;
        const int error = errno;
        CPU_FREE(set);
        if (count > 0) {
            return count;
        }
        if (got == 0 || error != EINVAL) {
            break;
        }
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? online : 1;
}

namespace {

// path made absolute against the folder the run started in, so that it
// still names the same file after the run or GNU parallel changes folder;
// false with errno set when that folder cannot be found.
bool make_absolute(std::string &path) {
    if (path.starts_with("/")) {
        return true;
    }
    std::vector<char> folder(4096);
    while (getcwd(folder.data(), folder.size()) == nullptr) {
        if (errno != ERANGE) {
            return false;
        }
        folder.resize(folder.size() * 2);
    }
    const std::string base = folder.data();
    path = (base == "/" ? "" : base) + "/" + path;
    return true;
}

// 0 when path is a folder this process may make files in, else the errno
// that says why not.
int folder_problem(const std::string &path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return errno;
    }
    if (!S_ISDIR(status.st_mode)) {
        return ENOTDIR;
    }
    return access(path.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

// Sets folder to given (--tmpdir's value, or TMPDIR's) made absolute, once
// checked; false with problem set ("--tmpdir DIR: Not a directory"). given
// is a copy: folder may be where it came from.
bool check_folder(const std::string &what, const std::string given, std::string &folder,
                  std::string &problem) {
    std::string path = given;
    const int error = make_absolute(path) ? folder_problem(path) : errno;
    if (error != 0) {
        problem = what + " " + given + ": " + std::strerror(error);
        return false;
    }
    folder = path;
    return true;
}

// Where GNU parallel itself looks for --slf's file: "." and ".." name its
// own login files, and a relative name missing here is looked for in
// ~/.parallel.
std::string login_file_path(const std::string &name) {
    const char *home = std::getenv("HOME");
    const std::string own = std::string(home != nullptr ? home : "") + "/.parallel/";
    if (name == ".") {
        return "/etc/parallel/sshloginfile";
    }
    if (name == "..") {
        return own + "sshloginfile";
    }
    std::string path = name;
    if (!make_absolute(path)) {
        return name;  // left for the open to fail on, or to find
    }
    struct stat status {};
    if (!name.starts_with("/") && home != nullptr && stat(path.c_str(), &status) != 0 &&
        errno == ENOENT && stat((own + name).c_str(), &status) == 0) {
        return own + name;
    }
    return path;
}

// The whole of the file at path; false with errno set.
bool read_text(const std::string &path, std::string &text) {
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return false;
    }
    char bytes[4096];
    for (;;) {
        const ssize_t got = read(file, bytes, sizeof bytes);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            const int error = errno;
            close(file);
            errno = error;
            return false;
        }
        if (got == 0) {
            break;
        }
        text.append(bytes, static_cast<std::size_t>(got));
    }
    close(file);
    return true;
}

// True when program is a file that may be run in a folder of PATH, as
// execvp would find it (an empty entry is the current folder; no PATH,
// the system's default).
bool on_path(const std::string &program) {
    const char *variable = std::getenv("PATH");
    std::string folders;
    if (variable != nullptr) {
        folders = variable;
    } else {
        std::vector<char> standard(confstr(_CS_PATH, nullptr, 0) + 1);
        confstr(_CS_PATH, standard.data(), standard.size());
        folders = standard.data();
    }
    std::size_t at = 0;
    while (at <= folders.size()) {
        std::size_t end = folders.find(':', at);
        end = end == std::string::npos ? folders.size() : end;
        const std::string folder = end > at ? folders.substr(at, end - at) : ".";
        const std::string path = folder + "/" + program;
        struct stat status {};
        if (stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
            access(path.c_str(), X_OK) == 0) {
            return true;
        }
        at = end + 1;
    }
    return false;
}

}  // namespace

bool check_options(parallel_options &options, std::string &problem) {
    if (!options.temporary_folder.empty() &&
        !check_folder("--tmpdir", options.temporary_folder, options.temporary_folder,
                      problem)) {
        return false;
    }
    for (std::string &file : options.login_files) {
        const std::string given = file;
        file = login_file_path(given);
        std::string text;
        if (!read_text(file, text)) {
            problem = "--slf " + given + ": " + std::strerror(errno);
            return false;
        }
        if (!parse_login_file(text, "--slf " + given, options.machines,
                              options.file_logins, problem)) {
            return false;
        }
    }
    if (!plan_jobs(options.machines, options.jobs, usable_cores(), options.plan,
                   problem)) {
        return false;
    }
    if (!options.plan.local_only) {
        const char *variable = std::getenv("TMPDIR");
        if (options.temporary_folder.empty() && variable != nullptr &&
            *variable != '\0' &&
            !check_folder("TMPDIR", variable, options.temporary_folder, problem)) {
            return false;
        }
        if (!on_path("parallel")) {
            problem = std::string(options.logins.empty() ? "--slf" : "-S") +
                      " needs GNU parallel, which is missing: install the package "
                      "parallel";
            return false;
        }
    }
    // A bare name is looked for on PATH; a path is one from here.
    if (options.bigmul.find('/') != std::string::npos && !make_absolute(options.bigmul)) {
        problem = std::string("current folder: ") + std::strerror(errno);
        return false;
    }
    return true;
}
