// Cuts in.txt into shards at pair boundaries, in memory, with the case
// reader that bigmul reads it with.
#pragma once

#include <cstdint>
#include <memory>

#include "batch/case_reader.h"
#include "batch/limits.h"
#include "parallel/shard.h"

// The splitter's state. The reader hands the splitter no bytes of its own:
// every byte it reads passes through split_read, which copies each window,
// once the reader has consumed it, into the open shard; a cut copies the
// window up to the reader's place.
struct splitter {
    case_reader reader;       // over in.txt, through split_read
    int source;               // in.txt
    int wake;                 // readable once the run no longer wants in.txt; -1: never
    bool woken;               // a read was given up for wake
    long long window_offset;  // the offset in in.txt of reader.buffer[0]
    long long copied;         // bytes before this offset are copied or skipped
    shard *open;              // receives the bytes copied; null between shards
    long long open_first;     // the offset in in.txt of open's first byte
    long long open_held;      // whitespace past this offset is dropped (shard.h)
    bool out_of_memory;       // a shard's bytes could not be held
    // Where a new shard comes from: a spare one whose buffers are already
    // there (their pages mapped and warm), or, when null, a new one.
    std::unique_ptr<shard> (*supply)(void *state);
    void *supply_state;
    // Each shard gets its pairs' residues: it goes to another machine, whose
    // products are checked against them. Off on this machine, which needs
    // no check of its own case loop and must not pay for one.
    bool residues;
};

enum class split_end {
    done,           // every counted pair is in a shard
    stopped,        // the taker or wake asked to stop
    read_error,     // in.txt failed; the last shard holds the pairs before
    out_of_memory,  // a shard could not be held; the shards before are whole
};

struct split_result {
    split_end end;
    int system_error;  // errno of a failed read
};

// Takes each shard once it is whole, in order; false to stop.
using shard_taker = bool (*)(void *state, std::unique_ptr<shard> made);

// The room a shard's bytes are given as it opens for a block of
// block_bytes: a pair past the block's end and the separators around it
// fit. A block far larger than any case file (--block 1T) is not reserved
// whole: past a few MiB the bytes grow as they come.
std::size_t shard_reserved_bytes(long long block_bytes);

// Readies split to read source; the case count is then read from
// split.reader with read_case_count, as bigmul reads it. A read waits on
// source and on wake together, and gives up once wake is readable.
void start_splitter(splitter &split, int source, int wake);

// Cuts the count pairs that follow the count into shards of about
// block_bytes each, and hands each to take. A pair that is cut short, a
// token too long for an operand or data that ends early is not judged here:
// the last shard then holds every byte read, and its count asks for all the
// pairs still due, so that the case loop, reading it, refuses the same case
// at the same place. With passed, the reader has already been taken past
// that many pairs (a resumed run's, whose products out.txt keeps): only the
// pairs after them are cut, each shard's cases_before counting them.
split_result split_pairs(splitter &split, std::int32_t count, long long block_bytes,
                         shard_taker take, void *state, std::int32_t passed = 0);
