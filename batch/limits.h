// Sizes fixed by the case file format.
#pragma once

#include <cstdint>

// An operand has at most this many digits.
constexpr std::int32_t max_operand_digits = 10000;

// A product line: up to twice the digits, and the line end.
constexpr std::int32_t max_product_digits = 2 * max_operand_digits;

constexpr const char *case_file_name = "in.txt";
constexpr const char *product_file_name = "out.txt";
