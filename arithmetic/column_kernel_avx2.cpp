// The column kernel for x86-64 processors with AVX2.
#include "arithmetic/wide_columns.h"

#if defined(BIGMUL_AVX2_KERNEL)
#include <immintrin.h>

// Why the shape: a pass keeps sixteen column sums in four registers while it
// runs along first, so that a column is stored once, after all of its
// products, and each step multiplies one limb of first by sixteen
// consecutive limbs of second, four at a time with the 32 x 32 -> 64 bit
// vector multiply, which reads the low halves of the 64-bit limbs. Written
// with intrinsics because GCC 12 vectorises the 32-bit widening products of
// the portable form with shuffles around every multiply, which halves the
// speed.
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
