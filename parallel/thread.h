// Threads of a run, started with small stacks: the case loop keeps its
// storage on the heap, and a run under `ulimit -v` must not spend its
// address space on stacks it never uses.
#pragma once

#include <pthread.h>

// Starts body(argument) on thread; 0, or the error number of the failure.
int start_thread(pthread_t &thread, void *(*body)(void *), void *argument);
