#include "arithmetic/long_multiply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "arithmetic/ifma_columns.h"
#include "arithmetic/kernel_choice.h"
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
// long_multiply takes for them, the same without the digit check, each column
// kernel this processor runs at every length, and the digit-by-digit loop.
struct multiply_way {
    const char *name;
    multiply_function multiply_cells;
};

template <column_kernel kernel>
std::int32_t multiply_by(std::int32_t *product, const std::int32_t *first,
                         std::int32_t first_length, const std::int32_t *second,
                         std::int32_t second_length) {
    return long_multiply_by(kernel, product, first, first_length, second, second_length);
}

const std::vector<multiply_way> &multiply_ways() {
    static const std::vector<multiply_way> ways = [] {
        std::vector<multiply_way> found = {
            {"long_multiply", long_multiply},
            {"long_multiply_digits", long_multiply_digits},
            {"long_multiply_plain", long_multiply_plain},
        };
        const multiply_way by_kernel[] = {
            {"portable kernel", multiply_by<column_kernel::portable>},
            {"avx2 kernel", multiply_by<column_kernel::avx2>},
            {"avx512f kernel", multiply_by<column_kernel::avx512f>},
            {"avx512ifma kernel", multiply_by<column_kernel::avx512ifma>},
        };
        for (std::size_t k = 0; k < std::size(column_kernels); ++k) {
            if (processor_runs(column_kernels[k])) {
                found.push_back(by_kernel[k]);
            }
        }
        return found;
    }();
    return ways;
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

// The largest column sums of all: every product the largest limb by the
// largest limb, in every kernel.
TEST(LongMultiply, TenThousandNinesSquared) {
    const std::vector<std::int32_t> nines(10000, 9);
    // (10^n - 1)^2 = 99..98 00..01: n-1 nines, an 8, n-1 zeros, a 1.
    std::vector<std::int32_t> expected(20000, 9);
    expected[9999] = 8;
    for (std::size_t p = 10000; p < 19999; ++p) {
        expected[p] = 0;
    }
    expected[19999] = 1;
    for (const multiply_way &way : multiply_ways()) {
        const multiply_result result = multiply(nines, nines, way.multiply_cells);
        EXPECT_EQ(result.cells, expected) << way.name;
        EXPECT_EQ(result.carry, 9) << way.name;
    }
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
                        std::uint64_t seed,
                        const multiply_way &way = multiply_ways()[0]) {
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
    for (const multiply_way &way : multiply_ways()) {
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
// sixteen limbs and the 32 columns of a pass of the AVX2 kernel, of whole
// fifteen-digit limbs, the blocks of sixteen of them and the passes of 64 of
// the IFMA kernel, of the length where long_multiply turns to the IFMA
// kernel, and of the longest operand, where the limbs are cut from the least
// significant end and the top limb is short. Nines give the largest column
// sums. The digit-by-digit loop takes a product of two long operands a
// hundred times longer, so it meets the longest lengths with short partners.
TEST(LongMultiply, MatchesGmpAroundLimbAndPassBoundaries) {
    const std::size_t lengths[] = {1,    7,    8,    9,    14,   15,   16,   17,   23,
                                   24,   25,   29,   30,   31,   63,   64,   65,   127,
                                   128,  129,  239,  240,  241,  255,  256,  257,  383,
                                   384,  385,  959,  960,  961,  1031, 1032, 1033, 1919,
                                   1920, 1921, 9989, 9990, 9991, 9992, 9993, 9999, 10000};
    const std::uint64_t seed = test_seed();
    std::mt19937_64 random(seed);
    for (const multiply_way &way : multiply_ways()) {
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

// Long operands are checked sixteen cells at a time where the processor has
// AVX-512: one cell outside 0..9 at either end, on either side of a vector
// boundary and in the last cells past the whole vectors still sends the
// product to the plain loop.
TEST(LongMultiply, LongOperandsWithOneOtherCellMatchThePlainLoop) {
    const std::int32_t other_cells[] = {10, -1, 1 << 27, INT32_MIN};
    const std::size_t lengths[] = {256, 257, 271, 272, 1000};
    const std::uint64_t seed = test_seed();
    std::mt19937_64 random(seed);
    for (const std::size_t length : lengths) {
        const std::size_t positions[] = {0, 15, 16, length - 17, length - 16, length - 1};
        for (const std::size_t position : positions) {
            for (const std::int32_t other : other_cells) {
                for (const bool in_first : {true, false}) {
                    std::vector<std::int32_t> first =
                        to_digits(random_digits(random, length));
                    std::vector<std::int32_t> second =
                        to_digits(random_digits(random, length + 3));
                    (in_first ? first : second)[position] = other;
                    const multiply_result fast = multiply(first, second);
                    const multiply_result plain =
                        multiply(first, second, long_multiply_plain);
                    ASSERT_EQ(fast.cells, plain.cells)
                        << "seed " << seed << ", length " << length << ", cell " << other
                        << " at " << position << (in_first ? " of first" : " of second");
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

#if defined(BIGMUL_IFMA_KERNEL)
// The IFMA carry pass cuts each limb into four parts and spreads them by
// multiplies and shifts whose constants are exact only for parts below 10^4:
// limbs (v % 10^7) * 10^8 + v for every v below 10^8, as columns that carry
// nothing, meet every value of the top seven digits and of the bottom eight,
// and so every value of every part, against division.
TEST(LongMultiply, IfmaCarryPassSpreadsEveryLimbPart) {
    if (!processor_runs(column_kernel::avx512ifma)) {
        GTEST_SKIP() << "the processor has no AVX-512 IFMA";
    }
    constexpr std::uint64_t bottom_values = 100000000;
    constexpr std::uint64_t top_values = 10000000;
    constexpr std::uint32_t block = 1 << 14;
    // Whole passes of columns, as the kernel writes them.
    std::vector<std::uint64_t> low_columns(block + ifma_columns_per_pass);
    std::vector<std::uint64_t> high_columns(low_columns.size(), 0);
    std::vector<std::int32_t> cells(digits_per_ifma_limb * block);
    for (std::uint64_t start = 0; start < bottom_values; start += block) {
        const auto count = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(block, bottom_values - start));
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t v = start + i;
            low_columns[i] = v % top_values * bottom_values + v;
        }
        std::fill(low_columns.begin() + count, low_columns.end(), 0);
        carry_and_spread_ifma(low_columns.data(), high_columns.data(), cells.data(),
                              static_cast<std::int32_t>(digits_per_ifma_limb * count));
        // Column i is the i-th limb from the least significant end.
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint64_t value = low_columns[i];
            const std::int32_t *const digits =
                &cells[digits_per_ifma_limb * (count - 1 - i)];
            for (std::int32_t d = digits_per_ifma_limb - 1; d >= 0; --d) {
                if (digits[d] != static_cast<std::int32_t>(value % 10)) {
                    FAIL() << "limb value " << low_columns[i] << ", digit " << d << " is "
                           << digits[d];
                }
                value /= 10;
            }
        }
    }
}

// The IFMA carry pass divides columns of up to 111 bits by 10^15 in vector
// lanes, from estimates it corrects, and resolves the carry bits of eight
// columns at once; a column at a time in 128-bit integers is the reference.
// The columns: the largest sums the longest operands give, random ones,
// columns whose estimate lands on either side of a whole quotient, columns
// whose quotient makes the next column just short of one, and carry
// bits that ripple through limbs of 10^15 - 1 within a group and across
// groups and blocks.
TEST(LongMultiply, IfmaCarryPassMatchesOneColumnAtATime) {
    if (!processor_runs(column_kernel::avx512ifma)) {
        GTEST_SKIP() << "the processor has no AVX-512 IFMA";
    }
    __extension__ typedef unsigned __int128 uint128;
    constexpr std::uint64_t radix = ifma_limb_radix;
    constexpr std::uint64_t most_low = max_ifma_limbs * (low_half_bound - 1);
    constexpr std::uint64_t most_high =
        max_ifma_limbs * ((radix - 1) * static_cast<uint128>(radix - 1) >> 52);
    struct column {
        std::uint64_t low;
        std::uint64_t high;
    };
    const std::uint64_t seed = test_seed();
    std::mt19937_64 random(seed);
    std::vector<std::pair<std::string, std::vector<column>>> cases;
    cases.push_back(
        {"largest sums", std::vector<column>(300, column{most_low, most_high})});
    std::vector<column> random_columns(700);
    for (column &each : random_columns) {
        each = {random() % (most_low + 1), random() % (most_high + 1)};
    }
    cases.push_back({"random sums", random_columns});
    // k * 10^15 + d for d near 0, as high * 2^52 + low, for many k.
    std::vector<column> near_whole;
    for (std::uint64_t k = 1; near_whole.size() < 800; k = k * 3 + 1) {
        for (const std::int64_t d : {-2, -1, 0, 1}) {
            const uint128 value =
                static_cast<uint128>(k % (most_high >> 2)) * radix +
                static_cast<std::uint64_t>(static_cast<std::int64_t>(radix) + d) - radix;
            near_whole.push_back(
                {static_cast<std::uint64_t>(value) & (low_half_bound - 1),
                 static_cast<std::uint64_t>(value >> 52)});
            // Nothing from below to take up a remainder left short.
            near_whole.push_back({0, 0});
        }
    }
    cases.push_back({"near whole quotients", near_whole});
    // Columns whose quotient, moved into the next column, is just short of a
    // whole multiple of 10^15 there.
    std::vector<column> short_of_whole;
    for (const std::uint64_t k : {100U, 400U, 800U}) {
        for (const std::uint64_t d : {1U, 2U, 3U}) {
            const uint128 value = static_cast<uint128>(k * radix - d) * radix;
            short_of_whole.push_back(
                {static_cast<std::uint64_t>(value) & (low_half_bound - 1),
                 static_cast<std::uint64_t>(value >> 52)});
            short_of_whole.push_back({0, 0});
        }
    }
    cases.push_back({"quotients short of whole multiples", short_of_whole});
    // A carry out of the first column runs through limbs of 10^15 - 1, ending
    // inside a group, at a group's end and at a block's end, and a column of
    // 5 * 10^15 - 1 (high 1) passes 4 on and keeps 10^15 - 1.
    for (const std::size_t run : {5U, 7U, 63U, 64U, 130U}) {
        std::vector<column> ripple(run + 1, column{radix - 1, 0});
        ripple[0] = {radix, 0};
        ripple[run / 2] = {5 * radix - 1 - low_half_bound, 1};
        ripple[run] = {0, 0};
        cases.push_back({"a carry through " + std::to_string(run) + " columns", ripple});
    }

    for (const auto &[name, columns] : cases) {
        // Two top limbs absorb the last carry, below 2^62.
        const std::size_t limbs = columns.size() + 2;
        const std::size_t written = (limbs + ifma_columns_per_pass - 1) /
                                    ifma_columns_per_pass * ifma_columns_per_pass;
        std::vector<std::uint64_t> low_columns(written, 0);
        std::vector<std::uint64_t> high_columns(written, 0);
        std::vector<std::int32_t> expected;
        uint128 carry = 0;
        for (std::size_t c = 0; c < limbs; ++c) {
            const column each = c < columns.size() ? columns[c] : column{0, 0};
            low_columns[c] = each.low;
            high_columns[c] = each.high;
            const uint128 sum =
                (static_cast<uint128>(each.high) << 52) + each.low + carry;
            std::uint64_t limb = static_cast<std::uint64_t>(sum % radix);
            carry = sum / radix;
            for (std::int32_t d = 0; d < digits_per_ifma_limb; ++d) {
                expected.push_back(static_cast<std::int32_t>(limb % 10));
                limb /= 10;
            }
        }
        ASSERT_TRUE(carry == 0) << name;
        std::reverse(expected.begin(), expected.end());
        std::vector<std::int32_t> cells(expected.size(), 0x5a5a5a5a);
        carry_and_spread_ifma(low_columns.data(), high_columns.data(), cells.data(),
                              static_cast<std::int32_t>(cells.size()));
        EXPECT_EQ(cells, expected) << name << ", seed " << seed;
    }
}
#endif

}  // namespace
