// Schoolbook multiplication of decimal digit arrays.
#pragma once

#include <cstdint>

// The longest operand long_multiply is built for: up to this many digits a
// pair of digit operands is multiplied in wide columns, whose sums are proven
// not to overflow for it.
constexpr std::int32_t long_multiply_max_digits = 10000;

// product := first * second.
//
// Digit arrays hold one decimal digit per cell, the most significant digit in
// cell 0; their lengths travel beside them. product has first_length +
// second_length cells, all of which are written; cell p counts
// 10^(first_length + second_length - 1 - p). Every partial product is first
// added into its column without carrying, then one carry pass from the least
// significant column reduces each column to a digit. The final carry lands in
// product[0] (when there is a cell) and is returned.
//
// Lengths of 0 are allowed. Cells outside 0..9 are multiplied and carried as
// they are, with quotient and remainder truncated toward zero and 32-bit sums
// wrapping modulo 2^32; for digit cells of operands of up to 10,000 digits no
// sum comes near that range and the product is exact.
//
// When every cell of both operands is a digit 0..9 and the shorter operand
// has at most long_multiply_max_digits digits, the columns are summed eight
// digits wide (radix 10^8) and spread back into decimal cells; the cells and
// the carry are the same as those of the digit-by-digit loop, which serves
// every other input.
//
// One scratch block is allocated per call; if it cannot be had, the
// assertion "NULL != temp" stops the run.
std::int32_t long_multiply(std::int32_t *product, const std::int32_t *first,
                           std::int32_t first_length, const std::int32_t *second,
                           std::int32_t second_length);

// long_multiply for a caller that has already checked its operands: every
// cell of both is a digit 0..9 and the shorter has at most
// long_multiply_max_digits digits. The cells and the carry are those of
// long_multiply, which would otherwise read both operands once more to check
// them; the same single scratch block and "NULL != temp".
std::int32_t long_multiply_digits(std::int32_t *product, const std::int32_t *first,
                                  std::int32_t first_length, const std::int32_t *second,
                                  std::int32_t second_length);

// long_multiply_digits for a caller that handles exhausted memory itself
// (a worker thread of bigmul-parallel, which ends the run with a message
// rather than an abort): false, with product's cells undefined, when the
// scratch block cannot be had; true with the product otherwise.
bool try_long_multiply_digits(std::int32_t *product, const std::int32_t *first,
                              std::int32_t first_length, const std::int32_t *second,
                              std::int32_t second_length);

// The same contract, always by the plain digit-by-digit loop: the reference
// that any faster way of computing long_multiply must match cell for cell.
std::int32_t long_multiply_plain(std::int32_t *product, const std::int32_t *first,
                                 std::int32_t first_length, const std::int32_t *second,
                                 std::int32_t second_length);
