#include "arithmetic/long_multiply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "arithmetic/wide_columns.h"
#include "support/reference.h"

namespace {

struct multiply_result {
    std::vector<std::int32_t> cells;
    std::int32_t carry;
};

using multiply_function = std::int32_t (*)(std::int32_t *, const std::int32_t *,
                                           std::int32_t, const std::int32_t *,
                                           std::int32_t);

// Runs multiply (long_multiply unless told otherwise) on copies of the
// operands into a product array whose cells start out as garbage, since their
// contents on entry must not matter.
multiply_result multiply(const std::vector<std::int32_t> &first,
                         const std::vector<std::int32_t> &second,
                         multiply_function multiply_cells = long_multiply) {
    multiply_result result{
        std::vector<std::int32_t>(first.size() + second.size(), 0x5a5a5a5a), 0};
    result.carry = multiply_cells(result.cells.data(), first.data(),
                                  static_cast<std::int32_t>(first.size()), second.data(),
                                  static_cast<std::int32_t>(second.size()));
    return result;
}

// The ways of computing the product of digit operands: the wide columns that
// long_multiply takes for them, the same without the digit check, and the
// digit-by-digit loop.
struct multiply_way {
    const char *name;
    multiply_function multiply_cells;
};

constexpr multiply_way multiply_ways[] = {
    {"long_multiply", long_multiply},
    {"long_multiply_digits", long_multiply_digits},
    {"long_multiply_plain", long_multiply_plain},
};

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
        // Column sums 0, -6, 23, -20: remainders 0, 1, -4 with carries -2, 2,
        // 0; the value is 26 * -15 = -390.
        {{3, -4}, {-2, 5}, {0, -4, 1, 0}, 0},
        // 2147483647 * 2 wraps to -2: remainder -2, carry 0.
        {{INT32_MAX}, {2}, {0, -2}, 0},
        // -2147483648 * -1 wraps to itself: remainder -8, carry -214748364.
        {{INT32_MIN}, {-1}, {-214748364, -8}, -214748364},
        // 2^16 * 2^16 wraps to 0.
        {{65536}, {65536}, {0, 0}, 0},
        // Column sums 0, 2147483647, 100: the carry 10 wraps the middle
        // column to -2147483639, remainder -9, carry -214748363.
        {{INT32_MAX, 100}, {1}, {-214748363, -9, 0}, -214748363},
        // Column sums 0, 2^30, 2^30 + 2^30 (wrapping to -2^31), 2^30: carries
        // 107374182, then -204010946 (from -2040109466), then 86973087.
        {{1 << 30, 1 << 30}, {1, 1}, {86973087, 8, -6, 4}, 86973087},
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
                        std::uint64_t seed, const multiply_way &way = multiply_ways[0]) {
    const multiply_result result =
        multiply(to_digits(first), to_digits(second), way.multiply_cells);
    const std::vector<std::int32_t> expected = expected_cells(first, second);
    ASSERT_EQ(result.cells, expected)
        << way.name << ", seed " << seed << ", lengths " << first.size() << " x "
        << second.size() << "\nfirst " << first << "\nsecond " << second;
    ASSERT_EQ(result.carry, expected.empty() ? 0 : expected[0])
        << way.name << ", seed " << seed;
}

std::uint64_t test_seed() {
    static const std::uint64_t seed = std::random_device{}();
    return seed;
}

TEST(LongMultiply, MatchesGmpAtEveryLengthUpTo40) {
    const std::uint64_t seed = test_seed();
    std::mt19937_64 random(seed);
    for (const multiply_way &way : multiply_ways) {
        for (std::size_t first_length = 0; first_length <= 40; ++first_length) {
            for (std::size_t second_length = 0; second_length <= 40; ++second_length) {
                expect_matches_gmp(random_digits(random, first_length),
                                   random_digits(random, second_length), seed, way);
                expect_matches_gmp(std::string(first_length, '9'),
                                   std::string(second_length, '9'), seed, way);
            }
        }
    }
}

// Lengths on either side of whole eight-digit limbs, of the blocks of
// sixteen limbs and the 32 columns of a pass of the AVX2 kernel, and of the
// longest operand, where the limbs are cut from the least significant end and
// the top limb is short. Nines give the largest column sums. The
// digit-by-digit loop takes a product of two long operands a hundred times
// longer, so it meets the longest lengths with short partners.
TEST(LongMultiply, MatchesGmpAroundLimbAndPassBoundaries) {
    const std::size_t lengths[] = {
        1,   7,   8,           9,       15,          16,   17,   23,   24,   25,
        63,  64,  65,          127,     128,         129,  255,  256,  257,  383,
        384, 385, 129 * 8 - 1, 129 * 8, 129 * 8 + 1, 9991, 9992, 9993, 9999, 10000};
    const std::uint64_t seed = test_seed();
    std::mt19937_64 random(seed);
    for (const multiply_way &way : multiply_ways) {
        const bool plain = way.multiply_cells == long_multiply_plain;
        for (const std::size_t first_length : lengths) {
            for (const std::size_t second_length : lengths) {
                if (plain && first_length > 200 && second_length > 200) {
                    continue;
                }
                expect_matches_gmp(random_digits(random, first_length),
                                   random_digits(random, second_length), seed, way);
                expect_matches_gmp(std::string(first_length, '9'),
                                   std::string(second_length, '9'), seed, way);
            }
        }
    }
}

