// Preloaded into the program as shipped: raise(3) of a stop signal, by which
// a run ends itself after its stop message, first waits until every other
// thread of the process sleeps (at most 2 s). Whatever another thread does
// once the stop has woken it, such as a message of its own, is then done
// before the run ends, as it may be on a loaded machine. Only system calls
// and the stack: in bigmul the raise comes from a signal handler.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// Looked up when the shim is loaded, not on the first call.
using raise_function = int (*)(int);
raise_function next_raise = nullptr;

__attribute__((constructor)) void find_next_raise() {
    next_raise = reinterpret_cast<raise_function>(dlsym(RTLD_NEXT, "raise"));
}

// Whether the thread named by its /proc/self/task entry sleeps.
bool sleeps(const char *thread) {
    char path[64] = "/proc/self/task/";
    std::size_t used = std::strlen(path);
    for (; *thread != '\0' && used + 6 < sizeof path; ++thread) {
        path[used++] = *thread;
    }
    std::memcpy(path + used, "/stat", 6);
    const int stat_file = open(path, O_RDONLY | O_CLOEXEC);
    if (stat_file < 0) {
        return true;  // gone
    }
    char stat[512];
    const ssize_t got = read(stat_file, stat, sizeof stat - 1);
    close(stat_file);
    if (got <= 0) {
        return true;
    }
    stat[got] = '\0';
    const char *close_paren = std::strrchr(stat, ')');
    return close_paren != nullptr && close_paren[1] == ' ' && close_paren[2] == 'S';
}

// Whether every thread of the process but this one sleeps.
bool others_sleep() {
    const int tasks = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tasks < 0) {
        return true;
    }
    const long self = syscall(SYS_gettid);
    bool all = true;
    char entries[4096];
    long got = 0;
    while (all && (got = syscall(SYS_getdents64, tasks, entries, sizeof entries)) > 0) {
        for (long at = 0; at < got;) {
            const auto *entry = reinterpret_cast<const dirent64 *>(entries + at);
            at += entry->d_reclen;
            const char *name = entry->d_name;
            if (name[0] == '.' || std::strtol(name, nullptr, 10) == self) {
                continue;
            }
            all = all && sleeps(name);
        }
    }
    close(tasks);
    return all;
}

}  // namespace

extern "C" int raise(int signal_number) {
    if (signal_number == SIGINT || signal_number == SIGTERM || signal_number == SIGHUP ||
        signal_number == SIGQUIT) {
        for (int waited = 0; waited < 2000 && !others_sleep(); ++waited) {
            timespec rest{0, 1000000};
            nanosleep(&rest, nullptr);
        }
    }
    return next_raise(signal_number);
}
