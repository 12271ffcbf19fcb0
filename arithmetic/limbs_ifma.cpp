// Decimal cells into limbs of fifteen digits, and the carry pass in radix
// 10^15 that turns the columns of the IFMA kernel back into decimal cells.
#include "arithmetic/ifma_columns.h"

#if defined(BIGMUL_IFMA_KERNEL)
#include "arithmetic/x86_vectors.h"

namespace {

#define BIGMUL_IFMA_SPREAD_TARGET __attribute__((target("avx512f")))
#define BIGMUL_IFMA_PACK_TARGET __attribute__((target("avx512f,avx512bw,avx512vl")))
#define BIGMUL_IFMA_CARRY_TARGET __attribute__((target("avx512f,avx512dq,avx512ifma")))

constexpr std::int32_t lanes = 8;
// The groups of eight columns that the carry pass takes through each of its
// steps together: a pass of the kernel.
constexpr std::int32_t block_groups = 8;
static_assert(block_groups * lanes == ifma_columns_per_pass,
              "the columns come in whole blocks");

// quotient and remainder of a value whose quotient by 10^15 has been
// estimated within a thousand: remainder, the value less quotient * 10^15,
// is then within 2^60 of 0, its own quotient is estimated in double precision
// within one, and one step either way makes it exact.
BIGMUL_IFMA_CARRY_TARGET inline void divide_small_remainder(__m512i &quotient,
                                                            __m512i &remainder,
                                                            __m512i radix, __m512i one,
                                                            __m512i zero,
                                                            __m512d inverse_radix) {
    const __m512i correction = _mm512_cvt_roundpd_epi64(
        _mm512_mul_pd(_mm512_cvtepi64_pd(remainder), inverse_radix),
        _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    quotient = _mm512_add_epi64(quotient, correction);
    remainder = _mm512_sub_epi64(remainder, _mm512_mullo_epi64(correction, radix));
    const __mmask8 below = _mm512_cmplt_epi64_mask(remainder, zero);
    remainder = _mm512_mask_add_epi64(remainder, below, remainder, radix);
    quotient = _mm512_mask_sub_epi64(quotient, below, quotient, one);
    const __mmask8 above = _mm512_cmpge_epi64_mask(remainder, radix);
    remainder = _mm512_mask_sub_epi64(remainder, above, remainder, radix);
    quotient = _mm512_mask_add_epi64(quotient, above, quotient, one);
}

// Why four-digit parts: a limb's fifteen digits are those of four parts
// below 10^4 (three digits of value / 10^12, then four each of the next
// three), and part / 10^n, for n of 0 to 3, is part * scale >> shift in 32
// bits (exact for every part below 10^4, checked for all of them), so that
// one vector of sixteen 32-bit lanes, a lane a digit, takes a whole limb.
// The parts of eight limbs are cut in 64-bit lanes at once and laid out four
// to a limb, each limb's together, for spread_limb_digits to load.
struct limb_parts {
    alignas(64) std::uint32_t even[4 * lanes / 2];
    alignas(64) std::uint32_t odd[4 * lanes / 2];

    const std::uint32_t *of(std::int32_t limb) const {
        return (limb % 2 == 0 ? even : odd) + 4 * (limb / 2);
    }
};

// ceil(2^77 / 10^8): limb * scale >> 77 is limb / 10^8 for every limb below
// 10^15, since the error, limb / 2^77 below 10^-8, never reaches the next
// whole number.
constexpr long long limb_split_scale = 1511157274518287;

BIGMUL_IFMA_CARRY_TARGET inline void cut_limb_parts(__m512i limbs, limb_parts &parts) {
    const __m512i ten_to_four = _mm512_set1_epi64(10000);
    // part / 10^4 = part * 109951163 >> 40 for part < 10^8.
    const __m512i quarter_scale = _mm512_set1_epi64(109951163);
    const __m512i high =
        _mm512_srli_epi64(_mm512_madd52hi_epu64(_mm512_setzero_si512(), limbs,
                                                _mm512_set1_epi64(limb_split_scale)),
                          77 - 52);
    const __m512i low =
        _mm512_sub_epi64(limbs, _mm512_mullo_epi64(high, _mm512_set1_epi64(100000000)));
    const __m512i first = _mm512_srli_epi64(_mm512_mul_epu32(high, quarter_scale), 40);
    const __m512i second = _mm512_sub_epi64(high, _mm512_mul_epu32(first, ten_to_four));
    const __m512i third = _mm512_srli_epi64(_mm512_mul_epu32(low, quarter_scale), 40);
    const __m512i fourth = _mm512_sub_epi64(low, _mm512_mul_epu32(third, ten_to_four));
    const __m512i first_pairs = _mm512_or_si512(first, _mm512_slli_epi64(second, 32));
    const __m512i second_pairs = _mm512_or_si512(third, _mm512_slli_epi64(fourth, 32));
    _mm512_store_si512(parts.even, _mm512_unpacklo_epi64(first_pairs, second_pairs));
    _mm512_store_si512(parts.odd, _mm512_unpackhi_epi64(first_pairs, second_pairs));
}

// cells[0 .. 15) := the fifteen digits of the limb whose four parts are
// parts[0 .. 4), most significant first. Lane k holds its part / 10^n and,
// beside it, lane k - 1 holds the same part / 10^(n + 1) (or 0 where a part
// begins), so that digit k is the first less ten times the second. The
// sixteenth lane is not stored: the cell past the limb holds the top digit of
// the limb below.
BIGMUL_IFMA_SPREAD_TARGET inline void spread_limb_digits(const std::uint32_t *parts,
                                                         std::int32_t *cells) {
    const __m512i part_of_lane =
        _mm512_setr_epi32(0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3);
    const __m512i scale = _mm512_setr_epi32(5243, 6554, 1, 8389, 5243, 6554, 1, 8389,
                                            5243, 6554, 1, 8389, 5243, 6554, 1, 1);
    const __m512i shift =
        _mm512_setr_epi32(19, 16, 0, 23, 19, 16, 0, 23, 19, 16, 0, 23, 19, 16, 0, 0);
    const __m512i lane_before =
        _mm512_setr_epi32(0, 0, 1, 0, 3, 4, 5, 0, 7, 8, 9, 0, 11, 12, 13, 14);
    constexpr __mmask16 part_starts = 1 | 1 << 3 | 1 << 7 | 1 << 11;
    const __m512i values = _mm512_permutexvar_epi32(
        part_of_lane, _mm512_castsi128_si512(
                          _mm_loadu_si128(reinterpret_cast<const __m128i *>(parts))));
    const __m512i quotients = _mm512_srlv_epi32(_mm512_mullo_epi32(values, scale), shift);
    const __m512i quotients_above = _mm512_maskz_permutexvar_epi32(
        static_cast<__mmask16>(~part_starts), lane_before, quotients);
    const __m512i digits = _mm512_sub_epi32(
        quotients, _mm512_mullo_epi32(quotients_above, _mm512_set1_epi32(10)));
    _mm512_mask_storeu_epi32(cells, 0x7fff, digits);
}

// The top limb of a product, whose digits fill fewer than fifteen cells.
void spread_top_ifma_limb(std::uint64_t value, std::int32_t *cells, std::int32_t count) {
    if (count > digits_per_limb) {
        const std::uint64_t top = value / limb_radix;
        spread_top_limb(static_cast<std::uint32_t>(top), cells, count - digits_per_limb);
        spread_top_limb(static_cast<std::uint32_t>(value - top * limb_radix),
                        cells + count - digits_per_limb, digits_per_limb);
    } else {
        spread_top_limb(static_cast<std::uint32_t>(value), cells, count);
    }
}

}  // namespace

// Why pairs, then quads: a limb's fifteen cells, narrowed to 16 bits behind
// a zero, are summed in pairs by one multiply-add, the pairs into the limb's
// four parts (three digits, then four, four and four) by a second, and the
// parts into its two halves by a third, in place of fifteen multiplies in a
// chain. The cells past the limb are masked off, so that none outside the
// operand is read.
BIGMUL_IFMA_PACK_TARGET void pack_ifma_limbs(const std::int32_t *digits,
                                             std::int32_t length, std::uint64_t *limbs) {
    std::uint64_t *limb = limbs + ifma_limb_count(length);
    const std::int32_t *cell = digits;
    const std::int32_t *const end = digits + length;
    const auto head = static_cast<std::int32_t>(static_cast<std::uint32_t>(length) %
                                                digits_per_ifma_limb);
    if (head != 0) {
        *--limb = head_limb_value(cell, head);
        cell += head;
    }
    const __m256i pair_weights = _mm256_set1_epi32(0x0001000a);
    const __m128i quad_weights = _mm_set1_epi32(0x00010064);
    const __m128i half_weights = _mm_set1_epi32(0x00012710);
    for (; cell < end; cell += digits_per_ifma_limb) {
        const __m512i cells = _mm512_alignr_epi32(_mm512_maskz_loadu_epi32(0x7fff, cell),
                                                  _mm512_setzero_si512(), 15);
        const __m256i pairs =
            _mm256_madd_epi16(_mm512_cvtepi32_epi16(cells), pair_weights);
        const __m128i parts = _mm_madd_epi16(_mm256_cvtepi32_epi16(pairs), quad_weights);
        const __m128i halves =
            _mm_madd_epi16(_mm_packs_epi32(parts, parts), half_weights);
        const auto both = static_cast<std::uint64_t>(_mm_cvtsi128_si64(halves));
        *--limb = (both & 0xffffffff) * limb_radix + (both >> 32);
    }
}

// The carry pass so far: the quotients of the last group, of the column
// and of t, which move into the next group, and the carry bit out of it.
struct carry_state {
    __m512i quotient_below;
    __m512i second_quotient_below;
    unsigned carry_in;
};

// limb_values[0 .. groups) := the limbs of the groups of eight columns
// low_columns and high_columns, carried from state, and their parts. Inlined
// so that a whole block, whose groups are a constant, keeps its vectors in
// registers.
__attribute__((always_inline)) BIGMUL_IFMA_CARRY_TARGET inline void carry_block(
    carry_state &state, const std::uint64_t *low_columns,
    const std::uint64_t *high_columns, std::int32_t groups, __m512i *limb_values,
    limb_parts *parts) {
    const __m512i radix = _mm512_set1_epi64(static_cast<long long>(ifma_limb_radix));
    const __m512i one = _mm512_set1_epi64(1);
    const __m512i low_bits = _mm512_set1_epi64((1LL << 52) - 1);
    const __m512i zero = _mm512_setzero_si512();
    const __m512d high_weight = _mm512_set1_pd(4.503599627370496);  // 2^52 / 10^15
    const __m512d inverse_radix = _mm512_set1_pd(1e-15);
    __m512i quotients[block_groups];
    __m512i remainders[block_groups];
    for (std::int32_t g = 0; g < groups; ++g) {
        // column = high * 2^52 + low, with low below 2^52.
        const std::int32_t c = lanes * g;
        const __m512i low_sums = _mm512_loadu_si512(low_columns + c);
        const __m512i high = _mm512_add_epi64(_mm512_loadu_si512(high_columns + c),
                                              _mm512_srli_epi64(low_sums, 52));
        const __m512i low = _mm512_and_si512(low_sums, low_bits);
        // An estimate within a thousand of column / 10^15, and the
        // remainder it leaves, small enough for 64 signed bits.
        quotients[g] = _mm512_cvttpd_epu64(
            _mm512_fmadd_pd(_mm512_cvtepu64_pd(high), high_weight,
                            _mm512_mul_pd(_mm512_cvtepu64_pd(low), inverse_radix)));
        remainders[g] =
            _mm512_sub_epi64(_mm512_add_epi64(_mm512_slli_epi64(high, 52), low),
                             _mm512_mullo_epi64(quotients[g], radix));
    }
    for (std::int32_t g = 0; g < groups; ++g) {
        divide_small_remainder(quotients[g], remainders[g], radix, one, zero,
                               inverse_radix);
    }
    // t = r + the quotient of the column below, below 10^15 + 2^61.
    __m512i second_quotients[block_groups];
    for (std::int32_t g = 0; g < groups; ++g) {
        const __m512i below = g == 0 ? state.quotient_below : quotients[g - 1];
        remainders[g] =
            _mm512_add_epi64(remainders[g], _mm512_alignr_epi64(quotients[g], below, 7));
        second_quotients[g] = _mm512_cvttpd_epu64(
            _mm512_mul_pd(_mm512_cvtepu64_pd(remainders[g]), inverse_radix));
        remainders[g] = _mm512_sub_epi64(remainders[g],
                                         _mm512_mullo_epi64(second_quotients[g], radix));
    }
    for (std::int32_t g = 0; g < groups; ++g) {
        divide_small_remainder(second_quotients[g], remainders[g], radix, one, zero,
                               inverse_radix);
    }
    __m512i sums[block_groups];
    for (std::int32_t g = 0; g < groups; ++g) {
        const __m512i below =
            g == 0 ? state.second_quotient_below : second_quotients[g - 1];
        sums[g] = _mm512_add_epi64(remainders[g],
                                   _mm512_alignr_epi64(second_quotients[g], below, 7));
    }
    state.quotient_below = quotients[groups - 1];
    state.second_quotient_below = second_quotients[groups - 1];

    for (std::int32_t g = 0; g < groups; ++g) {
        // The carry bits, lane by lane: generated where the sum reaches
        // 10^15, passed on where it is one short of it.
        const unsigned generated = _mm512_cmpge_epu64_mask(sums[g], radix);
        const unsigned passing =
            _mm512_cmpeq_epi64_mask(sums[g], _mm512_sub_epi64(radix, one));
        unsigned carries = generated;
        unsigned carried_into = ((carries << 1) | state.carry_in) & 0xff;
        while (passing != 0) {
            const unsigned next = generated | (passing & carried_into);
            if (next == carries) {
                break;
            }
            carries = next;
            carried_into = ((carries << 1) | state.carry_in) & 0xff;
        }
        state.carry_in = carries >> 7 & 1;
        const __m512i with_carry = _mm512_mask_add_epi64(
            sums[g], static_cast<__mmask8>(carried_into), sums[g], one);
        limb_values[g] = _mm512_mask_sub_epi64(with_carry, static_cast<__mmask8>(carries),
                                               with_carry, radix);
        cut_limb_parts(limb_values[g], parts[g]);
    }
}

// Why groups of eight, and the carry in parts: a column is a number of up to
// 111 bits, and dividing it by 10^15 one column after the other, with the
// carry on the chain, makes every column wait for two 128-bit multiplies.
// But the carry into column c is the quotient q of column c - 1 by 10^15
// plus a small rest, and the columns' own quotients and remainders do not
// wait on the carry: so eight columns at a time are divided in vector lanes
// (an estimate in double precision, corrected exactly in integers), the
// quotient of each moves into the column above as t = r + q, t is divided
// again, and what then waits on the carry is only whether a + b, with a
// below 10^15 + 5000 and b the carry bit of the column below, reaches 10^15:
// a mask of the lanes that reach it whatever b is, and of those at exactly
// 10^15 - 1, which pass b on. It is the one carry pass of the sums, from the
// least significant column: column + carry = (q + q') * 10^15 + a + b.
//
// Each step of a group waits on the one before, some forty in all, so the
// groups of a block go through each step together: the processor then has
// eight chains to work on rather than one.
BIGMUL_IFMA_CARRY_TARGET void carry_and_spread_ifma(const std::uint64_t *low_columns,
                                                    const std::uint64_t *high_columns,
                                                    std::int32_t *product,
                                                    std::int32_t product_length) {
    const std::int32_t full_limbs = product_length / digits_per_ifma_limb;
    const std::int32_t top_cells = product_length % digits_per_ifma_limb;
    const std::int32_t limbs = full_limbs + (top_cells > 0 ? 1 : 0);

    carry_state state{_mm512_setzero_si512(), _mm512_setzero_si512(), 0};
    for (std::int32_t block = 0; block < limbs; block += block_groups * lanes) {
        // A short product needs few of the block's groups.
        const std::int32_t left_groups = (limbs - block + lanes - 1) / lanes;
        const std::int32_t groups =
            left_groups < block_groups ? left_groups : block_groups;
        limb_parts parts[block_groups];
        __m512i limb_values[block_groups];
        if (groups == block_groups) {
            carry_block(state, low_columns + block, high_columns + block, block_groups,
                        limb_values, parts);
        } else {
            carry_block(state, low_columns + block, high_columns + block, groups,
                        limb_values, parts);
        }

        const std::int32_t block_end = block + block_groups * lanes < full_limbs
                                           ? block + block_groups * lanes
                                           : full_limbs;
        for (std::int32_t limb = block; limb < block_end; ++limb) {
            const std::int32_t in_block = limb - block;
            spread_limb_digits(
                parts[in_block / lanes].of(in_block % lanes),
                product + product_length - digits_per_ifma_limb * (limb + 1));
        }
        // The product fits its cells, so the top limb is below 10^top_cells
        // and no carry goes past it.
        if (top_cells > 0 && full_limbs < block + block_groups * lanes) {
            alignas(64) std::uint64_t group[block_groups * lanes];
            for (std::int32_t g = 0; g < groups; ++g) {
                _mm512_store_si512(group + lanes * g, limb_values[g]);
            }
            spread_top_ifma_limb(group[full_limbs - block], product, top_cells);
        }
    }
}
#endif
