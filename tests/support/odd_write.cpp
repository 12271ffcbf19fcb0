// Preloaded into the program as shipped: the write(2) that begins line
// BIGMUL_ODD_WRITE_LINE of out.txt writes half of what it was given, and the
// next one writes nothing and returns what BIGMUL_ODD_WRITE names: "0" (as a
// device that takes nothing does), "EAGAIN" (a non-blocking descriptor whose
// pipe is full) or "EINTR" (a signal that came before any byte went). Only
// once: every later write goes through, so that a loop that asks again where
// it should give up ends the run as if nothing had happened, rather than
// hanging it. With BIGMUL_ODD_WRITE_TO set to a descriptor's number ("1",
// "2"), the writes counted are that descriptor's instead of out.txt's: the
// help on standard output, a message or a report on standard error.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "product_file.h"

namespace {

long writes_of_lines = 0;
bool halved = false;
bool returned_oddly = false;

// Looked up when the shim is loaded, not on the first call: a signal handler
// that makes the same call while a first one is being set up must find it.
using write_function = ssize_t (*)(int, const void *, size_t);
write_function next_write = nullptr;

__attribute__((constructor)) void find_next_write() {
    next_write = reinterpret_cast<write_function>(dlsym(RTLD_NEXT, "write"));
}

bool is_target(int descriptor) {
    const char *setting = std::getenv("BIGMUL_ODD_WRITE_TO");
    if (setting == nullptr) {
        return is_product_file(descriptor);
    }
    return descriptor == std::atoi(setting);
}

ssize_t odd_result() {
    const char *setting = std::getenv("BIGMUL_ODD_WRITE");
    if (setting == nullptr || std::strcmp(setting, "0") == 0) {
        return 0;
    }
    errno = std::strcmp(setting, "EAGAIN") == 0 ? EAGAIN : EINTR;
    return -1;
}

}  // namespace

extern "C" ssize_t write(int descriptor, const void *bytes, size_t length) {
    if (returned_oddly || !is_target(descriptor)) {
        return next_write(descriptor, bytes, length);
    }
    if (halved) {
        returned_oddly = true;
        return odd_result();
    }
    const char *line_setting = std::getenv("BIGMUL_ODD_WRITE_LINE");
    if (length < 2 || line_setting == nullptr ||
        ++writes_of_lines != std::atol(line_setting)) {
        return next_write(descriptor, bytes, length);
    }
    halved = true;
    return next_write(descriptor, bytes, length / 2);
}
