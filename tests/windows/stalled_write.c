/* Preloaded into Wine itself (a Linux process): the first write(2) or
 * pwrite(2) of more than 1000 bytes to a file named out.txt writes half of
 * them, creates the file that BIGMUL_STALLED_WRITE_MARK names, and then waits
 * for good, as a write to a slow disk does. What a run does with a line whose
 * write is under way in a regular out.txt can then be seen: a second Ctrl-C
 * must cut it back, and another program must still read the file. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef ssize_t (*write_function)(int, const void *, size_t);
typedef ssize_t (*pwrite_function)(int, const void *, size_t, off_t);

static write_function next_write;
static pwrite_function next_pwrite;
static pwrite_function next_pwrite64;
static int stalled;

__attribute__((constructor)) static void find_next_writes(void) {
    next_write = (write_function)dlsym(RTLD_NEXT, "write");
    next_pwrite = (pwrite_function)dlsym(RTLD_NEXT, "pwrite");
    next_pwrite64 = (pwrite_function)dlsym(RTLD_NEXT, "pwrite64");
}

static int is_long_product_write(int descriptor, size_t length) {
    if (stalled || length <= 1000) {
        return 0;
    }
    char link[64];
    char target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    const ssize_t used = readlink(link, target, sizeof target - 1);
    if (used < 8) {
        return 0;
    }
    target[used] = '\0';
    return strcmp(target + used - 8, "/out.txt") == 0;
}

static void stall(void) {
    stalled = 1;
    const char *mark = getenv("BIGMUL_STALLED_WRITE_MARK");
    if (mark != NULL) {
        const int made = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (made >= 0) {
            close(made);
        }
    }
    for (;;) {
        struct timespec rest = {3600, 0};
        nanosleep(&rest, NULL);
    }
}

ssize_t write(int descriptor, const void *bytes, size_t length) {
    if (!is_long_product_write(descriptor, length)) {
        return next_write(descriptor, bytes, length);
    }
    next_write(descriptor, bytes, length / 2);
    stall();
    return -1;
}

static ssize_t stalled_pwrite(pwrite_function next, int descriptor, const void *bytes,
                              size_t length, off_t offset) {
    if (!is_long_product_write(descriptor, length)) {
        return next(descriptor, bytes, length, offset);
    }
    next(descriptor, bytes, length / 2, offset);
    stall();
    return -1;
}

ssize_t pwrite(int descriptor, const void *bytes, size_t length, off_t offset) {
    return stalled_pwrite(next_pwrite, descriptor, bytes, length, offset);
}

ssize_t pwrite64(int descriptor, const void *bytes, size_t length, off_t offset) {
    return stalled_pwrite(next_pwrite64, descriptor, bytes, length, offset);
}
