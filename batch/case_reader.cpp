#include "batch/case_reader.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

namespace {

bool is_separator(unsigned char byte) {
    return byte == ' ' || static_cast<unsigned char>(byte - '\t') <= '\r' - '\t';
}

// The eight bytes at bytes as a word whose least significant byte is the
// first, on either byte order: the scan takes a word's flags from the lowest
// up, and that must be the order of the bytes. On a big-endian processor
// that takes a byte swap, which s390x does within the load; on a
// little-endian one it is the plain load.
std::uint64_t load_first_byte_lowest(const char *bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big) {
        word = __builtin_bswap64(word);
    }
    return word;
}

// The index of the first separator at or after from. buffer[end] must be a
// separator and seven bytes past it readable.
//
// Why word at a time: operands run to thousands of bytes, and separators
// are all below 0x21, so one subtract-and-mask per eight bytes rules out
// most words; only the bytes a word flags as below 0x21 are looked at one
// by one (control bytes other than whitespace belong to the token).
long find_separator(const char *buffer, long from) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = 0x8080808080808080;
    for (long p = from;; p += 8) {
        const std::uint64_t word = load_first_byte_lowest(buffer + p);
        // A flag for every byte below 0x21, and perhaps for some bytes
        // after the first of them, never for one before: the flags are
        // candidates, taken in order.
        std::uint64_t candidates = (word - ones * 0x21) & ~word & highs;
        while (candidates != 0) {
            const long q = p + std::countr_zero(candidates) / 8;
            if (is_separator(static_cast<unsigned char>(buffer[q]))) {
                return q;
            }
            candidates &= candidates - 1;
        }
    }
}

constexpr char byte_order_mark[] = "\xEF\xBB\xBF";
constexpr long byte_order_mark_bytes = sizeof byte_order_mark - 1;

// Whether the window holds no more than a start of the byte-order mark, so
// that the bytes to tell it from data have not all arrived.
bool window_is_start_of_mark(const case_reader &reader) {
    return reader.end < byte_order_mark_bytes &&
           std::memcmp(reader.buffer, byte_order_mark,
                       static_cast<std::size_t>(reader.end)) == 0;
}

// At the start of the source: reads until the window holds enough to tell
// a byte-order mark from data, and steps over the mark.
void take_byte_order_mark(case_reader &reader) {
    reader.at_start = false;
    while (window_is_start_of_mark(reader)) {
        const long got = reader.read_some(reader.context, reader.buffer + reader.end,
                                          case_reader_buffer_bytes - reader.end);
        if (got < 0) {
            reader.read_error = errno != 0 ? errno : EIO;
            break;
        }
        if (got == 0) {
            reader.at_end = true;
            break;
        }
        reader.end += got;
    }
    reader.buffer[reader.end] = ' ';
    if (reader.end >= byte_order_mark_bytes &&
        std::memcmp(reader.buffer, byte_order_mark, byte_order_mark_bytes) == 0) {
        reader.start = byte_order_mark_bytes;
        reader.column += byte_order_mark_bytes;
    }
}

// Refills the empty window; false when the data has ended or a read failed.
bool refill(case_reader &reader) {
    if (reader.at_end || reader.read_error != 0) {
        return false;
    }
    const long got =
        reader.read_some(reader.context, reader.buffer, case_reader_buffer_bytes);
    reader.start = 0;
    reader.end = got > 0 ? got : 0;
    reader.buffer[reader.end] = ' ';
    if (got < 0) {
        reader.read_error = errno != 0 ? errno : EIO;
        return false;
    }
    if (got == 0) {
        reader.at_end = true;
        return false;
    }
    if (reader.at_start) {
        take_byte_order_mark(reader);
        // A window that held the mark alone is refilled as any empty one.
        return reader.start < reader.end || refill(reader);
    }
    return true;
}

// Skips whitespace, one byte at a time: only line feeds move the line. Sets
// place to where the next token starts, or to where the data ended.
token_status skip_whitespace(case_reader &reader, token_place &place) {
    for (;;) {
        if (reader.start == reader.end && !refill(reader)) {
            place = {nullptr, 0, reader.line, reader.column};
            return reader.read_error != 0 ? token_status::read_error
                                          : token_status::no_token;
        }
        const auto byte = static_cast<unsigned char>(reader.buffer[reader.start]);
        if (!is_separator(byte)) {
            place = {reader.buffer + reader.start, 0, reader.line, reader.column};
            return token_status::found;
        }
        ++reader.start;
        if (byte == '\n') {
            ++reader.line;
            reader.column = 1;
        } else {
            ++reader.column;
        }
    }
}

}  // namespace

void start_case_reader(case_reader &reader, void *context, case_read_function read_some) {
    reader.context = context;
    reader.read_some = read_some;
    reader.start = 0;
    reader.end = 0;
    reader.at_end = false;
    reader.at_start = true;
    reader.read_error = 0;
    reader.line = 1;
    reader.column = 1;
    std::memset(reader.buffer + case_reader_buffer_bytes, ' ', case_reader_slack_bytes);
}

void start_case_reader_at(case_reader &reader, void *context,
                          case_read_function read_some, long long line,
                          long long column) {
    start_case_reader(reader, context, read_some);
    reader.at_start = false;
    reader.line = line;
    reader.column = column;
}

token_status read_token(case_reader &reader, char *text, std::int32_t max_length,
                        token_place &place) {
    const token_status status = skip_whitespace(reader, place);
    if (status != token_status::found) {
        place.bytes = text;
        return status;
    }

    // The usual case: the whole token lies in the window and is used there.
    long stop = find_separator(reader.buffer, reader.start);
    if (stop < reader.end) {
        const long length = stop - reader.start;
        if (length > max_length) {
            return token_status::too_long;
        }
        place.length = static_cast<std::int32_t>(length);
        reader.column += length;
        reader.start = stop;
        return token_status::found;
    }

    // The token runs into the next read: gather it in text.
    std::int32_t length = 0;
    for (;;) {
        const long run = stop - reader.start;
        if (run > max_length - length) {
            return token_status::too_long;
        }
        std::memcpy(text + length, reader.buffer + reader.start,
                    static_cast<std::size_t>(run));
        length += static_cast<std::int32_t>(run);
        reader.column += run;
        reader.start = stop;
        if (stop < reader.end) {
            break;
        }
        if (!refill(reader)) {
            if (reader.read_error != 0) {
                return token_status::read_error;
            }
            break;
        }
        stop = find_separator(reader.buffer, 0);
    }
    place.bytes = text;
    place.length = length;
    return token_status::found;
}

token_status scan_token(case_reader &reader, token_place &place,
                        bool (*take)(void *state, const char *bytes, long length),
                        void *state) {
    const token_status status = skip_whitespace(reader, place);
    if (status != token_status::found) {
        return status;
    }
    for (;;) {
        const long stop = find_separator(reader.buffer, reader.start);
        const long run = stop - reader.start;
        const bool more = take(state, reader.buffer + reader.start, run);
        reader.column += run;
        place.length = static_cast<std::int32_t>(
            std::min<long long>(place.length + static_cast<long long>(run), INT32_MAX));
        reader.start = stop;
        if (stop < reader.end || !more) {
            return token_status::found;
        }
        if (!refill(reader)) {
            return reader.read_error != 0 ? token_status::read_error
                                          : token_status::found;
        }
    }
}
