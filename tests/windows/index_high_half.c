/* Preloaded into Wine itself (a Linux process): fstat(2) of a file named
 * out.txt reports the inode number of in.txt beside it, with its high 32 bits
 * set to BIGMUL_INDEX_HIGH_HALF. Wine gives a file's inode number as its
 * 64-bit file index, so out.txt then has in.txt's index in its low half and
 * whatever high half is asked for, as two files on a large NTFS volume may:
 * with the high half 0 it is in.txt's own index. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

typedef int (*fstat_function)(int, struct stat *);
typedef int (*fstatat_function)(int, const char *, struct stat *, int);

static fstat_function next_fstat;
static fstatat_function next_fstatat;

__attribute__((constructor)) static void find_next_stats(void) {
    next_fstat = (fstat_function)dlsym(RTLD_NEXT, "fstat");
    next_fstatat = (fstatat_function)dlsym(RTLD_NEXT, "fstatat");
}

/* The inode number that out.txt is to show, when descriptor is out.txt. */
static void give_case_file_index(int descriptor, struct stat *status) {
    const char *high_half = getenv("BIGMUL_INDEX_HIGH_HALF");
    if (high_half == NULL) {
        return;
    }
    char link[64];
    char target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    const ssize_t used = readlink(link, target, sizeof target - 1);
    if (used < 8 || strcmp(target + used - 8, "/out.txt") != 0) {
        return;
    }
    strcpy(target + used - 7, "in.txt");
    struct stat case_status;
    if (next_fstatat(AT_FDCWD, target, &case_status, 0) != 0) {
        return;
    }
    status->st_dev = case_status.st_dev;
    status->st_ino = (ino_t)((strtoull(high_half, NULL, 0) << 32) |
                             ((uint64_t)case_status.st_ino & 0xFFFFFFFFu));
}

int fstat(int descriptor, struct stat *status) {
    const int result = next_fstat(descriptor, status);
    if (result == 0) {
        give_case_file_index(descriptor, status);
    }
    return result;
}

/* fstatat(descriptor, "", ..., AT_EMPTY_PATH) is an fstat of descriptor. */
int fstatat(int folder, const char *name, struct stat *status, int flags) {
    const int result = next_fstatat(folder, name, status, flags);
    if (result == 0 && (flags & AT_EMPTY_PATH) != 0 && name[0] == '\0') {
        give_case_file_index(folder, status);
    }
    return result;
}
