// long_multiply on random digit operands of equal length: as a program calls
// it (the widest kernel the processor has for the length), by each kernel
// the processor runs, and by the digit-by-digit loop; beside it GMP's
// mpz_mul on the same numbers, limbs in and out with no decimal conversion.
// On x86-64, the multiply-add step of each multiplier alone, which bounds how
// fast a kernel built on it can be on this processor.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "arithmetic/kernel_choice.h"
#include "arithmetic/long_multiply.h"

#if defined(__x86_64__)
#include <immintrin.h>

// GCC 12's AVX-512 headers start some results from a self-initialised
// "undefined" vector, which its uninitialised-use warnings report at every
// inlined use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#define BIGMUL_BENCH_MULTIPLY_ADD
#endif

namespace {

#if defined(BIGMUL_BENCH_MULTIPLY_ADD)
// Each round is eight independent multiply-adds into eight accumulators (for
// IFMA, eight pairs of a low and a high half into sixteen): a kernel's step
// with nothing else, no loads and no chain longer than one add per round.
// In assembly because a compiler would take the loop-invariant products out
// of the loop.
constexpr std::int64_t steps_per_round = 8;

// Eight vpmuludq and vpaddq pairs in registers of the width named ("ymm" or
// "zmm"), each product into an accumulator of its own, a0 to a7; the
// products go through registers 12 to 15, which the statement clobbers.
#define BIGMUL_MULTIPLY_ADD(width, temporary, sum) \
    "vpmuludq %[x], %[y], %%" width #temporary     \
    "\n\t"                                         \
    "vpaddq %%" width #temporary ", %[" #sum "], %[" #sum "]\n\t"
#define BIGMUL_MULTIPLY_ADDS(width)                                               \
    BIGMUL_MULTIPLY_ADD(width, 12, a0)                                            \
    BIGMUL_MULTIPLY_ADD(width, 13, a1) BIGMUL_MULTIPLY_ADD(width, 14, a2)         \
        BIGMUL_MULTIPLY_ADD(width, 15, a3) BIGMUL_MULTIPLY_ADD(width, 12, a4)     \
            BIGMUL_MULTIPLY_ADD(width, 13, a5) BIGMUL_MULTIPLY_ADD(width, 14, a6) \
                BIGMUL_MULTIPLY_ADD(width, 15, a7)

// Four IFMA pairs, the low half of a product into a0, a2, a4, a6 and the
// high half into a1, a3, a5, a7.
#define BIGMUL_IFMA_PAIRS                                                \
    "vpmadd52luq %[x], %[y], %[a0]\n\tvpmadd52huq %[x], %[y], %[a1]\n\t" \
    "vpmadd52luq %[x], %[y], %[a2]\n\tvpmadd52huq %[x], %[y], %[a3]\n\t" \
    "vpmadd52luq %[x], %[y], %[a4]\n\tvpmadd52huq %[x], %[y], %[a5]\n\t" \
    "vpmadd52luq %[x], %[y], %[a6]\n\tvpmadd52huq %[x], %[y], %[a7]\n\t"

__attribute__((target("avx2"))) long long run_avx2_multiply_adds(std::int64_t rounds) {
    __m256i a0 = _mm256_setzero_si256();
    __m256i a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
    const __m256i x = _mm256_set1_epi64x(99999999);
    const __m256i y = _mm256_set1_epi64x(12345678);
    for (std::int64_t r = 0; r < rounds; ++r) {
        asm volatile(BIGMUL_MULTIPLY_ADDS("ymm")
                     : [a0] "+x"(a0), [a1] "+x"(a1), [a2] "+x"(a2), [a3] "+x"(a3),
                       [a4] "+x"(a4), [a5] "+x"(a5), [a6] "+x"(a6), [a7] "+x"(a7)
                     : [x] "x"(x), [y] "x"(y)
                     : "xmm12", "xmm13", "xmm14", "xmm15");
    }
    // Summed after the loop, so that nothing but the steps runs in it.
    const __m256i sum = _mm256_add_epi64(
        _mm256_add_epi64(_mm256_add_epi64(a0, a1), _mm256_add_epi64(a2, a3)),
        _mm256_add_epi64(_mm256_add_epi64(a4, a5), _mm256_add_epi64(a6, a7)));
    return _mm256_extract_epi64(sum, 0);
}

__attribute__((target("avx512f"))) long long first_lane(__m512i sum) {
    long long lanes[8];
    _mm512_storeu_si512(lanes, sum);
    return lanes[0];
}

__attribute__((target("avx512f"))) long long run_avx512_multiply_adds(
    std::int64_t rounds) {
    __m512i a0 = _mm512_setzero_si512();
    __m512i a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
    const __m512i x = _mm512_set1_epi64(99999999);
    const __m512i y = _mm512_set1_epi64(12345678);
    for (std::int64_t r = 0; r < rounds; ++r) {
        asm volatile(BIGMUL_MULTIPLY_ADDS("zmm")
                     : [a0] "+v"(a0), [a1] "+v"(a1), [a2] "+v"(a2), [a3] "+v"(a3),
                       [a4] "+v"(a4), [a5] "+v"(a5), [a6] "+v"(a6), [a7] "+v"(a7)
                     : [x] "v"(x), [y] "v"(y)
                     : "xmm12", "xmm13", "xmm14", "xmm15");
    }
    const __m512i sum = _mm512_add_epi64(
        _mm512_add_epi64(_mm512_add_epi64(a0, a1), _mm512_add_epi64(a2, a3)),
        _mm512_add_epi64(_mm512_add_epi64(a4, a5), _mm512_add_epi64(a6, a7)));
    return first_lane(sum);
}

// A step is the pair that takes one limb product of the IFMA kernel: its low
// half and its high half, each into an accumulator of its own.
__attribute__((target("avx512f,avx512ifma"))) long long run_ifma_multiply_adds(
    std::int64_t rounds) {
    __m512i l0 = _mm512_setzero_si512();
    __m512i l1 = l0, l2 = l0, l3 = l0, l4 = l0, l5 = l0, l6 = l0, l7 = l0;
    __m512i h0 = l0, h1 = l0, h2 = l0, h3 = l0, h4 = l0, h5 = l0, h6 = l0, h7 = l0;
    const __m512i x = _mm512_set1_epi64(999999999999999);
    const __m512i y = _mm512_set1_epi64(123456789012345);
    for (std::int64_t r = 0; r < rounds; ++r) {
        // Two statements: one would need more operands than GCC allows.
        asm volatile(BIGMUL_IFMA_PAIRS
                     : [a0] "+v"(l0), [a1] "+v"(h0), [a2] "+v"(l1), [a3] "+v"(h1),
                       [a4] "+v"(l2), [a5] "+v"(h2), [a6] "+v"(l3), [a7] "+v"(h3)
                     : [x] "v"(x), [y] "v"(y));
        asm volatile(BIGMUL_IFMA_PAIRS
                     : [a0] "+v"(l4), [a1] "+v"(h4), [a2] "+v"(l5), [a3] "+v"(h5),
                       [a4] "+v"(l6), [a5] "+v"(h6), [a6] "+v"(l7), [a7] "+v"(h7)
                     : [x] "v"(x), [y] "v"(y));
    }
    const __m512i lows = _mm512_add_epi64(
        _mm512_add_epi64(_mm512_add_epi64(l0, l1), _mm512_add_epi64(l2, l3)),
        _mm512_add_epi64(_mm512_add_epi64(l4, l5), _mm512_add_epi64(l6, l7)));
    const __m512i highs = _mm512_add_epi64(
        _mm512_add_epi64(_mm512_add_epi64(h0, h1), _mm512_add_epi64(h2, h3)),
        _mm512_add_epi64(_mm512_add_epi64(h4, h5), _mm512_add_epi64(h6, h7)));
    return first_lane(_mm512_add_epi64(lows, highs));
}
#endif

// A multiplier a kernel is built on: its step, the limb products a step
// takes (its lanes), and the digits of a limb.
struct multiplier {
    const char *name;
    long long (*run)(std::int64_t rounds);
    std::int64_t lanes;
    std::int64_t digits_per_limb;
};

#if defined(BIGMUL_BENCH_MULTIPLY_ADD)
constexpr multiplier avx2_multiplier = {"avx2_vpmuludq", run_avx2_multiply_adds, 4, 8};
constexpr multiplier avx512_multiplier = {"avx512_vpmuludq", run_avx512_multiply_adds, 8,
                                          8};
constexpr multiplier ifma_multiplier = {"avx512_ifma", run_ifma_multiply_adds, 8, 15};

// The multiplier of a kernel, or null for the portable one.
const multiplier *multiplier_of(column_kernel kernel) {
    switch (kernel) {
        case column_kernel::avx2:
            return &avx2_multiplier;
        case column_kernel::avx512f:
            return &avx512_multiplier;
        case column_kernel::avx512ifma:
            return &ifma_multiplier;
        default:
            return nullptr;
    }
}

// Seconds per limb product at the multiplier's throughput: the median of a
// few timed runs of its steps, taken where it is needed, so that it shares
// the machine's load of the moment with the figure it is set against.
double seconds_per_product(const multiplier &unit) {
    constexpr std::int64_t rounds = 1 << 17;
    std::vector<double> samples;
    for (int sample = 0; sample < 15; ++sample) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(unit.run(rounds));
        const std::chrono::duration<double> taken =
            std::chrono::steady_clock::now() - start;
        samples.push_back(taken.count());
    }
    std::nth_element(samples.begin(), samples.begin() + 7, samples.end());
    return samples[7] / static_cast<double>(rounds * steps_per_round * unit.lanes);
}

