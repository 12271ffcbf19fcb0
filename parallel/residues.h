// Residues modulo the Mersenne prime 2^61 - 1 of decimal numbers: how the
// products that come back from another machine are checked against their
// operands, at a cost linear in their digits. A product line is taken only
// when its residue is the product of its operands' residues. A number that
// differs from the true product passes only when the difference is a
// multiple of the prime: never for one digit changed (d * 10^k, which the
// prime does not divide), and for a digit lost or added, or the line of
// another case, about once in 2^61 such numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr std::uint64_t residue_prime = (std::uint64_t{1} << 61) - 1;

// A pair whose tokens are not both decimal numbers: no product has it.
constexpr std::uint64_t no_residue = ~std::uint64_t{0};

// R := digits mod residue_prime, for length decimal digits (leading zeros
// allowed; none: 0).
std::uint64_t decimal_residue(const char *digits, std::size_t length);

// R := first * second mod residue_prime, for residues below it.
std::uint64_t residue_product(std::uint64_t first, std::uint64_t second);

// The residue of the product of each pair of tokens in a shard's bytes, in
// order: no_residue for a pair with a byte other than a digit; a last token
// without its partner gives none.
void pair_residues(const std::vector<char> &bytes, std::vector<std::uint64_t> &residues);

enum class product_fault {
    none,
    wrong,         // not the product of its pair (or empty, or beyond them)
    leading_zero,  // a line of more than one digit that begins with 0
};

struct product_verdict {
    std::int32_t good_lines;  // the lines before the first fault
    std::size_t good_bytes;   // their bytes
    product_fault fault;      // of the line after them
};

// Checks the whole product lines in lines[0, length), the i-th against
// residues[i]; bytes after the last line end are no line.
product_verdict check_products(const char *lines, std::size_t length,
                               const std::vector<std::uint64_t> &residues);
