// The column kernel for x86-64 processors with AVX2.
#include "arithmetic/wide_columns.h"

#if defined(BIGMUL_AVX2_KERNEL)
#include <immintrin.h>

namespace {

constexpr std::int32_t sum_registers = 8;

// sums + limb * partners, lane by lane. The empty asm keeps each sum in its
// register from one product to the next: left free, GCC reassociates the
// adds into trees of products, which need more registers than there are and
// spill four of the sums to the stack in every step.
__attribute__((target("avx2"))) inline __m256i multiply_add(__m256i sums, __m256i limb,
                                                            __m256i partners) {
    __m256i result = _mm256_add_epi64(sums, _mm256_mul_epu32(limb, partners));
    asm("" : "+x"(result));
    return result;
}

}  // namespace

// Why the shape: a pass keeps 32 column sums in eight registers while it
// runs along first, so that a column is stored once, after all of its
// products. The vector multiply (32 x 32 -> 64 bits, the low halves of the
// 64-bit limbs) takes a limb of first broadcast to four lanes and four
// consecutive limbs of second. The processor can load fewer vectors per
// cycle than it can multiply, so each loaded vector of second serves several
// limbs of first: the limbs j, j + 4, j + 8 and j + 12 meet the same vectors
// of second, one register of sums apart, so eleven loads and four broadcasts
// feed 32 multiplies where one limb at a time needed a load for each. The
// limbs of a pass go in blocks of first_block, and those left over, fewer
// than a block, one at a time. Written with intrinsics because GCC 12
// vectorises the 32-bit widening products of the portable form with shuffles
// around every multiply, which halves the speed.
__attribute__((target("avx2"))) void add_limb_products_avx2(
    std::uint64_t *__restrict columns, const std::uint64_t *__restrict first,
    std::int32_t first_limbs, const std::uint64_t *__restrict padded_second,
    std::int32_t second_limbs) {
    static_assert(columns_per_pass == 4 * sum_registers,
                  "a pass holds its sums in registers");
    static_assert(first_block == 16, "a block is four steps of four limbs");
    const std::uint64_t *const second = padded_second + second_padding;
    const std::int32_t column_count = written_columns(first_limbs, second_limbs);
    for (std::int32_t c = 0; c < column_count; c += columns_per_pass) {
        __m256i sums[sum_registers];
        for (__m256i &sum : sums) {
            sum = _mm256_setzero_si256();
        }
        const std::int32_t end = partner_end(c, first_limbs);
        std::int32_t j = first_partner(c, second_limbs);
        for (; j + first_block <= end; j += first_block) {
            // Not unrolled: GCC would start the next steps' loads early and
            // run out of registers for them.
#pragma GCC unroll 1
            for (std::int32_t s = 0; s < 4; ++s) {
                // Limb j + s + 4u of first adds second[c - (j + s + 4u) + k]
                // into column c + k, so sums[r] takes vector t = r - u below.
                __m256i limbs[4];
#pragma GCC unroll 4
                for (std::int32_t u = 0; u < 4; ++u) {
                    limbs[u] =
                        _mm256_set1_epi64x(static_cast<long long>(first[j + s + 4 * u]));
                }
                const std::uint64_t *const base = second + c - j - s;
#pragma GCC unroll 11
                for (std::int32_t t = -3; t < sum_registers; ++t) {
                    const __m256i partners = _mm256_loadu_si256(
                        reinterpret_cast<const __m256i *>(base + 4 * t));
#pragma GCC unroll 4
                    for (std::int32_t u = 0; u < 4; ++u) {
                        const std::int32_t r = t + u;
                        if (r >= 0 && r < sum_registers) {
                            sums[r] = multiply_add(sums[r], limbs[u], partners);
                        }
                    }
                }
            }
        }
        // The last limbs of the pass, fewer than a block, one at a time.
        for (; j < end; ++j) {
            const __m256i limb = _mm256_set1_epi64x(static_cast<long long>(first[j]));
            const std::uint64_t *const base = second + c - j;
#pragma GCC unroll 8
            for (std::int32_t r = 0; r < sum_registers; ++r) {
                sums[r] = multiply_add(
                    sums[r], limb,
                    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(base + 4 * r)));
            }
        }
        auto *const out = reinterpret_cast<__m256i *>(columns + c);
        for (std::int32_t r = 0; r < sum_registers; ++r) {
            _mm256_storeu_si256(out + r, sums[r]);
        }
    }
}
#endif
