#include "arithmetic/wide_columns.h"

#if defined(BIGMUL_AVX2_KERNEL)
#include "arithmetic/x86_vectors.h"
#endif

// x | (x + 6) stays below 16 exactly for x in 0..9, and the test takes only
// adds and ors, which vectorise on any processor with vectors.
bool holds_digits_only(const std::int32_t *cells, std::int32_t length) {
    std::uint32_t seen = 0;
    for (std::int32_t i = 0; i < length; ++i) {
        const auto value = static_cast<std::uint32_t>(cells[i]);
        seen |= value | (value + 6);
    }
    return (seen & ~std::uint32_t{15}) == 0;
}

#if defined(BIGMUL_AVX2_KERNEL)
// The largest cell taken as unsigned is at most 9 exactly when every cell is
// a digit: one maximum a vector of sixteen cells, and the cells past the last
// whole vector through a mask.
__attribute__((target("avx512f"))) bool holds_digits_only_avx512(
    const std::int32_t *cells, std::int32_t length) {
    __m512i largest = _mm512_setzero_si512();
    std::int32_t i = 0;
    for (; i + 16 <= length; i += 16) {
        largest = _mm512_max_epu32(largest, _mm512_loadu_si512(cells + i));
    }
    const auto rest = static_cast<__mmask16>((1U << (length - i)) - 1);
    largest = _mm512_max_epu32(largest, _mm512_maskz_loadu_epi32(rest, cells + i));
    return _mm512_cmpgt_epu32_mask(largest, _mm512_set1_epi32(9)) == 0;
}
#endif
