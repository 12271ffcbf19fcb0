// The wide columns behind long_multiply: digit operands packed eight digits
// to a limb, their column sums taken in 64 bits, carried once and spread back
// into decimal cells. Shared by the files of arithmetic/ only; callers
// include long_multiply.h.
#pragma once

#include <cstdint>

#include "arithmetic/long_multiply.h"

// The AVX2 column kernel, chosen at run time where the processor has AVX2.
// BIGMUL_PORTABLE_KERNEL leaves it out, so that the tests can check the
// portable kernel on a processor that has AVX2; any other processor builds
// the portable kernel only.
#if defined(__x86_64__) && !defined(BIGMUL_PORTABLE_KERNEL)
#define BIGMUL_AVX2_KERNEL
#endif

// Eight decimal digits per limb, least significant limb first. A limb is
// below 2^27, so it fits the 32-bit low half of a 64-bit lane that the
// vector multiply reads, and a limb product is below 10^16.
constexpr std::int32_t digits_per_limb = 8;
constexpr std::uint64_t limb_radix = 100000000;
constexpr std::int32_t max_limbs =
    (long_multiply_max_digits + digits_per_limb - 1) / digits_per_limb;

// A column receives at most one product per limb of the shorter operand, and
// the carry pass adds to it a carry of at most UINT64_MAX / limb_radix.
static_assert(std::uint64_t{max_limbs} * (limb_radix - 1) * (limb_radix - 1) <=
                  UINT64_MAX - UINT64_MAX / limb_radix,
              "column sums of the longest operands must fit 64 bits");

// Columns summed in one pass along the shorter operand.
constexpr std::int32_t columns_per_pass = 32;

// The pass kernels read second through zero padding of columns_per_pass
// limbs on either side, so that a pass needs no edge cases; the AVX2 kernel
// takes the limbs of first in blocks of first_block.
constexpr std::int32_t second_padding = columns_per_pass;
constexpr std::int32_t first_block = 16;

// Shorter operands of up to this many limbs are summed by the plain double
// loop, without passes.
constexpr std::int32_t few_limbs = 4;

// digit_count is never negative, and unsigned division by eight is a shift.
inline std::int32_t limb_count(std::int32_t digit_count) {
    return static_cast<std::int32_t>(
        (static_cast<std::uint32_t>(digit_count) + digits_per_limb - 1) /
        digits_per_limb);
}

// The number of columns the pass kernels write: whole passes covering the
// first_limbs + second_limbs limbs of the product, the last of which only
// the carry pass fills.
inline std::int32_t written_columns(std::int32_t first_limbs, std::int32_t second_limbs) {
    const std::int32_t used = first_limbs + second_limbs;
    return (used + columns_per_pass - 1) / columns_per_pass * columns_per_pass;
}

// The limbs j of first that have a partner in second for some column of the
// pass starting at column c: [first_partner, partner_end).
inline std::int32_t first_partner(std::int32_t c, std::int32_t second_limbs) {
    const std::int32_t low = c - (second_limbs - 1);
    return low > 0 ? low : 0;
}

inline std::int32_t partner_end(std::int32_t c, std::int32_t first_limbs) {
    const std::int32_t high = c + columns_per_pass;
    return high < first_limbs ? high : first_limbs;
}

// digit_check.cpp: true when every cell holds a digit 0..9.
bool holds_digits_only(const std::int32_t *cells, std::int32_t length);

#if defined(BIGMUL_AVX2_KERNEL)
// digit_check.cpp: the same, for processors with AVX-512F only.
bool holds_digits_only_avx512(const std::int32_t *cells, std::int32_t length);
#endif

// The value of the count digit cells cells[0 .. count), most significant
// first: the short top limb of an operand, in either radix.
inline std::uint64_t head_limb_value(const std::int32_t *cells, std::int32_t count) {
    std::uint64_t value = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        value = value * 10 + static_cast<std::uint32_t>(cells[i]);
    }
    return value;
}

// limbs.cpp: limbs[0 .. limb_count(length)) := digits in radix 10^8, least
// significant limb first.
void pack_limbs(const std::int32_t *digits, std::int32_t length, std::uint64_t *limbs);

// limbs.cpp: product[0 .. product_length) := the decimal digits of the
// column sums columns[0 ..) of a product that fits product_length digits,
// most significant first, by one carry pass from the least significant
// column; only the columns that hold digits of the product are read.
void carry_and_spread(const std::uint64_t *columns, std::int32_t *product,
                      std::int32_t product_length);

// limbs.cpp: cells[0 .. count) := the count decimal digits of value <
// 10^count, most significant first; for the top limb of a product, whose
// digits fill fewer than eight cells.
void spread_top_limb(std::uint32_t value, std::int32_t *cells, std::int32_t count);

#if defined(BIGMUL_AVX2_KERNEL)
// limbs_avx2.cpp: the same for processors with AVX2 only.
void carry_and_spread_avx2(const std::uint64_t *columns, std::int32_t *product,
                           std::int32_t product_length);
#endif

// column_kernel.cpp: columns[c] := sum of first[j] * second[c - j], for the
// first_limbs + second_limbs columns of the product, by the plain double
// loop; first_limbs and second_limbs are at least 1.
void add_few_limb_products(std::uint64_t *columns, const std::uint64_t *first,
                           std::int32_t first_limbs, const std::uint64_t *second,
                           std::int32_t second_limbs);

// column_kernel.cpp: columns[c] := sum of first[j] * second[c - j] over all
// j, without carrying, for the written_columns(first_limbs, second_limbs)
// columns. second is read through padded_second, which has second_padding
// zero limbs on either side of its second_limbs limbs.
void add_limb_products_portable(std::uint64_t *columns, const std::uint64_t *first,
                                std::int32_t first_limbs,
                                const std::uint64_t *padded_second,
                                std::int32_t second_limbs);

#if defined(BIGMUL_AVX2_KERNEL)
// column_kernel_avx2.cpp: the same sums as add_limb_products_portable, for
// processors with AVX2 only.
void add_limb_products_avx2(std::uint64_t *columns, const std::uint64_t *first,
                            std::int32_t first_limbs, const std::uint64_t *padded_second,
                            std::int32_t second_limbs);

// column_kernel_avx512.cpp: the same sums as add_limb_products_portable, for
// processors with AVX-512F only.
void add_limb_products_avx512(std::uint64_t *columns, const std::uint64_t *first,
                              std::int32_t first_limbs,
                              const std::uint64_t *padded_second,
                              std::int32_t second_limbs);
#endif
