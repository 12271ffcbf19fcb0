// long_multiply on two arrays cut from the fuzz input. It must leave the same
// cells and return the same carry as long_multiply_plain for any int32 cells,
// and so must each column kernel the processor runs, taken at every length;
// for digit cells the plain loop must equal GMP's product.
//
// Input: one byte for the kind of cells (even: digits, odd: any int32), two
// bytes for where the rest is cut into the two operands, then the cells: one
// byte each (taken mod 10) for digits, four bytes each otherwise. Each
// operand is cut to max_operand_digits cells.
#include <gmp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "arithmetic/kernel_choice.h"
#include "arithmetic/long_multiply.h"
#include "batch/limits.h"

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "long_multiply_fuzzer: %s\n", what);
    __builtin_trap();
}

void require(bool holds, const char *what) {
    if (!holds) {
        fail(what);
    }
}

// Cells long_multiply must overwrite start out as this, so that a cell it
// skips shows.
constexpr std::int32_t unwritten = 0x5a5a5a5a;

std::vector<std::int32_t> read_cells(const std::uint8_t *bytes, std::size_t size,
                                     bool digits) {
    const std::size_t cell_bytes = digits ? 1 : 4;
    std::size_t length = size / cell_bytes;
    if (length > static_cast<std::size_t>(max_operand_digits)) {
        length = static_cast<std::size_t>(max_operand_digits);
    }
    std::vector<std::int32_t> cells(length);
    for (std::size_t i = 0; i < length; ++i) {
        if (digits) {
            cells[i] = bytes[i] % 10;
        } else {
            std::uint32_t value = 0;
            std::memcpy(&value, bytes + 4 * i, 4);
            cells[i] = static_cast<std::int32_t>(value);
        }
    }
    return cells;
}

// The product cells for digit operands: GMP's product, with leading zeros to
// first.size() + second.size() cells.
std::vector<std::int32_t> gmp_cells(const std::vector<std::int32_t> &first,
                                    const std::vector<std::int32_t> &second) {
    std::string text[2];
    const std::vector<std::int32_t> *operands[2] = {&first, &second};
    mpz_t values[2];
    for (std::size_t k = 0; k < 2; ++k) {
        text[k] = "0";
        for (const std::int32_t digit : *operands[k]) {
            text[k] += static_cast<char>('0' + digit);
        }
        mpz_init_set_str(values[k], text[k].c_str(), 10);
    }
    mpz_mul(values[0], values[0], values[1]);
    std::string digits(mpz_sizeinbase(values[0], 10) + 2, '\0');
    mpz_get_str(digits.data(), 10, values[0]);
    digits.resize(std::strlen(digits.c_str()));
    mpz_clear(values[0]);
    mpz_clear(values[1]);

    std::vector<std::int32_t> cells(first.size() + second.size(), 0);
    if (digits != "0") {
        require(digits.size() <= cells.size(),
                "GMP's product has more digits than cells");
        const std::size_t offset = cells.size() - digits.size();
        for (std::size_t i = 0; i < digits.size(); ++i) {
            cells[offset + i] = digits[i] - '0';
        }
    }
    return cells;
}

// A copy of cells in an array of exactly their length: never null, and the
// sanitizer sees any read past it.
std::int32_t *exact_copy(const std::vector<std::int32_t> &cells) {
    std::int32_t *copy = new std::int32_t[cells.size()];
    std::copy(cells.begin(), cells.end(), copy);
    return copy;
}

// Runs multiply over exact copies of the operands into a product array of
// exactly the contract's size; returns the product cells and the carry.
template <typename multiply_function>
std::vector<std::int32_t> run(multiply_function multiply,
                              const std::vector<std::int32_t> &first,
                              const std::vector<std::int32_t> &second,
                              std::int32_t &carry) {
    const std::size_t length = first.size() + second.size();
    std::int32_t *product = new std::int32_t[length];
    std::fill(product, product + length, unwritten);
    std::int32_t *first_cells = exact_copy(first);
    std::int32_t *second_cells = exact_copy(second);
    carry = multiply(product, first_cells, static_cast<std::int32_t>(first.size()),
                     second_cells, static_cast<std::int32_t>(second.size()));
    require(std::equal(first.begin(), first.end(), first_cells) &&
                std::equal(second.begin(), second.end(), second_cells),
            "an operand was changed");
    delete[] first_cells;
    delete[] second_cells;
    std::vector<std::int32_t> cells(product, product + length);
    delete[] product;
    require(length == 0 || carry == cells[0], "the returned carry is not product[0]");
    return cells;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    const bool digits = data[0] % 2 == 0;
    const std::size_t rest = size - 3;
    const std::size_t cut =
        (static_cast<std::size_t>(data[1]) << 8 | data[2]) * rest / 65535;
    const std::vector<std::int32_t> first = read_cells(data + 3, cut, digits);
    const std::vector<std::int32_t> second =
        read_cells(data + 3 + cut, rest - cut, digits);

    std::int32_t fast_carry = 0;
    std::int32_t plain_carry = 0;
    const std::vector<std::int32_t> fast = run(long_multiply, first, second, fast_carry);
    const std::vector<std::int32_t> plain =
        run(long_multiply_plain, first, second, plain_carry);
    require(fast == plain && fast_carry == plain_carry,
            "long_multiply differs from long_multiply_plain");
    for (const column_kernel kernel : column_kernels) {
        if (!processor_runs(kernel)) {
            continue;
        }
        std::int32_t kernel_carry = 0;
        const std::vector<std::int32_t> by_kernel = run(
            [kernel](std::int32_t *product, const std::int32_t *first_cells,
                     std::int32_t first_length, const std::int32_t *second_cells,
                     std::int32_t second_length) {
                return long_multiply_by(kernel, product, first_cells, first_length,
                                        second_cells, second_length);
            },
            first, second, kernel_carry);
        if (by_kernel != plain || kernel_carry != plain_carry) {
            std::fprintf(stderr, "long_multiply_fuzzer: the %s kernel differs\n",
                         column_kernel_name(kernel));
            fail("a column kernel differs from long_multiply_plain");
        }
    }
    if (digits) {
        require(plain == gmp_cells(first, second),
                "long_multiply_plain differs from GMP's product");
    }
    return 0;
}
