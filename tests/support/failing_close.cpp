// Preloaded into the program as shipped: close(2) of out.txt closes the
// descriptor and then fails, as on a network file system, where a write's
// failure may first show when the file is closed. The errno is
// BIGMUL_CLOSE_ERROR's number, EIO when it is unset.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "product_file.h"

namespace {

// Looked up when the shim is loaded, not on the first call: a signal handler
// that makes the same call while a first one is being set up must find it.
using close_function = int (*)(int);
close_function next_close = nullptr;

__attribute__((constructor)) void find_next_close() {
    next_close = reinterpret_cast<close_function>(dlsym(RTLD_NEXT, "close"));
}

}  // namespace

extern "C" int close(int descriptor) {
    const bool product = is_product_file(descriptor);
    const int result = next_close(descriptor);
    if (result == 0 && product) {
        const char *setting = std::getenv("BIGMUL_CLOSE_ERROR");
        errno = setting != nullptr ? std::atoi(setting) : EIO;
        return -1;
    }
    return result;
}
