#include "parallel/splitter.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

#include "parallel/residues.h"

namespace {

long long reader_offset(const splitter &split) {
    return split.window_offset + split.reader.start;
}

long long read_offset(const splitter &split) {
    return split.window_offset + split.reader.end;
}

bool is_separator(unsigned char byte) {
    return byte == ' ' || static_cast<unsigned char>(byte - '\t') <= '\r' - '\t';
}

// Appends length bytes to made as bytes past its block: of each run of
// whitespace the first byte only, the rest told by a drop, so that however
// much whitespace follows, a shard holds little more than its block.
void hold_past_block(shard &made, const char *bytes, long long length) {
    for (long long at = 0; at < length;) {
        if (!is_separator(static_cast<unsigned char>(bytes[at]))) {
            long long end = at + 1;
            while (end < length &&
                   !is_separator(static_cast<unsigned char>(bytes[end]))) {
                ++end;
            }
            made.bytes.insert(made.bytes.end(), bytes + at, bytes + end);
            at = end;
            continue;
        }
        if (made.bytes.empty() ||
            !is_separator(static_cast<unsigned char>(made.bytes.back()))) {
            made.bytes.push_back(bytes[at]);
            ++at;
            continue;
        }
        const auto offset = static_cast<std::int64_t>(made.bytes.size());
        if (made.drops.empty() || made.drops.back().offset != offset) {
            made.drops.push_back({offset, 0, 0, 0});
        }
        shard_drop &drop = made.drops.back();
        for (; at < length && is_separator(static_cast<unsigned char>(bytes[at])); ++at) {
            ++drop.bytes;
            if (bytes[at] == '\n') {
                ++drop.line_feeds;
                drop.tail = 0;
            } else {
                ++drop.tail;
            }
        }
    }
}

// Copies the bytes of in.txt up to offset, all in the reader's window, into
// the open shard, or skips them when none is open.
void copy_to(splitter &split, long long offset) {
    if (split.open != nullptr && !split.out_of_memory && offset > split.copied) {
        const char *from = split.reader.buffer + (split.copied - split.window_offset);
        const long long length = offset - split.copied;
        const long long whole = std::clamp(split.open_held - split.copied, 0LL, length);
        try {
            split.open->bytes.insert(split.open->bytes.end(), from, from + whole);
            if (whole < length) {
                hold_past_block(*split.open, from + whole, length - whole);
            }
        } catch (const std::bad_alloc &) {
            split.out_of_memory = true;
        }
    }
    split.copied = offset;
}

// The reader's read: the window it is about to replace goes to the open
// shard first. A read that appends to the window (the start of a byte-order
// mark still coming) keeps the window where it is.
long split_read(void *context, char *buffer, long capacity) {
    auto &split = *static_cast<splitter *>(context);
    if (buffer == split.reader.buffer) {
        copy_to(split, read_offset(split));
        split.window_offset += split.reader.end;
    }
    for (;;) {
        pollfd watched[2] = {{split.source, POLLIN, 0}, {split.wake, POLLIN, 0}};
        if (poll(watched, split.wake >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (split.wake >= 0 && watched[1].revents != 0) {
            split.woken = true;
            errno = ECANCELED;
            return -1;
        }
        const ssize_t got =
            read(split.source, buffer, static_cast<std::size_t>(capacity));
        if (got >= 0 || errno != EINTR) {
            return static_cast<long>(got);
        }
    }
}

std::unique_ptr<shard> open_shard(splitter &split, std::int64_t index,
                                  std::int32_t cases_before, long long block_bytes) {
    std::unique_ptr<shard> made = split.supply != nullptr
                                      ? split.supply(split.supply_state)
                                      : std::make_unique<shard>();
    // Every field as a new shard has it; the buffers keep their room.
    made->bytes.clear();
    made->drops.clear();
    made->residues.clear();
    made->products.clear();
    made->cases = 0;
    made->lines = 0;
    made->stopped = false;
    made->status = 0;
    made->message.clear();
    made->ran = false;
    made->sending = false;
    made->index = index;
    made->line = split.reader.line;
    made->column = split.reader.column;
    made->cases_before = cases_before;
    made->bytes.reserve(shard_reserved_bytes(block_bytes));
    split.open = made.get();
    split.open_first = reader_offset(split);
    split.open_held = split.open_first + block_bytes;
    return made;
}

}  // namespace

std::size_t shard_reserved_bytes(long long block_bytes) {
    constexpr long long most_reserved = 4LL << 20;
    return static_cast<std::size_t>(std::min(block_bytes, most_reserved)) +
           4 * max_operand_digits;
}

void start_splitter(splitter &split, int source, int wake) {
    split.source = source;
    split.wake = wake;
    split.woken = false;
    split.window_offset = 0;
    split.copied = 0;
    split.open = nullptr;
    split.open_first = 0;
    split.open_held = 0;
    split.out_of_memory = false;
    split.supply = nullptr;
    split.supply_state = nullptr;
    split.residues = false;
    start_case_reader(split.reader, &split, split_read);
}

split_result split_pairs(splitter &split, std::int32_t count, long long block_bytes,
                         shard_taker take, void *state, std::int32_t passed) {
    if (count <= passed) {
        return {split_end::done, 0};
    }
    // The first shard begins where the reader stands: right after the
    // count, or after the last pair passed.
    copy_to(split, reader_offset(split));
    std::unique_ptr<shard> made;
    std::int64_t index = 1;
    try {
        made = open_shard(split, index, passed, block_bytes);
    } catch (const std::bad_alloc &) {
        return {split_end::out_of_memory, ENOMEM};
    }
    std::int32_t in_shard = 0;
    for (std::int32_t done = passed; done < count;) {
        std::int32_t pairs = 0;
        const token_status status =
            skip_pairs(split.reader, count - done,
                       block_bytes - (reader_offset(split) - split.open_first),
                       max_operand_digits, pairs);
        if (split.woken) {
            return {split_end::stopped, 0};
        }
        done += pairs;
        in_shard += pairs;
        if (status == token_status::found) {
            copy_to(split, reader_offset(split));
        } else {
            // Every byte read goes to the last shard, for the case loop to judge.
            copy_to(split, read_offset(split));
        }
        const bool read_failed = status == token_status::read_error;
        made->cases = status == token_status::found || read_failed
                          ? in_shard
                          : count - made->cases_before;
        split.open = nullptr;
        if (split.residues && !split.out_of_memory) {
            try {
                pair_residues(made->bytes, made->residues);
            } catch (const std::bad_alloc &) {
                split.out_of_memory = true;
            }
        }
        if (split.out_of_memory) {
            return {split_end::out_of_memory, ENOMEM};
        }
        if (made->cases > 0 && !take(state, std::move(made))) {
            return {split_end::stopped, 0};
        }
        if (read_failed) {
            return {split_end::read_error, split.reader.read_error};
        }
        if (done == count || status != token_status::found) {
            return {split_end::done, 0};
        }
        try {
            made = open_shard(split, ++index, done, block_bytes);
        } catch (const std::bad_alloc &) {
            return {split_end::out_of_memory, ENOMEM};
        }
        in_shard = 0;
    }
    return {split_end::done, 0};
}
