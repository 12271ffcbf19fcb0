// Decimal cells into limbs of eight digits, and the carry pass that turns
// column sums back into decimal cells.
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

// The two decimal digits of each n < 100, as cells.
struct digit_pair_cells {
    std::int32_t cells[100][2];
};

constexpr digit_pair_cells make_digit_pairs() {
    digit_pair_cells pairs{};
    for (std::int32_t n = 0; n < 100; ++n) {
        pairs.cells[n][0] = n / 10;
        pairs.cells[n][1] = n % 10;
    }
    return pairs;
}

constexpr digit_pair_cells digit_pairs = make_digit_pairs();

// cells[0 .. 8) := the eight decimal digits of value < 10^8, most
// significant first.
// Why fixed point, two digits at a time: value * scale / 2^47 is value / 10^6
// plus an error below 10^8 / 2^47 < 10^-6, and that error, grown a hundredfold
// by each of the three further steps, stays below 1, never enough to reach
// the next pair (the tests check every value below 10^8); so a limb costs one
// multiply to scale it and one by a hundred per pair, each pair copied from a
// table of a hundred, where dividing by 10^4 and by 100 took eight.
void spread_eight_digits(std::uint32_t value, std::int32_t *cells) {
    constexpr int shift = 47;
    constexpr std::uint64_t scale = (std::uint64_t{1} << shift) / 1000000 + 1;
    constexpr std::uint64_t fraction = (std::uint64_t{1} << shift) - 1;
    std::uint64_t scaled = value * scale;
    for (std::int32_t pair = 0; pair < digits_per_limb / 2; ++pair) {
        std::memcpy(cells + 2 * pair, digit_pairs.cells[scaled >> shift],
                    sizeof digit_pairs.cells[0]);
        scaled = (scaled & fraction) * 100;
    }
}

}  // namespace

// The most significant limb is the short one: the head of length % 8 digits.
void pack_limbs(const std::int32_t *digits, std::int32_t length, std::uint64_t *limbs) {
    std::uint64_t *limb = limbs + limb_count(length);
    const std::int32_t *cell = digits;
    const std::int32_t *const end = digits + length;
    const auto head =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(length) % digits_per_limb);
    if (head != 0) {
        *--limb = head_limb_value(cell, head);
        cell += head;
    }
    for (; cell < end; cell += digits_per_limb) {
        *--limb = eight_digit_value(cell);
    }
}

// Why in one loop: the carry chain waits on a long multiply for every
// column, and spreading the limbs just carried fills that wait.
void carry_and_spread(const std::uint64_t *columns, std::int32_t *product,
                      std::int32_t product_length) {
    std::uint64_t carry = 0;
    std::int32_t cell = product_length;
    std::int32_t c = 0;
    for (; cell >= digits_per_limb; ++c) {
        const std::uint64_t sum = columns[c] + carry;
        carry = sum / limb_radix;
        cell -= digits_per_limb;
        spread_eight_digits(static_cast<std::uint32_t>(sum - carry * limb_radix),
                            product + cell);
    }
    // The product fits its cells, so no carry goes past the top limb.
    if (cell > 0) {
        spread_top_limb(static_cast<std::uint32_t>(columns[c] + carry), product, cell);
    }
}

// Two digits at a time from the least significant end: a short product has
// a top limb in every few limbs.
void spread_top_limb(std::uint32_t value, std::int32_t *cells, std::int32_t count) {
    for (; count >= 2; count -= 2) {
        std::memcpy(cells + count - 2, digit_pairs.cells[value % 100],
                    sizeof digit_pairs.cells[0]);
        value /= 100;
    }
    if (count == 1) {
        cells[0] = static_cast<std::int32_t>(value);
    }
}
