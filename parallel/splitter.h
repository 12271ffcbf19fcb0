// Cuts a case file into shards at pair boundaries: each a case file of its
// own that bigmul multiplies as it would the pairs in place.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "batch/case_reader.h"

// A shard's in.txt is a count line of a fixed width (the count with leading
// zeros, which a count may have, so that it can be written last), then the
// bytes of in.txt from first_offset on, as they stand. Line 2 of the shard
// thus begins at the shard's first byte, whose place in in.txt is line and
// column: a position in the shard's own messages maps back with that alone.
constexpr int shard_count_digits = 10;

struct shard {
    std::int64_t index;  // 1 for the first shard
    long long line;      // where its bytes begin in in.txt
    long long column;
    std::int32_t cases_before;  // the cases of all earlier shards
    std::int32_t cases;         // its count line
};

enum class split_end {
    done,         // every counted pair is in a shard
    stopped,      // the caller asked to stop
    read_error,   // in.txt failed; the last shard holds the pairs before
    write_error,  // a shard could not be written
};

struct split_result {
    split_end end;
    int system_error;  // errno of a failed read or write
    std::int64_t failed_shard;
};

// What the splitter is handed. folder is a directory descriptor in which
// shard N becomes N/in.txt; shard_ready is called once a shard is whole, in
// order, and returns false to stop; stop is looked at between pairs, and
// under folder_lock before a shard's folder is made, so that whoever sets it
// under that lock may then remove the folder and find nothing made after.
struct split_plan {
    int folder;
    long long block_bytes;
    bool (*shard_ready)(void *state, const shard &made);
    void *state;
    const std::atomic<bool> *stop;
    std::mutex *folder_lock;
};

// begin_split readies reader, started with split_read as its read
// function, to be split; the case count is then read with read_case_count,
// as bigmul reads it. Then split_pairs cuts the count pairs that follow into shards of
// about plan.block_bytes each. A pair that is cut short, a token too long for an operand
// or data that ends early is not judged here: the last shard then holds every byte read,
// and its count asks for all the pairs still due, so that bigmul, reading it, refuses the
// same case at the same place.
long split_read(int source, char *buffer, long capacity);
void begin_split(case_reader &reader);
split_result split_pairs(case_reader &reader, std::int32_t count, const split_plan &plan);
