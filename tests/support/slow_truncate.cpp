// Preloaded into the program as shipped: emptying out.txt with ftruncate(2)
// takes 200 ms, with the truncation itself in the middle, as emptying a file
// of gigabytes on a slow disk does, so that signals can be sent while it
// goes on. A signal does not shorten the wait.
#include <dlfcn.h>
#include <sys/types.h>
#include <time.h>

#include "product_file.h"

namespace {

void wait_milliseconds(long milliseconds) {
    timespec rest{0, milliseconds * 1000000};
    while (nanosleep(&rest, &rest) != 0) {
    }
}

// Looked up when the shim is loaded, not on the first call: a signal handler
// that makes the same call while a first one is being set up must find it.
using ftruncate_function = int (*)(int, off_t);
ftruncate_function next_ftruncate = nullptr;

__attribute__((constructor)) void find_next_ftruncate() {
    next_ftruncate = reinterpret_cast<ftruncate_function>(dlsym(RTLD_NEXT, "ftruncate"));
}

}  // namespace

extern "C" int ftruncate(int descriptor, off_t length) {
    if (length != 0 || !is_product_file(descriptor)) {
        return next_ftruncate(descriptor, length);
    }
    wait_milliseconds(100);
    const int result = next_ftruncate(descriptor, length);
    wait_milliseconds(100);
    return result;
}
