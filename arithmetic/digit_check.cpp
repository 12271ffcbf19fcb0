#include "arithmetic/wide_columns.h"

// x | (x + 6) stays below 16 exactly for x in 0..9, and the test takes only
// adds and ors, which vectorise on any processor with vectors.
bool holds_digits_only(const std::int32_t *cells, std::int32_t length) {
    std::uint32_t seen = 0;
    for (std::int32_t i = 0; i < length; ++i) {
        const auto value = static_cast<std::uint32_t>(cells[i]);
        seen |= value | (value + 6);
    }
    return (seen & ~std::uint32_t{15}) == 0;
}
