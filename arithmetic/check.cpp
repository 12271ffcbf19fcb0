/*
 * Builds the message of a failed check piece by piece in a fixed buffer, then writes it out and
 * aborts. The append helpers share the buffer's fill count, so the order of the calls is the order
 * of the text. Both stop at the capacity, so an overlong message loses its end instead of
 * overrunning the buffer.
 */
#include "arithmetic/check.h"

#include <cerrno>
#include <cstdlib>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr unsigned report_capacity = 1024;

struct report_text {
    char bytes[report_capacity];
    // Bytes filled so far, never above report_capacity; no terminating zero is stored, so this
    // alone gives the text's length.
    unsigned used;
};

void append(report_text &report, const char *text) {
    while (*text != '\0' && report.used < report_capacity) {
        report.bytes[report.used++] = *text++;
    }
}

// Digits come out least significant first and are copied backwards: 305 is held as 5, 0, 3. The do
// loop runs once even for 0, which gives "0".
void append_number(report_text &report, unsigned value) {
    char digits[12];
    unsigned count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (count > 0 && report.used < report_capacity) {
        report.bytes[report.used++] = digits[--count];
    }
}

void write_to_standard_error(const report_text &report) {
    unsigned done = 0;
    while (done < report.used) {
#ifdef _WIN32
        const int written = _write(2, report.bytes + done, report.used - done);
#else
        const ssize_t written =
            write(STDERR_FILENO, report.bytes + done, report.used - done);
#endif
        // Interrupted by a signal before anything was written, so the same bytes are tried again.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // Giving up here keeps the loop from spinning on a failing descriptor, and the caller
        // still reaches abort.
        if (written <= 0) {
            return;
        }
        // A write may take only part of the bytes; the next one resumes after them.
        done += static_cast<unsigned>(written);
    }
}

}  // namespace

void report_failed_check(const char *condition, const char *file, unsigned line,
                         const char *function) {
    report_text report{};
#ifdef _WIN32
    // The text of the C runtime's _assert.
    static_cast<void>(function);
    append(report, "Assertion failed: ");
    append(report, condition);
    append(report, ", file ");
    append(report, file);
    append(report, ", line ");
    append_number(report, line);
    append(report, "\r\n");
#else
    // The text of glibc's __assert_fail.
    append(report, program_invocation_short_name);
    append(report, ": ");
    append(report, file);
    append(report, ":");
    append_number(report, line);
    append(report, ": ");
    append(report, function);
    append(report, ": Assertion `");
    append(report, condition);
    append(report, "' failed.\n");
#endif
    write_to_standard_error(report);
    std::abort();
}
