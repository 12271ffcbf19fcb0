// The conversions on either side of long_multiply: operand text into digit
// cells, and product cells into a line. Both take their bytes sixteen, eight
// and four at a time and the rest one by one, so every length up to a few
// steps of each, and every position in them, is where a fault would show.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "batch/operand.h"
#include "batch/product_line.h"
#include "batch/system.h"
#include "support/reference.h"

namespace {

// A bad byte anywhere in operands of 1 to 40 bytes is found at its index,
// and the cells before it are the digits; the bytes just outside '0'..'9'
// and one with its high bit set, which the byte arithmetic must not wrap
// into a digit.
TEST(Conversion, OperandFindsTheFirstBadByteAtEveryPosition) {
    const char bad_bytes[] = {
        '/', ':', ' ', '\0', static_cast<char>(0x80), static_cast<char>(0xff)};
    std::mt19937_64 random(20261222);
    for (std::int32_t length = 1; length <= 40; ++length) {
        const std::string good = random_digits(random, static_cast<std::size_t>(length));
        std::vector<std::int32_t> digits(static_cast<std::size_t>(length), -1);
        ASSERT_EQ(convert_operand(good.data(), length, digits.data()), length);
        ASSERT_EQ(digits, to_digits(good)) << "length " << length;
        for (std::int32_t position = 0; position < length; ++position) {
            for (const char bad : bad_bytes) {
                std::string text = good;
                text[static_cast<std::size_t>(position)] = bad;
                // A second bad byte after the first must not hide it.
                if (position + 2 < length) {
                    text[static_cast<std::size_t>(position + 2)] = 'x';
                }
                std::vector<std::int32_t> cells(static_cast<std::size_t>(length), -1);
                ASSERT_EQ(convert_operand(text.data(), length, cells.data()), position)
                    << "length " << length << ", byte " << static_cast<int>(bad) << " at "
                    << position;
                for (std::int32_t i = 0; i < position; ++i) {
                    ASSERT_EQ(cells[static_cast<std::size_t>(i)],
                              good[static_cast<std::size_t>(i)] - '0')
                        << "length " << length << ", cell " << i;
                }
            }
        }
    }
}

// Product cells of every length up to 90, with leading zeros of every
// count, become their digits without the leading zeros, "0" when all are
// zero, then the line end; nothing is written past the line.
TEST(Conversion, ProductLineOfEveryLength) {
    std::mt19937_64 random(20261223);
    for (std::int32_t length = 0; length <= 90; ++length) {
        for (std::int32_t zeros = 0; zeros <= length; ++zeros) {
            std::string digits =
                std::string(static_cast<std::size_t>(zeros), '0') +
                random_digits(random, static_cast<std::size_t>(length - zeros));
            if (zeros < length && digits[static_cast<std::size_t>(zeros)] == '0') {
                digits[static_cast<std::size_t>(zeros)] = '7';
            }
            const std::vector<std::int32_t> cells = to_digits(digits);
            std::string line(static_cast<std::size_t>(length) + 32, '#');
            const std::int32_t used =
                render_product_line(cells.data(), length, line.data());
            const std::string shown =
                zeros == length ? "0" : digits.substr(static_cast<std::size_t>(zeros));
            const std::string expected = shown + product_line_end;
            ASSERT_EQ(line.substr(0, static_cast<std::size_t>(used)), expected)
                << "length " << length << ", zeros " << zeros;
            ASSERT_EQ(line.find_first_not_of('#', static_cast<std::size_t>(used)),
                      std::string::npos)
                << "length " << length << ", zeros " << zeros
                << ": written past the line";
        }
    }
}

}  // namespace
