#include "batch/batch.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <new>

#include "arithmetic/check.h"
#include "arithmetic/long_multiply.h"
#include "batch/limits.h"
#include "batch/operand.h"
#include "batch/product_line.h"
#include "batch/system.h"

// Every pair the case file allows is multiplied in wide columns.
static_assert(max_operand_digits <= long_multiply_max_digits,
              "long_multiply must take operands of max_operand_digits digits");

namespace {

void set_input_error(batch_error &error, long long line, long long column,
                     const char *format, ...) __attribute__((format(printf, 4, 5)));

void set_input_error(batch_error &error, long long line, long long column,
                     const char *format, ...) {
    error.file = case_file_name;
    error.line = line;
    error.column = column;
    error.system_error = 0;
    error.stop_signal = 0;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(error.text, sizeof error.text, format, arguments);
    va_end(arguments);
}

// Reads one operand of case case_number into text and digits; on success
// sets length to its digit count.
bool read_operand(case_reader &reader, char *token_text, std::int32_t case_number,
                  const char *which, std::int32_t *digits, std::int32_t &length,
                  batch_error &error) {
    token_place place{};
    switch (read_token(reader, token_text, max_operand_digits, place)) {
        case token_status::found:
            break;
        case token_status::no_token:
            set_input_error(error, place.line, place.column,
                            "case %d: the data ended before the %s operand", case_number,
                            which);
            return false;
        case token_status::too_long:
            set_input_error(error, place.line, place.column,
                            "case %d: the %s operand is longer than %d digits",
                            case_number, which, max_operand_digits);
            return false;
        case token_status::read_error:
            set_system_error(error, case_file_name, reader.read_error);
            return false;
    }
    // Converted at once: the token's bytes last only until the next read.
    const std::int32_t bad = convert_operand(place.bytes, place.length, digits);
    if (bad != place.length) {
        char shown[128];
        char byte[16];
        describe_token(place.bytes, place.length, shown, sizeof shown);
        describe_byte(place.bytes[bad], byte, sizeof byte);
        set_input_error(error, place.line, place.column + bad,
                        "case %d: the %s operand \"%s\" holds %s, which is not a "
                        "decimal digit",
                        case_number, which, shown, byte);
        return false;
    }
    length = place.length;
    return true;
}

// The case count as its bytes arrive: an optional sign, then digits whose
// value saturates just past the int32 range, and the first bytes to show.
struct count_scan {
    std::int64_t length;
    bool negative;
    bool has_digit;
    bool bad;
    std::int64_t value;
    char shown[25];  // one byte past what describe_token shows, for its "..."
};

// Stops taking bytes once the count is known to be bad and the bytes its
// message shows are in: an endless source (/dev/zero as in.txt) or a huge
// bad token is not read to its end.
bool take_count_bytes(void *state, const char *bytes, long length) {
    auto &scan = *static_cast<count_scan *>(state);
    for (long i = 0; i < length; ++i, ++scan.length) {
        const char byte = bytes[i];
        if (scan.length < static_cast<std::int64_t>(sizeof scan.shown)) {
            scan.shown[scan.length] = byte;
        } else if (scan.bad || scan.value > INT32_MAX) {
            return false;
        }
        if (scan.length == 0 && (byte == '+' || byte == '-')) {
            scan.negative = byte == '-';
        } else if (byte >= '0' && byte <= '9') {
            scan.has_digit = true;
            if (scan.value <= INT32_MAX) {
                scan.value = scan.value * 10 + (byte - '0');
            }
        } else {
            scan.bad = true;
        }
    }
    return true;
}

// Records the stop that came as what ends the case loop.
bool stopped(batch_error &error) {
    error = {};
    error.stop_signal = requested_stop_signal();
    return false;
}

// Records why open_product_file failed: its refusal, or else errno_value.
void set_product_file_error(batch_error &error, product_refusal refusal,
                            int errno_value) {
    switch (refusal) {
        case product_refusal::same_file:
            set_system_fault(error, product_file_name, "is the same file as in.txt");
            return;
        case product_refusal::in_use:
            set_system_fault(error, product_file_name, "is in use by another run");
            return;
        case product_refusal::none:
            break;
    }
    set_system_error(error, product_file_name, errno_value);
}

}  // namespace

const char *program_name = "bigmul";

void set_system_error(batch_error &error, const char *file, int errno_value) {
    error.file = file;
    error.line = 0;
    error.column = 0;
    error.system_error = errno_value != 0 ? errno_value : EIO;
    error.stop_signal = 0;
    error.text[0] = '\0';
}

void set_system_fault(batch_error &error, const char *file, const char *text) {
    error = {};
    error.file = file;
    std::snprintf(error.text, sizeof error.text, "%s", text);
}

bool read_case_count(case_reader &reader, std::int32_t &count, batch_error &error) {
    token_place place{};
    count_scan scan{};
    switch (scan_token(reader, place, take_count_bytes, &scan)) {
        case token_status::found:
        case token_status::too_long:
            break;
        case token_status::no_token:
            set_input_error(error, place.line, place.column,
                            "the data ended before the case count");
            return false;
        case token_status::read_error:
            set_system_error(error, case_file_name, reader.read_error);
            return false;
    }
    // A file saved as UTF-16 (as Windows PowerShell 5.1's > saves one) has
    // its byte-order mark where the count should begin; told as such rather
    // than as a count of odd bytes. Only the file's first two bytes are one.
    if (place.line == 1 && place.column == 1 && scan.length >= 2) {
        const auto first = static_cast<unsigned char>(scan.shown[0]);
        const auto second = static_cast<unsigned char>(scan.shown[1]);
        if ((first == 0xFF && second == 0xFE) || (first == 0xFE && second == 0xFF)) {
            set_input_error(
                error, place.line, place.column,
                "the case count is in UTF-16 (the file begins with %02X %02X): "
                "save in.txt as UTF-8 or ASCII",
                first, second);
            return false;
        }
    }
    char shown[128];
    describe_token(
        scan.shown,
        static_cast<std::int32_t>(std::min<std::int64_t>(scan.length, sizeof scan.shown)),
        shown, sizeof shown);
    if (scan.bad || !scan.has_digit) {
        set_input_error(error, place.line, place.column,
                        "the case count \"%s\" is not a decimal integer", shown);
        return false;
    }
    if (scan.negative && scan.value != 0) {
        set_input_error(error, place.line, place.column,
                        "the case count \"%s\" is negative", shown);
        return false;
    }
    if (scan.value > INT32_MAX) {
        set_input_error(error, place.line, place.column,
                        "the case count \"%s\" exceeds %d", shown, INT32_MAX);
        return false;
    }
    count = static_cast<std::int32_t>(scan.value);
    return true;
}