// A cell outside 0..9 anywhere in either operand sends long_multiply to the
// digit-by-digit loop, whose cells and carry it must then return unchanged.
TEST(LongMultiply, OperandsWithOtherCellsMatchThePlainLoop) {
    const std::int32_t other_cells[] = {10,  15,      16,        -1,       -9,
                                        255, 1 << 27, INT32_MAX, INT32_MIN};
    const std::size_t lengths[] = {1, 7, 8, 9, 16, 17, 40};
    const std::uint64_t seed = test_seed();
    std::mt19937_64 random(seed);
    for (const std::size_t first_length : lengths) {
        for (const std::size_t second_length : lengths) {
            for (std::size_t position = 0; position < first_length + second_length;
                 ++position) {
                for (const std::int32_t other : other_cells) {
                    std::vector<std::int32_t> first =
                        to_digits(random_digits(random, first_length));
                    std::vector<std::int32_t> second =
                        to_digits(random_digits(random, second_length));
                    if (position < first_length) {
                        first[position] = other;
                    } else {
                        second[position - first_length] = other;
                    }
                    const multiply_result fast = multiply(first, second);
                    const multiply_result plain =
                        multiply(first, second, long_multiply_plain);
                    ASSERT_EQ(fast.cells, plain.cells)
                        << "seed " << seed << ", lengths " << first_length << " x "
                        << second_length << ", cell " << other << " at " << position;
                    ASSERT_EQ(fast.carry, plain.carry) << "seed " << seed;
                }
            }
        }
    }
}

// Past long_multiply_max_digits in the shorter operand the wide columns are
// not proven to fit, so the digit-by-digit loop takes over. 15,000 nines
// squared would overflow a wide column of 64 bits; the loop stays exact.
TEST(LongMultiply, MatchesGmpPastTheWideBound) {
    const std::uint64_t seed = test_seed();
    std::mt19937_64 random(seed);
    expect_matches_gmp(random_digits(random, 10001), random_digits(random, 10001), seed);
    expect_matches_gmp(random_digits(random, 12000), random_digits(random, 10001), seed);
    expect_matches_gmp(random_digits(random, 12000), random_digits(random, 12000), seed);
    expect_matches_gmp(std::string(15000, '9'), std::string(15000, '9'), seed);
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

// The carry pass spreads each limb into eight cells by multiplies and shifts
// whose constants are exact only below 10^8: every value below it, as
// columns that carry nothing, against division. A wrong constant is wrong
// for a few values only, which random operands would hardly meet.
TEST(LongMultiply, CarryPassSpreadsEveryLimbValue) {
    using spread_function = void (*)(const std::uint64_t *, std::int32_t *, std::int32_t);
    std::vector<std::pair<const char *, spread_function>> ways = {
        {"carry_and_spread", carry_and_spread}};
#if defined(BIGMUL_AVX2_KERNEL)
    if (__builtin_cpu_supports("avx2")) {
        ways.emplace_back("carry_and_spread_avx2", carry_and_spread_avx2);
    }
#endif
    constexpr std::uint32_t limb_values = 100000000;
    constexpr std::uint32_t block = 1 << 16;
    std::vector<std::uint64_t> columns(block);
    std::vector<std::int32_t> cells(digits_per_limb * block);
    for (const auto &[name, spread] : ways) {
        for (std::uint32_t start = 0; start < limb_values; start += block) {
            const std::uint32_t count = std::min(block, limb_values - start);
            for (std::uint32_t i = 0; i < count; ++i) {
                columns[i] = start + i;
            }
            spread(columns.data(), cells.data(), static_cast<std::int32_t>(8 * count));
            // Column i is the i-th limb from the least significant end.
            for (std::uint32_t i = 0; i < count; ++i) {
                std::uint32_t value = start + i;
                const std::int32_t *const digits = &cells[8 * (count - 1 - i)];
                for (std::int32_t d = digits_per_limb - 1; d >= 0; --d) {
                    if (digits[d] != static_cast<std::int32_t>(value % 10)) {
                        FAIL() << name << ": limb value " << start + i << ", digit " << d
                               << " is " << digits[d];
                    }
                    value /= 10;
                }
            }
        }
    }
}

}  // namespace
