// Arbitrary bytes as the case file, through the calls main makes. Every
// product line must be GMP's product of its pair, and a refused input must
// give one message that points at the byte an independent reading of the
// input blames, with no line for the refused case or any after it. Inputs of
// odd size are moved to straddle the end of the reader's first window.
#include <gmp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "batch/case_reader.h"
#include "batch/limits.h"
#include "batch/system.h"

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "case_file_fuzzer: %s\n", what);
    __builtin_trap();
}

void require(bool holds, const char *what) {
    if (!holds) {
        fail(what);
    }
}

// The oracle below reads the input on its own, without the project's reader,
// so that the two can disagree.
bool is_blank(unsigned char byte) {
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' ||
           byte == '\r';
}

struct token {
    std::size_t offset;
    std::size_t length;
};

// The whitespace-separated tokens of data, in order, after a UTF-8
// byte-order mark at its very start.
std::vector<token> split_tokens(const std::uint8_t *data, std::size_t size) {
    std::vector<token> tokens;
    std::size_t i = 0;
    if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
        i = 3;
    }
    while (i < size) {
        if (is_blank(data[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < size && !is_blank(data[i])) {
            ++i;
        }
        tokens.push_back({start, i - start});
    }
    return tokens;
}

// What the run must do: these lines, then either the end or a refusal whose
// message points at byte offset refused_at (size for "the data ended"). For a
// refused case, refused_case and refused_operand name it; 0 for the count.
struct expectation {
    std::string lines;
    bool refused = false;
    std::size_t refused_at = 0;
    long long refused_case = 0;
    const char *refused_operand = "";
};

// Whether the count token is accepted: an optional sign, one digit or more,
// of any length, a value in 0..INT32_MAX. Sets count.
bool accept_count(const std::uint8_t *text, std::size_t length, long long &count) {
    std::size_t i = 0;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == length) {
        return false;
    }
    long long value = 0;
    for (; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        if (value <= INT32_MAX) {
            value = value * 10 + (text[i] - '0');
        }
    }
    count = value;
    return value <= INT32_MAX && !(negative && value != 0);
}

// Offset of the first byte in the operand token that makes it unacceptable:
// its first byte when it is too long, its first non-digit otherwise; or
// npos when it is a good operand.
std::size_t operand_fault(const std::uint8_t *data, const token &operand) {
    if (operand.length > static_cast<std::size_t>(max_operand_digits)) {
        return operand.offset;
    }
    for (std::size_t i = 0; i < operand.length; ++i) {
        const std::uint8_t byte = data[operand.offset + i];
        if (byte < '0' || byte > '9') {
            return operand.offset + i;
        }
    }
    return std::string::npos;
}

// The decimal product of two digit strings, from GMP.
std::string gmp_product(const std::string &first, const std::string &second) {
    mpz_t a;
    mpz_t b;
    mpz_init_set_str(a, first.c_str(), 10);
    mpz_init_set_str(b, second.c_str(), 10);
    mpz_mul(a, a, b);
    std::string digits(mpz_sizeinbase(a, 10) + 2, '\0');
    mpz_get_str(digits.data(), 10, a);
    digits.resize(std::strlen(digits.c_str()));
    mpz_clear(a);
    mpz_clear(b);
    return digits;
}

expectation expect_run(const std::uint8_t *data, std::size_t size) {
    expectation expected;
    const std::vector<token> tokens = split_tokens(data, size);
    long long count = 0;
    if (tokens.empty()) {
        expected.refused = true;
        expected.refused_at = size;
        return expected;
    }
    if (!accept_count(data + tokens[0].offset, tokens[0].length, count)) {
        expected.refused = true;
        expected.refused_at = tokens[0].offset;
        return expected;
    }
    // The count may far exceed the tokens present; the loop ends at the
    // first missing operand.
    for (long long done = 0; done < count; ++done) {
        const char *which[2] = {"first", "second"};
        std::string operands[2];
        for (std::size_t k = 0; k < 2; ++k) {
            const std::size_t index = 1 + 2 * static_cast<std::size_t>(done) + k;
            std::size_t fault = size;
            if (index < tokens.size()) {
                fault = operand_fault(data, tokens[index]);
            }
            if (fault != std::string::npos) {
                expected.refused = true;
                expected.refused_at = fault;
                expected.refused_case = done + 1;
                expected.refused_operand = which[k];
                return expected;
            }
            operands[k].assign(
                reinterpret_cast<const char *>(data) + tokens[index].offset,
                tokens[index].length);
        }
        expected.lines += gmp_product(operands[0], operands[1]) + "\n";
    }
    return expected;
}

