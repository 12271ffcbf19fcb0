/*
 * Rewrites the position and case number in a shard's refusal to fit the whole of in.txt. One
 * cursor moves through the message as each expected piece is matched, and a mismatch in the prefix
 * or position returns false with translated untouched.
 */
#include "parallel/shard_message.h"

#include <cstdint>
#include <cstdio>

#include "batch/batch.h"

namespace {

// Reads the decimal number at text[at], moving at past it.
bool read_number(const std::string &text, std::size_t &at, long long &value) {
    const std::size_t first = at;
    value = 0;
    // Eighteen digits always fit in a long long; a longer run leaves a digit unread, so the
    // caller's next take fails.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - first < 18) {
        value = value * 10 + (text[at] - '0');
        ++at;
    }
    return at > first;
}

// A mismatch leaves at where it was, so another prefix can be tried.
bool take(const std::string &text, std::size_t &at, const char *expected) {
    const std::string want(expected);
    if (text.compare(at, want.size(), want) != 0) {
        return false;
    }
    at += want.size();
    return true;
}

}  // namespace

bool translate_shard_message(const std::string &message, const shard &from,
                             std::string &translated) {
    std::size_t at = 0;
    long long line = 0;
    long long column = 0;
    // From bigmul, or from bigmul-parallel running the shard on its host.
    if (!take(message, at, "bigmul: in.txt:") &&
        !take(message, at, "bigmul-parallel: in.txt:")) {
        return false;
    }
    if (!read_number(message, at, line) || !take(message, at, ":") ||
        !read_number(message, at, column) || !take(message, at, ": ") || line < 2) {
        return false;
    }
    const long long whole_line = from.line + line - 2;
    const long long whole_column = line == 2 ? from.column + column - 1 : column;
    std::string rest = message.substr(at);
    std::size_t case_at = 0;
    long long case_number = 0;
    if (take(rest, case_at, "case ") && read_number(rest, case_at, case_number) &&
        take(rest, case_at, ":")) {
        // case_at is just past the colon; stepping back one keeps it.
        rest = "case " + std::to_string(case_number + from.cases_before) +
               rest.substr(case_at - 1);
    }
    char position[96];
    std::snprintf(position, sizeof position, "%s: in.txt:%lld:%lld: ", program_name,
                  whole_line, whole_column);
    translated = position + rest;
    return true;
}
