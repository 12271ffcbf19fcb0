// long_multiply on random digit operands of equal length, by the wide
// columns (long_multiply) and by the digit-by-digit loop
// (long_multiply_plain), so that the two can be compared side by side; and,
// on x86-64 processors with AVX2, the multiply-add step of the column kernel
// alone, which bounds how fast the kernel can be on this processor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "arithmetic/long_multiply.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define BIGMUL_BENCH_MULTIPLY_ADD
#endif

namespace {

#if defined(BIGMUL_BENCH_MULTIPLY_ADD)
// Each round is eight independent pairs of vpmuludq (four 32 x 32 -> 64 bit
// products) and vpaddq into one of eight accumulators: the kernel's step with
// nothing else, no loads and no chain longer than one add per round. In
// assembly because a compiler would take the loop-invariant products out of
// the loop.
constexpr std::int64_t pairs_per_round = 8;
constexpr std::int64_t products_per_pair = 4;

__attribute__((target("avx2"))) long long run_multiply_adds(std::int64_t rounds) {
    __m256i a0 = _mm256_setzero_si256();
    __m256i a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
    const __m256i x = _mm256_set1_epi64x(99999999);
    const __m256i y = _mm256_set1_epi64x(12345678);
    for (std::int64_t r = 0; r < rounds; ++r) {
        asm volatile(
            "vpmuludq %[x], %[y], %%ymm12\n\t"
            "vpaddq %%ymm12, %[a0], %[a0]\n\t"
            "vpmuludq %[x], %[y], %%ymm13\n\t"
            "vpaddq %%ymm13, %[a1], %[a1]\n\t"
            "vpmuludq %[x], %[y], %%ymm14\n\t"
            "vpaddq %%ymm14, %[a2], %[a2]\n\t"
            "vpmuludq %[x], %[y], %%ymm15\n\t"
            "vpaddq %%ymm15, %[a3], %[a3]\n\t"
            "vpmuludq %[x], %[y], %%ymm12\n\t"
            "vpaddq %%ymm12, %[a4], %[a4]\n\t"
            "vpmuludq %[x], %[y], %%ymm13\n\t"
            "vpaddq %%ymm13, %[a5], %[a5]\n\t"
            "vpmuludq %[x], %[y], %%ymm14\n\t"
            "vpaddq %%ymm14, %[a6], %[a6]\n\t"
            "vpmuludq %[x], %[y], %%ymm15\n\t"
            "vpaddq %%ymm15, %[a7], %[a7]\n\t"
            : [a0] "+x"(a0), [a1] "+x"(a1), [a2] "+x"(a2), [a3] "+x"(a3), [a4] "+x"(a4),
              [a5] "+x"(a5), [a6] "+x"(a6), [a7] "+x"(a7)
            : [x] "x"(x), [y] "x"(y)
            : "xmm12", "xmm13", "xmm14", "xmm15");
    }
    // Summed after the loop, so that nothing but the pairs runs in it.
    const __m256i sum = _mm256_add_epi64(
        _mm256_add_epi64(_mm256_add_epi64(a0, a1), _mm256_add_epi64(a2, a3)),
        _mm256_add_epi64(_mm256_add_epi64(a4, a5), _mm256_add_epi64(a6, a7)));
    return _mm256_extract_epi64(sum, 0);
}

bool has_avx2() { return __builtin_cpu_supports("avx2"); }

// Seconds per product at the multiplier's throughput: the median of a few
// timed runs of multiply-add pairs, taken where it is needed, so that it
// shares the machine's load of the moment with the figure it is set against.
double seconds_per_product() {
    constexpr std::int64_t rounds = 1 << 17;
    std::vector<double> samples;
    for (int sample = 0; sample < 15; ++sample) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(run_multiply_adds(rounds));
        const std::chrono::duration<double> taken =
            std::chrono::steady_clock::now() - start;
        samples.push_back(taken.count());
    }
    std::nth_element(samples.begin(), samples.begin() + 7, samples.end());
    return samples[7] / static_cast<double>(rounds * pairs_per_round * products_per_pair);
}

// The multiply-add step alone; items are limb products.
void BM_multiply_add(benchmark::State &state) {
    if (!has_avx2()) {
        state.SkipWithError("the processor has no AVX2");
        return;
    }
    constexpr std::int64_t rounds = 1 << 12;
    for (auto _ : state) {
        benchmark::DoNotOptimize(run_multiply_adds(rounds));
    }
    const std::int64_t pairs = state.iterations() * rounds * pairs_per_round;
    state.SetItemsProcessed(pairs * products_per_pair);
    // Printed as the time of one pair, in seconds.
    state.counters["per_pair"] =
        benchmark::Counter(static_cast<double>(pairs),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_multiply_add);
#endif

using multiply_function = std::int32_t (*)(std::int32_t *, const std::int32_t *,
                                           std::int32_t, const std::int32_t *,
                                           std::int32_t);

std::vector<std::int32_t> random_digits(std::mt19937 &random, std::int64_t length) {
    std::uniform_int_distribution<std::int32_t> digit(0, 9);
    std::vector<std::int32_t> digits(static_cast<std::size_t>(length));
    for (std::int32_t &cell : digits) {
        cell = digit(random);
    }
    return digits;
}

void multiply_digits(benchmark::State &state, multiply_function multiply) {
    const std::int64_t length = state.range(0);
    std::mt19937 random(20240601);
    const std::vector<std::int32_t> first = random_digits(random, length);
    const std::vector<std::int32_t> second = random_digits(random, length);
    std::vector<std::int32_t> product(2 * first.size());
    const auto operand_length = static_cast<std::int32_t>(length);
    for (auto _ : state) {
        benchmark::DoNotOptimize(multiply(product.data(), first.data(), operand_length,
                                          second.data(), operand_length));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * length * length);
}

// For long_multiply also bound_us, the time the multiplier alone would need
// for the same limb products (eight digits to a limb), at the throughput of
// the multiply-add pairs of BM_multiply_add, and per_bound, its time over
// that bound: 1 would be the multiplier's limit. (Google Benchmark prints a
// ratio of times with the unit s.)
void BM_long_multiply(benchmark::State &state) {
#if defined(BIGMUL_BENCH_MULTIPLY_ADD)
    const bool bounded = has_avx2();
    const double bound_per_product = bounded ? seconds_per_product() : 0;
#endif
    multiply_digits(state, long_multiply);
#if defined(BIGMUL_BENCH_MULTIPLY_ADD)
    if (bounded) {
        const double limbs = static_cast<double>((state.range(0) + 7) / 8);
        const double bound_seconds = limbs * limbs * bound_per_product;
        state.counters["bound_us"] = bound_seconds * 1e6;
        state.counters["per_bound"] =
            benchmark::Counter(static_cast<double>(state.iterations()) * bound_seconds,
                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }
#endif
}

void BM_long_multiply_plain(benchmark::State &state) {
    multiply_digits(state, long_multiply_plain);
}

BENCHMARK(BM_long_multiply)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_long_multiply_plain)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace
