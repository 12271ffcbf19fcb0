// The case loop in-process, over a temporary file and a memory stream: the
// paths that depend on where the read window falls.
#include "batch/batch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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
};

// Runs the case loop on input, writing to sink, or to a temporary file that
// is read back when sink is -1.
batch_result run_batch(const std::string &input, int sink = -1) {
    std::FILE *source = std::tmpfile();
    std::fwrite(input.data(), 1, input.size(), source);
    std::rewind(source);
    static case_reader reader;
    start_case_reader(reader, fileno(source), read_case_bytes);

    std::FILE *written = sink < 0 ? std::tmpfile() : nullptr;
    const int products = sink < 0 ? fileno(written) : sink;

    batch_error error{};
    std::int32_t count = 0;
    batch_result result{};
    batch_progress progress{};
    result.done =
        read_case_count(reader, count, error) &&
        run_cases(reader, count, products, write_product_bytes, progress, error);
    if (!result.done) {
        char message[512];
        format_batch_error(error, message, sizeof message);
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

}  // namespace