// Line and column (1-based, in bytes) of byte offset in data.
void position_of(const std::uint8_t *data, std::size_t offset, long long &line,
                 long long &column) {
    line = 1;
    column = 1;
    for (std::size_t i = 0; i < offset; ++i) {
        if (data[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
}

// Whether line and column name a byte of data or the place just past its last
// byte: the positions a message may point at.
bool inside(const std::uint8_t *data, std::size_t size, long long line,
            long long column) {
    long long current_line = 1;
    long long line_bytes = 0;
    for (std::size_t i = 0; i < size && current_line <= line; ++i) {
        if (data[i] == '\n') {
            if (current_line == line) {
                break;
            }
            ++current_line;
            line_bytes = 0;
        } else if (current_line == line) {
            ++line_bytes;
        }
    }
    return line >= 1 && current_line == line && column >= 1 && column <= line_bytes + 1;
}

// Checks message against "bigmul: in.txt:LINE:COLUMN: TEXT\n" for the
// expected refusal of data.
void check_refusal(const char *message, const expectation &expected,
                   const std::uint8_t *data, std::size_t size) {
    const std::size_t length = std::strlen(message);
    require(length > 0 && message[length - 1] == '\n' &&
                std::strchr(message, '\n') == message + length - 1,
            "the message is not exactly one line");
    const char prefix[] = "bigmul: in.txt:";
    require(std::strncmp(message, prefix, sizeof prefix - 1) == 0,
            "the message does not start with \"bigmul: in.txt:\"");
    long long line = 0;
    long long column = 0;
    int text_start = 0;
    require(std::sscanf(message + sizeof prefix - 1, "%lld:%lld: %n", &line, &column,
                        &text_start) == 2 &&
                text_start > 0,
            "the message has no LINE:COLUMN: position");
    require(inside(data, size, line, column), "the message points outside the input");
    long long expected_line = 0;
    long long expected_column = 0;
    position_of(data, expected.refused_at, expected_line, expected_column);
    require(line == expected_line && column == expected_column,
            "the message points at another byte than the one at fault");

    const std::string text(message + sizeof prefix - 1 + text_start);
    if (expected.refused_case == 0) {
        require(text.find("case count") != std::string::npos,
                "a refused count is not reported as the case count");
    } else {
        const std::string case_prefix =
            "case " + std::to_string(expected.refused_case) + ": ";
        require(text.compare(0, case_prefix.size(), case_prefix) == 0,
                "a refused case is reported under another case number");
        require(text.find(std::string(expected.refused_operand) + " operand") !=
                    std::string::npos,
                "a refused operand is reported as the other one");
    }
}

// Large enough that it lives outside the stack, as in main.
case_reader reader;
case_storage storage;

// The case file in memory, handed out in reads of at most source_chunk
// bytes, as a pipe hands out what has arrived.
const std::uint8_t *source_data;
std::size_t source_size;
std::size_t source_offset;
std::size_t source_chunk;

long read_from_memory(void *, char *buffer, long capacity) {
    const std::size_t got = std::min(
        {static_cast<std::size_t>(capacity), source_chunk, source_size - source_offset});
    std::memcpy(buffer, source_data + source_offset, got);
    source_offset += got;
    return static_cast<long>(got);
}

// Runs the case file data through the case loop and checks the outcome,
// reading it chunk bytes at a time.
void check_case_file(const std::uint8_t *data, std::size_t size, std::size_t chunk) {
    source_data = data;
    source_size = size;
    source_offset = 0;
    source_chunk = chunk;
    start_case_reader(reader, nullptr, read_from_memory);

    batch_error error{};
    std::int32_t count = 0;
    std::string lines;
    bool done = read_case_count(reader, count, error);
    if (done) {
        // One memory file for every run, emptied before each.
        static const int products = memfd_create("products", MFD_CLOEXEC);
        require(products >= 0, "memfd_create failed");
        require(ftruncate(products, 0) == 0 && lseek(products, 0, SEEK_SET) == 0,
                "emptying the memory file failed");
        batch_progress progress{-1, -1};
        done =
            run_cases(storage, reader, 0, count,
                      product_file_sink(products, write_product_bytes), progress, error);
        const off_t written = lseek(products, 0, SEEK_CUR);
        require(written >= 0, "lseek failed");
        lines.resize(static_cast<std::size_t>(written));
        require(pread(products, lines.data(), lines.size(), 0) == written,
                "reading the memory file back failed");
        require(progress.whole_bytes == static_cast<std::int64_t>(lines.size()),
                "whole_bytes does not count the bytes written");
    }

    const expectation expected = expect_run(data, size);
    require(lines == expected.lines, "the product lines differ from GMP's products");
    require(done == !expected.refused,
            done ? "a bad input was accepted" : "a good input was refused");
    if (!done) {
        char message[512];
        require(format_batch_error(error, message, sizeof message) == status_bad_input,
                "a refusal in memory is not a bad-input refusal");
        check_refusal(message, expected, data, size);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size % 2 == 0) {
        // Whole-window reads for some inputs, and for others the short reads
        // of a pipe, which split tokens and whitespace anywhere.
        const std::size_t chunk = size % 4 == 0 ? SIZE_MAX : 1 + size % 97;
        check_case_file(data, size, chunk);
        return 0;
    }
    // An input of odd size runs behind blanks that end the first read window
    // in its middle, so that a token or the whitespace before it straddles
    // two reads: inputs that reach the window's end by themselves would be
    // too long to fuzz well.
    static std::vector<std::uint8_t> shifted;
    shifted.assign(static_cast<std::size_t>(case_reader_buffer_bytes) - size / 2, ' ');
    shifted.insert(shifted.end(), data, data + size);
    check_case_file(shifted.data(), shifted.size(), SIZE_MAX);
    return 0;
}
