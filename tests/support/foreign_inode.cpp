// Preloaded into the program as shipped: fstat(2) of out.txt reports the
// inode number of in.txt, on another device, as a file on another file
// system may happen to have: the same number there names another file.
#include <dlfcn.h>
#include <sys/stat.h>

#include "product_file.h"

namespace {

// Looked up when the shim is loaded, not on the first call: a signal handler
// that makes the same call while a first one is being set up must find it.
using fstat_function = int (*)(int, struct stat *);
fstat_function next_fstat = nullptr;

__attribute__((constructor)) void find_next_fstat() {
    next_fstat = reinterpret_cast<fstat_function>(dlsym(RTLD_NEXT, "fstat"));
}

}  // namespace

extern "C" int fstat(int descriptor, struct stat *status) {
    const int result = next_fstat(descriptor, status);
    struct stat case_status {};
    if (result == 0 && is_product_file(descriptor) && stat("in.txt", &case_status) == 0) {
        status->st_ino = case_status.st_ino;
        status->st_dev = case_status.st_dev + 1;
    }
    return result;
}
