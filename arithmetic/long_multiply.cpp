// The allocation check guards memory, so it stays on in release builds too.
#undef NDEBUG
#include "arithmetic/long_multiply.h"

#include <cassert>
#include <cstddef>
#include <cstring>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
// The AVX2 column kernel, chosen at run time where the processor has AVX2.
// BIGMUL_PORTABLE_KERNEL leaves it out, so that the tests can check the
// portable kernel on a processor that has AVX2.
#if !defined(BIGMUL_PORTABLE_KERNEL)
#define BIGMUL_AVX2_KERNEL
#endif
#endif

namespace {

// Cells may hold any value, so sums and products are taken modulo 2^32 in
// unsigned arithmetic: the results equal plain int32 arithmetic wherever that
// does not overflow, and stay defined where it would.
std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) +
                                     static_cast<std::uint32_t>(b));
}

std::int32_t wrapping_multiply(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) *
                                     static_cast<std::uint32_t>(b));
}

}  // namespace

std::int32_t long_multiply_plain(std::int32_t *product, const std::int32_t *first,
                                 std::int32_t first_length, const std::int32_t *second,
                                 std::int32_t second_length) {
    assert(first_length >= 0 && second_length >= 0);
    const std::int32_t product_length = first_length + second_length;
    for (std::int32_t p = 0; p < product_length; ++p) {
        product[p] = 0;
    }

    std::int32_t *temp =
        new (std::nothrow) std::int32_t[static_cast<std::size_t>(first_length)];
    assert(NULL != temp);

    // Row for second[i]: first[k] * second[i] belongs to column i + k + 1.
    // Nothing is carried here, so the inner loop is a plain multiply-add
    // along a row; the columns are normalised once, below.
    for (std::int32_t i = second_length - 1; i >= 0; --i) {
        std::int32_t column = first_length + i;
        for (std::int32_t k = first_length - 1; k >= 0; --k) {
            temp[k] = wrapping_multiply(first[k], second[i]);
            product[column] = wrapping_add(product[column], temp[k]);
            --column;
        }
    }
    delete[] temp;

    // One carry pass, least significant column first. C++ division truncates
    // toward zero, so a negative column sum leaves a remainder in -9..0.
    std::int32_t carry = 0;
    for (std::int32_t p = product_length - 1; p >= 1; --p) {
        const std::int32_t sum = wrapping_add(carry, product[p]);
        product[p] = sum % 10;
        carry = sum / 10;
    }
    if (product_length > 0) {
        product[0] = carry;
    }
    return carry;
}

namespace {

// The wide columns: eight decimal digits per limb, least significant limb
// first. A limb is below 2^27, so it fits the 32-bit low half of a 64-bit
// lane that the vector multiply reads, and a limb product is below 10^16.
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
constexpr std::int32_t columns_per_pass = 16;

// Shorter operands of up to this many limbs are summed by the plain double
// loop, without passes.
constexpr std::int32_t few_limbs = 4;

std::int32_t limb_count(std::int32_t digit_count) {
    return (digit_count + digits_per_limb - 1) / digits_per_limb;
}

// True when every cell holds a digit 0..9: x | (x + 6) stays below 16
// exactly for x in 0..9, and the test takes only adds and ors, which
// vectorise on any x86-64 processor.
bool holds_digits_only(const std::int32_t *cells, std::int32_t length) {
    std::uint32_t seen = 0;
    for (std::int32_t i = 0; i < length; ++i) {
        const auto value = static_cast<std::uint32_t>(cells[i]);
        seen |= value | (value + 6);
    }
    return (seen & ~std::uint32_t{15}) == 0;
}

// The value of the eight digit cells d[0 .. 8), most significant first.
// Why pairs, then quads: four short chains of multiply-adds instead of one
// chain of eight; with SSE2, which every x86-64 processor has, the pairs and
// quads are two multiply-add instructions over narrowed cells.
std::uint32_t eight_digit_value(const std::int32_t *d) {
#if defined(__SSE2__)
    const __m128i high_cells = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d));
    const __m128i low_cells = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + 4));
    const __m128i cells = _mm_packs_epi32(high_cells, low_cells);
    const __m128i pairs = _mm_madd_epi16(cells, _mm_set1_epi32(0x0001000a));
    const __m128i quads =
        _mm_madd_epi16(_mm_packs_epi32(pairs, pairs), _mm_set1_epi32(0x00010064));
    const auto high = static_cast<std::uint32_t>(_mm_cvtsi128_si32(quads));
    const auto low =
        static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(quads, 4)));
    return high * 10000 + low;
