// The widest columns behind long_multiply, for x86-64 processors with
// AVX-512 IFMA: digit operands packed fifteen digits to a limb, each limb
// product taken by the 52-bit multiply-adds as a low and a high half, both
// halves summed into their column without carrying, then one carry pass in
// radix 10^15 that spreads the limbs back into decimal cells. Shared by the
// files of arithmetic/ only.
#pragma once

#include <cstdint>

#include "arithmetic/wide_columns.h"

#if defined(BIGMUL_AVX2_KERNEL)
#define BIGMUL_IFMA_KERNEL

// Fifteen decimal digits per limb, least significant limb first. A limb is
// below 10^15 < 2^50, so it fits the 52 bits that vpmadd52luq and
// vpmadd52huq read, and a limb product is below 10^30 < 2^100: its low half
// is below 2^52 and its high half, the product shifted right by 52, below
// 10^30 / 2^52 < 2^48.
constexpr std::int32_t digits_per_ifma_limb = 15;
constexpr std::uint64_t ifma_limb_radix = 1000000000000000;
constexpr std::int32_t max_ifma_limbs =
    (long_multiply_max_digits + digits_per_ifma_limb - 1) / digits_per_ifma_limb;
constexpr std::uint64_t low_half_bound = std::uint64_t{1} << 52;
constexpr std::uint64_t high_half_bound = std::uint64_t{1} << 48;

// Why no column sum overflows: a column receives at most one product per
// limb of the shorter operand, at most max_ifma_limbs = 667 of them at 10,000
// digits, so its low sum stays below 667 * 2^52 < 2^62 and its high sum below
// 667 * 2^48 < 2^58, each well inside its 64-bit lane; the whole column,
// high * 2^52 + low, is below 2^111, which the carry pass takes in 128 bits.
static_assert((ifma_limb_radix - 1) * (ifma_limb_radix - 1) / low_half_bound <
                  high_half_bound,
              "the high half of a limb product fits 48 bits");
static_assert(std::uint64_t{max_ifma_limbs} * (low_half_bound - 1) < std::uint64_t{1}
                                                                         << 62,
              "low column sums of the longest operands fit 62 bits");
static_assert(std::uint64_t{max_ifma_limbs} * (high_half_bound - 1) < std::uint64_t{1}
                                                                          << 58,
              "high column sums of the longest operands fit 58 bits");

// Columns summed in one pass along the shorter operand: eight registers of
// eight lanes for each half. The carry pass reads the columns in blocks of
// as many.
constexpr std::int32_t ifma_columns_per_pass = 64;
constexpr std::int32_t ifma_second_padding = ifma_columns_per_pass;

inline std::int32_t ifma_limb_count(std::int32_t digit_count) {
    return static_cast<std::int32_t>(
        (static_cast<std::uint32_t>(digit_count) + digits_per_ifma_limb - 1) /
        digits_per_ifma_limb);
}

// Whole passes covering the first_limbs + second_limbs limbs of the product.
inline std::int32_t ifma_written_columns(std::int32_t first_limbs,
                                         std::int32_t second_limbs) {
    const std::int32_t used = first_limbs + second_limbs;
    return (used + ifma_columns_per_pass - 1) / ifma_columns_per_pass *
           ifma_columns_per_pass;
}

// limbs_ifma.cpp: limbs[0 .. ifma_limb_count(length)) := digits in radix
// 10^15, least significant limb first.
void pack_ifma_limbs(const std::int32_t *digits, std::int32_t length,
                     std::uint64_t *limbs);

// limbs_ifma.cpp: product[0 .. product_length) := the decimal digits of the
// columns low_columns[c] + high_columns[c] * 2^52 of a product that fits
// product_length digits, most significant first, by one carry pass from the
// least significant column.
void carry_and_spread_ifma(const std::uint64_t *low_columns,
                           const std::uint64_t *high_columns, std::int32_t *product,
                           std::int32_t product_length);

// column_kernel_ifma.cpp: low_columns[c] and high_columns[c] := the sums of
// the low and high halves of first[j] * second[c - j] over all j, without
// carrying, for the ifma_written_columns(first_limbs, second_limbs) columns.
// second is read through padded_second, which has ifma_second_padding zero
// limbs on either side of its second_limbs limbs.
void add_limb_products_ifma(std::uint64_t *low_columns, std::uint64_t *high_columns,
                            const std::uint64_t *first, std::int32_t first_limbs,
                            const std::uint64_t *padded_second,
                            std::int32_t second_limbs);

#endif
