#include "batch/case_reader.h"

#include <cerrno>
#include <cstring>

namespace {

bool is_separator(unsigned char byte) {
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

// Refills the empty window; false when the data has ended or a read failed.
bool refill(case_reader &reader) {
    if (reader.at_end || reader.read_error != 0) {
        return false;
    }
    const std::size_t got =
        std::fread(reader.buffer, 1, sizeof reader.buffer, reader.source);
    reader.start = 0;
    reader.end = static_cast<long>(got);
    if (got == 0) {
        if (std::ferror(reader.source)) {
            reader.read_error = errno != 0 ? errno : EIO;
        } else {
            reader.at_end = true;
        }
        return false;
    }
    return true;
}

}  // namespace

void start_case_reader(case_reader &reader, std::FILE *source) {
    reader.source = source;
    reader.start = 0;
    reader.end = 0;
    reader.at_end = false;
    reader.read_error = 0;
    reader.line = 1;
    reader.column = 1;
}

token_status read_token(case_reader &reader, char *text, std::int32_t capacity,
                        token_place &place) {
    // Whitespace, one byte at a time: only line feeds move the line.
    for (;;) {
        if (reader.start == reader.end && !refill(reader)) {
            place = {0, reader.line, reader.column};
            text[0] = '\0';
            return reader.read_error != 0 ? token_status::read_error
                                          : token_status::no_token;
        }
        const auto byte = static_cast<unsigned char>(reader.buffer[reader.start]);
        if (!is_separator(byte)) {
            break;
        }
        ++reader.start;
        if (byte == '\n') {
            ++reader.line;
            reader.column = 1;
        } else {
            ++reader.column;
        }
    }

    // The token: scanned in the window and copied a window's run at a time,
    // since a token may straddle two reads.
    place = {0, reader.line, reader.column};
    std::int32_t length = 0;
    for (;;) {
        long stop = reader.start;
        while (stop < reader.end &&
               !is_separator(static_cast<unsigned char>(reader.buffer[stop]))) {
            ++stop;
        }
        const long run = stop - reader.start;
        if (run > capacity - 1 - length) {
            text[0] = '\0';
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
                text[0] = '\0';
                return token_status::read_error;
            }
            break;
        }
    }
    text[length] = '\0';
    place.length = length;
    return token_status::found;
}
