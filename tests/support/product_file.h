// What the preloaded shims share: whether a descriptor is the run's out.txt.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstring>

inline bool is_product_file(int descriptor) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    char target[4096];
    const ssize_t length = readlink(link, target, sizeof target);
    constexpr char product_file[] = "/out.txt";
    constexpr ssize_t suffix = sizeof product_file - 1;
    return length >= suffix &&
           std::memcmp(target + length - suffix, product_file, suffix) == 0;
}
