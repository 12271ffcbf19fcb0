#include "batch/stop.h"

#include "batch/batch.h"
#include "batch/system.h"

stop_state stop;

namespace {

std::size_t append_text(char *out, std::size_t used, const char *text) {
    while (*text != '\0') {
        out[used++] = *text++;
    }
    return used;
}

std::size_t append_number(char *out, std::size_t used, std::int32_t value) {
    char digits[12];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (count > 0) {
        out[used++] = digits[--count];
    }
    return used;
}

}  // namespace

std::size_t format_stop_message(const char *stop_name, char *out) {
    std::size_t used = append_text(out, 0, program_name);
    used = append_text(out, used, ": stopped by ");
    used = append_text(out, used, stop_name);
    const std::int32_t lines = stop.lines_written.load();
    if (lines < 0) {
        used = append_text(out, used, "; out.txt was left as it was");
    } else if (lines == 0) {
        used = append_text(out, used, "; out.txt holds no product");
    } else if (lines == 1) {
        used = append_text(out, used, "; out.txt holds the product of case 1");
    } else {
        used = append_text(out, used, "; out.txt holds the products of cases 1 to ");
        used = append_number(out, used, lines);
    }
    return append_text(out, used, product_line_end);
}

int requested_stop_signal() { return stop.signal.load(); }

// The loop sets in_line before it reads the stop, and a handler on another
// thread sets the stop before it reads in_line: either the loop sees the
// stop and writes no line, or the handler sees the line and lets it end.
bool enter_line() {
    stop.in_line.store(true);
    if (stop.signal.load() != 0) {
        stop.in_line.store(false);
        return false;
    }
    return true;
}

void leave_line(std::int32_t whole_lines, std::int64_t whole_bytes) {
    stop.bytes_written.store(whole_bytes);
    stop.lines_written.store(whole_lines);
    stop.in_line.store(false);
}
