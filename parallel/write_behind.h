// Starts the writeback of out.txt's whole pages behind the joiner, on a
// thread of its own, while the joiner goes on appending.
//
// Why: out.txt is emptied before it is written, and ext4 (as XFS and btrfs
// do, for a file emptied and rewritten) writes such a file back as it is
// closed, so that a crash cannot leave it empty. That writeback was all on
// the closing thread, after the last line: 40 to 55 ms of a run writing
// 400 MB here, a fifth of it. Started behind the joiner, it is done while
// the joiner writes, and the close has next to nothing left to send.
//
// It only asks the kernel to start writing pages the joiner has written
// already (sync_file_range with SYNC_FILE_RANGE_WRITE): nothing is written
// to out.txt, no space is taken beyond its bytes, and nothing is waited
// for on the joiner's thread. A file that cannot be written back so (a
// FIFO, a device, a file system without writeback) is left to the close.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

struct write_behind {
    int products = -1;
    std::mutex lock;  // a leaf lock: nothing else is taken under it
    std::condition_variable more;
    std::int64_t written = 0;  // the bytes the joiner has appended, as it says
    std::int64_t started = 0;  // bytes before this one are being written back
    bool over = false;
    bool failed = false;  // the file cannot be written back so: not tried again
    pthread_t thread{};
    bool running = false;
};

// Readies behind for products, a regular out.txt, whose first bytes (those
// a resumed run keeps) the joiner does not write: the thread starts only
// once the joiner has written enough to send, so a short run pays nothing.
void ready_write_behind(write_behind &behind, int products, std::int64_t kept);

// The joiner has appended out.txt up to bytes; from the joiner's thread.
// Signals must be blocked already, as the thread inherits the mask.
void wrote_to(write_behind &behind, std::int64_t bytes);

// Stops the thread and waits for it, before out.txt is closed.
void end_write_behind(write_behind &behind);
