// The checks of the preconditions stay on in release builds too.
#undef NDEBUG
#include <cassert>
#include <cstddef>
#include <new>

#include "arithmetic/check.h"
#include "arithmetic/long_multiply.h"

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
    BIGMUL_CHECK(NULL != temp);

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
