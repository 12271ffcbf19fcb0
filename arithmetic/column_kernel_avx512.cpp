// The column kernel for x86-64 processors with AVX-512F.
#include "arithmetic/wide_columns.h"

#if defined(BIGMUL_AVX2_KERNEL)
#include "arithmetic/x86_vectors.h"

namespace {

constexpr std::int32_t lanes = 8;
constexpr std::int32_t sum_registers = 4;

// The limbs of first that share the loads of second in one step, and the
// limbs of a block: a step for each lane.
constexpr std::int32_t limbs_per_step = 4;
constexpr std::int32_t block_limbs = lanes * limbs_per_step;

// sums + limb * partners, lane by lane. The empty asm keeps each sum in its
// register from one product to the next, as in the AVX2 kernel: left free,
// GCC reassociates the adds into trees of products.
__attribute__((target("avx512f"))) inline __m512i multiply_add(__m512i sums, __m512i limb,
                                                               __m512i partners) {
    __m512i result = _mm512_add_epi64(sums, _mm512_mul_epu32(limb, partners));
    asm("" : "+v"(result));
    return result;
}

}  // namespace

// Why the shape: a pass keeps its 32 column sums in four registers of eight
// 64-bit lanes while it runs along first, so that a column is stored once,
// after all of its products. The vector multiply (32 x 32 -> 64 bits, the
// low halves of the 64-bit limbs) takes a limb of first broadcast to eight
// lanes and eight consecutive limbs of second. A load of eight limbs of
// second spans two cache lines at seven limb offsets in eight and then costs
// the load unit two loads, so a load per multiply would hold the multiplier
// well below its rate. Each loaded vector of second serves several limbs of
// first instead: the limbs j, j + 8, j + 16 and j + 24 meet the same vectors
// of second, one register of sums apart, so seven loads and four broadcasts
// feed 16 multiplies, which on Zen 5 comes within a tenth of the
// multiplier's rate at 10,000 digits; eight limbs to a step ran no faster.
// The limbs of a pass go in blocks of block_limbs, and those left over,
// fewer than a block, one at a time.
__attribute__((target("avx512f"))) void add_limb_products_avx512(
    std::uint64_t *__restrict columns, const std::uint64_t *__restrict first,
    std::int32_t first_limbs, const std::uint64_t *__restrict padded_second,
    std::int32_t second_limbs) {
    static_assert(columns_per_pass == lanes * sum_registers,
                  "a pass holds its sums in registers");
    static_assert(second_padding >= columns_per_pass - 1,
                  "a pass reads up to 31 limbs beyond either end of second");
    const std::uint64_t *const second = padded_second + second_padding;
    const std::int32_t column_count = written_columns(first_limbs, second_limbs);
    for (std::int32_t c = 0; c < column_count; c += columns_per_pass) {
        __m512i sums[sum_registers];
        for (__m512i &sum : sums) {
            sum = _mm512_setzero_si512();
        }
        const std::int32_t end = partner_end(c, first_limbs);
        std::int32_t j = first_partner(c, second_limbs);
        for (; j + block_limbs <= end; j += block_limbs) {
            // Not unrolled: GCC would start the next steps' loads early and
            // spill the sums and limbs to the stack to make room for them.
#pragma GCC unroll 1
            for (std::int32_t s = 0; s < lanes; ++s) {
                // Limb j + s + 8u of first adds second[c - (j + s + 8u) + k]
                // into column c + k, so sums[r] takes vector t = r - u below.
                __m512i limbs[limbs_per_step];
#pragma GCC unroll 4
                for (std::int32_t u = 0; u < limbs_per_step; ++u) {
                    limbs[u] = _mm512_set1_epi64(
                        static_cast<long long>(first[j + s + lanes * u]));
                }
                const std::uint64_t *const base = second + c - j - s;
#pragma GCC unroll 7
                for (std::int32_t t = 1 - limbs_per_step; t < sum_registers; ++t) {
                    // The empty asm keeps the vector in a register for all
                    // of its multiplies: left free, GCC folds the load into
                    // each of them, loading it up to four times, and the
                    // kernel ran a third slower.
                    __m512i partners = _mm512_loadu_si512(base + lanes * t);
                    asm("" : "+v"(partners));
#pragma GCC unroll 4
                    for (std::int32_t u = 0; u < limbs_per_step; ++u) {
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
            const __m512i limb = _mm512_set1_epi64(static_cast<long long>(first[j]));
            const std::uint64_t *const base = second + c - j;
#pragma GCC unroll 4
            for (std::int32_t r = 0; r < sum_registers; ++r) {
                sums[r] =
                    multiply_add(sums[r], limb, _mm512_loadu_si512(base + lanes * r));
            }
        }
        for (std::int32_t r = 0; r < sum_registers; ++r) {
            _mm512_storeu_si512(columns + c + lanes * r, sums[r]);
        }
    }
}
#endif
