// long_multiply on random digit operands of equal length, by the wide
// columns (long_multiply) and by the digit-by-digit loop
// (long_multiply_plain), so that the two can be compared side by side.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "arithmetic/long_multiply.h"

namespace {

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

void BM_long_multiply(benchmark::State &state) { multiply_digits(state, long_multiply); }

void BM_long_multiply_plain(benchmark::State &state) {
    multiply_digits(state, long_multiply_plain);
}

BENCHMARK(BM_long_multiply)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_long_multiply_plain)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace
