// How far a run has got, as a stop signal (or a console event) must know it,
// and the message it ends with: the same on every platform. How a stop is
// delivered is the platform's (system_posix.cpp, system_windows.cpp).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// Read by the signal handler, or by the console handler's thread: lock-free
// atomics only.
struct stop_state {
    std::atomic<int> signal{0};  // the first stop that came, or 0
    std::atomic<bool> in_line{false};
    std::atomic<int> product_descriptor{-1};
    std::atomic<std::int32_t> lines_written{-1};  // -1: out.txt not touched yet
    std::atomic<std::int64_t> bytes_written{0};
};
static_assert(std::atomic<int>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free &&
              std::atomic<std::int32_t>::is_always_lock_free &&
              std::atomic<std::int64_t>::is_always_lock_free);

extern stop_state stop;

constexpr std::size_t stop_message_capacity = 160;

// "PROGRAM_NAME: stopped by STOP_NAME; out.txt holds ..." with the platform's line
// end, into out (stop_message_capacity bytes); returns its length. Safe in a
// signal handler: no stdio, no allocation.
std::size_t format_stop_message(const char *stop_name, char *out);
