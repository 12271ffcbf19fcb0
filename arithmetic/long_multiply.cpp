// The allocation check guards memory, so it stays on in release builds too.
#undef NDEBUG
#include "arithmetic/long_multiply.h"

#include <cassert>
#include <cstddef>
#include <cstring>
#include <new>

namespace {

// Cells may hold any value, so sums and products are taken modulo 2^32 in
// unsigned arithmetic: the results equal plain int32 arithmetic wherever that
// does not overflow, and stay defined where it would.
std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) +
                                     static_cast<std::uint32_t>(b));
}

std::int32_t wrapping_multiply(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) *
                                     static_cast<std::uint32_t>(b));
}

}  // namespace

std::int32_t long_multiply_plain(std::int32_t *product, const std::int32_t *first,
                                 std::int32_t first_length, const std::int32_t *second,
                                 std::int32_t second_length) {
    assert(first_length >= 0 && second_length >= 0);
    const std::int32_t product_length = first_length + second_length;
    for (std::int32_t p = 0; p < product_length; ++p) {
        product[p] = 0;
    }

    std::int32_t *temp =
        new (std::nothrow) std::int32_t[static_cast<std::size_t>(first_length)];
    assert(NULL != temp);

    // Row for second[i]: first[k] * second[i] belongs to column i + k + 1.
    // Nothing is carried here, so the inner loop is a plain multiply-add
    // along a row; the columns are normalised once, below.
    for (std::int32_t i = second_length - 1; i >= 0; --i) {
        std::int32_t column = first_length + i;
        for (std::int32_t k = first_length - 1; k >= 0; --k) {
            temp[k] = wrapping_multiply(first[k], second[i]);
            product[column] = wrapping_add(product[column], temp[k]);
            --column;
        }
    }
    delete[] temp;

    // One carry pass, least significant column first. C++ division truncates
    // toward zero, so a negative column sum leaves a remainder in -9..0.
    std::int32_t carry = 0;
    for (std::int32_t p = product_length - 1; p >= 1; --p) {
        const std::int32_t sum = wrapping_add(carry, product[p]);
        product[p] = sum % 10;
        carry = sum / 10;
    }
    if (product_length > 0) {
        product[0] = carry;
    }
    return carry;
}