#else
    const auto *const u = reinterpret_cast<const std::uint32_t *>(d);
    const std::uint32_t high = (u[0] * 10 + u[1]) * 100 + (u[2] * 10 + u[3]);
    const std::uint32_t low = (u[4] * 10 + u[5]) * 100 + (u[6] * 10 + u[7]);
    return high * 10000 + low;
#endif
}

// limbs[0 .. limb_count(length)) := digits in radix 10^8, least significant
// limb first, so that the most significant limb is the short one.
void pack_limbs(const std::int32_t *digits, std::int32_t length, std::uint64_t *limbs) {
    std::int32_t limb = limb_count(length) - 1;
    std::int32_t p = 0;
    const std::int32_t head = length % digits_per_limb;
    if (head != 0) {
        std::uint32_t value = 0;
        for (; p < head; ++p) {
            value = value * 10 + static_cast<std::uint32_t>(digits[p]);
        }
        limbs[limb--] = value;
    }
    for (; p < length; p += digits_per_limb) {
        limbs[limb--] = eight_digit_value(digits + p);
    }
}

// The limbs j of first that have a partner in second for some column of the
// pass starting at column c: [first_partner, partner_end).
std::int32_t first_partner(std::int32_t c, std::int32_t second_limbs) {
    const std::int32_t low = c - (second_limbs - 1);
    return low > 0 ? low : 0;
}

std::int32_t partner_end(std::int32_t c, std::int32_t first_limbs) {
    const std::int32_t high = c + columns_per_pass;
    return high < first_limbs ? high : first_limbs;
}

// The number of columns add_limb_products writes: whole passes covering the
// first_limbs + second_limbs limbs of the product, the last of which only
// the carry pass fills.
std::int32_t written_columns(std::int32_t first_limbs, std::int32_t second_limbs) {
    const std::int32_t used = first_limbs + second_limbs;
    return (used + columns_per_pass - 1) / columns_per_pass * columns_per_pass;
}

// columns[c] := sum of first[j] * second[c - j] over all j, without carrying,
// for the written_columns(first_limbs, second_limbs) columns. second is read
// through padded_second, which has columns_per_pass zero limbs on either side
// of its second_limbs limbs, so that a pass needs no edge cases.
//
// The portable form; add_limb_products_avx2 computes the same sums.
void add_limb_products_portable(std::uint64_t *__restrict columns,
                                const std::uint64_t *__restrict first,
                                std::int32_t first_limbs,
                                const std::uint64_t *__restrict padded_second,
                                std::int32_t second_limbs) {
    const std::uint64_t *const second = padded_second + columns_per_pass;
    const std::int32_t column_count = written_columns(first_limbs, second_limbs);
    for (std::int32_t c = 0; c < column_count; c += columns_per_pass) {
        std::uint64_t sums[columns_per_pass] = {};
        const std::int32_t end = partner_end(c, first_limbs);
        for (std::int32_t j = first_partner(c, second_limbs); j < end; ++j) {
            const std::uint64_t *const partners = second + c - j;
            for (std::int32_t q = 0; q < columns_per_pass; ++q) {
                sums[q] += first[j] * partners[q];
            }
        }
        for (std::int32_t q = 0; q < columns_per_pass; ++q) {
            columns[c + q] = sums[q];
        }
    }
}

