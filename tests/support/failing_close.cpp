// Preloaded into the program as shipped: close(2) of out.txt closes the
// descriptor and then fails, as on a network file system, where a write's
// failure may first show when the file is closed. The errno is
// BIGMUL_CLOSE_ERROR's number, EIO when it is unset.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "product_file.h"

extern "C" int close(int descriptor) {
    using close_function = int (*)(int);
    static const auto next_close =
        reinterpret_cast<close_function>(dlsym(RTLD_NEXT, "close"));
    const bool product = is_product_file(descriptor);
    const int result = next_close(descriptor);
    if (result == 0 && product) {
        const char *setting = std::getenv("BIGMUL_CLOSE_ERROR");
        errno = setting != nullptr ? std::atoi(setting) : EIO;
        return -1;
    }
    return result;
}
