// What the preloaded shims share: whether a descriptor is one of the run's
// two files, out.txt or in.txt.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstring>

// Whether descriptor is open on a file whose path ends in ending ("/out.txt").
inline bool is_file_ending_in(int descriptor, const char *ending) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    char target[4096];
    const ssize_t length = readlink(link, target, sizeof target);
    const auto suffix = static_cast<ssize_t>(std::strlen(ending));
    return length >= suffix && std::memcmp(target + length - suffix, ending,
                                           static_cast<std::size_t>(suffix)) == 0;
}

inline bool is_product_file(int descriptor) {
    return is_file_ending_in(descriptor, "/out.txt");
}

inline bool is_case_file(int descriptor) {
    return is_file_ending_in(descriptor, "/in.txt");
}
