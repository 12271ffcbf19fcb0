// Appends each shard's products to out.txt in case order, in big writes
// that end at line ends, each under bigmul's stop protocol: out.txt is at
// every moment a whole-line start of the answer.
#pragma once

#include <cstdint>

#include "parallel/shard.h"

// How far out.txt has got: its whole lines and their bytes.
struct join_progress {
    std::int32_t lines;
    std::int64_t bytes;
};

enum class join_verdict {
    joined,        // every product of the shard is in out.txt; go on
    refused,       // its whole lines are in, and made.message says why it ends
    write_failed,  // out.txt could not be written; cut back to whole lines
    stopped,       // a stop signal came: nothing more may be written
};

// Appends made's products to products. With write_failed, errno is set.
join_verdict join_shard(int products, const shard &made, join_progress &far);
