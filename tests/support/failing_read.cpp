// Preloaded into the program as shipped: the read(2)s of in.txt hand its
// bytes out in the pieces that BIGMUL_READ_PIECES names ("1,7": at most one
// byte in the first read, seven in the second, then what the file gives),
// as a pipe hands out what each write of its writer sent; and once
// BIGMUL_READ_FAIL_AFTER bytes have been handed out, every further read
// fails with EIO, as a failing disk's does part way through a file. The
// settings are taken out of the environment at once, so that the programs a
// run starts (GNU parallel, the jobs, which read an in.txt of their own)
// read as usual.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "product_file.h"

namespace {

constexpr int max_pieces = 16;
long pieces[max_pieces];
int piece_count = 0;
int pieces_used = 0;
long fail_after = -1;  // -1: no read fails
long handed_out = 0;

// Looked up when the shim is loaded, not on the first call: a signal handler
// that makes the same call while a first one is being set up must find it.
using read_function = ssize_t (*)(int, void *, size_t);
read_function next_read = nullptr;

__attribute__((constructor)) void set_up() {
    next_read = reinterpret_cast<read_function>(dlsym(RTLD_NEXT, "read"));
    if (const char *setting = std::getenv("BIGMUL_READ_PIECES")) {
        char *rest = nullptr;
        while (*setting != '\0' && piece_count < max_pieces) {
            pieces[piece_count++] = std::strtol(setting, &rest, 10);
            setting = *rest == ',' ? rest + 1 : rest;
        }
    }
    if (const char *setting = std::getenv("BIGMUL_READ_FAIL_AFTER")) {
        fail_after = std::strtol(setting, nullptr, 10);
    }
    unsetenv("BIGMUL_READ_PIECES");
    unsetenv("BIGMUL_READ_FAIL_AFTER");
}

}  // namespace

extern "C" ssize_t read(int descriptor, void *buffer, size_t capacity) {
    if (!is_case_file(descriptor)) {
        return next_read(descriptor, buffer, capacity);
    }
    auto limit = static_cast<long>(capacity);
    if (fail_after >= 0) {
        if (handed_out >= fail_after) {
            errno = EIO;
            return -1;
        }
        limit = std::min(limit, fail_after - handed_out);
    }
    if (pieces_used < piece_count) {
        limit = std::min(limit, pieces[pieces_used++]);
    }
    const ssize_t got = next_read(descriptor, buffer, static_cast<size_t>(limit));
    if (got > 0) {
        handed_out += got;
    }
    return got;
}
