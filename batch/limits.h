// Sizes fixed by the case file format.
#pragma once

#include <cstdint>

// An operand has at most this many digits; the operand buffers hold one
// more cell so that a text always has room for its terminator.
constexpr std::int32_t max_operand_digits = 10000;
constexpr std::int32_t operand_capacity = max_operand_digits + 1;

// A product line: up to twice the digits, and the line end.
constexpr std::int32_t max_product_digits = 2 * max_operand_digits;

constexpr const char *case_file_name = "in.txt";
constexpr const char *product_file_name = "out.txt";
