#include "batch/operand.h"

#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

std::int32_t convert_operand(const char *__restrict text, std::int32_t length,
                             std::int32_t *__restrict digits) {
    // Convert first and test afterwards: one branch-free pass over the
    // whole operand, and a search only when some byte was bad. In byte
    // arithmetic, v | (v + 6) keeps its high four bits clear exactly for
    // v = 0..9, so the test is adds and ors.
    std::int32_t i = 0;
    std::uint8_t seen = 0;
#if defined(__SSE2__)
    // Sixteen bytes, then eight, then four at a time: a short operand would
    // otherwise spend most of its conversion on the bytes a sixteen-byte
    // step leaves over, one by one.
    const __m128i zero_digit = _mm_set1_epi8('0');
    const __m128i six = _mm_set1_epi8(6);
    const __m128i zero = _mm_setzero_si128();
    __m128i seen_wide = zero;
    for (; i + 16 <= length; i += 16) {
        const __m128i value = _mm_sub_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i)), zero_digit);
        seen_wide =
            _mm_or_si128(seen_wide, _mm_or_si128(value, _mm_add_epi8(value, six)));
        const __m128i low = _mm_unpacklo_epi8(value, zero);
        const __m128i high = _mm_unpackhi_epi8(value, zero);
        auto *const out = reinterpret_cast<__m128i *>(digits + i);
        _mm_storeu_si128(out, _mm_unpacklo_epi16(low, zero));
        _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(low, zero));
        _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(high, zero));
        _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(high, zero));
    }
    if (i + 8 <= length) {
        const __m128i value = _mm_sub_epi8(
            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(text + i)), zero_digit);
        // Only the eight bytes loaded count toward the test.
        seen_wide = _mm_or_si128(
            seen_wide, _mm_and_si128(_mm_or_si128(value, _mm_add_epi8(value, six)),
                                     _mm_set_epi64x(0, -1)));
        const __m128i low = _mm_unpacklo_epi8(value, zero);
        auto *const out = reinterpret_cast<__m128i *>(digits + i);
        _mm_storeu_si128(out, _mm_unpacklo_epi16(low, zero));
        _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(low, zero));
        i += 8;
    }
    if (i + 4 <= length) {
        std::int32_t four;
        std::memcpy(&four, text + i, sizeof four);
        const __m128i value = _mm_sub_epi8(_mm_cvtsi32_si128(four), zero_digit);
        // Only the four bytes loaded count toward the test.
        seen_wide = _mm_or_si128(
            seen_wide, _mm_and_si128(_mm_or_si128(value, _mm_add_epi8(value, six)),
                                     _mm_cvtsi32_si128(-1)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(digits + i),
                         _mm_unpacklo_epi16(_mm_unpacklo_epi8(value, zero), zero));
        i += 4;
    }
    // The bytes' high four bits, gathered into one.
    const __m128i high_bits = _mm_and_si128(seen_wide, _mm_set1_epi8(-16));
    seen = static_cast<std::uint8_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(high_bits, zero)) != 0xffff ? 0xf0 : 0);
    // At most three bytes are left: one at a time, in straight code, which
    // the compiler would otherwise vectorise into a loop of its own.
    const std::int32_t left = length - i;
    for (std::int32_t k = 0; k < 3; ++k) {
        if (k < left) {
            const auto value = static_cast<std::uint8_t>(text[i + k] - '0');
            seen |= static_cast<std::uint8_t>(value | (value + 6));
            digits[i + k] = value;
        }
    }
#else
    for (; i < length; ++i) {
        const auto value = static_cast<std::uint8_t>(text[i] - '0');
        seen |= static_cast<std::uint8_t>(value | (value + 6));
        digits[i] = value;
    }
#endif
    if ((seen & 0xf0) == 0) {
        return length;
    }
    i = 0;
    while (static_cast<std::uint32_t>(digits[i]) <= 9) {
        ++i;
    }
    return i;
}

namespace {

// Appends byte, escaped, at out[used]; returns the new used count.
std::size_t append_escaped(char byte, char *out, std::size_t used) {
    const auto value = static_cast<unsigned char>(byte);
    if (value == '"' || value == '\\') {
        out[used++] = '\\';
        out[used++] = byte;
    } else if (value >= 0x20 && value < 0x7f) {
        out[used++] = byte;
    } else {
        std::snprintf(out + used, 5, "\\x%02x", value);
        used += 4;
    }
    return used;
}

}  // namespace

void describe_token(const char *token, std::int32_t length, char *out,
                    std::size_t out_capacity) {
    // Room for an escaped byte (4), the ellipsis (3) and the terminator.
    const std::size_t limit = out_capacity - 8;
    constexpr std::int32_t shown_bytes = 24;
    std::size_t used = 0;
    std::int32_t i = 0;
    for (; i < length && i < shown_bytes && used < limit; ++i) {
        used = append_escaped(token[i], out, used);
    }
    if (i < length) {
        out[used++] = '.';
        out[used++] = '.';
        out[used++] = '.';
    }
    out[used] = '\0';
}

void describe_byte(char byte, char *out, std::size_t out_capacity) {
    char escaped[8];
    const std::size_t used = append_escaped(byte, escaped, 0);
    escaped[used] = '\0';
    std::snprintf(out, out_capacity, "'%s'", escaped);
}
