/*
 * Turns one joblog line into a record. The line is split at its first eight tabs, then parse_field
 * converts the numeric fields, and record is assigned only once all checks have passed, so a
 * refused line leaves it as it was.
 */
#include "parallel/joblog.h"

#include <vector>

namespace {

// A whole decimal field, with an optional minus sign, below 10^18.
bool parse_field(const std::string &text, long long &value) {
    // A lone "-" keeps at on 0 and then fails the digit test; an empty field fails the length
    // test.
    std::size_t at = text.size() > 1 && text[0] == '-' ? 1 : 0;
    if (at == text.size() || text.size() - at > 18) {
        return false;
    }
    value = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') {
            return false;
        }
        value = value * 10 + (text[at] - '0');
    }
    if (text[0] == '-') {
        value = -value;
    }
    return true;
}

}  // namespace

bool parse_joblog_record(const std::string &line, joblog_record &record) {
    constexpr std::size_t fields_before_command = 8;
    std::vector<std::string> fields;
    std::size_t from = 0;
    // Stopping after eight fields leaves tabs inside the command alone. A line cut short before
    // its eighth tab is refused.
    while (fields.size() < fields_before_command) {
        const std::size_t tab = line.find('\t', from);
        if (tab == std::string::npos) {
            return false;
        }
        fields.push_back(line.substr(from, tab - from));
        from = tab + 1;
    }
    long long sequence = 0;
    long long exit_value = 0;
    long long signal = 0;
    if (!parse_field(fields[0], sequence) || sequence < 1 ||
        !parse_field(fields[6], exit_value) || !parse_field(fields[7], signal) ||
        exit_value < -1 || exit_value > 255 || signal < 0 || signal > 255) {
        return false;
    }
    record = {sequence, fields[1], static_cast<int>(exit_value),
              static_cast<int>(signal)};
    return true;
}
