#include "parallel/splitter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "batch/batch.h"
#include "batch/limits.h"
#include "batch/system.h"

namespace {

// The reader hands the splitter no bytes of its own: every byte it reads
// passes through split_read, which copies each window, once the reader has
// consumed it, into the open shard. A cut copies the window up to the
// reader's place.
struct split_state {
    case_reader *reader;
    long long window_offset;  // the offset in in.txt of reader->buffer[0]
    long long copied;         // bytes before this offset are copied or skipped
    int shard_file;           // -1 while no shard is open
    long long shard_first;    // the offset of the open shard's first byte
    int write_error;
};

split_state state;
char token_text[max_operand_digits];

// Copies the bytes of in.txt up to offset, all in the reader's window, into
// the open shard, or skips them when none is open.
void copy_to(long long offset) {
    if (state.shard_file >= 0 && state.write_error == 0 && offset > state.copied) {
        const char *from = state.reader->buffer + (state.copied - state.window_offset);
        if (!write_all(state.shard_file, write_product_bytes, from,
                       offset - state.copied)) {
            state.write_error = errno != 0 ? errno : EIO;
        }
    }
    state.copied = offset;
}

long long reader_offset() { return state.window_offset + state.reader->start; }
long long read_offset() { return state.window_offset + state.reader->end; }

bool open_shard(const split_plan &plan, shard &made, std::int64_t index,
                std::int32_t cases_before) {
    made = {index, state.reader->line, state.reader->column, cases_before, 0};
    state.shard_first = reader_offset();
    char name[48];
    std::snprintf(name, sizeof name, "%lld", static_cast<long long>(index));
    const std::lock_guard<std::mutex> hold(*plan.folder_lock);
    if (plan.stop->load()) {
        state.write_error = ECANCELED;
        return false;
    }
    if (mkdirat(plan.folder, name, 0700) != 0 && errno != EEXIST) {
        state.write_error = errno;
        return false;
    }
    std::snprintf(name, sizeof name, "%lld/in.txt", static_cast<long long>(index));
    state.shard_file =
        openat(plan.folder, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (state.shard_file < 0) {
        state.write_error = errno;
        return false;
    }
    char placeholder[shard_count_digits + 1];
    std::memset(placeholder, '0', shard_count_digits);
    placeholder[shard_count_digits] = '\n';
    if (!write_all(state.shard_file, write_product_bytes, placeholder,
                   sizeof placeholder)) {
        state.write_error = errno;
        return false;
    }
    return true;
}

// Writes the count line and closes the shard; false when it could not be
// written whole.
bool close_shard(shard &made, std::int32_t cases) {
    made.cases = cases;
    char digits[shard_count_digits + 8];
    std::snprintf(digits, sizeof digits, "%0*d", shard_count_digits, cases);
    if (state.write_error == 0 &&
        pwrite(state.shard_file, digits, shard_count_digits, 0) != shard_count_digits) {
        state.write_error = errno != 0 ? errno : EIO;
    }
    if (close(state.shard_file) != 0 && state.write_error == 0) {
        state.write_error = errno;
    }
    state.shard_file = -1;
    return state.write_error == 0;
}

split_result write_failed(std::int64_t index) {
    return {split_end::write_error, state.write_error, index};
}

}  // namespace

long split_read(int source, char *buffer, long capacity) {
    // The reader asks only once its window is consumed.
    copy_to(read_offset());
    state.window_offset += state.reader->end;
    for (;;) {
        const ssize_t got = read(source, buffer, static_cast<std::size_t>(capacity));
        if (got >= 0 || errno != EINTR) {
            return static_cast<long>(got);
        }
    }
}

void begin_split(case_reader &reader) { state = {&reader, 0, 0, -1, 0, 0}; }

split_result split_pairs(case_reader &reader, std::int32_t count,
                         const split_plan &plan) {
    if (count == 0) {
        return {split_end::done, 0, 0};
    }
    // The bytes between the count and the first pair go with the first shard.
    copy_to(reader_offset());
    shard made{};
    std::int64_t index = 1;
    if (!open_shard(plan, made, index, 0)) {
        return write_failed(index);
    }
    std::int32_t in_shard = 0;
    for (std::int32_t done = 0; done < count; ++done) {
        if (plan.stop->load(std::memory_order_relaxed)) {
            close(state.shard_file);
            state.shard_file = -1;
            return {split_end::stopped, 0, index};
        }
        token_status status = token_status::found;
        for (int operand = 0; operand < 2 && status == token_status::found; ++operand) {
            token_place place{};
            status = read_token(reader, token_text, max_operand_digits, place);
        }
        if (status != token_status::found) {
            // Every byte read goes to the last shard, for bigmul to judge.
            copy_to(read_offset());
            const bool read_failed = status == token_status::read_error;
            const std::int32_t cases = read_failed ? in_shard : count - made.cases_before;
            if (!close_shard(made, cases)) {
                return write_failed(index);
            }
            if (!plan.shard_ready(plan.state, made)) {
                return {split_end::stopped, 0, index};
            }
            if (read_failed) {
                return {split_end::read_error, reader.read_error, index};
            }
            return {split_end::done, 0, index};
        }
        ++in_shard;
        const bool last = done + 1 == count;
        if (last || reader_offset() - state.shard_first >= plan.block_bytes) {
            copy_to(reader_offset());
            if (!close_shard(made, in_shard)) {
                return write_failed(index);
            }
            if (!plan.shard_ready(plan.state, made)) {
                return {split_end::stopped, 0, index};
            }
            if (last) {
                break;
            }
            ++index;
            if (!open_shard(plan, made, index, done + 1)) {
                return write_failed(index);
            }
            in_shard = 0;
        }
    }
    return {split_end::done, 0, index};
}
