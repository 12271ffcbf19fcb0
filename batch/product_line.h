// A product array as one line of the product file.
#pragma once

#include <cstdint>

// Writes the digits of product (cells 0..9, most significant first) into
// line without leading zeros, "0" when every cell is 0 or there are none,
// followed by the platform's line end. line holds at least product_length +
// 1 + product_line_end_bytes bytes. Returns the number of bytes written.
std::int32_t render_product_line(const std::int32_t *product, std::int32_t product_length,
                                 char *line);
