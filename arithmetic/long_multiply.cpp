// The contract of long_multiply and the choice of the way to compute it: the
// wide columns for digit operands, by the widest kernel the processor has,
// the plain loop for any other cells.
//
// The checks of the preconditions stay on in release builds too.
#undef NDEBUG
#include "arithmetic/long_multiply.h"

#include <cassert>
#include <cstddef>
#include <cstring>
#include <new>

#include "arithmetic/check.h"
#include "arithmetic/ifma_columns.h"
#include "arithmetic/kernel_choice.h"
#include "arithmetic/wide_columns.h"

namespace {

// One binary for every x86-64 processor: the widest kernels the processor
// has, chosen once per run.
struct processor_kernels {
    // For shorter operands below wide_from_digits.
    column_kernel narrow;
    // From wide_from_digits on; every kernel up to this one runs (the
    // portable one, then AVX2, AVX-512F and IFMA, as the processor has them).
    column_kernel widest;
};

processor_kernels find_processor_kernels() {
    column_kernel widest = column_kernel::portable;
#if defined(BIGMUL_AVX2_KERNEL)
    if (__builtin_cpu_supports("avx2")) {
        widest = column_kernel::avx2;
    }
    if (__builtin_cpu_supports("avx512f")) {
        widest = column_kernel::avx512f;
        // Every processor with IFMA has these too; the carry pass and the
        // packing use them.
        if (__builtin_cpu_supports("avx512ifma") && __builtin_cpu_supports("avx512dq") &&
            __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")) {
            widest = column_kernel::avx512ifma;
        }
    }
#endif
    const column_kernel narrow =
        widest > column_kernel::avx2 ? column_kernel::avx2 : widest;
    return {narrow, widest};
}

const processor_kernels &this_processor() {
    static const processor_kernels kernels = find_processor_kernels();
    return kernels;
}

// From this many digits in the shorter operand the AVX-512 kernels are
// faster than AVX2: below it the IFMA kernel's passes of 64 columns cost
// more in padding than its wider limbs save, and the AVX-512F kernel has not
// a block of 32 limbs to share its loads over.
constexpr std::int32_t wide_from_digits = 256;

// The one scratch block of a call, whichever kernel it takes; without it the
// assertion "NULL != temp" stops the run.
std::uint64_t *allocate_scratch(std::size_t length) {
    std::uint64_t *temp = new (std::nothrow) std::uint64_t[length];
    BIGMUL_CHECK(NULL != temp);
    return temp;
}

// The scratch block for a caller that handles exhausted memory itself
// (scratch_missing set): null when it cannot be had. Else allocate_scratch,
// whose report names it.
std::uint64_t *scratch_for(std::size_t length, const bool *scratch_missing) {
    return scratch_missing != nullptr ? new (std::nothrow) std::uint64_t[length]
                                      : allocate_scratch(length);
}

void add_limb_products(column_kernel kernel, std::uint64_t *columns,
                       const std::uint64_t *first, std::int32_t first_limbs,
                       const std::uint64_t *padded_second, std::int32_t second_limbs) {
    switch (kernel) {
#if defined(BIGMUL_AVX2_KERNEL)
        case column_kernel::avx512f:
            add_limb_products_avx512(columns, first, first_limbs, padded_second,
                                     second_limbs);
            return;
        case column_kernel::avx2:
            add_limb_products_avx2(columns, first, first_limbs, padded_second,
                                   second_limbs);
            return;
#endif
        default:
            add_limb_products_portable(columns, first, first_limbs, padded_second,
                                       second_limbs);
            return;
    }
}

void carry_and_spread_columns(column_kernel kernel, const std::uint64_t *columns,
                              std::int32_t *product, std::int32_t product_length) {
#if defined(BIGMUL_AVX2_KERNEL)
    if (kernel != column_kernel::portable) {
        carry_and_spread_avx2(columns, product, product_length);
        return;
    }
#endif
    static_cast<void>(kernel);
    carry_and_spread(columns, product, product_length);
}

// long_multiply for digit operands in eight-digit limbs, the shorter of
// which (first) has at most max_limbs limbs and at least one digit.
std::int32_t long_multiply_wide(column_kernel kernel, std::int32_t *product,
                                const std::int32_t *first, std::int32_t first_length,
                                const std::int32_t *second, std::int32_t second_length,
                                bool *scratch_missing) {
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
    std::uint64_t *const temp = scratch_for(block_length, scratch_missing);
    if (temp == nullptr) {
        *scratch_missing = true;
        return 0;
    }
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
        add_limb_products(kernel, columns, first_limb_array, first_limbs, padded_second,
                          second_limbs);
    }
    carry_and_spread_columns(kernel, columns, product, product_length);
    delete[] temp;

    return product[0];
}