#if defined(BIGMUL_AVX2_KERNEL)
// The same sums with AVX2. Why the shape: a pass keeps sixteen column sums
// in four registers while it runs along first, so that a column is stored
// once, after all of its products, and each step multiplies one limb of
// first by sixteen consecutive limbs of second, four at a time with the
// 32 x 32 -> 64 bit vector multiply, which reads the low halves of the
// 64-bit limbs. Written with intrinsics because GCC 12 vectorises the 32-bit
// widening products of the portable form with shuffles around every
// multiply, which halves the speed.
__attribute__((target("avx2"))) void add_limb_products_avx2(
    std::uint64_t *__restrict columns, const std::uint64_t *__restrict first,
    std::int32_t first_limbs, const std::uint64_t *__restrict padded_second,
    std::int32_t second_limbs) {
    static_assert(columns_per_pass == 16, "a pass holds four registers of four sums");
    const std::uint64_t *const second = padded_second + columns_per_pass;
    const std::int32_t column_count = written_columns(first_limbs, second_limbs);
    for (std::int32_t c = 0; c < column_count; c += columns_per_pass) {
        __m256i sums0 = _mm256_setzero_si256();
        __m256i sums1 = sums0;
        __m256i sums2 = sums0;
        __m256i sums3 = sums0;
        const std::int32_t end = partner_end(c, first_limbs);
        for (std::int32_t j = first_partner(c, second_limbs); j < end; ++j) {
            const __m256i limb = _mm256_set1_epi64x(static_cast<long long>(first[j]));
            const auto *const partners =
                reinterpret_cast<const __m256i *>(second + c - j);
            sums0 = _mm256_add_epi64(
                sums0, _mm256_mul_epu32(limb, _mm256_loadu_si256(partners)));
            sums1 = _mm256_add_epi64(
                sums1, _mm256_mul_epu32(limb, _mm256_loadu_si256(partners + 1)));
            sums2 = _mm256_add_epi64(
                sums2, _mm256_mul_epu32(limb, _mm256_loadu_si256(partners + 2)));
            sums3 = _mm256_add_epi64(
                sums3, _mm256_mul_epu32(limb, _mm256_loadu_si256(partners + 3)));
        }
        auto *const out = reinterpret_cast<__m256i *>(columns + c);
        _mm256_storeu_si256(out, sums0);
        _mm256_storeu_si256(out + 1, sums1);
        _mm256_storeu_si256(out + 2, sums2);
        _mm256_storeu_si256(out + 3, sums3);
    }
}
#endif

// columns[c] := sum of first[j] * second[c - j], for the first_limbs +
// second_limbs columns of the product; the plain double loop, for a shorter
// operand of a few limbs, where a pass of sixteen columns and its padding
// would cost more than the products.
void add_few_limb_products(std::uint64_t *columns, const std::uint64_t *first,
                           std::int32_t first_limbs, const std::uint64_t *second,
                           std::int32_t second_limbs) {
    for (std::int32_t c = 0; c < first_limbs + second_limbs; ++c) {
        columns[c] = 0;
    }
    for (std::int32_t j = 0; j < first_limbs; ++j) {
        for (std::int32_t i = 0; i < second_limbs; ++i) {
            columns[i + j] += first[j] * second[i];
        }
    }
}

// One binary for every x86-64 processor: the AVX2 form where the processor
// has it, chosen once per run.
void add_limb_products(std::uint64_t *columns, const std::uint64_t *first,
                       std::int32_t first_limbs, const std::uint64_t *padded_second,
                       std::int32_t second_limbs) {
#if defined(BIGMUL_AVX2_KERNEL)
    static const bool has_avx2 = __builtin_cpu_supports("avx2");
    if (has_avx2) {
        add_limb_products_avx2(columns, first, first_limbs, padded_second, second_limbs);
        return;
    }
#endif
    add_limb_products_portable(columns, first, first_limbs, padded_second, second_limbs);
}

// One carry pass over the columns, least significant first, leaving a limb
// in each; the product fits its columns, so no carry is left over.
void carry_columns(std::uint64_t *columns, std::int32_t column_count) {
    std::uint64_t carry = 0;
    for (std::int32_t c = 0; c < column_count; ++c) {
        const std::uint64_t sum = columns[c] + carry;
        columns[c] = sum % limb_radix;
        carry = sum / limb_radix;
    }
}

