#include "batch/operand.h"

#include <cstdio>

std::int32_t convert_operand(const char *__restrict text, std::int32_t length,
                             std::int32_t *__restrict digits) {
    // Convert first and test afterwards: one branch-free pass over the
    // whole operand, and a search only when some byte was bad. In byte
    // arithmetic, v | (v + 6) keeps its high four bits clear exactly for
    // v = 0..9, so the test is adds and ors that vectorise sixteen bytes wide.
    std::uint8_t seen = 0;
    for (std::int32_t i = 0; i < length; ++i) {
        const auto value = static_cast<std::uint8_t>(text[i] - '0');
        seen |= static_cast<std::uint8_t>(value | (value + 6));
        digits[i] = value;
    }
    if ((seen & 0xf0) == 0) {
        return length;
    }
    std::int32_t i = 0;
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
