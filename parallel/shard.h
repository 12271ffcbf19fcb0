// A shard: a run of whole pairs of in.txt, cut by the splitter, run on this
// machine or on another, and joined into out.txt in case order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct shard {
    std::int64_t index;  // 1 for the first shard
    long long line;      // where its bytes begin in in.txt
    long long column;
    std::int32_t cases_before;  // the cases of all earlier shards
    std::int32_t cases;         // the cases it asks for
    std::vector<char> bytes;    // its part of in.txt, as it stands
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