// Straight to the system, not through stdio: stdio's layers cost more than
// the rest of a case with short operands, and buffer nothing worth having
// here, since every line must be out at once. A second call comes only after
// a short write (a signal, a file size limit), whose next call reports the
// cause, or after a signal that came before any byte went. A call that takes
// nothing of what it was given would take nothing again, and a loop asking
// again would never end: it counts as a full device, as gnulib's full_write
// counts it. EAGAIN (a non-blocking descriptor whose pipe or device is full)
// is a failure too: asking again at once would only spin until it drains.
bool write_all(int sink, product_write_function write_some, const char *bytes,
               long long length) {
    while (length > 0) {
        const long written = write_some(
            sink, bytes, static_cast<long>(std::min<long long>(length, LONG_MAX)));
        if (written > 0) {
            bytes += written;
            length -= written;
        } else if (written == 0) {
            errno = ENOSPC;
            return false;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

int open_products(int cases, batch_error &error, product_opening opening) {
    product_refusal refusal = product_refusal::none;
    const int products = open_product_file(product_file_name, cases, refusal, opening);
    if (products < 0) {
        set_product_file_error(error, refusal, errno);
    }
    return products;
}

int open_run(case_reader &reader, int cases, std::int32_t &count, batch_error &error) {
    if (!read_case_count(reader, count, error)) {
        return -1;
    }
    return open_products(cases, error);
}

product_sink product_file_sink(int products, product_write_function write_some) {
    return {products, write_some, nullptr, 0, nullptr, false};
}

bool run_cases(case_storage &storage, case_reader &reader, std::int32_t cases_before,
               std::int32_t count, const product_sink &sink, batch_progress &progress,
               batch_error &error) {
    progress = {0, 0};
    for (std::int32_t done = 0; done < count; ++done) {
        if (requested_stop_signal() != 0) {
            return stopped(error);
        }
        if (sink.cancelled != nullptr &&
            sink.cancelled->load(std::memory_order_relaxed)) {
            error = {};
            return false;
        }
        const std::int32_t case_number = cases_before + done + 1;
        std::int32_t first_length = 0;
        std::int32_t second_length = 0;
        if (!read_operand(reader, storage.token_text, case_number, "first",
                          storage.first_digits, first_length, error) ||
            !read_operand(reader, storage.token_text, case_number, "second",
                          storage.second_digits, second_length, error)) {
            return false;
        }

        const std::int32_t product_length = first_length + second_length;
        std::int32_t *result =
            new (std::nothrow) std::int32_t[static_cast<std::size_t>(product_length)];
        // convert_operand has checked every byte of both operands.
        if (sink.memory_fault_returns) {
            if (result == nullptr ||
                !try_long_multiply_digits(result, storage.first_digits, first_length,
                                          storage.second_digits, second_length)) {
                delete[] result;
                set_system_error(error, case_file_name, ENOMEM);
                return false;
            }
        } else {
            BIGMUL_CHECK(NULL != result);
            long_multiply_digits(result, storage.first_digits, first_length,
                                 storage.second_digits, second_length);
        }
        const std::int32_t line_length =
            render_product_line(result, product_length, storage.line_text);
        delete[] result;

        if (sink.descriptor < 0) {
            // A line is never longer than its pair with the separator
            // between the two operands (digits, then one line end byte),
            // so a buffer as large as the part of the case file that the
            // pairs were read from holds every line.
            BIGMUL_CHECK(progress.whole_bytes + line_length <= sink.capacity);
            std::memcpy(sink.memory + progress.whole_bytes, storage.line_text,
                        static_cast<std::size_t>(line_length));
            ++progress.whole_lines;
            progress.whole_bytes += line_length;
            continue;
        }
        if (!enter_line()) {
            return stopped(error);
        }
        const bool written =
            write_all(sink.descriptor, sink.write_some, storage.line_text, line_length);
        const int write_error = errno;
        if (written) {
            ++progress.whole_lines;
            progress.whole_bytes += line_length;
        }
        leave_line(progress.whole_lines, progress.whole_bytes);
        if (!written) {
            set_system_error(error, product_file_name, write_error);
            return false;
        }
    }
    return true;
}

int format_batch_error(const batch_error &error, char *out, std::size_t out_capacity) {
    if (error.system_error != 0) {
        std::snprintf(out, out_capacity, "%s: %s: %s\n", program_name, error.file,
                      std::strerror(error.system_error));
        return status_system_fault;
    }
    if (error.line == 0) {
        std::snprintf(out, out_capacity, "%s: %s: %s\n", program_name, error.file,
                      error.text);
        return status_system_fault;
    }
    std::snprintf(out, out_capacity, "%s: %s:%lld:%lld: %s\n", program_name, error.file,
                  error.line, error.column, error.text);
    return status_bad_input;
}
