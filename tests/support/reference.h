// Reference products from GMP, and operand helpers for the tests.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// The decimal product of two digit strings, without leading zeros.
std::string gmp_product(const std::string &first, const std::string &second);

// The product cells long_multiply must leave: GMP's product, padded with
// leading zeros to first.size() + second.size() cells.
std::vector<std::int32_t> expected_cells(const std::string &first,
                                         const std::string &second);

std::vector<std::int32_t> to_digits(const std::string &text);

// length random decimal digits; leading zeros allowed.
std::string random_digits(std::mt19937_64 &random, std::size_t length);