// The multiply-add step alone; items are limb products.
void BM_multiply_add(benchmark::State &state, column_kernel kernel) {
    const multiplier &unit = *multiplier_of(kernel);
    constexpr std::int64_t rounds = 1 << 12;
    for (auto _ : state) {
        benchmark::DoNotOptimize(unit.run(rounds));
    }
    state.SetItemsProcessed(state.iterations() * rounds * steps_per_round * unit.lanes);
    state.SetLabel(unit.name);
}
#endif

std::string random_digit_text(std::mt19937 &random, std::int64_t length) {
    std::uniform_int_distribution<int> digit(0, 9);
    std::string text(static_cast<std::size_t>(length), '0');
    for (char &cell : text) {
        cell = static_cast<char>('0' + digit(random));
    }
    if (length > 0 && text[0] == '0') {
        text[0] = '1';
    }
    return text;
}

std::vector<std::int32_t> to_cells(const std::string &text) {
    std::vector<std::int32_t> cells(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        cells[i] = text[i] - '0';
    }
    return cells;
}

// The two operands of every benchmark of one length: the same numbers for
// long_multiply and for mpz_mul.
struct operand_texts {
    std::string first;
    std::string second;
};

operand_texts operands_of(std::int64_t length) {
    std::mt19937 random(20240601);
    operand_texts texts;
    texts.first = random_digit_text(random, length);
    texts.second = random_digit_text(random, length);
    return texts;
}

