// A shard: a run of whole pairs of in.txt, cut by the splitter, run on this
// machine or on another, and joined into out.txt in case order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "batch/case_reader.h"

// Whitespace of in.txt that a shard does not hold. Past a shard's block, a
// run of whitespace keeps its first byte and drops the rest, so that a long
// run costs no memory; the drop before bytes[offset] says how many bytes
// were dropped and how they move the line and column: line_feeds line
// feeds among them, and tail other bytes after the last (all of them, when
// there is no line feed).
struct shard_drop {
    std::int64_t offset;
    std::int64_t bytes;
    std::int64_t line_feeds;
    std::int64_t tail;
};

struct shard {
    std::int64_t index;  // 1 for the first shard
    long long line;      // where its bytes begin in in.txt
    long long column;
    std::int32_t cases_before;      // the cases of all earlier shards
    std::int32_t cases;             // the cases it asks for
    std::vector<char> bytes;        // its part of in.txt, as it stands but for drops
    std::vector<shard_drop> drops;  // in order of offset, one an offset
    // For a shard run on another machine: the residue of each pair's
    // product (residues.h), by which what comes back is checked.
    std::vector<std::uint64_t> residues;

    // Set by whoever ran it, before it is handed to the joiner:
    std::vector<char> products;  // whole product lines, in case order
    std::int32_t lines;          // the lines in products
    bool stopped;                // a stop signal came first: not to be joined
    int status;                  // 0 when every case ran, else the run's status
    std::string message;         // why not: the run's one message, whole-file
    bool ran;                    // all of the above is set; under the queue's lock
    // Taken by the feeder of GNU parallel, which still reads it: not to be
    // joined (and freed or filled again) before it lets go. Under the lock.
    bool sending;
};

// A shard's bytes as a source for the case reader: read_shard hands them
// out, and at each drop moves reader's line and column past the bytes
// dropped, so that every position is the whole file's.
struct shard_source {
    const shard *made;
    case_reader *reader;
    std::int64_t offset;
    std::size_t next_drop;
};

long read_shard(void *context, char *buffer, long capacity);

// Starts reader on made's bytes through source, at made's line and column.
void start_shard_reader(case_reader &reader, shard_source &source, const shard &made);

// The bytes of in.txt that made stands for: its bytes and those dropped.
std::int64_t shard_file_bytes(const shard &made);

// The bytes that are not whitespace: with a line end a case, a bound on
// the product lines that made's cases can give.
std::int64_t shard_token_bytes(const shard &made);

// Writes made's bytes with each drop given back as spaces, its line feeds
// and then as many spaces as its tail: a file as long as the part of in.txt
// that made stands for, whose every token stands at the line and column it
// has there. false once write fails.
bool write_shard_text(const shard &made,
                      bool (*write)(void *state, const char *bytes, std::int64_t length),
                      void *state);
