// A check that stays on in every build and reports as the C library's assert
// does, without allocating: it guards the allocations, and when one of them
// fails the library's own report may find no memory left to format its text
// in (glibc then prints only "Unexpected error.").
#pragma once

// Stops the run with the report of the platform's assert, naming the
// condition as written, when condition is false.
#define BIGMUL_CHECK(condition)                                        \
    ((condition) ? static_cast<void>(0)                                \
                 : report_failed_check(#condition, __FILE__, __LINE__, \
                                       static_cast<const char *>(__PRETTY_FUNCTION__)))

// Writes the report to standard error, from a buffer on the stack, and
// aborts.
[[noreturn]] void report_failed_check(const char *condition, const char *file,
                                      unsigned line, const char *function);