template <typename multiply_function>
void multiply_digits(benchmark::State &state, multiply_function multiply) {
    const std::int64_t length = state.range(0);
    const operand_texts texts = operands_of(length);
    const std::vector<std::int32_t> first = to_cells(texts.first);
    const std::vector<std::int32_t> second = to_cells(texts.second);
    std::vector<std::int32_t> product(2 * first.size());
    const auto operand_length = static_cast<std::int32_t>(length);
    for (auto _ : state) {
        benchmark::DoNotOptimize(multiply(product.data(), first.data(), operand_length,
                                          second.data(), operand_length));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * length * length);
}

// bound_us: the time the kernel's multiplier alone would need for the same
// limb products, at the throughput of its multiply-add steps; per_bound: the
// time over that bound, 1 being the multiplier's limit. (Google Benchmark
// prints a ratio of times with the unit s.)
void set_bound(benchmark::State &state, column_kernel kernel) {
#if defined(BIGMUL_BENCH_MULTIPLY_ADD)
    const multiplier *unit = multiplier_of(kernel);
    if (unit == nullptr) {
        return;
    }
    const double bound_per_product = seconds_per_product(*unit);
    const double limbs = static_cast<double>(
        (state.range(0) + unit->digits_per_limb - 1) / unit->digits_per_limb);
    const double bound_seconds = limbs * limbs * bound_per_product;
    state.counters["bound_us"] = bound_seconds * 1e6;
    state.counters["per_bound"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * bound_seconds,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
#else
    static_cast<void>(state);
    static_cast<void>(kernel);
#endif
}

// As a program calls it; the label names the kernel taken.
void BM_long_multiply(benchmark::State &state) {
    multiply_digits(state, long_multiply);
    const column_kernel kernel = long_multiply_kernel(
        static_cast<std::int32_t>(std::max<std::int64_t>(state.range(0), 1)));
    state.SetLabel(column_kernel_name(kernel));
    set_bound(state, kernel);
}

void BM_long_multiply_by(benchmark::State &state, column_kernel kernel) {
    multiply_digits(state, [kernel](std::int32_t *product, const std::int32_t *first,
                                    std::int32_t first_length, const std::int32_t *second,
                                    std::int32_t second_length) {
        return long_multiply_by(kernel, product, first, first_length, second,
                                second_length);
    });
    set_bound(state, kernel);
}

void BM_long_multiply_plain(benchmark::State &state) {
    multiply_digits(state, long_multiply_plain);
}

// GMP's multiplication alone: the operands are read into mpz once, and the
// product stays in limbs.
void BM_mpz_mul(benchmark::State &state) {
    const operand_texts texts = operands_of(state.range(0));
    mpz_t first;
    mpz_t second;
    mpz_t product;
    mpz_init_set_str(first, texts.first.c_str(), 10);
    mpz_init_set_str(second, texts.second.c_str(), 10);
    mpz_init(product);
    mpz_mul(product, first, second);
    for (auto _ : state) {
        mpz_mul(product, first, second);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
    mpz_clear(product);
    mpz_clear(second);
    mpz_clear(first);
}

void register_benchmarks() {
    const std::int64_t lengths[] = {1, 10, 40, 100, 1000, 2000, 10000};
    for (const std::int64_t length : lengths) {
        benchmark::RegisterBenchmark("BM_long_multiply", BM_long_multiply)->Arg(length);
        benchmark::RegisterBenchmark("BM_mpz_mul", BM_mpz_mul)->Arg(length);
    }
    for (const column_kernel kernel : column_kernels) {
        if (!processor_runs(kernel)) {
            continue;
        }
        const std::string name =
            std::string("BM_long_multiply_by/") + column_kernel_name(kernel);
#if defined(BIGMUL_BENCH_MULTIPLY_ADD)
        if (multiplier_of(kernel) != nullptr) {
            benchmark::RegisterBenchmark(
                (std::string("BM_multiply_add/") + column_kernel_name(kernel)).c_str(),
                BM_multiply_add, kernel);
        }
#endif
        for (const std::int64_t length : lengths) {
            benchmark::RegisterBenchmark(name.c_str(), BM_long_multiply_by, kernel)
                ->Arg(length);
        }
    }
    for (const std::int64_t length : {1, 10, 100, 1000}) {
        benchmark::RegisterBenchmark("BM_long_multiply_plain", BM_long_multiply_plain)
            ->Arg(length);
    }
}

const int registered = (register_benchmarks(), 0);

}  // namespace
