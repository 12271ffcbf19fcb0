// The column kernels long_multiply chooses from, and a way for the tests,
// the fuzzer and the benchmarks to run each one; a program calls
// long_multiply, which takes the widest the processor has.
#pragma once

#include <cstdint>

// Narrowest first. The portable kernel sums columns of eight-digit limbs in
// plain C++; avx2 and avx512f do the same with 4 and 8 lanes of vpmuludq;
// avx512ifma sums columns of fifteen-digit limbs with the 52-bit
// multiply-adds.
enum class column_kernel { portable, avx2, avx512f, avx512ifma };

constexpr column_kernel column_kernels[] = {column_kernel::portable, column_kernel::avx2,
                                            column_kernel::avx512f,
                                            column_kernel::avx512ifma};

const char *column_kernel_name(column_kernel kernel);

// The kernel long_multiply takes for digit operands the shorter of which
// has shorter_length digits, at least one.
column_kernel long_multiply_kernel(std::int32_t shorter_length);

// True when this build holds the kernel and this processor runs it.
bool processor_runs(column_kernel kernel);

// long_multiply's contract, with the wide columns summed by kernel, which
// the processor must run, at every length the wide columns take; where
// long_multiply would take the plain loop (cells outside 0..9, a shorter
// operand past long_multiply_max_digits), so does this.
std::int32_t long_multiply_by(column_kernel kernel, std::int32_t *product,
                              const std::int32_t *first, std::int32_t first_length,
                              const std::int32_t *second, std::int32_t second_length);
