// Preloaded into the program as shipped: emptying out.txt with ftruncate(2),
// or cutting it back, takes 200 ms, with the truncation itself in the
// middle, as on a slow disk with a file of gigabytes, so that signals can be
// sent while it goes on. A signal does not shorten the wait. Where
// BIGMUL_SLOW_TRUNCATE_MARK names a file, it is made as the first such call
// begins, and that call waits 2 s after its truncation rather than 100 ms:
// whatever another thread does meanwhile (the cut of a second stop signal,
// the end of the run) comes before it returns.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

#include "product_file.h"

namespace {

void wait_milliseconds(long milliseconds) {
    timespec rest{milliseconds / 1000, milliseconds % 1000 * 1000000};
    while (nanosleep(&rest, &rest) != 0) {
    }
}

// Looked up when the shim is loaded, not on the first call: a signal handler
// that makes the same call while a first one is being set up must find it.
using ftruncate_function = int (*)(int, off_t);
ftruncate_function next_ftruncate = nullptr;
const char *mark = nullptr;

__attribute__((constructor)) void find_next_ftruncate() {
    next_ftruncate = reinterpret_cast<ftruncate_function>(dlsym(RTLD_NEXT, "ftruncate"));
    mark = std::getenv("BIGMUL_SLOW_TRUNCATE_MARK");
}

}  // namespace

extern "C" int ftruncate(int descriptor, off_t length) {
    if (!is_product_file(descriptor)) {
        return next_ftruncate(descriptor, length);
    }
    const bool marked = mark != nullptr;
    if (marked) {
        const int made = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (made >= 0) {
            close(made);
        }
        mark = nullptr;
    }
    wait_milliseconds(100);
    const int result = next_ftruncate(descriptor, length);
    wait_milliseconds(marked ? 2000 : 100);
    return result;
}
