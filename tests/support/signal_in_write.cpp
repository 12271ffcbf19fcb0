// Preloaded into the program as shipped: the write(2) that begins line
// BIGMUL_SIGNAL_LINE of out.txt writes half of what it was given, then raises
// the signals listed in BIGMUL_SIGNALS ("2" or "2,15") at the process, and
// returns the half as a write that a signal interrupted does. So a stop
// signal lands inside a line's write for certain, once or twice.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "product_file.h"

namespace {

long writes_of_lines = 0;
bool raised = false;

// Looked up when the shim is loaded, not on the first call: a signal handler
// that makes the same call while a first one is being set up must find it.
using write_function = ssize_t (*)(int, const void *, size_t);
write_function next_write = nullptr;

__attribute__((constructor)) void find_next_write() {
    next_write = reinterpret_cast<write_function>(dlsym(RTLD_NEXT, "write"));
}

}  // namespace

extern "C" ssize_t write(int descriptor, const void *bytes, size_t length) {
    if (raised || length < 2 || !is_product_file(descriptor)) {
        return next_write(descriptor, bytes, length);
    }
    const char *line_setting = std::getenv("BIGMUL_SIGNAL_LINE");
    if (line_setting == nullptr || ++writes_of_lines != std::atol(line_setting)) {
        return next_write(descriptor, bytes, length);
    }
    raised = true;
    const ssize_t written = next_write(descriptor, bytes, length / 2);
    const char *signals = std::getenv("BIGMUL_SIGNALS");
    while (signals != nullptr && *signals != '\0') {
        char *end = nullptr;
        const long signal_number = std::strtol(signals, &end, 10);
        raise(static_cast<int>(signal_number));
        signals = *end == ',' ? end + 1 : end;
    }
    return written;
}