#if defined(BIGMUL_IFMA_KERNEL)
// long_multiply for digit operands in fifteen-digit limbs by the IFMA
// kernel, the shorter of which (first) has at most max_ifma_limbs limbs and
// at least one digit.
std::int32_t long_multiply_ifma(std::int32_t *product, const std::int32_t *first,
                                std::int32_t first_length, const std::int32_t *second,
                                std::int32_t second_length, bool *scratch_missing) {
    const std::int32_t first_limbs = ifma_limb_count(first_length);
    const std::int32_t second_limbs = ifma_limb_count(second_length);
    const std::int32_t column_count = ifma_written_columns(first_limbs, second_limbs);
    const std::int32_t padded_second_length = second_limbs + 2 * ifma_second_padding;

    // One block: the low and the high columns, the first operand, the padded
    // second operand.
    const auto block_length =
        static_cast<std::size_t>(2 * column_count + first_limbs + padded_second_length);
    std::uint64_t *const temp = scratch_for(block_length, scratch_missing);
    if (temp == nullptr) {
        *scratch_missing = true;
        return 0;
    }
    std::uint64_t *const low_columns = temp;
    std::uint64_t *const high_columns = low_columns + column_count;
    std::uint64_t *const first_limb_array = high_columns + column_count;
    std::uint64_t *const padded_second = first_limb_array + first_limbs;

    pack_ifma_limbs(first, first_length, first_limb_array);
    std::memset(padded_second, 0,
                static_cast<std::size_t>(ifma_second_padding) * sizeof *padded_second);
    pack_ifma_limbs(second, second_length, padded_second + ifma_second_padding);
    std::memset(padded_second + ifma_second_padding + second_limbs, 0,
                static_cast<std::size_t>(ifma_second_padding) * sizeof *padded_second);
    add_limb_products_ifma(low_columns, high_columns, first_limb_array, first_limbs,
                           padded_second, second_limbs);
    carry_and_spread_ifma(low_columns, high_columns, product,
                          first_length + second_length);
    delete[] temp;

    return product[0];
}
#endif

// long_multiply for digit operands of at least one digit each, the shorter
// of which has at most long_multiply_max_digits, by kernel. The passes run
// along the shorter operand, so that few of their products meet the zero
// padding. With scratch_missing, a scratch block that cannot be had sets it
// rather than stopping the run.
std::int32_t long_multiply_ordered(column_kernel kernel, std::int32_t *product,
                                   const std::int32_t *first, std::int32_t first_length,
                                   const std::int32_t *second, std::int32_t second_length,
                                   bool *scratch_missing = nullptr) {
    if (first_length > second_length) {
        const std::int32_t *const operand = first;
        first = second;
        second = operand;
        const std::int32_t length = first_length;
        first_length = second_length;
        second_length = length;
    }
#if defined(BIGMUL_IFMA_KERNEL)
    if (kernel == column_kernel::avx512ifma) {
        return long_multiply_ifma(product, first, first_length, second, second_length,
                                  scratch_missing);
    }
#endif
    return long_multiply_wide(kernel, product, first, first_length, second, second_length,
                              scratch_missing);
}

// True when every cell is a digit 0..9; long operands on a processor with
// AVX-512 are read sixteen cells at a time.
bool holds_digits(const std::int32_t *cells, std::int32_t length) {
#if defined(BIGMUL_AVX2_KERNEL)
    if (length >= wide_from_digits && this_processor().widest >= column_kernel::avx512f) {
        return holds_digits_only_avx512(cells, length);
    }
#endif
    return holds_digits_only(cells, length);
}

bool takes_plain_loop(const std::int32_t *first, std::int32_t first_length,
                      const std::int32_t *second, std::int32_t second_length) {
    const std::int32_t shorter_length =
        first_length <= second_length ? first_length : second_length;
    return shorter_length > long_multiply_max_digits ||
           !holds_digits(first, first_length) || !holds_digits(second, second_length);
}

}  // namespace

std::int32_t long_multiply(std::int32_t *product, const std::int32_t *first,
                           std::int32_t first_length, const std::int32_t *second,
                           std::int32_t second_length) {
    assert(first_length >= 0 && second_length >= 0);
    if (takes_plain_loop(first, first_length, second, second_length)) {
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
    const std::int32_t shorter_length =
        first_length <= second_length ? first_length : second_length;
    return long_multiply_ordered(long_multiply_kernel(shorter_length), product, first,
                                 first_length, second, second_length);
}

bool try_long_multiply_digits(std::int32_t *product, const std::int32_t *first,
                              std::int32_t first_length, const std::int32_t *second,
                              std::int32_t second_length) {
    assert(first_length >= 0 && second_length >= 0);
    if (first_length == 0 || second_length == 0) {
        long_multiply_plain(product, first, first_length, second, second_length);
        return true;
    }
    const std::int32_t shorter_length =
        first_length <= second_length ? first_length : second_length;
    bool scratch_missing = false;
    long_multiply_ordered(long_multiply_kernel(shorter_length), product, first,
                          first_length, second, second_length, &scratch_missing);
    return !scratch_missing;
}

column_kernel long_multiply_kernel(std::int32_t shorter_length) {
    const processor_kernels &kernels = this_processor();
    return shorter_length >= wide_from_digits ? kernels.widest : kernels.narrow;
}

const char *column_kernel_name(column_kernel kernel) {
    switch (kernel) {
        case column_kernel::avx2:
            return "avx2";
        case column_kernel::avx512f:
            return "avx512f";
        case column_kernel::avx512ifma:
            return "avx512ifma";
        default:
            return "portable";
    }
}

bool processor_runs(column_kernel kernel) { return kernel <= this_processor().widest; }

std::int32_t long_multiply_by(column_kernel kernel, std::int32_t *product,
                              const std::int32_t *first, std::int32_t first_length,
                              const std::int32_t *second, std::int32_t second_length) {
    assert(first_length >= 0 && second_length >= 0);
    BIGMUL_CHECK(processor_runs(kernel));
    if (first_length == 0 || second_length == 0 ||
        takes_plain_loop(first, first_length, second, second_length)) {
        return long_multiply_plain(product, first, first_length, second, second_length);
    }
    return long_multiply_ordered(kernel, product, first, first_length, second,
                                 second_length);
}
