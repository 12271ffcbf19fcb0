// The case loop in-process, over a temporary file and a memory stream: the
// paths that depend on where the read window falls.
#include "batch/batch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "batch/system.h"
#include "support/reference.h"

namespace {

struct batch_result {
    bool done;
    std::string products;
    std::string message;
    int status;
};

// Runs the case loop on input, reading it through read_some and writing
// through write_some to sink, or to a temporary file that is read back when
// sink is -1.
batch_result run_batch(const std::string &input, int sink = -1,
                       case_read_function read_some = read_case_bytes,
                       product_write_function write_some = write_product_bytes) {
    std::FILE *source = std::tmpfile();
    std::fwrite(input.data(), 1, input.size(), source);
    std::rewind(source);
    static case_reader reader;
    start_case_reader(reader, fileno(source), read_some);

    std::FILE *written = sink < 0 ? std::tmpfile() : nullptr;
    const int products = sink < 0 ? fileno(written) : sink;

    batch_error error{};
    std::int32_t count = 0;
    batch_result result{};
    batch_progress progress{};
    result.done = read_case_count(reader, count, error) &&
                  run_cases(reader, count, products, write_some, progress, error);
    if (!result.done) {
        char message[512];
        result.status = format_batch_error(error, message, sizeof message);
        result.message = message;
    }
    std::fclose(source);
    if (written != nullptr) {
        std::rewind(written);
        char block[4096];
        std::size_t got = 0;
        while ((got = std::fread(block, 1, sizeof block, written)) > 0) {
            result.products.append(block, got);
        }
        std::fclose(written);
    }
    return result;
}

// Operands of every length near the window's end must be read whole, and
// positions past it must still be counted right.
TEST(CaseLoop, TokensAcrossTheReadWindow) {
    std::mt19937_64 random(11);
    for (const long shift : {-3L, -1L, 0L, 1L, 5000L}) {
        const std::string first = random_digits(random, 10000);
        const std::string second = random_digits(random, 9999);
        std::string input = "2\n";
        input.append(
            static_cast<std::size_t>(case_reader_buffer_bytes + shift - 5000 - 2), ' ');
        input += first + " " + second + "\n";
        const batch_result good = run_batch(input + "1 1\n");
        EXPECT_TRUE(good.done) << good.message;
        EXPECT_EQ(good.products, gmp_product(first, second) + "\n1\n")
            << "shift " << shift;

        const batch_result bad = run_batch(input + "1 1q\n");
        EXPECT_FALSE(bad.done);
        EXPECT_EQ(
            bad.message,
            "bigmul: in.txt:3:4: case 2: the second operand \"1q\" holds 'q', which is "
            "not a decimal digit\n");
    }
}

TEST(CaseLoop, FailedWriteStopsTheLoop) {
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    const batch_result result = run_batch("3\n1 2\n3 4\n", full);
    close(full);
    EXPECT_FALSE(result.done);
    // Stopped at the first case: the second pair was never read, so the
    // missing third pair is not what is reported.
    EXPECT_EQ(result.message, "bigmul: out.txt: No space left on device\n");
}

// Spaces that put the next byte of the case file at offset position.
std::string spaces_up_to(std::size_t used, long position) {
    return std::string(static_cast<std::size_t>(position) - used, ' ');
}

// A token whose last byte is the last byte of a read window: the next
// window starts with the separator, which must end the token and still move
// the line.
TEST(CaseLoop, TokenEndingOnTheLastByteOfTheWindow) {
    std::mt19937_64 random(12);
    const std::string first = random_digits(random, 10000);
    std::string input = "2\n";
    input += spaces_up_to(input.size(), case_reader_buffer_bytes - 10000) + first;
    ASSERT_EQ(input.size(), static_cast<std::size_t>(case_reader_buffer_bytes));
    input += "\n7\n";

    const batch_result good = run_batch(input + "3 4\n");
    EXPECT_TRUE(good.done) << good.message;
    EXPECT_EQ(good.products, gmp_product(first, "7") + "\n12\n");

    const batch_result bad = run_batch(input + "3 4x\n");
    EXPECT_FALSE(bad.done);
    EXPECT_EQ(bad.products, gmp_product(first, "7") + "\n");
    EXPECT_EQ(bad.message,
              "bigmul: in.txt:4:4: case 2: the second operand \"4x\" holds 'x', which is "
              "not a decimal digit\n");

    // The same token at the very end of the data, with no line end after it.
    std::string last = "1\n5 ";
    last += spaces_up_to(last.size(), case_reader_buffer_bytes - 10000) + first;
    const batch_result at_end = run_batch(last);
    EXPECT_TRUE(at_end.done) << at_end.message;
    EXPECT_EQ(at_end.products, gmp_product("5", first) + "\n");
}

// An operand split between two reads at every kind of place: held whole up
// to 10,000 bytes, refused at 10,001 where it starts.
TEST(CaseLoop, OperandsSplitBetweenTwoReads) {
    struct split_case {
        std::size_t length;
        long in_first_window;  // bytes of the operand before the window's end
    };
    const split_case splits[] = {{10000, 1},    {10000, 9999}, {10001, 1},
                                 {10001, 5000}, {10001, 9999}, {10001, 10000}};
    std::mt19937_64 random(13);
    for (const split_case &split : splits) {
        SCOPED_TRACE(testing::Message() << split.length << " bytes, "
                                        << split.in_first_window << " in the first read");
        const std::string operand = random_digits(random, split.length);
        std::string input = "1\n";
        const long start = case_reader_buffer_bytes - split.in_first_window;
        input += spaces_up_to(input.size(), start) + operand + " 3\n";
        const batch_result result = run_batch(input);
        if (split.length <= 10000) {
            EXPECT_TRUE(result.done) << result.message;
            EXPECT_EQ(result.products, gmp_product(operand, "3") + "\n");
        } else {
            EXPECT_FALSE(result.done);
            EXPECT_EQ(result.products, "");
            EXPECT_EQ(result.message, "bigmul: in.txt:2:" + std::to_string(start - 1) +
                                          ": case 1: the first operand is longer than "
                                          "10000 digits\n");
        }
    }
}

// A byte source whose first read gives the first window, as a regular file's
// does, and whose every later read fails as a failing disk's would.
int reads_done = 0;

long read_failing_after_first_window(int source, char *buffer, long capacity) {
    if (reads_done++ > 0) {
        errno = EIO;
        return -1;
    }
    return read_case_bytes(source, buffer, capacity);
}

// A read that fails after the first window stops the run as a system fault
// wherever it comes: inside the count, between tokens, or inside an operand,
// whose first part must never be taken for the whole.
TEST(CaseLoop, ReadFailingAfterTheFirstWindowStopsTheRun) {
    struct layout {
        const char *name;
        std::string input;
        std::string products;
    };
    std::mt19937_64 random(14);
    const std::string head = "3\n1 2\n";
    const layout layouts[] = {
        {"inside the count", std::string(case_reader_buffer_bytes + 10, '0') + "1\n5 5\n",
         ""},
        {"between tokens",
         head + spaces_up_to(head.size(), case_reader_buffer_bytes) + "5 5\n6 6\n",
         "2\n"},
        {"inside a second operand",
         head + spaces_up_to(head.size(), case_reader_buffer_bytes - 5002) + "3 " +
             random_digits(random, 10000) + "\n6 6\n",
         "2\n"},
    };
    for (const layout &l : layouts) {
        SCOPED_TRACE(l.name);
        reads_done = 0;
        const batch_result result =
            run_batch(l.input, -1, read_failing_after_first_window);
        EXPECT_FALSE(result.done);
        EXPECT_EQ(result.status, status_system_fault);
        EXPECT_EQ(result.message, "bigmul: in.txt: Input/output error\n");
        EXPECT_EQ(result.products, l.products);
    }
}

// A sink that takes half of what it is given (at least a byte) on every other
// call, as a write interrupted by a signal or stopped at a pipe's capacity
// does, and all of it on the others.
int writes_done = 0;

long write_half_every_other_time(int sink, const char *bytes, long length) {
    const long taken = writes_done++ % 2 == 0 ? (length + 1) / 2 : length;
    return write_product_bytes(sink, bytes, taken);
}

TEST(CaseLoop, ShortWritesLeaveWholeRightLines) {
    std::mt19937_64 random(15);
    const std::string a = random_digits(random, 10000);
    const std::string b = random_digits(random, 10000);
    writes_done = 0;
    const batch_result result = run_batch("4\n12 34\n" + a + " " + b + "\n5 5\n1 0\n", -1,
                                          read_case_bytes, write_half_every_other_time);
    EXPECT_TRUE(result.done) << result.message;
    EXPECT_EQ(result.products, "408\n" + gmp_product(a, b) + "\n25\n0\n");
    // Each line took a short write and then one that took the rest.
    EXPECT_EQ(writes_done, 8);
}

}  // namespace
