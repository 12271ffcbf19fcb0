// Preloaded into bigmul-parallel: the first process that bigmul-parallel
// forks to run GNU parallel, as it makes itself a process group of its own
// (setpgid(0, 0), the first thing it does), makes the file
// BIGMUL_SPAWN_MARK names and waits there, before it has execed anything,
// until a SIGINT is pending for it (at most 20 s). A test can then stop the
// run, whose teardown sends that SIGINT, at the moment between the fork and
// the exec.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// Looked up when the shim is loaded, not on the first call: a signal handler
// that makes the same call while a first one is being set up must find it.
using setpgid_function = int (*)(pid_t, pid_t);
setpgid_function next_setpgid = nullptr;

__attribute__((constructor)) void find_next_setpgid() {
    next_setpgid = reinterpret_cast<setpgid_function>(dlsym(RTLD_NEXT, "setpgid"));
}

// Whether this process is bigmul-parallel, or a child of it that has not
// execed anything yet: the shim, passed on in the environment, is loaded by
// GNU parallel and its children too.
bool is_the_run() {
    return std::strcmp(program_invocation_short_name, "bigmul-parallel") == 0;
}

}  // namespace

extern "C" int setpgid(pid_t pid, pid_t group) {
    const char *mark = std::getenv("BIGMUL_SPAWN_MARK");
    if (pid == 0 && group == 0 && mark != nullptr && is_the_run()) {
        // Only the first such child: the mark is made once.
        const int made = open(mark, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (made >= 0) {
            close(made);
            for (int waited = 0; waited < 20000; ++waited) {
                sigset_t pending;
                sigemptyset(&pending);
                if (sigpending(&pending) == 0 && sigismember(&pending, SIGINT) == 1) {
                    break;
                }
                timespec rest{0, 1000000};
                nanosleep(&rest, nullptr);
            }
        }
    }
    return next_setpgid(pid, group);
}
