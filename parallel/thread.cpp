/*
 * Creates joinable threads with a fixed stack size, returning pthread's error number instead of
 * setting errno.
 */
#include "parallel/thread.h"

#include <cstddef>

namespace {

constexpr std::size_t thread_stack_bytes = 256 * 1024;

}  // namespace

int start_thread(pthread_t &thread, void *(*body)(void *), void *argument) {
    pthread_attr_t attributes;
    int failed = pthread_attr_init(&attributes);
    if (failed != 0) {
        return failed;
    }
    failed = pthread_attr_setstacksize(&attributes, thread_stack_bytes);
    if (failed == 0) {
        failed = pthread_create(&thread, &attributes, body, argument);
    }
    // Reached after a failure too; a thread already created does not depend on the attributes.
    pthread_attr_destroy(&attributes);
    return failed;
}