namespace {

// The wide columns: eight decimal digits per limb, least significant limb
// first. A limb is below 2^27, so it fits the 32-bit halves that one vector
// multiply instruction takes, and a limb product is below 10^16.
constexpr std::int32_t digits_per_limb = 8;
constexpr std::uint64_t limb_radix = 100000000;
constexpr std::int32_t max_limbs =
    (long_multiply_max_digits + digits_per_limb - 1) / digits_per_limb;

// A column receives at most one product per limb of the shorter operand, and
// the carry pass adds to it a carry of at most UINT64_MAX / limb_radix.
static_assert(std::uint64_t{max_limbs} * (limb_radix - 1) * (limb_radix - 1) <=
                  UINT64_MAX - UINT64_MAX / limb_radix,
              "column sums of the longest operands must fit 64 bits");

// Rows of limb products added in one sweep over the columns.
constexpr std::int32_t rows_per_pass = 8;

std::int32_t limb_count(std::int32_t digit_count) {
    return (digit_count + digits_per_limb - 1) / digits_per_limb;
}

// True when every cell holds a digit 0..9.
bool holds_digits_only(const std::int32_t *cells, std::int32_t length) {
    std::uint32_t largest = 0;
    for (std::int32_t i = 0; i < length; ++i) {
        const auto value = static_cast<std::uint32_t>(cells[i]);
        largest = value > largest ? value : largest;
    }
    return largest <= 9;
}

// limbs[0 .. limb_count(length)) := digits in radix 10^8, least significant
// limb first, so that the most significant limb is the short one.
void pack_limbs(const std::int32_t *digits, std::int32_t length, std::uint32_t *limbs) {
    std::int32_t limb = limb_count(length) - 1;
    std::int32_t p = 0;
    const std::int32_t head = length % digits_per_limb;
    if (head != 0) {
        std::uint32_t value = 0;
        for (; p < head; ++p) {
            value = value * 10 + static_cast<std::uint32_t>(digits[p]);
        }
        limbs[limb--] = value;
    }
    for (; p < length; p += digits_per_limb) {
        std::uint32_t value = 0;
        for (std::int32_t d = 0; d < digits_per_limb; ++d) {
            value = value * 10 + static_cast<std::uint32_t>(digits[p + d]);
        }
        limbs[limb--] = value;
    }
}

// columns[c] += sum of first[k] * second[i] over i + k = c, without carrying.
// first is read through padded_first, which has rows_per_pass - 1 zero limbs
// on either side of its first_limbs limbs; second has row_count limbs, a
// multiple of rows_per_pass; columns has first_limbs + row_count cells.
//
// Why the shape: one sweep adds rows_per_pass rows, so a column is loaded and
// stored once per rows_per_pass products, and the zero padding lets every
// sweep run straight through without edge cases, which the vectoriser turns
// into 32 x 32 -> 64 bit multiplies four columns at a time. The clones let
// one binary use AVX2 where the processor has it.
#if defined(__x86_64__) && defined(__has_attribute)
#if __has_attribute(target_clones)
__attribute__((target_clones("avx2", "default")))
#endif
#endif
void add_limb_products(std::uint64_t *__restrict columns,
                       const std::uint32_t *__restrict padded_first,
                       std::int32_t first_limbs, const std::uint32_t *__restrict second,
                       std::int32_t row_count) {
    const std::int32_t sweep_length = first_limbs + rows_per_pass - 1;
    for (std::int32_t row = 0; row < row_count; row += rows_per_pass) {
        std::uint64_t *const sweep_columns = columns + row;
        const std::uint32_t *const rows = second + row;
        for (std::int32_t j = 0; j < sweep_length; ++j) {
            std::uint64_t sum = 0;
            for (std::int32_t r = 0; r < rows_per_pass; ++r) {
                sum += std::uint64_t{padded_first[rows_per_pass - 1 + j - r]} *
                       std::uint64_t{rows[r]};
            }
            sweep_columns[j] += sum;
        }
    }
}

// One carry pass over the columns, least significant first, leaving a limb
// in each; the product fits its columns, so no carry is left over.
void carry_columns(std::uint64_t *columns, std::int32_t column_count) {
    std::uint64_t carry = 0;
    for (std::int32_t c = 0; c < column_count; ++c) {
        const std::uint64_t sum = columns[c] + carry;
        columns[c] = sum % limb_radix;
        carry = sum / limb_radix;
    }
}

// product[0 .. product_length) := the decimal digits of the limbs, most
// significant first; digits past the top cell are zeros of the padding.
void spread_limbs(const std::uint64_t *limbs, std::int32_t *product,
                  std::int32_t product_length) {
    std::int32_t cell = product_length;
    for (std::int32_t limb = 0; cell >= digits_per_limb; ++limb) {
        auto value = static_cast<std::uint32_t>(limbs[limb]);
        cell -= digits_per_limb;
        for (std::int32_t d = digits_per_limb - 1; d >= 0; --d) {
            product[cell + d] = static_cast<std::int32_t>(value % 10);
            value /= 10;
        }
    }
    if (cell > 0) {
        auto value =
            static_cast<std::uint32_t>(limbs[(product_length - cell) / digits_per_limb]);
        while (cell > 0) {
            product[--cell] = static_cast<std::int32_t>(value % 10);
            value /= 10;
        }
    }
}

// long_multiply for digit operands whose shorter one has at most max_limbs
// limbs, with first_length >= second_length.
std::int32_t long_multiply_wide(std::int32_t *product, const std::int32_t *first,
                                std::int32_t first_length, const std::int32_t *second,
                                std::int32_t second_length) {
    const std::int32_t product_length = first_length + second_length;
    const std::int32_t first_limbs = limb_count(first_length);
    const std::int32_t second_limbs = limb_count(second_length);
    const std::int32_t row_count =
        (second_limbs + rows_per_pass - 1) / rows_per_pass * rows_per_pass;
    const std::int32_t column_count = first_limbs + row_count;
    const std::int32_t padded_first_length = first_limbs + 2 * (rows_per_pass - 1);

    // One block: the columns, then the padded first operand and the rows.
    // An array of bytes provides storage for the limb arrays carved out of it.
    const std::size_t column_bytes =
        static_cast<std::size_t>(column_count) * sizeof(std::uint64_t);
    const std::size_t limb_bytes =
        static_cast<std::size_t>(padded_first_length + row_count) * sizeof(std::uint32_t);
    std::byte *temp = new (std::nothrow) std::byte[column_bytes + limb_bytes];
    assert(NULL != temp);
    auto *const columns = reinterpret_cast<std::uint64_t *>(temp);
    auto *const padded_first = reinterpret_cast<std::uint32_t *>(temp + column_bytes);
    std::uint32_t *const rows = padded_first + padded_first_length;

    std::memset(temp, 0, column_bytes + limb_bytes);
    pack_limbs(first, first_length, padded_first + rows_per_pass - 1);
    pack_limbs(second, second_length, rows);
    add_limb_products(columns, padded_first, first_limbs, rows, row_count);
    carry_columns(columns, column_count);
    spread_limbs(columns, product, product_length);
    delete[] temp;

    const std::int32_t carry = product_length > 0 ? product[0] : 0;
    return carry;
}

}  // namespace

std::int32_t long_multiply(std::int32_t *product, const std::int32_t *first,
                           std::int32_t first_length, const std::int32_t *second,
                           std::int32_t second_length) {
    assert(first_length >= 0 && second_length >= 0);
    const std::int32_t shorter =
        first_length < second_length ? first_length : second_length;
    if (shorter > long_multiply_max_digits || !holds_digits_only(first, first_length) ||
        !holds_digits_only(second, second_length)) {
        return long_multiply_plain(product, first, first_length, second, second_length);
    }
    // The longer operand runs along the columns, where the vector loop is.
    if (first_length >= second_length) {
        return long_multiply_wide(product, first, first_length, second, second_length);
    }
    return long_multiply_wide(product, second, second_length, first, first_length);
}
