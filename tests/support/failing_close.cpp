// Preloaded into the program as shipped: close(2) of out.txt closes the
// descriptor and then fails with EIO, as on a network file system, where a
// write's failure may first show when the file is closed.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern "C" int close(int descriptor) {
    using close_function = int (*)(int);
    static const auto next_close =
        reinterpret_cast<close_function>(dlsym(RTLD_NEXT, "close"));
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    char target[4096];
    const ssize_t length = readlink(link, target, sizeof target);
    const int result = next_close(descriptor);
    constexpr char product_file[] = "/out.txt";
    constexpr ssize_t suffix = sizeof product_file - 1;
    if (result == 0 && length >= suffix &&
        std::memcmp(target + length - suffix, product_file, suffix) == 0) {
        errno = EIO;
        return -1;
    }
    return result;
}
