// The portable column kernels: plain C++ that any processor runs.
#include "arithmetic/wide_columns.h"

// Why passes: a pass keeps columns_per_pass column sums while it runs along
// first, so that a column is stored once, after all of its products.
void add_limb_products_portable(std::uint64_t *__restrict columns,
                                const std::uint64_t *__restrict first,
                                std::int32_t first_limbs,
                                const std::uint64_t *__restrict padded_second,
                                std::int32_t second_limbs) {
    const std::uint64_t *const second = padded_second + second_padding;
    const std::int32_t column_count = written_columns(first_limbs, second_limbs);
    for (std::int32_t c = 0; c < column_count; c += columns_per_pass) {
        std::uint64_t sums[columns_per_pass] = {};
        const std::int32_t end = partner_end(c, first_limbs);
        for (std::int32_t j = first_partner(c, second_limbs); j < end; ++j) {
            const std::uint64_t *const partners = second + c - j;
            for (std::int32_t q = 0; q < columns_per_pass; ++q) {
                sums[q] += first[j] * partners[q];
            }
        }
        for (std::int32_t q = 0; q < columns_per_pass; ++q) {
            columns[c + q] = sums[q];
        }
    }
}

// For a shorter operand of a few limbs, where a pass of 32 columns and its
// padding would cost more than the products. Each row sets the one column it
// is the first to reach rather than adding to zeros: with short operands,
// zeroing the columns first was a call of its own.
void add_few_limb_products(std::uint64_t *columns, const std::uint64_t *first,
                           std::int32_t first_limbs, const std::uint64_t *second,
                           std::int32_t second_limbs) {
    for (std::int32_t i = 0; i < second_limbs; ++i) {
        columns[i] = first[0] * second[i];
    }
    for (std::int32_t j = 1; j < first_limbs; ++j) {
        for (std::int32_t i = 0; i + 1 < second_limbs; ++i) {
            columns[i + j] += first[j] * second[i];
        }
        columns[j + second_limbs - 1] = first[j] * second[second_limbs - 1];
    }
    // The top column receives no product, only the carry pass's last carry.
    columns[first_limbs + second_limbs - 1] = 0;
}
