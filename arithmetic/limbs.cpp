// Decimal cells into limbs of eight digits and back, and the carry pass
// between.
#include <cstring>

#include "arithmetic/wide_columns.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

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

}  // namespace

// The most significant limb is the short one: the head of length % 8 digits.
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

void carry_columns(std::uint64_t *columns, std::int32_t column_count) {
    std::uint64_t carry = 0;
    for (std::int32_t c = 0; c < column_count; ++c) {
        const std::uint64_t sum = columns[c] + carry;
        columns[c] = sum % limb_radix;
        carry = sum / limb_radix;
    }
}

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
