#include "arithmetic/long_multiply.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/reference.h"

namespace {

struct multiply_result {
    std::vector<std::int32_t> cells;
    std::int32_t carry;
};

// Runs long_multiply on copies of the operands into a product array whose
// cells start out as garbage, since their contents on entry must not matter.
multiply_result multiply(const std::vector<std::int32_t> &first,
                         const std::vector<std::int32_t> &second) {
    multiply_result result{std::vector<std::int32_t>(first.size() + second.size(), 0x5a5a5a5a),
                           0};
    result.carry = long_multiply(result.cells.data(), first.data(),
                                 static_cast<std::int32_t>(first.size()), second.data(),
                                 static_cast<std::int32_t>(second.size()));
    return result;
}

struct worked_example {
    std::vector<std::int32_t> first;
    std::vector<std::int32_t> second;
    std::vector<std::int32_t> product;
    std::int32_t carry;
};

TEST(LongMultiply, WorkedExamples) {
    const worked_example examples[] = {
        {{1, 2}, {3, 4}, {0, 4, 0, 8}, 0},
        {{9, 9}, {9, 9}, {9, 8, 0, 1}, 9},
        {{5}, {2}, {1, 0}, 1},
        {{1}, {1}, {0, 1}, 0},
        {{0, 0, 1, 2}, {3}, {0, 0, 0, 3, 6}, 0},
        {{7, 3}, {}, {0, 0}, 0},
        {{}, {4}, {0}, 0},
        {{}, {}, {}, 0},
    };
    for (const auto &example : examples) {
        const multiply_result result = multiply(example.first, example.second);
        EXPECT_EQ(result.cells, example.product)
            << "first " << testing::PrintToString(example.first) << " second "
            << testing::PrintToString(example.second);
        EXPECT_EQ(result.carry, example.carry);
    }
}

TEST(LongMultiply, TenThousandNinesSquared) {
    const std::vector<std::int32_t> nines(10000, 9);
    const multiply_result result = multiply(nines, nines);
    // (10^n - 1)^2 = 99..98 00..01: n-1 nines, an 8, n-1 zeros, a 1.
    std::vector<std::int32_t> expected(20000, 9);
    expected[9999] = 8;
    for (std::size_t p = 10000; p < 19999; ++p) {
        expected[p] = 0;
    }
    expected[19999] = 1;
    EXPECT_EQ(result.cells, expected);
    EXPECT_EQ(result.carry, 9);
}

// Cells that are not digits are multiplied and carried as they stand, with
// quotient and remainder truncated toward zero.
TEST(LongMultiply, CellsOutsideDigitsCarryAsTheyStand) {
    const worked_example examples[] = {
        // Column sums 0, 3, 36: the 36 carries 3 into the column before it.
        {{1, 12}, {3}, {0, 6, 6}, 0},
        // Column sums 0, 6, -15: remainder -5, carry -1.
        {{2, -5}, {3}, {0, 5, -5}, 0},
        // A negative final carry is left in cell 0 and returned.
        {{-7}, {3}, {-2, -1}, -2},
        // Column sums 0, 100, 0: carries 0, 10, so cell 0 is 10.
        {{100}, {1, 0}, {10, 0, 0}, 10},
    };
    for (const auto &example : examples) {
        const multiply_result result = multiply(example.first, example.second);
        EXPECT_EQ(result.cells, example.product)
            << "first " << testing::PrintToString(example.first) << " second "
            << testing::PrintToString(example.second);
        EXPECT_EQ(result.carry, example.carry);
    }
}

void expect_matches_gmp(const std::string &first, const std::string &second,
                        std::uint64_t seed) {
    const multiply_result result = multiply(to_digits(first), to_digits(second));
    const std::vector<std::int32_t> expected = expected_cells(first, second);
    ASSERT_EQ(result.cells, expected)
        << "seed " << seed << ", lengths " << first.size() << " x " << second.size()
        << "\nfirst " << first << "\nsecond " << second;
    ASSERT_EQ(result.carry, expected.empty() ? 0 : expected[0]) << "seed " << seed;
}

std::uint64_t test_seed() {
    static const std::uint64_t seed = std::random_device{}();
    return seed;
}

TEST(LongMultiply, MatchesGmpAtEveryLengthUpTo40) {
    const std::uint64_t seed = test_seed();
    std::mt19937_64 random(seed);
    for (std::size_t first_length = 0; first_length <= 40; ++first_length) {
        for (std::size_t second_length = 0; second_length <= 40; ++second_length) {
            expect_matches_gmp(random_digits(random, first_length),
                               random_digits(random, second_length), seed);
            expect_matches_gmp(std::string(first_length, '9'),
                               std::string(second_length, '9'), seed);
        }
    }
}

TEST(LongMultiply, MatchesGmpAtRandomLengthsUpTo10000) {
    const std::uint64_t seed = test_seed();
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<std::size_t> length(0, 10000);
    for (int round = 0; round < 40; ++round) {
        expect_matches_gmp(random_digits(random, length(random)),
                           random_digits(random, length(random)), seed);
    }
    expect_matches_gmp(random_digits(random, 10000), random_digits(random, 10000), seed);
}

}  // namespace
