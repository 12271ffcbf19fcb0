// Preloaded into the program as shipped: locking out.txt with flock(2) first
// makes the file BIGMUL_SLOW_LOCK_MARK names, then waits 10 s, so that a stop
// signal can be sent while out.txt is open and neither locked nor emptied.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

#include "product_file.h"

namespace {

// Looked up when the shim is loaded, not on the first call: a signal handler
// that makes the same call while a first one is being set up must find it.
using flock_function = int (*)(int, int);
flock_function next_flock = nullptr;

__attribute__((constructor)) void find_next_flock() {
    next_flock = reinterpret_cast<flock_function>(dlsym(RTLD_NEXT, "flock"));
}

}  // namespace

extern "C" int flock(int descriptor, int operation) {
    if (is_product_file(descriptor)) {
        if (const char *mark = std::getenv("BIGMUL_SLOW_LOCK_MARK")) {
            const int made = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (made >= 0) {
                close(made);
            }
        }
        timespec rest{10, 0};
        while (nanosleep(&rest, &rest) != 0) {
        }
    }
    return next_flock(descriptor, operation);
}
