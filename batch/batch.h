// The case loop: the case count, then every pair read, checked, multiplied
// and written as one flushed line. main and the tests drive the same calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "batch/case_reader.h"

// Why a run stops. An input fault has a position in the case file; a system
// fault carries the errno of the failed call on file.
struct batch_error {
    const char *file;
    long long line;    // 1-based; 0 for a system fault
    long long column;  // 1-based, in bytes
    int system_error;  // errno, 0 for an input fault
    char text[160];    // what is wrong in the input
};

// Exit statuses.
constexpr int status_done = 0;
constexpr int status_bad_input = 1;
constexpr int status_system_fault = 2;

// Reads the case count, the first token of the case file: a decimal integer
// from 0 to 2147483647, with an optional sign.
bool read_case_count(case_reader &reader, std::int32_t &count, batch_error &error);

// Runs count cases from reader, handing each product line to the file
// descriptor products in one write call, so that it is out of the process
// as soon as it is known. Stops at the first case that is refused or whose
// line cannot be written; the lines before it are already out, and
// whole_bytes counts their bytes, so that a line cut short by a failed write
// can be cut off again.
bool run_cases(case_reader &reader, std::int32_t count, int products,
               std::int64_t &whole_bytes, batch_error &error);

// Records a failed call on file, taking its errno.
void set_system_error(batch_error &error, const char *file, int errno_value);

// "bigmul: in.txt:3:7: ..." or "bigmul: out.txt: No space left on device",
// with the line end. Returns the status the run ends with.
int format_batch_error(const batch_error &error, char *out, std::size_t out_capacity);
