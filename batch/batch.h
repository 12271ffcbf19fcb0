// The case loop: the case count, then every pair read, checked, multiplied
// and written as one flushed line. main and the tests drive the same calls.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "batch/case_reader.h"
#include "batch/limits.h"
#include "batch/system.h"

// The longest text of an input fault: "case 2147483647: the second operand
// \"...\" holds '\\x80', which is not a decimal digit" with each of the 24
// bytes shown escaped in four.
constexpr int batch_error_text_bytes = 256;

// Why a run stops. An input fault has a position in the case file; a system
// fault carries the errno of the failed call on file, or a text of its own;
// a stop names the stop signal.
struct batch_error {
    const char *file;
    long long line;                     // 1-based; 0 for a system fault
    long long column;                   // 1-based, in bytes
    int system_error;                   // errno, 0 for an input fault
    int stop_signal;                    // the stop signal that ended the loop, or 0
    char text[batch_error_text_bytes];  // what is wrong
};

// How far the product file has got: the lines written whole, and their bytes.
struct batch_progress {
    std::int32_t whole_lines;
    std::int64_t whole_bytes;
};

// Writes up to length bytes to sink as one write(2) does: the bytes written,
// or -1 with errno set.
using product_write_function = long (*)(int sink, const char *bytes, long length);

// The fixed storage of one case loop, reused by every case it runs: one
// for each thread that runs cases.
struct case_storage {
    char token_text[max_operand_digits];  // a token that straddles two reads
    std::int32_t first_digits[max_operand_digits];
    std::int32_t second_digits[max_operand_digits];
    char line_text[max_product_digits + 1 + product_line_end_bytes];
};

// Where the case loop puts its product lines. With a descriptor, each line
// is handed to the product file by write_some as soon as it is known, under
// the stop protocol (enter_line, leave_line). With descriptor -1 the lines
// are appended to memory, capacity bytes, for another thread to write out;
// cancelled, when set, is looked at before every case. With
// memory_fault_returns, memory for a product array or its scratch block
// that cannot be had ends the loop as a system fault (ENOMEM) on in.txt
// rather than stopping the process by an assertion, as bigmul does.
struct product_sink {
    int descriptor;
    product_write_function write_some;
    char *memory;
    std::int64_t capacity;
    const std::atomic<bool> *cancelled;
    bool memory_fault_returns;
};

// Exit statuses.
constexpr int status_done = 0;
constexpr int status_bad_input = 1;
constexpr int status_system_fault = 2;

// Reads the case count, the first token of the case file: a decimal integer
// from 0 to 2147483647, with an optional sign, as long as it likes (leading
// zeros), its value known digit by digit. A case file that begins with a
// UTF-16 byte-order mark (FF FE or FE FF) is refused as such at 1:1.
bool read_case_count(case_reader &reader, std::int32_t &count, batch_error &error);

// Runs count cases from reader, numbered from cases_before + 1, and puts
// each product line into sink: to a descriptor in one write_some call
// unless the system takes less, so that it is out of the process as soon as
// it is known. Stops at the first case that is refused or whose line cannot
// be put, or after the line during which a stop signal came
// (error.stop_signal), or before a case once sink.cancelled is set (with
// error.stop_signal 0 and no text); the lines before it are already in
// sink, and progress counts them, so that a line cut short by a failed
// write can be cut off again.
bool run_cases(case_storage &storage, case_reader &reader, std::int32_t cases_before,
               std::int32_t count, const product_sink &sink, batch_progress &progress,
               batch_error &error);

// A sink of the product file products, written by write_some.
product_sink product_file_sink(int products, product_write_function write_some);

// Records a failed call on file, taking its errno.
void set_system_error(batch_error &error, const char *file, int errno_value);

// Records a system fault on file that no errno describes.
void set_system_fault(batch_error &error, const char *file, const char *text);

// Reads the case count from reader, then opens the product file against the
// case file cases: only once the count is known to be good, so that a case
// file that is not one leaves an old out.txt alone. The product file's
// descriptor, or -1 with error set.
int open_run(case_reader &reader, int cases, std::int32_t &count, batch_error &error);

// The product file's part of open_run: out.txt opened against the case
// file cases (emptied, or with product_opening::keep kept as it is for the
// caller to judge); its descriptor, or -1 with error set.
int open_products(int cases, batch_error &error,
                  product_opening opening = product_opening::empty);

// Hands all length bytes to sink by write_some, calling it again after a
// short write or one that a signal interrupted (EINTR); false with errno set
// when a call fails, EAGAIN included, and with ENOSPC when a call takes none
// of the bytes. The one loop that writes a whole buffer, for every program.
bool write_all(int sink, product_write_function write_some, const char *bytes,
               long long length);

// The name that messages begin with: "bigmul" unless the executable that
// runs the case reader under another name sets its own before the run.
extern const char *program_name;

// "bigmul: in.txt:3:7: ..." or "bigmul: out.txt: No space left on device",
// with the line end. Returns the status the run ends with.
int format_batch_error(const batch_error &error, char *out, std::size_t out_capacity);
