#include "parallel/write_behind.h"

#include <fcntl.h>
#include <unistd.h>

#include "parallel/thread.h"

namespace {

// Pages are sent this many bytes at a time: few enough calls that their
// cost is nothing, and soon enough after the joiner that little is left
// for the close.
constexpr std::int64_t write_behind_step = 4 << 20;

// The end of the whole pages before bytes: the page the joiner appends to
// next is not sent, so that its next write never waits for the page's
// writeback where the device asks pages to stay unchanged while they are
// written.
std::int64_t whole_pages_before(std::int64_t bytes) {
    static const std::int64_t page =
        sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
    return bytes - bytes % page;
}

void *send_pages(void *argument) {
    auto &behind = *static_cast<write_behind *>(argument);
    std::unique_lock<std::mutex> hold(behind.lock);
    for (;;) {
        behind.more.wait(hold, [&] {
            return behind.over || whole_pages_before(behind.written) - behind.started >=
                                      write_behind_step;
        });
        if (behind.over) {
            return nullptr;
        }
        const std::int64_t from = behind.started;
        const std::int64_t to = whole_pages_before(behind.written);
        hold.unlock();
        // Without a wait flag the call only starts the writeback; an error
        // here is no error of the run's, since the close and the kernel's
        // own writeback still write every page.
        const bool sent =
            sync_file_range(behind.products, from, to - from, SYNC_FILE_RANGE_WRITE) == 0;
        hold.lock();
        behind.started = to;
        if (!sent) {
            behind.failed = true;
            return nullptr;
        }
    }
}

}  // namespace

void ready_write_behind(write_behind &behind, int products, std::int64_t kept) {
    behind.products = products;
    behind.written = kept;
    behind.started = whole_pages_before(kept);
}

void wrote_to(write_behind &behind, std::int64_t bytes) {
    if (behind.products < 0) {
        return;
    }
    const std::lock_guard<std::mutex> hold(behind.lock);
    behind.written = bytes;
    if (behind.failed || behind.over ||
        whole_pages_before(bytes) - behind.started < write_behind_step) {
        return;
    }
    if (!behind.running) {
        // A thread that cannot be had leaves the writeback to the close.
        behind.running = start_thread(behind.thread, send_pages, &behind) == 0;
        behind.failed = !behind.running;
        return;
    }
    behind.more.notify_one();
}

void end_write_behind(write_behind &behind) {
    {
        const std::lock_guard<std::mutex> hold(behind.lock);
        behind.over = true;
        behind.more.notify_one();
    }
    if (behind.running) {
        pthread_join(behind.thread, nullptr);
        behind.running = false;
    }
}
