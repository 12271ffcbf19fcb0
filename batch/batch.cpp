// The allocation check guards memory, so it stays on in release builds too.
#undef NDEBUG
#include "batch/batch.h"

#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <new>

#include "arithmetic/long_multiply.h"
#include "batch/limits.h"
#include "batch/operand.h"
#include "batch/product_line.h"

// Every pair the case file allows is multiplied in wide columns.
static_assert(max_operand_digits <= long_multiply_max_digits,
              "long_multiply must take operands of max_operand_digits digits");

namespace {

// Fixed storage reused by every case: the run is single-threaded and only
// one case is in flight.
// A token that straddles two reads of the case file is gathered here.
char token_text[max_operand_digits];
std::int32_t first_digits[max_operand_digits];
std::int32_t second_digits[max_operand_digits];
char line_text[max_product_digits + 2];

void set_input_error(batch_error &error, long long line, long long column,
                     const char *format, ...) __attribute__((format(printf, 4, 5)));

void set_input_error(batch_error &error, long long line, long long column,
                     const char *format, ...) {
    error.file = case_file_name;
    error.line = line;
    error.column = column;
    error.system_error = 0;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(error.text, sizeof error.text, format, arguments);
    va_end(arguments);
}

// Reads one operand of case case_number into text and digits; on success
// sets length to its digit count.
bool read_operand(case_reader &reader, std::int32_t case_number, const char *which,
                  std::int32_t *digits, std::int32_t &length, batch_error &error) {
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

// Parses an optional sign and decimal digits; false when text is not that
// or its value lies outside int32.
bool parse_count(const char *text, std::int32_t length, bool &negative,
                 std::int64_t &value) {
    std::int32_t i = 0;
    negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == length) {
        return false;
    }
    value = 0;
    for (; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        // Saturate: any value past the int32 range is refused the same way.
        if (value <= INT32_MAX) {
            value = value * 10 + (text[i] - '0');
        }
    }
    return true;
}

// Hands line to the descriptor with one write call. Straight to the
// system, not through stdio: stdio's layers cost more than the rest of a
// case with short operands, and buffer nothing worth having here, since
// every line must be out at once. A second call comes only after a short
// write (a signal, a file size limit), whose next call reports the cause.
bool write_line(int products, const char *line, std::int32_t length) {
    auto remaining = static_cast<std::size_t>(length);
    while (remaining > 0) {
        const ssize_t written = write(products, line, remaining);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        line += written;
        remaining -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

void set_system_error(batch_error &error, const char *file, int errno_value) {
    error.file = file;
    error.line = 0;
    error.column = 0;
    error.system_error = errno_value != 0 ? errno_value : EIO;
    error.text[0] = '\0';
}

bool read_case_count(case_reader &reader, std::int32_t &count, batch_error &error) {
    token_place place{};
    switch (read_token(reader, token_text, max_operand_digits, place)) {
        case token_status::found:
            break;
        case token_status::no_token:
            set_input_error(error, place.line, place.column,
                            "the data ended before the case count");
            return false;
        case token_status::too_long:
            set_input_error(error, place.line, place.column,
                            "the case count is longer than %d characters",
                            max_operand_digits);
            return false;
        case token_status::read_error:
            set_system_error(error, case_file_name, reader.read_error);
            return false;
    }
    char shown[128];
    describe_token(place.bytes, place.length, shown, sizeof shown);
    bool negative = false;
    std::int64_t value = 0;
    if (!parse_count(place.bytes, place.length, negative, value)) {
        set_input_error(error, place.line, place.column,
                        "the case count \"%s\" is not a decimal integer", shown);
        return false;
    }
    if (negative && value != 0) {
        set_input_error(error, place.line, place.column,
                        "the case count \"%s\" is negative", shown);
        return false;
    }
    if (value > INT32_MAX) {
        set_input_error(error, place.line, place.column,
                        "the case count \"%s\" exceeds %d", shown, INT32_MAX);
        return false;
    }
    count = static_cast<std::int32_t>(value);
    return true;
}

bool run_cases(case_reader &reader, std::int32_t count, int products,
               std::int64_t &whole_bytes, batch_error &error) {
    whole_bytes = 0;
    for (std::int32_t done = 0; done < count; ++done) {
        const std::int32_t case_number = done + 1;
        std::int32_t first_length = 0;
        std::int32_t second_length = 0;
        if (!read_operand(reader, case_number, "first", first_digits, first_length,
                          error) ||
            !read_operand(reader, case_number, "second", second_digits, second_length,
                          error)) {
            return false;
        }

        const std::int32_t product_length = first_length + second_length;
        std::int32_t *result =
            new (std::nothrow) std::int32_t[static_cast<std::size_t>(product_length)];
        assert(NULL != result);
        long_multiply(result, first_digits, first_length, second_digits, second_length);
        const std::int32_t line_length =
            render_product_line(result, product_length, line_text);
        delete[] result;

        if (!write_line(products, line_text, line_length)) {
            set_system_error(error, product_file_name, errno);
            return false;
        }
        whole_bytes += line_length;
    }
    return true;
}

int format_batch_error(const batch_error &error, char *out, std::size_t out_capacity) {
    if (error.system_error != 0) {
        std::snprintf(out, out_capacity, "bigmul: %s: %s\n", error.file,
                      std::strerror(error.system_error));
        return status_system_fault;
    }
    std::snprintf(out, out_capacity, "bigmul: %s:%lld:%lld: %s\n", error.file, error.line,
                  error.column, error.text);
    return status_bad_input;
}
