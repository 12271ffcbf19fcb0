// The contract of long_multiply and the choice of the way to compute it: the
// wide columns for digit operands, the plain loop for any other cells.
//
// The checks of the preconditions stay on in release builds too.
#undef NDEBUG
#include "arithmetic/long_multiply.h"

#include <cassert>
#include <cstddef>
#include <cstring>
#include <new>

#include "arithmetic/check.h"
#include "arithmetic/wide_columns.h"

namespace {

// One binary for every x86-64 processor: the AVX2 forms where the processor
// has it, chosen once per run.
#if defined(BIGMUL_AVX2_KERNEL)
bool has_avx2() {
    static const bool found = __builtin_cpu_supports("avx2");
    return found;
}
#endif

void add_limb_products(std::uint64_t *columns, const std::uint64_t *first,
                       std::int32_t first_limbs, const std::uint64_t *padded_second,
                       std::int32_t second_limbs) {
#if defined(BIGMUL_AVX2_KERNEL)
    if (has_avx2()) {
        add_limb_products_avx2(columns, first, first_limbs, padded_second, second_limbs);
        return;
    }
#endif
    add_limb_products_portable(columns, first, first_limbs, padded_second, second_limbs);
}

void carry_and_spread_columns(const std::uint64_t *columns, std::int32_t *product,
                              std::int32_t product_length) {
#if defined(BIGMUL_AVX2_KERNEL)
    if (has_avx2()) {
        carry_and_spread_avx2(columns, product, product_length);
        return;
    }
#endif
    carry_and_spread(columns, product, product_length);
}

// long_multiply for digit operands, the shorter of which (first) has at most
// max_limbs limbs and at least one digit.
std::int32_t long_multiply_wide(std::int32_t *product, const std::int32_t *first,
                                std::int32_t first_length, const std::int32_t *second,
                                std::int32_t second_length) {
    const std::int32_t product_length = first_length + second_length;
    const std::int32_t first_limbs = limb_count(first_length);
    const std::int32_t second_limbs = limb_count(second_length);
    const bool few = first_limbs <= few_limbs;
    const std::int32_t column_count =
        few ? first_limbs + second_limbs : written_columns(first_limbs, second_limbs);
    const std::int32_t padding = few ? 0 : second_padding;
    const std::int32_t padded_second_length = second_limbs + 2 * padding;

    // One block: the columns, the first operand, the padded second operand.
    const auto block_length =
        static_cast<std::size_t>(column_count + first_limbs + padded_second_length);
    std::uint64_t *temp = new (std::nothrow) std::uint64_t[block_length];
    BIGMUL_CHECK(NULL != temp);
    std::uint64_t *const columns = temp;
    std::uint64_t *const first_limb_array = columns + column_count;
    std::uint64_t *const padded_second = first_limb_array + first_limbs;

    pack_limbs(first, first_length, first_limb_array);
    if (few) {
        pack_limbs(second, second_length, padded_second);
        add_few_limb_products(columns, first_limb_array, first_limbs, padded_second,
                              second_limbs);
    } else {
        std::memset(
            padded_second, 0,
            static_cast<std::size_t>(padded_second_length) * sizeof *padded_second);
        pack_limbs(second, second_length, padded_second + padding);
        add_limb_products(columns, first_limb_array, first_limbs, padded_second,
                          second_limbs);
    }
    carry_and_spread_columns(columns, product, product_length);
    delete[] temp;

    return product[0];
}

}  // namespace

std::int32_t long_multiply(std::int32_t *product, const std::int32_t *first,
                           std::int32_t first_length, const std::int32_t *second,
                           std::int32_t second_length) {
    assert(first_length >= 0 && second_length >= 0);
    const std::int32_t shorter_length =
        first_length <= second_length ? first_length : second_length;
    if (shorter_length > long_multiply_max_digits ||
        !holds_digits_only(first, first_length) ||
        !holds_digits_only(second, second_length)) {
        return long_multiply_plain(product, first, first_length, second, second_length);
    }
    return long_multiply_digits(product, first, first_length, second, second_length);
}

std::int32_t long_multiply_digits(std::int32_t *product, const std::int32_t *first,
                                  std::int32_t first_length, const std::int32_t *second,
                                  std::int32_t second_length) {
    assert(first_length >= 0 && second_length >= 0);
    if (first_length == 0 || second_length == 0) {
        return long_multiply_plain(product, first, first_length, second, second_length);
    }
    // The passes run along the shorter operand, so that few of their
    // products meet the zero padding.
    if (first_length <= second_length) {
        return long_multiply_wide(product, first, first_length, second, second_length);
    }
    return long_multiply_wide(product, second, second_length, first, first_length);
}