// cells[0 .. 8) := the eight decimal digits of value < 10^8, most
// significant first.
// Why fixed point: value * scale / 2^57 is value / 10^7 plus an error below
// 10^8 / 2^57, and that error, grown tenfold by each of the seven further
// steps, stays below 10^-2, never enough to reach the next digit; so each
// digit costs a multiply by ten and a shift, where dividing by ten would wait
// on a longer multiply for every digit.
void spread_eight_digits(std::uint32_t value, std::int32_t *cells) {
    constexpr int shift = 57;
    constexpr std::uint64_t scale = (std::uint64_t{1} << shift) / 10000000 + 1;
    constexpr std::uint64_t fraction = (std::uint64_t{1} << shift) - 1;
    std::uint64_t scaled = value * scale;
    for (std::int32_t d = 0; d < digits_per_limb; ++d) {
        cells[d] = static_cast<std::int32_t>(scaled >> shift);
        scaled = (scaled & fraction) * 10;
    }
}

// product[0 .. product_length) := the decimal digits of the limbs, most
// significant first; digits past the top cell are zeros of the padding.
void spread_limbs(const std::uint64_t *limbs, std::int32_t *product,
                  std::int32_t product_length) {
    std::int32_t cell = product_length;
    std::int32_t limb = 0;
    for (; cell >= digits_per_limb; ++limb) {
        cell -= digits_per_limb;
        spread_eight_digits(static_cast<std::uint32_t>(limbs[limb]), product + cell);
    }
    if (cell > 0) {
        std::int32_t top[digits_per_limb];
        spread_eight_digits(static_cast<std::uint32_t>(limbs[limb]), top);
        std::memcpy(product, top + digits_per_limb - cell,
                    static_cast<std::size_t>(cell) * sizeof *product);
    }
}

// long_multiply for digit operands, the shorter of which (first) has at most
// max_limbs limbs and at least one digit.
std::int32_t long_multiply_wide(std::int32_t *product, const std::int32_t *first,
                                std::int32_t first_length, const std::int32_t *second,
                                std::int32_t second_length) {
    const std::int32_t product_length = first_length + second_length;
    const std::int32_t first_limbs = limb_count(first_length);
    const std::int32_t second_limbs = limb_count(second_length);
    const bool few = first_limbs <= few_limbs;
    const std::int32_t column_count =
        few ? first_limbs + second_limbs : written_columns(first_limbs, second_limbs);
    const std::int32_t padding = few ? 0 : columns_per_pass;
    const std::int32_t padded_second_length = second_limbs + 2 * padding;

    // One block: the columns, the first operand, the padded second operand.
    const auto block_length =
        static_cast<std::size_t>(column_count + first_limbs + padded_second_length);
    std::uint64_t *temp = new (std::nothrow) std::uint64_t[block_length];
    assert(NULL != temp);
    std::uint64_t *const columns = temp;
    std::uint64_t *const first_limb_array = columns + column_count;
    std::uint64_t *const padded_second = first_limb_array + first_limbs;

    pack_limbs(first, first_length, first_limb_array);
    if (few) {
        pack_limbs(second, second_length, padded_second);
        add_few_limb_products(columns, first_limb_array, first_limbs, padded_second,
                              second_limbs);
    } else {
        std::memset(
            padded_second, 0,
            static_cast<std::size_t>(padded_second_length) * sizeof *padded_second);
        pack_limbs(second, second_length, padded_second + padding);
        add_limb_products(columns, first_limb_array, first_limbs, padded_second,
                          second_limbs);
    }
    carry_columns(columns, first_limbs + second_limbs);
    spread_limbs(columns, product, product_length);
    delete[] temp;

    return product[0];
}

}  // namespace

std::int32_t long_multiply(std::int32_t *product, const std::int32_t *first,
                           std::int32_t first_length, const std::int32_t *second,
                           std::int32_t second_length) {
    assert(first_length >= 0 && second_length >= 0);
    const bool first_shorter = first_length <= second_length;
    const std::int32_t shorter_length = first_shorter ? first_length : second_length;
    if (shorter_length == 0 || shorter_length > long_multiply_max_digits ||
        !holds_digits_only(first, first_length) ||
        !holds_digits_only(second, second_length)) {
        return long_multiply_plain(product, first, first_length, second, second_length);
    }
    // The passes run along the shorter operand, so that few of their
    // products meet the zero padding.
    if (first_shorter) {
        return long_multiply_wide(product, first, first_length, second, second_length);
    }
    return long_multiply_wide(product, second, second_length, first, first_length);
}
