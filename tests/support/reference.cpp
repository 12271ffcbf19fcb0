/*
 * Multiplies decimal strings with GMP and lays the result out one digit to a cell, to be compared
 * with a product computed elsewhere.
 */
#include "support/reference.h"

#include <gmpxx.h>

std::string gmp_product(const std::string &first, const std::string &second) {
    const mpz_class a(first.empty() ? "0" : first, 10);
    const mpz_class b(second.empty() ? "0" : second, 10);
    const mpz_class product = a * b;
    return product.get_str(10);
}

std::vector<std::int32_t> expected_cells(const std::string &first,
                                         const std::string &second) {
    const std::string digits = gmp_product(first, second);
    std::vector<std::int32_t> cells(first.size() + second.size(), 0);
    // Two empty operands give "0" and no cells, so the offset below would wrap past zero.
    if (digits == "0") {
        return cells;
    }
    // "12" times "34" is 408, three digits for four cells: the offset is 1 and the cells read 0,
    // 4, 0, 8.
    const std::size_t offset = cells.size() - digits.size();
    for (std::size_t i = 0; i < digits.size(); ++i) {
        cells[offset + i] = digits[i] - '0';
    }
    return cells;
}

std::vector<std::int32_t> to_digits(const std::string &text) {
    std::vector<std::int32_t> digits;
    digits.reserve(text.size());
    for (const char c : text) {
        digits.push_back(c - '0');
    }
    return digits;
}

std::string random_digits(std::mt19937_64 &random, std::size_t length) {
    std::uniform_int_distribution<int> digit(0, 9);
    std::string text(length, '0');
    for (char &c : text) {
        c = static_cast<char>('0' + digit(random));
    }
    return text;
}
