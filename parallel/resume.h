// bigmul-parallel --resume: what out.txt keeps of a run that stopped, and
// whether in.txt still gives it, judged before anything of out.txt changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "batch/case_reader.h"

// What a product file holds: its whole lines, the bytes they take (where a
// last line without a line end begins, if there is one), its size, and its
// last whole line with its line end. last is empty when there is no whole
// line, or when the last is longer than any product line can be.
struct kept_lines {
    std::int64_t lines;
    std::int64_t bytes;
    std::int64_t size;
    std::string last;
};

// Reads the whole product file from reader, a descriptor open for reading
// at its start, into kept; false with errno set when a read fails.
bool read_kept_lines(int reader, kept_lines &kept);

// What case lines of the case file gives against the last kept line.
enum class last_case {
    same,        // its product line is the kept line, byte for byte
    differs,     // another line, none (a pair refused, the data ended first)
    read_error,  // the case file could not be read
    stopped,     // a stop came, or the run was cancelled
};

// From reader, which stands right after the case count: steps over the
// first lines - 1 pairs as the splitter does, without multiplying them, then
// runs case lines (lines >= 1) with bigmul's case loop and compares its line
// with last. The reader is left right after that case, where the shards of
// the cases after it begin. With read_error, error_number says why.
// std::bad_alloc when the case loop's storage cannot be had.
last_case check_last_case(case_reader &reader, std::int64_t lines,
                          const std::string &last, const std::atomic<bool> &cancelled,
                          int &error_number);

// What cut_to_kept_lines did.
enum class kept_cut {
    cut,      // the product file holds the kept lines only; a stop counts them
    stopped,  // a stop came first: the file is as it was, and a stop says so
    failed,   // the cut could not be made; errno says why
};

// Cuts the product file products, which holds kept, back to its whole lines
// (a last line without a line end goes) and places its offset after them,
// under the stop protocol as a line's write: not begun when a stop came
// first; else a stop waits for it, and the kept lines are counted only once
// it is made, so that no stop says out.txt holds them while it still holds
// more. A second stop during it cuts the file itself, and cut_lines tells it
// the lines that leaves.
kept_cut cut_to_kept_lines(int products, const kept_lines &kept,
                           std::atomic<std::int32_t> &cut_lines);

// The refusals of a resumed run, whole lines as the run says them: out.txt
// holds more lines than in.txt has cases; its line `lines` is not the
// product of that case.
std::string too_many_lines_message(std::int64_t lines, std::int32_t count);
std::string not_the_product_message(std::int64_t lines);
