/*
 * Turns digit cells into the text of one line: passes over the zeros in front, adds '0' to each
 * cell that remains, and appends the line end. With SSE2 the cells go in wide steps and a short
 * tail, otherwise one by one, with the same bytes as result. p counts cells taken and used counts
 * bytes written, so a wide step must move both by its width.
 */
#include "batch/product_line.h"

#include <cstring>

#include "batch/system.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

std::int32_t render_product_line(const std::int32_t *__restrict product,
                                 std::int32_t product_length, char *__restrict line) {
    std::int32_t first_nonzero = 0;
    // The bound is tested before the cell is read, so an empty product reads nothing; cells 0 0 4
    // 2 stop at 2.
    while (first_nonzero < product_length && product[first_nonzero] == 0) {
        ++first_nonzero;
    }
    std::int32_t used = 0;
    // No cells remain for the steps below, so this '0' is the only digit.
    if (first_nonzero == product_length) {
        line[used++] = '0';
    }
    std::int32_t p = first_nonzero;
#if defined(__SSE2__)
    // Sixteen cells, then eight, then four at a time, narrowed to bytes by
    // the saturating packs, which keep digits as they are.
    const __m128i zero_digit = _mm_set1_epi8('0');
    for (; p + 16 <= product_length; p += 16) {
        const auto *const cells = reinterpret_cast<const __m128i *>(product + p);
        const __m128i low =
            _mm_packs_epi32(_mm_loadu_si128(cells), _mm_loadu_si128(cells + 1));
        const __m128i high =
            _mm_packs_epi32(_mm_loadu_si128(cells + 2), _mm_loadu_si128(cells + 3));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(line + used),
                         _mm_add_epi8(_mm_packus_epi16(low, high), zero_digit));
        used += 16;
    }
    // Fewer than sixteen cells remain, so one test each for eight and four is enough: 31 cells go
    // as 16 + 8 + 4 + 3.
    if (p + 8 <= product_length) {
        const auto *const cells = reinterpret_cast<const __m128i *>(product + p);
        const __m128i words =
            _mm_packs_epi32(_mm_loadu_si128(cells), _mm_loadu_si128(cells + 1));
        // Stores the low eight bytes only; the upper half repeats them.
        _mm_storel_epi64(reinterpret_cast<__m128i *>(line + used),
                         _mm_add_epi8(_mm_packus_epi16(words, words), zero_digit));
        used += 8;
        p += 8;
    }
    if (p + 4 <= product_length) {
        const __m128i words = _mm_packs_epi32(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(product + p)),
            _mm_setzero_si128());
        const auto four = static_cast<std::uint32_t>(
            _mm_cvtsi128_si32(_mm_add_epi8(_mm_packus_epi16(words, words), zero_digit)));
        std::memcpy(line + used, &four, sizeof four);
        used += 4;
        p += 4;
    }
    // At most three cells are left: straight code, which the compiler would
    // otherwise vectorise into a loop of its own.
    const std::int32_t left = product_length - p;
    for (std::int32_t k = 0; k < 3; ++k) {
        if (k < left) {
            line[used++] = static_cast<char>('0' + product[p + k]);
        }
    }
#else
    for (; p < product_length; ++p) {
        line[used++] = static_cast<char>('0' + product[p]);
    }
#endif
    // No terminator is written, so the caller has only the returned count to tell the length.
    for (std::int32_t i = 0; i < product_line_end_bytes; ++i) {
        line[used++] = product_line_end[i];
    }
    return used;
}
