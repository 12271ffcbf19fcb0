#include "batch/product_line.h"

#include "batch/system.h"

std::int32_t render_product_line(const std::int32_t *__restrict product,
                                 std::int32_t product_length, char *__restrict line) {
    std::int32_t first_nonzero = 0;
    while (first_nonzero < product_length && product[first_nonzero] == 0) {
        ++first_nonzero;
    }
    std::int32_t used = 0;
    if (first_nonzero == product_length) {
        line[used++] = '0';
    }
    for (std::int32_t p = first_nonzero; p < product_length; ++p) {
        line[used++] = static_cast<char>('0' + product[p]);
    }
    for (std::int32_t i = 0; i < product_line_end_bytes; ++i) {
        line[used++] = product_line_end[i];
    }
    return used;
}
