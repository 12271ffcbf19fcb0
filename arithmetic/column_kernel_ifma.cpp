// The column kernel for x86-64 processors with AVX-512 IFMA.
#include "arithmetic/ifma_columns.h"

#if defined(BIGMUL_IFMA_KERNEL)
#include "arithmetic/x86_vectors.h"

namespace {

constexpr std::int32_t sum_registers = 8;
constexpr std::int32_t lanes = 8;

// The limbs of first that share the loaded vectors of second: limbs j and
// j + 8 meet the same vectors one register of sums apart.
constexpr std::int32_t shared_limbs = 2;
constexpr std::int32_t block_limbs = lanes * shared_limbs;

#define BIGMUL_IFMA_TARGET __attribute__((target("avx512f,avx512ifma")))

// The sums of limb * partners into the registers of one column, both halves.
BIGMUL_IFMA_TARGET inline void multiply_add(__m512i &low, __m512i &high, __m512i limb,
                                            __m512i partners) {
    low = _mm512_madd52lo_epu64(low, limb, partners);
    high = _mm512_madd52hi_epu64(high, limb, partners);
}

}  // namespace

// Why the shape: a pass keeps 64 columns, both halves, in sixteen registers
// while it runs along first, so that a column is stored once, after all of
// its products; vpmadd52luq and vpmadd52huq add the low and high halves of
// eight limb products into their sums in one instruction each, with no
// separate add and no carry. Limb j of first, broadcast, meets eight
// consecutive limbs of second in each vector. The processor loads fewer
// vectors per cycle than it can multiply, and seven in eight of these loads
// cross a cache line, so each loaded vector serves two limbs of first: limbs
// j + s and j + s + 8 meet the same vectors of second, one register of sums
// apart, and nine loads and two broadcasts feed 32 multiply-adds. The limbs
// of a pass go in blocks of sixteen, and those left over one at a time.
BIGMUL_IFMA_TARGET void add_limb_products_ifma(
    std::uint64_t *__restrict low_columns, std::uint64_t *__restrict high_columns,
    const std::uint64_t *__restrict first, std::int32_t first_limbs,
    const std::uint64_t *__restrict padded_second, std::int32_t second_limbs) {
    static_assert(ifma_columns_per_pass == lanes * sum_registers,
                  "a pass holds its sums in registers");
    const std::uint64_t *const second = padded_second + ifma_second_padding;
    const std::int32_t column_count = ifma_written_columns(first_limbs, second_limbs);
    for (std::int32_t c = 0; c < column_count; c += ifma_columns_per_pass) {
        __m512i low[sum_registers];
        __m512i high[sum_registers];
        for (std::int32_t r = 0; r < sum_registers; ++r) {
            low[r] = _mm512_setzero_si512();
            high[r] = _mm512_setzero_si512();
        }
        const std::int32_t low_partner = c - (second_limbs - 1);
        const std::int32_t high_partner = c + ifma_columns_per_pass;
        std::int32_t j = low_partner > 0 ? low_partner : 0;
        const std::int32_t end = high_partner < first_limbs ? high_partner : first_limbs;
        for (; j + block_limbs <= end; j += block_limbs) {
#pragma GCC unroll 1
            for (std::int32_t s = 0; s < lanes; ++s) {
                // Limb j + s + 8u adds second[c - (j + s + 8u) + k] into
                // column c + k, so sums[r] takes vector t = r - u below.
                __m512i limbs[shared_limbs];
#pragma GCC unroll 4
                for (std::int32_t u = 0; u < shared_limbs; ++u) {
                    limbs[u] = _mm512_set1_epi64(
                        static_cast<long long>(first[j + s + lanes * u]));
                }
                const std::uint64_t *const base = second + c - j - s;
#pragma GCC unroll 12
                for (std::int32_t t = 1 - shared_limbs; t < sum_registers; ++t) {
                    const __m512i partners = _mm512_loadu_si512(base + lanes * t);
#pragma GCC unroll 4
                    for (std::int32_t u = 0; u < shared_limbs; ++u) {
                        const std::int32_t r = t + u;
                        if (r >= 0 && r < sum_registers) {
                            multiply_add(low[r], high[r], limbs[u], partners);
                        }
                    }
                }
            }
        }
        for (; j < end; ++j) {
            const __m512i limb = _mm512_set1_epi64(static_cast<long long>(first[j]));
            const std::uint64_t *const base = second + c - j;
#pragma GCC unroll 8
            for (std::int32_t r = 0; r < sum_registers; ++r) {
                multiply_add(low[r], high[r], limb, _mm512_loadu_si512(base + lanes * r));
            }
        }
        for (std::int32_t r = 0; r < sum_registers; ++r) {
            _mm512_storeu_si512(low_columns + c + lanes * r, low[r]);
            _mm512_storeu_si512(high_columns + c + lanes * r, high[r]);
        }
    }
}
#endif
