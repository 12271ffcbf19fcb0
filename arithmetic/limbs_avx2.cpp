// The carry pass and the spreading of limbs into decimal cells, for x86-64
// processors with AVX2.
#include "arithmetic/wide_columns.h"

#if defined(BIGMUL_AVX2_KERNEL)
#include <immintrin.h>

// Why vectors: the carry chain waits on a long multiply for every column,
// and the scalar spreading beside it needs the same multiplier, so the two
// queue on one unit; here the eight digits of a limb come from the vector
// multiplier instead. Lane k of a quotient vector holds value / 10^(7 - k),
// taken as value * scale >> shift (exact for every value below 10^8, checked
// for all of them); lane k of the other holds value / 10^(8 - k), and digit
// k is the first less ten times the second.
__attribute__((target("avx2"))) void carry_and_spread_avx2(const std::uint64_t *columns,
                                                           std::int32_t *product,
                                                           std::int32_t product_length) {
    // value / 10^n = value * scale[n] >> shift[n] for value < 10^8; n = 8
    // gives 0.
    const __m256i high_scale =
        _mm256_setr_epi64x(112589991, 140737489, 87960931, 109951163);
    const __m256i high_shift = _mm256_setr_epi64x(50, 47, 43, 40);
    const __m256i high_above_scale =
        _mm256_setr_epi64x(0, 112589991, 140737489, 87960931);
    const __m256i high_above_shift = _mm256_setr_epi64x(0, 50, 47, 43);
    const __m256i low_scale = _mm256_setr_epi64x(68719477, 42949673, 107374183, 1);
    const __m256i low_shift = _mm256_setr_epi64x(36, 32, 30, 0);
    const __m256i low_above_scale =
        _mm256_setr_epi64x(109951163, 68719477, 42949673, 107374183);
    const __m256i low_above_shift = _mm256_setr_epi64x(40, 36, 32, 30);
    const __m256i ten = _mm256_set1_epi64x(10);
    const __m256i low_halves = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);

    std::uint64_t carry = 0;
    std::int32_t cell = product_length;
    std::int32_t c = 0;
    for (; cell >= digits_per_limb; ++c) {
        const std::uint64_t sum = columns[c] + carry;
        carry = sum / limb_radix;
        cell -= digits_per_limb;
        const __m256i value =
            _mm256_set1_epi64x(static_cast<long long>(sum - carry * limb_radix));
        const __m256i high =
            _mm256_srlv_epi64(_mm256_mul_epu32(value, high_scale), high_shift);
        const __m256i high_above = _mm256_srlv_epi64(
            _mm256_mul_epu32(value, high_above_scale), high_above_shift);
        const __m256i low =
            _mm256_srlv_epi64(_mm256_mul_epu32(value, low_scale), low_shift);
        const __m256i low_above =
            _mm256_srlv_epi64(_mm256_mul_epu32(value, low_above_scale), low_above_shift);
        const __m256i high_digits =
            _mm256_sub_epi64(high, _mm256_mul_epu32(high_above, ten));
        const __m256i low_digits =
            _mm256_sub_epi64(low, _mm256_mul_epu32(low_above, ten));
        // The digits are the low halves of the 64-bit lanes: gather them into
        // eight 32-bit cells.
        const __m256i cells =
            _mm256_blend_epi32(_mm256_permutevar8x32_epi32(high_digits, low_halves),
                               _mm256_permutevar8x32_epi32(low_digits, low_halves), 0xf0);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(product + cell), cells);
    }
    // The product fits its cells, so no carry goes past the top limb.
    if (cell > 0) {
        spread_top_limb(static_cast<std::uint32_t>(columns[c] + carry), product, cell);
    }
}
#endif
