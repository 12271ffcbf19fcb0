#include "parallel/joiner.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "batch/batch.h"
#include "batch/system.h"

namespace {

// A write of this much at most: large enough that a write costs nothing
// against its bytes, small enough that a stop signal waits little for it.
constexpr std::int64_t largest_write = 1 << 20;

// Where a failed write left out.txt: the end of its last whole line, found
// from the file's offset. Where the offset cannot be had (a pipe, a device),
// nothing can be cut, and nothing past the chunk's start counts.
void count_what_got_out(int products, const char *chunk, std::int64_t chunk_bytes,
                        join_progress &far) {
    const off_t at = lseek(products, 0, SEEK_CUR);
    if (at < 0 || at < far.bytes) {
        return;
    }
    const std::int64_t out = std::min<std::int64_t>(at - far.bytes, chunk_bytes);
    const void *last = memrchr(chunk, '\n', static_cast<std::size_t>(out));
    if (last == nullptr) {
        return;
    }
    const std::int64_t whole = static_cast<const char *>(last) - chunk + 1;
    far.lines += static_cast<std::int32_t>(std::count(chunk, chunk + whole, '\n'));
    far.bytes += whole;
}

}  // namespace

join_verdict join_shard(int products, const shard &made, join_progress &far) {
    const char *bytes = made.products.data();
    const auto length = static_cast<std::int64_t>(made.products.size());
    std::int64_t done = 0;
    while (done < length) {
        std::int64_t chunk = std::min(largest_write, length - done);
        if (done + chunk < length) {
            // End the write at the chunk's last line end; a line is far
            // shorter than a chunk.
            const void *last =
                memrchr(bytes + done, '\n', static_cast<std::size_t>(chunk));
            if (last != nullptr) {
                chunk = static_cast<const char *>(last) - (bytes + done) + 1;
            }
        }
        if (!enter_line()) {
            return join_verdict::stopped;
        }
        const bool written =
            write_all(products, write_product_bytes, bytes + done, chunk);
        const int write_error = errno;
        if (written) {
            // A shard in one write has its lines counted already.
            far.lines += chunk == length ? made.lines
                                         : static_cast<std::int32_t>(std::count(
                                               bytes + done, bytes + done + chunk, '\n'));
            far.bytes += chunk;
        } else {
            count_what_got_out(products, bytes + done, chunk, far);
            cut_product_file(products, far.bytes);
        }
        leave_line(far.lines, far.bytes);
        if (!written) {
            errno = write_error;
            return join_verdict::write_failed;
        }
        if (requested_stop_signal() != 0) {
            return join_verdict::stopped;
        }
        done += chunk;
    }
    return made.status == status_done ? join_verdict::joined : join_verdict::refused;
}
